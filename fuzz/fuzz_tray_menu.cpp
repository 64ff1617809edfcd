// The tray item's menu methods on any arguments a caller on the session bus may send: the bus
// checks only their types, so the first byte picks a method and the rest is read, as untrusted
// serialised data, as a value of that method's in-arguments type. A small menu with a submenu,
// a separator and a disabled entry stands behind it.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "shell/status_menu.h"

using namespace varnela;
using namespace varnela::shell;

namespace {

struct Method {
    const char* name;
    const char* in_type;
};
constexpr Method kMethods[] = {
    {"GetLayout", "(iias)"},     {"GetGroupProperties", "(aias)"}, {"GetProperty", "(is)"},      {"Event", "(isvu)"},
    {"EventGroup", "(a(isvu))"}, {"AboutToShow", "(i)"},           {"AboutToShowGroup", "(ai)"}, {"NoSuchMethod", "()"},
};

StatusMenu make_menu() {
    MenuEntry open{MenuEntry::Kind::Item, "open", "&Aç", true, {}};
    MenuEntry off{MenuEntry::Kind::Item, "off", "Kapalı", false, {}};
    MenuEntry line{MenuEntry::Kind::Separator, "", "", true, {}};
    MenuEntry status{MenuEntry::Kind::Submenu, "", "Durum", true, {open, off}};
    StatusMenu menu;
    menu.nodes = number_menu({open, line, status, off});
    return menu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const StatusMenu menu = make_menu();
    if (size == 0) return 0;
    const Method& method = kMethods[data[0] % std::size(kMethods)];
    // A copy of its own: GVariant reads serialised data in place, and may keep it.
    gpointer bytes = g_memdup2(data + 1, size - 1);
    GVariant* params = g_variant_ref_sink(
        g_variant_new_from_data(G_VARIANT_TYPE(method.in_type), bytes, size - 1, FALSE, g_free, bytes));
    std::size_t chosen = 0;
    MenuAnswer answer = answer_menu_call(menu, method.name, params, [&](const std::string&) { ++chosen; });
    if (answer.ok && answer.value) {
        // Serialised as the reply would be.
        GVariant* reply = g_variant_ref_sink(answer.value);
        (void)g_variant_get_size(reply);
        g_variant_unref(reply);
    }
    if (!answer.ok && answer.message == nullptr) __builtin_trap();
    g_variant_unref(params);
    return 0;
}
