#pragma once
// The tray menu built from the web interface's tray state, the unread dot and the handling of
// menu choices. Display-free.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/platform.h"
#include "desktop/desktop.h"

namespace varnela {

// The menu in display order: open, separator, [call], snooze submenu, settings, separator, quit.
std::vector<MenuEntry> build_tray_menu(const TrayState& state);

// The start-up state: nothing unread, no call, no pause, the built-in captions.
inline TrayState startup_tray_state() { return {}; }

// 16 x 16 RGBA: an amber disc of radius 7 centred in the image, the rest transparent.
inline constexpr int kDotSize = 16;
std::array<std::uint8_t, kDotSize * kDotSize * 4> unread_dot_rgba();

// A choice from the tray menu: "quit" ends the process with code 0, "open" brings the
// application to the front, anything else goes to the pages as tray:action.
void on_tray_menu_event(const App& app, const std::string& id);

}  // namespace varnela
