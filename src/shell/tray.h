#pragma once
// The tray icon with the menu built from the tray state and the amber dot on its image for unread
// messages: a StatusNotifierItem of our own where a tray watcher with a host is registered, else
// the toolkit's icon (XEmbed) until a watcher with a host appears. Nothing here waits on the
// desktop bus.
#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/platform.h"
#include "core/result.h"

namespace varnela::shell {

// Creates the icon `varnela-tray` with this menu (main thread); it shows once the item's thread
// has asked the bus which icon the desktop takes; `title` is the item's title and its tooltip's
// head. A tray image that does not decode stops the start with "tray icon" and the decoder's error.
Result<void> create_tray(const App& app, const std::vector<MenuEntry>& menu, const std::string& title);
// Replaces the menu of the icon; fails when there is no icon.
Result<void> set_tray_menu(const std::vector<MenuEntry>& menu);
// The amber dot on the tray image while anything is unread, and the count in the item's tooltip.
void set_tray_unread(std::uint32_t unread);

}  // namespace varnela::shell
