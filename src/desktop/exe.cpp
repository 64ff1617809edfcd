/*
 * Finds the executable through /proc and the user's folders through environment variables,
 * treating an empty variable like an unset one.
 */
#include "desktop/exe.h"

#include <cstdlib>
#include <system_error>

namespace varnela {

std::optional<std::filesystem::path> running_exe() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v && *v && std::filesystem::path(v).is_absolute()) return v;
    const char* home = std::getenv("HOME");
    // Without HOME the fallback hangs off the root, so ".config" becomes "/.config".
    return std::filesystem::path(home && *home ? home : "/") / fallback;
}

}  // namespace varnela
