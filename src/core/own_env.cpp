/*
 * Remembers what each variable held before the process first overrode it, and rebuilds an
 * environment from those values for programs it starts. The mutex guards the remembered list, not
 * the environment itself.
 */
#include "core/own_env.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace varnela {

namespace {

std::mutex g_lock;
std::vector<std::pair<std::string, std::optional<std::string>>> g_at_start;

}  // namespace

void set_own_env(const char* name, const char* value) {
    std::lock_guard hold(g_lock);
    bool noted = false;
    for (const auto& [n, _] : g_at_start) noted = noted || n == name;
    // Only the first call for a name records a value. A variable started as 1, then set to 2 and
    // 3, is still remembered as 1.
    if (!noted) {
        const char* before = std::getenv(name);
        g_at_start.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    }
    ::setenv(name, value, 1);
}

std::vector<std::pair<std::string, std::optional<std::string>>> own_env_at_start() {
    std::lock_guard hold(g_lock);
    return g_at_start;
}

std::vector<std::string> start_environment() {
    auto own = own_env_at_start();
    std::vector<std::string> lines;
    for (char** e = environ; *e; ++e) {
        std::string_view line(*e);
        std::string_view name = line.substr(0, line.find('='));
        bool is_own = false;
        for (const auto& [n, _] : own) is_own = is_own || n == name;
        if (!is_own) lines.emplace_back(line);
    }
    // Own variables were left out above; one that was unset at the start gets no line.
    for (const auto& [n, v] : own)
        if (v) lines.push_back(n + "=" + *v);
    return lines;
}

StartEnvironment::StartEnvironment() : lines_(start_environment()) {
    // The pointers refer into the strings of lines_, so lines_ must not change after this.
    for (auto& line : lines_) pointers_.push_back(line.data());
    pointers_.push_back(nullptr);
}

}  // namespace varnela
