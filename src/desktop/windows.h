#pragma once
// Operations on the application's windows as a whole. Display-free; the windows are reached
// through Platform by label.
#include "core/app.h"

namespace varnela {

// Announces "open" to every page, then focuses the visible `main`, else the visible `login`.
// Never shows a hidden window.
void show_main_window(const App& app);

}  // namespace varnela
