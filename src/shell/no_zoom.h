#pragma once
// No window of the table zooms: the wheel with Ctrl, the zoom keys and pinch gestures stop before
// the engine sees them. Pages have fixed layouts sized for their windows.

namespace varnela::shell {

// Installs the filter on the application, for every window of the table (main thread, once).
void refuse_zoom();

}  // namespace varnela::shell
