#pragma once
// The per-user master key that protects secret entries, kept in the Secret Service.
#include <array>
#include <optional>

namespace varnela {

using MasterKey = std::array<unsigned char, 32>;

// The master key, created and stored on first use. None when no Secret Service answers; the
// answer is kept for the life of the process, and the first "none" writes one log line.
std::optional<MasterKey> master_key();

}  // namespace varnela
