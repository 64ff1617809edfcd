/*
 * Finds a window by label and asks the platform to focus it, request attention for it or reload
 * it, or asks the platform to exit. Labels are tried in array order, so the first visible one
 * wins; without a platform only the reload reports an error.
 */
#include "desktop/windows.h"

#include <array>
#include <string>

#include "core/platform.h"
#include "desktop/desktop.h"

namespace varnela {

namespace {

// The first of the labels whose window exists and is visible, or nullptr.
template <std::size_t N>
const char* first_visible(Platform& p, const std::array<const char*, N>& labels) {
    for (const char* label : labels)
        if (p.window_exists(label) && p.window_visible(label)) return label;
    return nullptr;
}

}  // namespace

void show_main_window(const App& app) {
    // Sent before the platform check, so the event goes out even when there is no window to focus.
    app.emit("tray:action", "open");
    if (!app.platform) return;
    if (const char* label = first_visible(*app.platform, std::array{"main", "login"}))
        app.platform->focus_window(label);
}

void request_attention(const App& app) {
    if (!app.platform) return;
    if (const char* label = first_visible(*app.platform, std::array{"main", "call-toast", "login"}))
        app.platform->request_window_attention(label);
}

Result<void> webview_reload(const App& app, const std::string& label) {
    // Checked before existence, so `main` is refused with the same error whether or not it is
    // open.
    if (label != "call-video" && label != "call-toast" && label != "call-compact")
        return fail("webview_reload: '" + label + "' izinli değil");
    if (!app.platform || !app.platform->window_exists(label)) return fail("webview_reload: '" + label + "' bulunamadı");
    if (auto r = app.platform->reload_window(label); !r) return fail("webview_reload: " + r.error());
    return {};
}

void quit_app(const App& app) {
    if (app.platform) app.platform->request_exit(0);
}

}  // namespace varnela
