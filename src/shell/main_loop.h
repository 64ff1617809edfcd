#pragma once
// Handing functions to a GLib main context from any thread: the main loop that serves the
// windows, or a context a thread of the shell runs for itself.
#include <glib.h>

#include <functional>

namespace varnela::shell {

// Hands a function to the main loop; safe from any thread.
void run_on_main(std::function<void()> fn);

// Hands a function to the thread that runs `context`; safe from any thread. The function runs
// once, in the order it was handed over, and is freed there.
void run_in_context(GMainContext* context, std::function<void()> fn);

}  // namespace varnela::shell
