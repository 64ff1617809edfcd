#pragma once
// Helpers of the updater tests: temporary folders, files, and signing with the minisign tool
// and the test keys.
#include <filesystem>
#include <string>

namespace varnela::testing {

std::filesystem::path temp_folder(const char* tag);
// The whole content of a file ("" when it cannot be read).
std::string slurp(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
// The test key files: "test" signs the test releases, "other" is a key the client does not trust.
std::filesystem::path key_file(const std::string& name, const char* ext);
// The minisign signature file's text for the file, made with the named test key (prehashed,
// or the legacy form), with the trusted comment given.
std::string sign_file(const std::filesystem::path& file, const std::string& key, bool legacy = false,
                      const std::string& trusted = "timestamp:0 file:release");
std::string base64(const std::string& bytes);

}  // namespace varnela::testing
