#pragma once
#include <chrono>
#include <functional>

#include "shellcore/context.h"

namespace varnela::shell {

class QtShell;

// What a build of the shell adds around a run. The release build adds nothing; the test build
// (tests/ only) adds its hooks here, so no switch of theirs exists in the release binary.
struct RunExtras {
    // Adjusts the context before anything reads it.
    std::function<void(AppContext&)> adjust_context;
    // The watchdog's cycle.
    std::chrono::milliseconds watchdog_cycle = std::chrono::seconds(60);
    // Runs on the main thread once the windows exist and the setup step is done.
    std::function<void(QtShell&)> after_setup;
    // One renderer per view instead of one per profile (a benchmark's comparison).
    bool separate_renderers = false;
    // The call windows on main's profile and renderer, as before they had their own (a
    // benchmark's comparison).
    bool calls_share_renderer = false;
};

// Assembles the shell, builds the context and runs the event loop; returns the exit code.
int run(const RunExtras& extras = {});

}  // namespace varnela::shell
