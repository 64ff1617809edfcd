/*
 * Puts a tray icon with a menu on the session bus, from a thread with its own GLib context and
 * connection. run_item checks for a watcher, exports the item and its menu, reports the outcome
 * through decided, then runs the loop that serves calls. Whenever a watcher takes its name the
 * item registers again, and if none was ready at the start, the first host to show up triggers
 * appeared. User actions go to the main thread through run_on_main; menu and unread changes come
 * the other way through run_in_context, so the state in Item needs no lock.
 */
#include "shell/status_item.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "shell/main_loop.h"
#include "shell/status_menu.h"

namespace varnela::shell {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
// This must equal the menu interface's name in kXml: on_call and on_get compare against it to tell
// the two interfaces apart, and LayoutUpdated is emitted under it.
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";
// How long the start waits for the bus daemon and for the watcher. A watcher that owns its name
// but has not answered by then is busy (a panel still starting), and gets the item all the same.
constexpr int kDaemonTimeoutMs = 5000;
// Used for the blocking question at the start and again for the asynchronous one after each
// registration.
constexpr int kWatcherTimeoutMs = 10000;

// export_item picks the interfaces by position, the item first and the menu second, so their order
// here matters. The property types declared here are the ones on_get has to return.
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

// Everything the item serves; touched on the item's thread only.
struct Item {
    // Set before g_item is published and not changed afterwards; the setters read it from outside
    // the item's thread to know where to queue their work.
    GMainContext* context = nullptr;
    GDBusConnection* bus = nullptr;
    // The bus name passed to the watcher at each registration, settled by own_name before the
    // watch begins.
    std::string service;
    StatusItemSpec spec;
    std::function<void()> appeared;
    std::uint32_t unread = 0;
    StatusMenu menu;
    bool shown = false;  // a watcher with a host has the item, or was taken to at the start
};
// Set by the item's thread before it tells the main thread that the item is exported.
Item* g_item = nullptr;

// Builds the array of width, height and bytes that the icon properties use. The bytes are copied
// into the variant, so the reply does not depend on the icons staying alive. An empty list still
// gives a correctly typed empty array.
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

void on_menu_call(Item& item, const std::string& method, GVariant* params, GDBusMethodInvocation* inv) {
    // The callback and the entry are copied into the task because the main thread runs it later,
    // when this call's locals may be gone.
    auto chosen = [&item](const std::string& entry) {
        run_on_main([choose = item.spec.on_menu_choice, entry] { choose(entry); });
    };
    MenuAnswer answer = answer_menu_call(item.menu, method, params, chosen);
    // Either return call consumes the invocation, so exactly one of them may run. The error text
    // goes through "%s" so that a percent sign in it is not read as a format.
    if (answer.ok) return g_dbus_method_invocation_return_value(inv, answer.value);
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, answer.error, "%s", answer.message);
}

void on_call(GDBusConnection*, const char*, const char*, const char* iface, const char* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer data) {
    Item& item = *static_cast<Item*>(data);
    if (g_strcmp0(iface, kMenuInterface) == 0) return on_menu_call(item, method, params, inv);
    // A primary click brings the application to the front; the others do nothing, as the
    // menu comes from the Menu property.
    if (g_strcmp0(method, "Activate") == 0) run_on_main(item.spec.on_activate);
    // None of the item's own methods declares an out argument, so null, meaning an empty tuple, is
    // the whole reply. It does not wait for the main thread to act on the click.
    g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char* iface, const char* name, GError**,
                 gpointer data) {
    // Each branch returns a new variant that GDBus takes over. A property added to kXml needs a
    // branch here unless the closing default has its type: an empty string array for the menu, an
    // empty string for the item.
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
    // Any count above zero selects the marked images, so 1 and 50 look the same; the number itself
    // appears only in the tooltip.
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
    // The flag makes appeared run at most once, although both the host signal and the answer to
    // each registration lead here. It starts true when a watcher was present, and then
    // decided(true) has already told the main thread.
    if (item.shown) return;
    item.shown = true;
    run_on_main(item.appeared);
}

void host_answered(GObject* bus, GAsyncResult* result, gpointer data) {
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!r) return;
    GVariant* value = nullptr;
    g_variant_get(r, "(v)", &value);
    // A false, a value of another type or a failed call leaves the item unshown; the
    // StatusNotifierHostRegistered signal can still bring it to show_item through on_host.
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
    // The call is asynchronous, so a slow watcher does not hold up the item's loop, which must
    // stay free to answer the watcher's own property reads. The timeout of -1 means GDBus's
    // default.
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", item.service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           registered, data);
}

void on_host(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
    show_item(*static_cast<Item*>(data));
}

GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply, int timeout_ms, GError** err) {
    // Blocks the calling thread. A reply of another type than `reply` counts as an error; on
    // success the caller owns the returned variant and must unref it.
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
    // err is still null here because the first call succeeded, as GLib requires before an error
    // pointer is used again.
    r = call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), "(v)", kWatcherTimeoutMs, &err);
    if (!r) {
        // Only a timeout counts as busy. An error that comes back sooner, such as an unknown
        // property, means there is no usable watcher.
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
    // This opens a connection of its own instead of the one g_bus_get shares. The message bus flag
    // makes GLib say Hello to the daemon, which assigns the unique name that own_name may fall
    // back on.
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
    // A reply of 1 means this connection now owns the name. Without queueing, a taken name gives
    // another code at once; a failed call leaves code at 0, and both cases end with the unique
    // name.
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
    // The name is requested after both objects are registered, so whoever finds the item by it
    // also finds its paths.
    item.service = own_name(item.bus);
    g_dbus_connection_signal_subscribe(item.bus, kWatcherName, kWatcherName, "StatusNotifierHostRegistered",
                                       kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host, &item, nullptr);
    // The watch comes last because it also reports a watcher that already owns the name, and
    // on_watcher then needs item.service filled in.
    g_bus_watch_name_on_connection(item.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher, nullptr, &item,
                                   nullptr);
}

void run_item(StatusItemSpec spec, std::function<void(bool)> decided, std::function<void()> appeared) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers calls, signals and replies to the context that is the thread's default when
    // they are set up. This must therefore come before the connection and the exports, or the
    // callbacks would run on the main thread.
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = connect_session();
    if (!bus) {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return run_on_main([decided] { decided(false); });
    }
    bool present = watcher_present(bus);
    // The registrations and g_item keep this pointer for as long as the loop runs, so the item is
    // on the heap and is not freed here.
    auto* item = new Item{context, bus, {}, std::move(spec), std::move(appeared), 0, {}, present};
    item->menu.nodes = number_menu(item->spec.menu);
    export_item(*item);
    // Published before decided is queued, so a caller that waits for decided finds the item ready.
    // Without a bus g_item stays null, and the setters do nothing.
    g_item = item;
    run_on_main([decided, present] { decided(present); });
    // Nothing is dispatched on this context until now, so the set-up above cannot meet a
    // half-built item. Nothing here quits the loop, so the thread stays in it.
    g_main_loop_run(g_main_loop_new(context, FALSE));
}

}  // namespace

void start_status_item(StatusItemSpec spec, std::function<void(bool)> decided, std::function<void()> appeared) {
    // The thread absorbs the blocking bus calls, up to 5 seconds for the daemon and 10 for the
    // watcher in watcher_present alone. The caller returns at once and learns the outcome through
    // decided.
    std::thread(run_item, std::move(spec), std::move(decided), std::move(appeared)).detach();
}

void set_status_item_menu(std::vector<MenuEntry> menu) {
    // A menu set before the item is exported is dropped, not kept for later; the item starts with
    // the one in its spec.
    if (!g_item) return;
    run_in_context(g_item->context, [menu = std::move(menu)] {
        Item& item = *g_item;
        item.menu.nodes = number_menu(menu);
        // Nodes and revision change in one task on the item's thread, so no menu call is answered
        // between them. The signal carries the new revision and parent 0, the root, telling hosts
        // to fetch the whole layout again.
        ++item.menu.revision;
        g_dbus_connection_emit_signal(item.bus, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", item.menu.revision, 0), nullptr);
    });
}

void set_status_item_unread(std::uint32_t unread) {
    if (!g_item) return;
    run_in_context(g_item->context, [unread] {
        Item& item = *g_item;
        if (item.unread == unread) return;
        // The icon depends only on whether the count is zero. Going from 0 to 3 sends NewIcon and
        // NewToolTip, from 3 to 5 only NewToolTip, and from 5 to 5 nothing. The signals carry no
        // values, so unread is updated before they go out and hosts read the new state back
        // through on_get.
        bool dot_changed = (item.unread > 0) != (unread > 0);
        item.unread = unread;
        if (dot_changed)
            g_dbus_connection_emit_signal(item.bus, nullptr, kItemPath, kItemInterface, "NewIcon", nullptr, nullptr);
        g_dbus_connection_emit_signal(item.bus, nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr, nullptr);
    });
}

}  // namespace varnela::shell
