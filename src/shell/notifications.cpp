#include "shell/notifications.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "desktop/entries.h"
#include "desktop/toasts.h"
#include "shell/shell.h"

namespace varnela::shell {

namespace {

App g_app;
// Owned by the notification thread, like everything of libnotify's.
std::map<std::uint32_t, NotifyNotification*> g_live;
int g_markup = -1;  // whether the server reads markup in bodies; -1 until asked

// libnotify waits for the server's answer to every call (25 s for one that hangs), so all of its
// calls run on a thread of their own, with a main context of its own that also receives the
// server's signals: no window waits for the desktop's notification server.
GMainContext* notify_context() {
    static GMainContext* ctx = [] {
        GMainContext* c = g_main_context_new();
        std::thread([c] {
            g_main_context_push_thread_default(c);
            g_main_loop_run(g_main_loop_new(c, FALSE));
        }).detach();
        return c;
    }();
    return ctx;
}

gboolean run_fn(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void post_to_notify_thread(std::function<void()> fn) {
    g_main_context_invoke_full(notify_context(), G_PRIORITY_DEFAULT, run_fn, new std::function<void()>(std::move(fn)),
                               free_fn);
}

// Runs `fn` on the notification thread and waits for its result.
template <class F>
auto on_notify_thread(F fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    post_to_notify_thread([task] { (*task)(); });
    return result.get();
}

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

Result<std::uint32_t> show_here(const Notification& n) {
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
            +[](NotifyNotification* self, char*, gpointer) {
                run_on_main([id = id_of(self)] { toast_clicked(g_app, id); });
            },
            nullptr, nullptr);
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
                         // After a click's report, which went to the main thread first.
                         run_on_main([id] { toast_closed(id); });
                         forget(id);
                     }),
                     &g_live);
    return id;
}

void close_here(std::uint32_t id) {
    auto it = g_live.find(id);
    if (it != g_live.end()) {
        notify_notification_close(it->second, nullptr);
        forget(id);
        return;
    }
    // A toast of an earlier run: the server knows it by its id alone. The connection is held
    // until the answer: if this were its last holder, letting go at once could close it before
    // the call left.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "CloseNotification", g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
            if (GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr))
                g_variant_unref(r);
            g_object_unref(source);
        },
        nullptr);
}

}  // namespace

void init_notifications(const App& app, const char* app_name) {
    g_app = app;
    std::string name = app_name;
    post_to_notify_thread([name] { notify_init(name.c_str()); });
}

Result<std::uint32_t> show_notification(const Notification& n) {
    return on_notify_thread([n] { return show_here(n); });
}

void close_notification(std::uint32_t id) {
    post_to_notify_thread([id] { close_here(id); });
}

void finish_notifications(std::chrono::milliseconds limit) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post_to_notify_thread([done] { done->set_value(); });
    finished.wait_for(limit);
}

}  // namespace varnela::shell
