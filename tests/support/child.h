#pragma once
// Runs of the client as child processes, for tests of what is decided once per process (the
// keyring's answer): each child is one run, and its exit code says whether its checks held.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace varnela::testing {

// Runs `body` in a child process; its answer is the child's exit code (0 when every check held).
inline int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace varnela::testing

// Inside a child's body: ends the child with a code from the line when the condition fails.
#define CHILD_CHECK(cond)                                            \
    do {                                                             \
        if (!(cond)) {                                               \
            std::fprintf(stderr, "child check failed: %s\n", #cond); \
            return __LINE__ % 100 + 1;                               \
        }                                                            \
    } while (0)
