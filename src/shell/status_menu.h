#pragma once
// The tray item's menu as the com.canonical.dbusmenu protocol serves it: its entries numbered in
// tree order, and the answers to the protocol's method calls. GLib only, no bus and no thread of
// its own, so that what a caller on the bus sends can be read here alone (the fuzz target).
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "core/platform.h"

namespace varnela::shell {

// One menu node as the menu protocol numbers them: 0 is the root, the others in tree order.
struct MenuNode {
    MenuEntry::Kind kind = MenuEntry::Kind::Submenu;
    std::string entry;  // the id a choice reports
    std::string label;
    bool enabled = true;
    std::vector<int> children;
};

// The menu the item serves, and the revision its layout signals name.
struct StatusMenu {
    std::vector<MenuNode> nodes = std::vector<MenuNode>(1);
    guint32 revision = 1;
};

// What a method call answers: when `ok`, its value (of the method's out-arguments type, floating;
// none for a method without any), else a D-Bus error code and text.
struct MenuAnswer {
    bool ok = false;
    GVariant* value = nullptr;
    int error = 0;
    const char* message = nullptr;
};

// Called with the id of an entry the user chose.
using MenuChoice = std::function<void(const std::string&)>;

// The nodes of `menu` under a root node 0, with the protocol's mnemonic marks in their labels.
std::vector<MenuNode> number_menu(const std::vector<MenuEntry>& menu);

// Answers the menu method `method` called with `params`, which are of the method's in-arguments
// type (the bus checks it against the interface) but otherwise any values a caller chose; ids
// that name no entry are errors, never reads past the nodes. A click on an entry that can be
// chosen goes to `chosen`.
MenuAnswer answer_menu_call(const StatusMenu& item, const std::string& method, GVariant* params,
                            const MenuChoice& chosen);

}  // namespace varnela::shell
