#pragma once
// Variables the process sets for itself (the toolkit's platform, the engine's switches, the
// accessibility decision) are settings of this process, not of the desktop: a program it starts
// (a link's handler, a settings panel, itself after an update) gets each of them as the process
// was started with it, set or not.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnela {

// Sets the variable for this process, first noting the value it had at the start. Called while
// the process starts, before any program is started from it.
void set_own_env(const char* name, const char* value);
// Each variable set through set_own_env, with its value at the start (none: it was not set).
std::vector<std::pair<std::string, std::optional<std::string>>> own_env_at_start();
// The process's environment as "NAME=value" lines, each own variable as it was at the start.
std::vector<std::string> start_environment();

// start_environment() in the form exec and spawn take: a null-ended array of its lines, valid
// while the object lives.
class StartEnvironment {
public:
    StartEnvironment();
    StartEnvironment(const StartEnvironment&) = delete;
    StartEnvironment& operator=(const StartEnvironment&) = delete;
    char** envp() { return pointers_.data(); }

private:
    std::vector<std::string> lines_;
    std::vector<char*> pointers_;
};

}  // namespace varnela
