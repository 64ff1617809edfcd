/*
 * Gives the updater tests temporary folders, file access and real signatures. Signing runs the
 * minisign program through the shell with a key from the test folder, then reads its output back.
 * Failing to create a folder, write or sign throws, while an unreadable file yields an empty
 * string.
 */
#include "support.h"

#include <sodium.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace varnela::testing {

std::filesystem::path temp_folder(const char* tag) {
    std::string templ = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    // mkdtemp fills in the X characters in place, so templ then holds the real path. Removing the
    // folder is up to the caller.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::filesystem::path key_file(const std::string& name, const char* ext) {
    return std::filesystem::path(VARNELA_UPDATER_TEST_DIR) / "keys" / (name + ext);
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string sign_file(const std::filesystem::path& file, const std::string& key, bool legacy,
                      const std::string& trusted) {
    auto sig = file.string() + ".minisig";
    // Paths and comment are single-quoted, so they must not contain a single quote themselves.
    std::string cmd = "minisign -S -q " + std::string(legacy ? "-l " : "") + "-s '" + key_file(key, ".key").string() +
                      "' -x '" + sig + "' -t '" + trusted + "' -m '" + file.string() + "' </dev/null >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign failed: " + cmd);
    std::string text = slurp(sig);
    std::filesystem::remove(sig);
    return text;
}

std::string base64(const std::string& bytes) {
    // The length includes the terminating zero, at which the string built below ends.
    std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return std::string(out.data());
}

}  // namespace varnela::testing
