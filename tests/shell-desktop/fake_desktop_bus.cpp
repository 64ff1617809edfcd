// Stand-ins for the session services a desktop provides, for tests of the real binary:
//   serve              owns org.kde.StatusNotifierWatcher (and reads the registered item's
//                      menu over com.canonical.dbusmenu), org.freedesktop.Notifications
//                      (records every call; can report a click) and listens to LauncherEntry;
//                      with --hold-secrets also org.freedesktop.secrets, whose calls wait as
//                      behind an open unlock prompt until "release-secrets"; with --hold-notes
//                      Notify calls wait, as with a notification server that hangs, until
//                      "release-notes", then are answered; with --late-watcher the tray
//                      watcher takes its name only at "own-watcher" (a panel started later).
//   ctl <method> [a…]  calls a control method of the running stand-in and prints its answer:
//                      item, menu, click <label>, activate, secondary, notes, invoke <id> <action>,
//                      expire <id> (the server closes a notification by itself), launcher,
//                      secrets, release-secrets, release-notes, own-watcher.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// ctl passes this as both bus name and interface name, so it must equal the name of the last
// interface in kXml.
constexpr const char* kCtlName = "org.varnela.TestDesktop";
constexpr const char* kCtlPath = "/org/varnela/TestDesktop";

// serve picks these interfaces by position: 0 is the tray watcher, 1 notifications, 2 secrets and
// 3 the control interface. Reordering them would register the wrong interface at a path.
const char* kXml = R"(<node>
<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>
<interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface>
<interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession">
    <arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="v" direction="out"/><arg type="o" direction="out"/>
  </method>
  <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/></method>
  <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
  <method name="GetSecrets">
    <arg type="ao" direction="in"/><arg type="o" direction="in"/><arg type="a{o(oayays)}" direction="out"/>
  </method>
  <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <method name="CreateCollection">
    <arg type="a{sv}" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/>
  </method>
  <property name="Collections" type="ao" access="read"/>
</interface>
<interface name="org.varnela.TestDesktop">
  <method name="Call"><arg type="as" direction="in"/><arg type="s" direction="out"/></method>
</interface>
</node>)";

// The handlers and the control commands share this one object without a lock, because GLib
// dispatches them all on the thread that runs the main loop.
struct State {
    GDBusConnection* bus = nullptr;
    // An empty service means that no tray item has registered yet; a later registration overwrites
    // both values.
    std::string item_service, item_path;
    // Holds Notify records and {"closed": id} records together, in the order they were handled.
    json notes = json::array();
    // Ids shown and not yet closed, each at most once.
    json open_ids = json::array();
    json launcher = nullptr;
    // Starts at 1 because a "replaces" value of 0 means a new notification, so 0 cannot be an id.
    std::uint32_t next_id = 1;
    // With --hold-secrets: the Secret Service's calls wait as behind an unlock prompt until
    // "release-secrets", then fail as a dismissed prompt does.
    std::vector<GDBusMethodInvocation*> held_secrets;
    // Once set it stays set: later secret calls are refused at once and no longer held.
    bool secrets_released = false;
    int secret_calls = 0;
    // With --hold-notes: Notify calls with their arguments, answered at "release-notes".
    bool hold_notes = false;
    // Each GVariant here carries a reference taken in on_method and given back at "release-notes".
    std::vector<std::pair<GDBusMethodInvocation*, GVariant*>> held_notes;
} g;

void refuse_secret(GDBusMethodInvocation* inv) {
    // Answering uses up the invocation, so each one may be passed here only once.
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.IsLocked",
                                               "the prompt was dismissed");
}

GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method, GVariant* args,
               std::string* error) {
    GError* err = nullptr;
    // Waits up to 5000 ms without running the main loop, so this process handles no incoming calls
    // meanwhile. The call takes over a floating args value, and the caller owns the result, which
    // is null on failure.
    GVariant* r = g_dbus_connection_call_sync(g.bus, dest.c_str(), path.c_str(), iface, method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!r && error) *error = err ? err->message : "failed";
    if (err) g_error_free(err);
    return r;
}

json item_property(const char* name) {
    GVariant* r = call(g.item_service, g.item_path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), nullptr);
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    json out;
    // The Properties reply wraps the value in a variant. Strings and object paths, such as the one
    // in "Menu", become plain JSON strings; another type becomes its printed text, so a boolean
    // reads as "true".
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        out = g_variant_get_string(v, nullptr);
    else
        out = g_variant_print(v, FALSE);
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
}

// How many opaque amber pixels (the unread dot's colour) the item's icon image shows, over all
// its sizes; -1 when it has no image.
int amber_pixels() {
    GVariant* r = call(g.item_service, g.item_path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"), nullptr);
    if (!r) return -1;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    // Stays -1 if the property has another type, whereas 0 means images were given and none has an
    // amber pixel.
    int count = -1;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE("a(iiay)"))) {
        count = 0;
        GVariantIter it;
        g_variant_iter_init(&it, v);
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
            gsize n = 0;
            // The element size is 1, so n counts bytes. The loop steps by four and stops before an
            // incomplete pixel: with n = 6 only the pixel at 0 is looked at. The four bytes
            // compared are alpha, red, green and blue.
            const auto* p = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
            // ARGB32 in network byte order.
            for (gsize i = 0; i + 3 < n; i += 4)
                if (p[i] == 0xFF && p[i + 1] == 0xE8 && p[i + 2] == 0xA3 && p[i + 3] == 0x3D) ++count;
            g_variant_unref(bytes);
        }
    }
    g_variant_unref(v);
    g_variant_unref(r);
    return count;
}

// The item's image sizes as "WxH", in the order it gives them.
json pixmap_sizes() {
    GVariant* r = call(g.item_service, g.item_path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"), nullptr);
    json out = json::array();
    if (!r) return out;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE("a(iiay)"))) {
        GVariantIter it;
        g_variant_iter_init(&it, v);
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
            gsize n = 0;
            g_variant_get_fixed_array(bytes, &n, 1);
            // Four bytes are expected per pixel, so a 22x22 image needs 22 * 22 * 4 = 1936 bytes;
            // a different length is marked in the text. Widening w first makes the product a gsize
            // and not an int.
            out.push_back(std::to_string(w) + "x" + std::to_string(h) + (n == gsize(w) * h * 4 ? "" : " (bad length)"));
            g_variant_unref(bytes);
        }
    }
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
}

// The item's tooltip: its title and its text.
json tooltip() {
    GVariant* r = call(g.item_service, g.item_path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), nullptr);
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    json out = nullptr;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
        const char *title = nullptr, *text = nullptr;
        // The two null pointers skip the icon name and icon images. "&s" lends pointers into v, so
        // the strings are copied into JSON before v is released.
        g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &text);
        out = {{"title", title}, {"text", text}};
    }
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
}

bool own_name(const char* name) {
    // Flag 4 is the D-Bus "do not queue" flag, so a name that is taken fails at once and is not
    // waited for.
    GVariant* r = g_dbus_connection_call_sync(g.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 code = 0;
    if (r) g_variant_get(r, "(u)", &code), g_variant_unref(r);
    // Only reply code 1, primary owner, counts. Asking again for a name this connection already
    // holds gives code 4 and so returns false.
    return code == 1;
}

// One dbusmenu node (ia{sv}av) as JSON.
json menu_node(GVariant* node) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* kids = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &kids);
    // A dbusmenu item leaves out properties that have their default value, so enabled and visible
    // start as true and are overwritten below when sent.
    json out = {{"id", id}, {"enabled", true}, {"visible", true}};
    GVariantIter it;
    const char* key;
    GVariant* val;
    g_variant_iter_init(&it, props);
    // Properties keep their dbusmenu names as JSON keys. Values other than strings, booleans and
    // 32-bit integers are left out.
    while (g_variant_iter_next(&it, "{&sv}", &key, &val)) {
        if (g_variant_is_of_type(val, G_VARIANT_TYPE_STRING))
            out[key] = g_variant_get_string(val, nullptr);
        else if (g_variant_is_of_type(val, G_VARIANT_TYPE_BOOLEAN))
            out[key] = bool(g_variant_get_boolean(val));
        else if (g_variant_is_of_type(val, G_VARIANT_TYPE_INT32))
            out[key] = g_variant_get_int32(val);
        g_variant_unref(val);
    }
    out["children"] = json::array();
    g_variant_iter_init(&it, kids);
    GVariant* child;
    // Each child comes wrapped in a variant. Reading with "v" unwraps it and hands over a
    // reference, which is released once the recursion has copied the subtree.
    while (g_variant_iter_next(&it, "v", &child)) {
        out["children"].push_back(menu_node(child));
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(kids);
    return out;
}

json menu(std::string* error) {
    // The menu lives at the path the item itself names, so that is read anew each time. Without
    // one the result is null and error is left untouched.
    json path = item_property("Menu");
    if (!path.is_string()) return nullptr;
    // Parent 0 is the root, depth -1 asks for the whole tree, and the empty name list asks for all
    // properties.
    GVariant* r = call(g.item_service, path.get<std::string>(), "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), error);
    if (!r) return nullptr;
    guint32 rev = 0;
    GVariant* root = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &rev, &root);
    json out = menu_node(root);
    g_variant_unref(root);
    g_variant_unref(r);
    return out;
}

std::optional<int> find_label(const json& node, const std::string& label) {
    // The search goes depth first and the first match wins, so of two entries with equal labels
    // the earlier is found. A node without a label compares as an empty string.
    if (node.value("label", "") == label) return node["id"].get<int>();
    for (const auto& c : node["children"])
        if (auto id = find_label(c, label)) return id;
    return std::nullopt;
}

// Records a Notify call and answers it with the notification's id.
void answer_notify(GVariant* params, GDBusMethodInvocation* inv) {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    GVariant *actions, *hints;
    gint32 timeout;
    // "&s" strings are borrowed from params, which must therefore outlive this function's use of
    // them; the "@" values are references of our own, released below.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    json note = {{"app", app},   {"replaces", replaces},     {"summary", summary},      {"icon", icon},
                 {"body", body}, {"actions", json::array()}, {"hints", json::object()}, {"timeout", timeout}};
    gsize n = 0;
    const char** acts = g_variant_get_strv(actions, &n);
    for (gsize i = 0; i < n; ++i) note["actions"].push_back(acts[i]);
    g_free(acts);
    GVariantIter it;
    const char* key;
    GVariant* val;
    g_variant_iter_init(&it, hints);
    while (g_variant_iter_next(&it, "{&sv}", &key, &val)) {
        // Hints have differing types, so each is stored as printed text; a byte of 1 becomes
        // "0x01".
        gchar* text = g_variant_print(val, FALSE);
        note["hints"][key] = text;
        g_free(text);
        g_variant_unref(val);
    }
    g_variant_unref(actions);
    g_variant_unref(hints);
    // A first call with replaces 0 gets id 1 and moves next_id to 2. A following call with
    // replaces 1 gets id 1 again and leaves next_id at 2.
    guint32 id = replaces ? replaces : g.next_id++;
    note["id"] = id;
    g.notes.push_back(note);
    bool open = false;
    // Replacing an open notification must not list its id twice, or one close would leave it
    // looking open. Replacing a closed one opens it again.
    for (const auto& o : g.open_ids) open = open || o == id;
    if (!open) g.open_ids.push_back(id);
    return g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
}

// Declared early because control needs it for "expire".
void close_note(guint32 id, guint32 reason);

std::string control(const std::vector<std::string>& a) {
    std::string error;
    // Commands run inside on_method, and the returned text is the reply. A command with the wrong
    // number of arguments falls through to "unknown command".
    const std::string cmd = a.empty() ? "" : a[0];
    if (cmd == "item") {
        // The text "null" keeps the answer valid JSON while nothing has registered.
        if (g.item_service.empty()) return "null";
        // Every value is asked of the item at this moment, in separate blocking calls, so the
        // answer shows its current state. A string property that cannot be read appears as null.
        return json{{"service", g.item_service},         {"path", g.item_path},
                    {"id", item_property("Id")},         {"status", item_property("Status")},
                    {"icon", item_property("IconName")}, {"attention_icon", item_property("AttentionIconName")},
                    {"title", item_property("Title")},   {"amber_pixels", amber_pixels()},
                    {"sizes", pixmap_sizes()},           {"tooltip", tooltip()}}
            .dump();
    }
    if (cmd == "own-watcher") return own_name("org.kde.StatusNotifierWatcher") ? "owned" : "not owned";
    if (cmd == "menu") return g.item_service.empty() ? "null" : menu(&error).dump();
    if (cmd == "click" && a.size() == 2) {
        // A fresh layout is fetched for each click, so the id sent is one the item has just
        // reported. A failed fetch also ends in "no such entry".
        json m = menu(&error);
        auto id = m.is_null() ? std::nullopt : find_label(m, a[1]);
        if (!id) return "no such entry";
        json path = item_property("Menu");
        // The arguments are the entry id, the event name, unused data and a timestamp of 0.
        GVariant* r = call(g.item_service, path.get<std::string>(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), &error);
        if (!r) return error;
        g_variant_unref(r);
        return "ok";
    }
    if (cmd == "secondary" || cmd == "activate") {
        // Both methods take screen coordinates; 0, 0 is sent.
        GVariant* r = call(g.item_service, g.item_path, "org.kde.StatusNotifierItem",
                           cmd == "activate" ? "Activate" : "SecondaryActivate", g_variant_new("(ii)", 0, 0), &error);
        if (!r) return error;
        g_variant_unref(r);
        return "ok";
    }
    if (cmd == "notes") return json{{"notes", g.notes}, {"open", g.open_ids}, {"held", g.held_notes.size()}}.dump();
    if (cmd == "release-notes") {
        // Held calls are answered in arrival order, so two new notifications get ids 1 and 2 if
        // none came before. Later Notify calls are answered directly.
        g.hold_notes = false;
        for (auto [inv, params] : g.held_notes) {
            answer_notify(params, inv);
            // Gives back the reference from on_method, after answer_notify has finished with the
            // borrowed strings.
            g_variant_unref(params);
        }
        g.held_notes.clear();
        return "ok";
    }
    if (cmd == "invoke" && a.size() == 3) {
        guint32 id = static_cast<guint32>(std::strtoul(a[1].c_str(), nullptr, 10));
        // A null destination broadcasts the signal. The id is not checked against open_ids and the
        // notification stays open; a close has to come separately.
        g_dbus_connection_emit_signal(g.bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, a[2].c_str()), nullptr);
        return "ok";
    }
    if (cmd == "expire" && a.size() == 2) {
        // Reason 1 is the notification standard's code for expired; an explicit CloseNotification
        // uses 3.
        close_note(static_cast<guint32>(std::strtoul(a[1].c_str(), nullptr, 10)), 1);
        return "ok";
    }
    // Gives null until the first launcher update, then the printed arguments of the latest one as
    // a JSON string.
    if (cmd == "launcher") return g.launcher.dump();
    // "calls" counts every secret call so far, including those refused at once, while "held"
    // counts just those still waiting.
    if (cmd == "secrets") return json{{"calls", g.secret_calls}, {"held", g.held_secrets.size()}}.dump();
    if (cmd == "release-secrets") {
        g.secrets_released = true;
        for (auto* inv : g.held_secrets) refuse_secret(inv);
        g.held_secrets.clear();
        return "ok";
    }
    return "unknown command";
}

void close_note(guint32 id, guint32 reason) {
    // An id that is not open sends no signal, so closing the same notification twice reports it
    // once.
    for (auto it = g.open_ids.begin(); it != g.open_ids.end(); ++it)
        if (*it == id) {
            // Erasing invalidates the iterator, so the function returns from inside the loop and
            // does not step further.
            g.open_ids.erase(it);
            g_dbus_connection_emit_signal(g.bus, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "NotificationClosed",
                                          g_variant_new("(uu)", id, reason), nullptr);
            return;
        }
}

void on_method(GDBusConnection*, const char* sender, const char*, const char* iface, const char* method,
               GVariant* params, GDBusMethodInvocation* inv, gpointer) {
    // One handler serves all registered interfaces. Tray and notification calls are told apart by
    // method name, secrets and control calls by interface. Each path must either answer the
    // invocation or store it for later, as the caller waits until it is answered.
    std::string m = method;
    if (m == "RegisterStatusNotifierItem") {
        const char* arg = nullptr;
        g_variant_get(params, "(&s)", &arg);
        // An item may register with an object path, in which case the caller's own bus name is the
        // service, or with a bus name, in which case the usual /StatusNotifierItem path is
        // assumed.
        if (arg[0] == '/')
            g.item_service = sender, g.item_path = arg;
        else
            g.item_service = arg, g.item_path = "/StatusNotifierItem";
        g_dbus_method_invocation_return_value(inv, nullptr);
        g_dbus_connection_emit_signal(g.bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", g.item_service.c_str()),
                                      nullptr);
        return;
    }
    if (m == "RegisterStatusNotifierHost") return g_dbus_method_invocation_return_value(inv, nullptr);
    if (m == "Notify") {
        if (!g.hold_notes) return answer_notify(params, inv);
        // GLib releases params after the handler returns, so a held call needs its own reference.
        g.held_notes.emplace_back(inv, g_variant_ref(params));
        return;
    }
    if (m == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(params, "(u)", &id);
        // The request is recorded even for an id that is not open. For an open one, the closed
        // signal is sent before this call is answered.
        g.notes.push_back({{"closed", id}});
        close_note(id, 3);
        return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    if (m == "GetCapabilities") {
        const char* caps[] = {"actions", "body", "body-markup", "persistence", nullptr};
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    }
    if (m == "GetServerInformation")
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "varnela-tests", "1", "1.2"));
    if (std::string(iface) == "org.freedesktop.Secret.Service") {
        ++g.secret_calls;
        // Before release, the invocation is just kept, so the caller sees a call that hangs.
        if (g.secrets_released) return refuse_secret(inv);
        g.held_secrets.push_back(inv);
        return;
    }
    if (std::string(iface) == "org.varnela.TestDesktop") {
        gsize n = 0;
        const char** args = g_variant_get_strv(g_variant_get_child_value(params, 0), &n);
        // The strings belong to the message and g_free releases only the array of pointers, so
        // copies are made for control to work on.
        std::vector<std::string> a(args, args + n);
        g_free(args);
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", control(a).c_str()));
    }
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
    std::string p = name;
    if (p == "RegisteredStatusNotifierItems") {
        std::vector<const char*> items;
        // Service and path are joined without a separator, so ":1.5" and "/Item" give ":1.5/Item".
        std::string full = g.item_service + g.item_path;
        if (!g.item_service.empty()) items.push_back(full.c_str());
        // The length is passed because the vector has no closing null; without an item the list is
        // empty.
        return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
    }
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "Collections") return g_variant_new_objv(nullptr, 0);
    // Of the declared properties only ProtocolVersion gets this far, and its type is a 32-bit
    // integer.
    return g_variant_new_int32(0);
}

// The order matters: objects are registered first, names are taken next and "ready" is printed
// last, so whoever waits for that line can call every service at once.
int serve(bool hold_secrets, bool hold_notes, bool late_watcher) {
    g.hold_notes = hold_notes;
    GError* err = nullptr;
    g.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!g.bus) {
        std::fprintf(stderr, "no session bus: %s\n", err->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, &err);
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    g_dbus_connection_register_object(g.bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    g_dbus_connection_register_object(g.bus, "/org/freedesktop/Notifications", info->interfaces[1], &vtable, nullptr,
                                      nullptr, nullptr);
    g_dbus_connection_register_object(g.bus, kCtlPath, info->interfaces[3], &vtable, nullptr, nullptr, nullptr);
    if (hold_secrets)
        g_dbus_connection_register_object(g.bus, "/org/freedesktop/secrets", info->interfaces[2], &vtable, nullptr,
                                          nullptr, nullptr);
    // No sender or path is given, so updates from every application arrive here, and each replaces
    // the one before.
    g_dbus_connection_signal_subscribe(
        g.bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer) {
            gchar* text = g_variant_print(params, FALSE);
            g.launcher = text;
            g_free(text);
        },
        nullptr, nullptr);
    std::vector<const char*> names = {"org.freedesktop.Notifications", kCtlName};
    // The watcher object is registered in either case; "own-watcher" then has only the name left
    // to take.
    if (!late_watcher) names.push_back("org.kde.StatusNotifierWatcher");
    if (hold_secrets) names.push_back("org.freedesktop.secrets");
    for (const char* name : names) {
        // A name held by another process makes the start fail, so tests do not talk to a real
        // desktop service by mistake.
        if (!own_name(name)) {
            std::fprintf(stderr, "name %s not owned\n", name);
            return 1;
        }
    }
    std::printf("ready\n");
    // Output to a pipe is buffered and the loop below does not return, so without the flush the
    // reader would wait for "ready" in vain.
    std::fflush(stdout);
    // Nothing quits this loop; the process serves until it is ended from outside.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}

int ctl(int argc, char** argv) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) return 1;
    std::vector<const char*> args(argv, argv + argc);
    // The "^as" format reads up to a null pointer, so the list must end with one.
    args.push_back(nullptr);
    // The 10000 ms limit is longer than the 5000 ms of a single call to the item. An answer that
    // is not one string counts as an error.
    GVariant* r =
        g_dbus_connection_call_sync(bus, kCtlName, kCtlPath, kCtlName, "Call", g_variant_new("(^as)", args.data()),
                                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    if (!r) {
        std::fprintf(stderr, "%s\n", err->message);
        return 1;
    }
    const char* text = nullptr;
    g_variant_get(r, "(&s)", &text);
    std::printf("%s\n", text);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) {
        bool hold_secrets = false, hold_notes = false, late_watcher = false;
        // Flags may come in any order, and unknown ones are ignored.
        for (int i = 2; i < argc; ++i) {
            hold_secrets = hold_secrets || std::strcmp(argv[i], "--hold-secrets") == 0;
            hold_notes = hold_notes || std::strcmp(argv[i], "--hold-notes") == 0;
            late_watcher = late_watcher || std::strcmp(argv[i], "--late-watcher") == 0;
        }
        return serve(hold_secrets, hold_notes, late_watcher);
    }
    // Skips the program name and "ctl": for "ctl invoke 7 open" argc is 5 and three arguments are
    // passed on, the number control expects for invoke.
    if (argc >= 3 && std::strcmp(argv[1], "ctl") == 0) return ctl(argc - 2, argv + 2);
    std::fprintf(stderr,
                 "usage: fake_desktop_bus serve [--hold-secrets] [--hold-notes] [--late-watcher] | ctl <command> "
                 "[args]\n");
    // Status 2 marks wrong usage, apart from the 1 that serve and ctl return on failure.
    return 2;
}
