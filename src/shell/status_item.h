#pragma once
// The tray's StatusNotifierItem and its com.canonical.dbusmenu menu, exported on a session-bus
// connection of its own from a thread of its own. Display-free: GDBus only. The windows' thread
// hands it images, menus and the unread state and never waits on the bus; a watcher that is slow
// to answer holds this thread, not the windows.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/platform.h"

namespace varnela::shell {

// One image of the item: ARGB32, each pixel in network byte order, row after row.
struct StatusIcon {
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb;
};

struct StatusItemSpec {
    std::string id;                         // the item's Id: the application's name
    std::string title;                      // the item's Title and its tooltip's head: the product's name
    std::vector<StatusIcon> plain, marked;  // without and with the unread dot, one image a size
    std::vector<MenuEntry> menu;
    std::function<void()> on_activate;                       // a primary click; on the main thread
    std::function<void(const std::string&)> on_menu_choice;  // an entry's id; on the main thread
};

// Starts the item's thread and returns at once. The thread asks the session bus whether a tray
// watcher with a host is registered (its answer bounded in time) and tells `decided`, on the
// main thread: true where there is one, false where there is no watcher or its host is not
// registered. A watcher that does not answer in time counts as registered: it is busy, not
// absent. Either way the item is exported and registers with every watcher that takes the name
// from then on (a panel started later, one that starts again); after a false, `appeared` is told
// on the main thread once a watcher with a host has taken the item.
void start_status_item(StatusItemSpec spec, std::function<void(bool)> decided, std::function<void()> appeared);
// Replaces the item's menu; from the main thread, once the item shows.
void set_status_item_menu(std::vector<MenuEntry> menu);
// Shows the image with or without the unread dot and the count in the tooltip; from the main
// thread, once the item shows.
void set_status_item_unread(std::uint32_t unread);

}  // namespace varnela::shell
