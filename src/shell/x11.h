#pragma once
// The few things the shell asks of the X server directly (kept apart: the X headers' macros
// clash with the toolkit's names).
#include <cstdint>

#include "core/result.h"

namespace varnela::shell {

// Milliseconds since the last input in the session (XScreenSaver extension), modulo 2^32.
Result<std::uint64_t> x11_idle_ms();
// Marks an unmapped window as having no taskbar or pager entry; the window manager reads it at
// the window's mapping.
void x11_skip_taskbar(unsigned long window);
// Asks the window manager to bring a mapped or minimised window back and give it the focus
// (EWMH _NET_ACTIVE_WINDOW from the application, with the X server's time as the user time), so
// a minimised window comes back on a bare window manager as on a full desktop.
void x11_activate(unsigned long window);

}  // namespace varnela::shell
