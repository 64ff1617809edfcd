#pragma once
// Self-update from a signed manifest: the manifest read from the configured endpoint, the
// release for this platform, its artifact downloaded and checked with the built-in minisign key
// before anything is written in place, and the running executable replaced. Display-free.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/result.h"

namespace varnela::updater {

// The platform key this build looks for in a manifest.
inline constexpr const char* kPlatformKey = "linux-x86_64";
// The largest artifact accepted; a release is one executable.
inline constexpr std::uint64_t kMaxArtifactBytes = 512ull << 20;

// ---- minisign ----

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// Reads a minisign public key: the base64 text of the whole key file (as the configuration
// carries it), the key file's text, or its key line alone.
Result<PublicKey> parse_public_key(std::string_view text);

// The signature file's text from a manifest's `signature` member: its base64 text, or the
// file's text as it stands.
Result<std::string> signature_file_text(std::string_view member);

// A signature file read: its signature over the data, its trusted comment and the global
// signature over both.
struct Signature {
    bool prehashed = false;  // "ED": over the BLAKE2b-512 digest of the data; "Ed": over the data
    std::array<unsigned char, 64> signature{};
    std::array<unsigned char, 64> global{};
    std::string trusted_comment;
};

// Reads a minisign signature file's text, made with the key (by its id); nothing is verified yet.
Result<Signature> read_signature(const PublicKey& key, std::string_view signature_file);
// Checks that the trusted comment is genuine: the global signature verifies against the key.
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& sig);
// Checks the signature over the data itself (either form).
Result<void> verify_data(const PublicKey& key, const Signature& sig, std::string_view data);
// The BLAKE2b-512 digest of data fed in pieces, for the prehashed form without the whole data.
class DataHash {
public:
    DataHash();
    void update(std::string_view piece);
    std::array<unsigned char, 64> finish();

private:
    alignas(64) unsigned char state_[384];
};
// Checks a prehashed signature against the data's digest.
Result<void> verify_digest(const PublicKey& key, const Signature& sig, const std::array<unsigned char, 64>& digest);

// Checks a minisign signature file's text (both the signature over the data, plain "Ed" or
// prehashed "ED", and the global signature over signature and trusted comment) against the key.
Result<void> verify_signature(const PublicKey& key, std::string_view data, std::string_view signature_file);

// The trusted comment a release of `version` for `platform` is signed with, as the signing
// command writes it: "varnela 1.5.1 linux-x86_64".
std::string release_comment(const std::string& version, const std::string& platform);

// ---- manifest and versions ----

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers, empty for a release
};

// A semantic version (build metadata after '+' ignored); a leading "v" is refused.
Result<Version> parse_version(std::string_view text);
// Semantic-version precedence: negative, zero or positive as a is older, equal or newer.
int compare_versions(const Version& a, const Version& b);

struct Release {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;  // the base64 text of the minisign signature file
};

// The release the manifest offers for `platform`: its `platforms` entry, or, without a
// `platforms` object, the top-level pair.
Result<Release> parse_manifest(std::string_view json_text, std::string_view platform);

// ---- settings and state ----

struct Settings {
    std::string endpoint;
    std::string pubkey;  // as the configuration carries it
    std::string current_version;
    std::string platform = kPlatformKey;
    std::filesystem::path executable;  // the file an install replaces
};

// The updater settings of the configuration's plugin object; the executable is the given one.
Result<Settings> settings_from_config(const nlohmann::json& plugin, const std::string& current_version,
                                      const std::filesystem::path& executable);

// Managed state: the updates found by checks, by resource id, with their verified artifacts.
class Updates {
public:
    // A downloaded and verified artifact: its temporary file beside the executable, held open
    // (and locked, so no start takes it for a stale one) until it is installed.
    struct Artifact {
        std::filesystem::path path;
        int fd = -1;
    };
    struct Pending {
        Release release;
        std::optional<Artifact> artifact;
        bool installed = false;
    };
    std::mutex mu;
    std::map<std::int64_t, Pending> by_rid;
    std::int64_t next_rid = 1;
};

// A progress report of a download: "Started" {contentLength}, "Progress" {chunkLength},
// "Finished" {}.
using ProgressFn = std::function<void(const nlohmann::json& event)>;

// ---- commands ----

// What a check or a download answers when `stop` fired (the page that asked has gone).
inline constexpr const char* kUpdateCancelled = "the update was cancelled";

// Fetches the manifest; null when it offers nothing newer than the running version, else the
// update {rid, currentVersion, version, date, body, rawJson}. A stop ends the fetch and records
// no update.
Result<nlohmann::json> check(Updates& updates, const Settings& settings, std::stop_token stop = {});
// Downloads the update's artifact into a temporary file beside the executable, hashing it on the
// way, and verifies its signature, whose trusted comment must name exactly the offered version
// and this platform; a refused artifact leaves nothing on disk, nor does a download that `stop`
// ends.
Result<void> download(Updates& updates, const Settings& settings, std::int64_t rid, const ProgressFn& progress,
                      std::stop_token stop = {});
// Replaces the executable with the verified artifact (a rename of its temporary file).
Result<void> install(Updates& updates, const Settings& settings, std::int64_t rid);
// download, then install; nothing is installed once `stop` has fired.
Result<void> download_and_install(Updates& updates, const Settings& settings, std::int64_t rid,
                                  const ProgressFn& progress, std::stop_token stop = {});

// ---- installing and restarting ----

// Replaces `target` with `bytes` atomically: a file written beside it with the target's mode,
// flushed, renamed over it, the folder flushed. The target stays as it was on any failure.
Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes);

// The executable as it was when the process started, so that a restart after an install runs
// the new file rather than the replaced one. Call once early in main.
void remember_start_executable();
std::optional<std::filesystem::path> start_executable();
// Replaces the process image with the start executable and the given argv[0]; returns only
// when that fails, with the system's text.
std::string restart_process(const char* argv0);

// Removes the temporaries that interrupted downloads and installs left beside `executable`; one
// that a running process still holds (its lock) stays.
void remove_stale_update_files(const std::filesystem::path& executable);

}  // namespace varnela::updater
