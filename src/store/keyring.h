#pragma once
// The per-user master key that protects secret entries, kept in the Secret Service.
#include <array>
#include <optional>
#include <string>

namespace varnela {

using MasterKey = std::array<unsigned char, 32>;

// How secret entries are kept in this run.
enum class SecretMode {
    sealed,       // entries on disk, sealed with the master key from the Secret Service
    memory_only,  // a Secret Service is there but gave no key (prompt dismissed, locked, refused)
    plain,        // no Secret Service at all: owner-only plain entries on disk
};

struct Keyring {
    SecretMode mode = SecretMode::plain;
    std::optional<MasterKey> key;  // set in sealed mode only
    std::string why;               // why no key, for log lines
};

// The keyring answer of this run, asked once (creating and storing the master key on first
// use); a mode other than sealed writes one log line. The next start asks again.
const Keyring& keyring();

}  // namespace varnela
