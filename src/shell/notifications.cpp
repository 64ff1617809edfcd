#include "shell/notifications.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <map>
#include <string>

#include "desktop/entries.h"
#include "desktop/toasts.h"

namespace varnela::shell {

namespace {

App g_app;
std::map<std::uint32_t, NotifyNotification*> g_live;
int g_markup = -1;  // whether the server reads markup in bodies; -1 until asked

bool server_reads_markup() {
    if (g_markup >= 0) return g_markup == 1;
    GList* caps = notify_get_server_caps();
    g_markup = 0;
    for (GList* c = caps; c; c = c->next)
        if (std::string(static_cast<const char*>(c->data)) == "body-markup") g_markup = 1;
    g_list_free_full(caps, g_free);
    return g_markup == 1;
}

std::uint32_t id_of(NotifyNotification* n) {
    gint id = 0;
    g_object_get(n, "id", &id, nullptr);
    return static_cast<std::uint32_t>(id);
}

void forget(std::uint32_t id) {
    auto it = g_live.find(id);
    if (it == g_live.end()) return;
    g_signal_handlers_disconnect_by_data(it->second, &g_live);
    g_object_unref(it->second);
    g_live.erase(it);
}

}  // namespace

void init_notifications(const App& app, const char* app_name) {
    g_app = app;
    notify_init(app_name);
}

Result<std::uint32_t> show_notification(const Notification& n) {
    if (!notify_is_initted()) return fail("no notification server");
    std::string body = server_reads_markup() ? markup_escape(n.body) : n.body;
    NotifyNotification* note = notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
    if (n.replaces) g_object_set(note, "id", static_cast<gint>(n.replaces), nullptr);
    std::string entry = kDesktopEntryName;
    notify_notification_set_hint(note, "desktop-entry",
                                 g_variant_new_string(entry.substr(0, entry.size() - 8).c_str()));
    if (!n.sound) notify_notification_set_hint(note, "suppress-sound", g_variant_new_boolean(TRUE));
    if (n.clickable)
        notify_notification_add_action(
            note, "default", n.action_label.c_str(),
            +[](NotifyNotification* self, char*, gpointer) { toast_clicked(g_app, id_of(self)); }, nullptr, nullptr);
    GError* err = nullptr;
    if (!notify_notification_show(note, &err)) {
        std::string text = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        g_object_unref(note);
        return fail(text);
    }
    std::uint32_t id = id_of(note);
    forget(id);  // the notification this one replaced
    g_live[id] = note;
    g_signal_connect(note, "closed", G_CALLBACK(+[](NotifyNotification* self, gpointer) {
                         std::uint32_t id = id_of(self);
                         toast_closed(id);
                         forget(id);
                     }),
                     &g_live);
    return id;
}

void close_notification(std::uint32_t id) {
    auto it = g_live.find(id);
    if (it != g_live.end()) {
        notify_notification_close(it->second, nullptr);
        forget(id);
        return;
    }
    // A toast of an earlier run: the server knows it by its id alone.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "CloseNotification", g_variant_new("(u)", id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace varnela::shell
