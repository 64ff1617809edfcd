#include "shell/status_item.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "shell/main_loop.h"

namespace varnela::shell {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";
// How long the start waits for the bus daemon and for the watcher. A watcher that owns its name
// but has not answered by then is busy (a panel still starting), and gets the item all the same.
constexpr int kDaemonTimeoutMs = 5000;
constexpr int kWatcherTimeoutMs = 10000;

const char* kXml = R"xml(<node>
<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface>
<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
    <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
    <arg name="propertyNames" type="as" direction="in"/>
    <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
    <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
    <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
    <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
    <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
    <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
    <arg name="ids" type="ai" direction="in"/>
    <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
    <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
</interface>
</node>)xml";

// One menu node as the menu protocol numbers them: 0 is the root, the others in tree order.
struct Node {
    MenuEntry::Kind kind = MenuEntry::Kind::Submenu;
    std::string entry;  // the id a choice reports
    std::string label;
    bool enabled = true;
    std::vector<int> children;
};

// Everything the item serves; touched on the item's thread only.
struct Item {
    GMainContext* context = nullptr;
    GDBusConnection* bus = nullptr;
    std::string service;
    StatusItemSpec spec;
    std::function<void()> appeared;
    std::uint32_t unread = 0;
    std::vector<Node> nodes;
    guint32 revision = 1;
    bool shown = false;  // a watcher with a host has the item, or was taken to at the start
};
// Set by the item's thread before it tells the main thread that the item is exported.
Item* g_item = nullptr;

// The menu protocol marks a mnemonic with '_' where the toolkit's menus use '&' (the first one
// not at the end).
std::string menu_label(std::string caption) {
    auto at = caption.find('&');
    if (at != std::string::npos && at + 1 < caption.size()) caption[at] = '_';
    return caption;
}

void add_nodes(std::vector<Node>& nodes, int parent, const std::vector<MenuEntry>& entries) {
    for (const auto& e : entries) {
        int id = static_cast<int>(nodes.size());
        nodes.push_back({e.kind, e.id, menu_label(e.caption), e.enabled, {}});
        nodes[parent].children.push_back(id);
        if (e.kind == MenuEntry::Kind::Submenu) add_nodes(nodes, id, e.children);
    }
}

std::vector<Node> number_menu(const std::vector<MenuEntry>& menu) {
    std::vector<Node> nodes(1);
    add_nodes(nodes, 0, menu);
    return nodes;
}

bool wanted(GVariant* names, const char* name) {
    if (!names || g_variant_n_children(names) == 0) return true;
    gsize n = 0;
    const gchar** list = g_variant_get_strv(names, &n);
    bool found = false;
    for (gsize i = 0; i < n && !found; ++i) found = g_strcmp0(list[i], name) == 0;
    g_free(list);
    return found;
}

GVariant* node_properties(const Node& node, int id, GVariant* names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* key, GVariant* value) {
        if (wanted(names, key))
            g_variant_builder_add(&props, "{sv}", key, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    if (node.kind == MenuEntry::Kind::Separator) {
        add("type", g_variant_new_string("separator"));
    } else if (id != 0) {
        add("label", g_variant_new_string(node.label.c_str()));
        if (!node.enabled) add("enabled", g_variant_new_boolean(FALSE));
    }
    if (node.kind == MenuEntry::Kind::Submenu) add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&props);
}

GVariant* layout(const Item& item, int id, int depth, GVariant* names) {
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    if (depth != 0)
        for (int child : item.nodes[id].children)
            g_variant_builder_add(&kids, "v", layout(item, child, depth - 1, names));
    return g_variant_new("(i@a{sv}av)", id, node_properties(item.nodes[id], id, names), &kids);
}

bool known(const Item& item, gint32 id) { return id >= 0 && id < static_cast<gint32>(item.nodes.size()); }

// A click on an entry that can be chosen goes to the main thread; false when the id names none.
bool menu_event(const Item& item, gint32 id, const char* event) {
    if (!known(item, id)) return false;
    const Node& node = item.nodes[id];
    if (g_strcmp0(event, "clicked") == 0 && node.kind == MenuEntry::Kind::Item && node.enabled)
        run_on_main([choose = item.spec.on_menu_choice, entry = node.entry] { choose(entry); });
    return true;
}

GVariant* pixmaps(const std::vector<StatusIcon>& icons) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& icon : icons)
        g_variant_builder_add(&list, "(ii@ay)", icon.width, icon.height,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1));
    return g_variant_builder_end(&list);
}

// The tooltip's head: the product's name, and the unread count after it while there is one.
std::string tooltip_title(const Item& item) {
    if (item.unread == 0) return item.spec.title;
    return item.spec.title + " \u00b7 " + std::to_string(item.unread);
}

void return_unknown(GDBusMethodInvocation* inv) {
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such menu entry");
}

void on_menu_call(Item& item, const std::string& method, GVariant* params, GDBusMethodInvocation* inv) {
    if (method == "GetLayout") {
        gint32 parent = 0, depth = -1;
        GVariant* names = nullptr;
        g_variant_get(params, "(ii@as)", &parent, &depth, &names);
        if (!known(item, parent)) {
            g_variant_unref(names);
            return return_unknown(inv);
        }
        GVariant* tree = layout(item, parent, depth, names);
        g_variant_unref(names);
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", item.revision, tree));
    }
    if (method == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(params, "(@ai@as)", &ids, &names);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gsize n = 0;
        const auto* asked = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
        auto add = [&](gint32 id) {
            g_variant_builder_add(&out, "(i@a{sv})", id, node_properties(item.nodes[id], id, names));
        };
        if (n == 0)
            for (gint32 id = 0; id < static_cast<gint32>(item.nodes.size()); ++id) add(id);
        for (gsize i = 0; i < n; ++i)
            if (known(item, asked[i])) add(asked[i]);
        g_variant_unref(ids);
        g_variant_unref(names);
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &out));
    }
    if (method == "GetProperty") {
        gint32 id = 0;
        const char* name = nullptr;
        g_variant_get(params, "(i&s)", &id, &name);
        if (!known(item, id)) return return_unknown(inv);
        GVariant* props = node_properties(item.nodes[id], id, nullptr);
        GVariant* value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(g_variant_ref_sink(props));
        if (!value)
            return g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                         "no such property");
        g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
        return g_variant_unref(value);
    }
    if (method == "Event") {
        gint32 id = 0;
        const char* event = nullptr;
        g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!menu_event(item, id, event)) return return_unknown(inv);
        return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    if (method == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(params, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const char* event = nullptr;
        while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr))
            if (!menu_event(item, id, event)) g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(events);
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
    }
    if (method == "AboutToShow") return g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    if (method == "AboutToShowGroup") {
        GVariantBuilder none, errors;
        g_variant_builder_init(&none, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &none, &errors));
    }
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
}

void on_call(GDBusConnection*, const char*, const char*, const char* iface, const char* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer data) {
    Item& item = *static_cast<Item*>(data);
    if (g_strcmp0(iface, kMenuInterface) == 0) return on_menu_call(item, method, params, inv);
    // A primary click brings the application to the front; the others do nothing, as the
    // menu comes from the Menu property.
    if (g_strcmp0(method, "Activate") == 0) run_on_main(item.spec.on_activate);
    g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char* iface, const char* name, GError**,
                 gpointer data) {
    const Item& item = *static_cast<Item*>(data);
    const std::string p = name;
    if (g_strcmp0(iface, kMenuInterface) == 0) {
        if (p == "Version") return g_variant_new_uint32(3);
        if (p == "TextDirection") return g_variant_new_string("ltr");
        if (p == "Status") return g_variant_new_string("normal");
        return g_variant_new_strv(nullptr, 0);
    }
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(item.spec.id.c_str());
    if (p == "Title") return g_variant_new_string(item.spec.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps(item.unread ? item.spec.marked : item.spec.plain);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps({});
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), tooltip_title(item).c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon, theme and movie names: the item sends images
}

// The item shows from now on: the main thread hands its menu and state here instead of the
// toolkit's icon.
void show_item(Item& item) {
    if (item.shown) return;
    item.shown = true;
    run_on_main(item.appeared);
}

void host_answered(GObject* bus, GAsyncResult* result, gpointer data) {
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!r) return;
    GVariant* value = nullptr;
    g_variant_get(r, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value))
        show_item(*static_cast<Item*>(data));
    g_variant_unref(value);
    g_variant_unref(r);
}

void registered(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &err);
    if (!r) {
        std::fprintf(stderr, "[tray] the tray watcher refused the item: %s\n", err->message);
        return g_error_free(err);
    }
    g_variant_unref(r);
    // A watcher without a host shows nothing: the item shows once a host is there.
    g_dbus_connection_call(G_DBUS_CONNECTION(bus), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kWatcherTimeoutMs, nullptr, host_answered, data);
}

// Every watcher that takes the name (one there at the start, a panel started later, one that
// starts again) gets the item.
void on_watcher(GDBusConnection* bus, const char*, const char*, gpointer data) {
    const Item& item = *static_cast<Item*>(data);
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item.service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           registered, data);
}

void on_host(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
    show_item(*static_cast<Item*>(data));
}

GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply, int timeout_ms, GError** err) {
    return g_dbus_connection_call_sync(bus, dest, path, iface, method, args, G_VARIANT_TYPE(reply),
                                       G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, err);
}

// Whether the item has a watcher to register with: one owns the name and its host is
// registered, or it is too busy to say.
bool watcher_present(GDBusConnection* bus) {
    GError* err = nullptr;
    GVariant* r = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", kWatcherName), "(b)", kDaemonTimeoutMs, &err);
    if (!r) {
        g_error_free(err);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    if (!owned) return false;
    r = call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), "(v)", kWatcherTimeoutMs, &err);
    if (!r) {
        bool busy = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        g_error_free(err);
        return busy;
    }
    GVariant* value = nullptr;
    g_variant_get(r, "(v)", &value);
    bool host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(r);
    return host;
}

GDBusConnection* connect_session() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return bus;
}

// The item's own name, as toolkits name theirs; the connection's unique name when it is taken.
std::string own_name(GDBusConnection* bus) {
    std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    GVariant* r = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                       g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */), "(u)", kDaemonTimeoutMs, nullptr);
    guint32 code = 0;
    if (r) g_variant_get(r, "(u)", &code), g_variant_unref(r);
    return code == 1 ? name : g_dbus_connection_get_unique_name(bus);
}

void export_item(Item& item) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    g_dbus_connection_register_object(item.bus, kItemPath, info->interfaces[0], &vtable, &item, nullptr, nullptr);
    g_dbus_connection_register_object(item.bus, kMenuPath, info->interfaces[1], &vtable, &item, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    item.service = own_name(item.bus);
    g_dbus_connection_signal_subscribe(item.bus, kWatcherName, kWatcherName, "StatusNotifierHostRegistered",
                                       kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host, &item, nullptr);
    g_bus_watch_name_on_connection(item.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher, nullptr, &item,
                                   nullptr);
}

void run_item(StatusItemSpec spec, std::function<void(bool)> decided, std::function<void()> appeared) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = connect_session();
    if (!bus) {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return run_on_main([decided] { decided(false); });
    }
    bool present = watcher_present(bus);
    auto* item = new Item{context, bus, {}, std::move(spec), std::move(appeared), 0, {}, 1, present};
    item->nodes = number_menu(item->spec.menu);
    export_item(*item);
    g_item = item;
    run_on_main([decided, present] { decided(present); });
    g_main_loop_run(g_main_loop_new(context, FALSE));
}

}  // namespace

void start_status_item(StatusItemSpec spec, std::function<void(bool)> decided, std::function<void()> appeared) {
    std::thread(run_item, std::move(spec), std::move(decided), std::move(appeared)).detach();
}

void set_status_item_menu(std::vector<MenuEntry> menu) {
    if (!g_item) return;
    run_in_context(g_item->context, [menu = std::move(menu)] {
        Item& item = *g_item;
        item.nodes = number_menu(menu);
        ++item.revision;
        g_dbus_connection_emit_signal(item.bus, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", item.revision, 0), nullptr);
    });
}

void set_status_item_unread(std::uint32_t unread) {
    if (!g_item) return;
    run_in_context(g_item->context, [unread] {
        Item& item = *g_item;
        if (item.unread == unread) return;
        bool dot_changed = (item.unread > 0) != (unread > 0);
        item.unread = unread;
        if (dot_changed)
            g_dbus_connection_emit_signal(item.bus, nullptr, kItemPath, kItemInterface, "NewIcon", nullptr, nullptr);
        g_dbus_connection_emit_signal(item.bus, nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr, nullptr);
    });
}

}  // namespace varnela::shell
