#include "shell/notifications.h"

#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "desktop/entries.h"
#include "desktop/toasts.h"
#include "shell/main_loop.h"

namespace varnela::shell {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

App g_app;
std::function<void(std::function<void()>)> g_to_main;
std::string g_app_name;
int g_timeout_ms = 0;

// Owned by the notification thread: the session bus, the server ids of the toasts this process
// showed, and whether the server reads markup in bodies (-1 until it has said).
GDBusConnection* g_bus = nullptr;
std::set<std::uint32_t> g_live;
int g_markup = -1;
bool g_asking_caps = false;
std::string g_icon;
// The notifications pages made, by server id: where their click and closing go.
struct PageHandlers {
    std::function<void()> clicked, closed;
};
std::map<std::uint32_t, PageHandlers> g_page;

// The calls that went to the server and have not been answered yet, for the wait at exit.
// Never destroyed: the notification thread may still end a call while the process's static
// objects are being destroyed at exit.
struct PendingCalls {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
};

PendingCalls& pending_calls() {
    static auto* calls = new PendingCalls;
    return *calls;
}

void call_started() {
    std::lock_guard lk(pending_calls().mu);
    ++pending_calls().count;
}

void call_ended() {
    PendingCalls& calls = pending_calls();
    std::lock_guard lk(calls.mu);
    --calls.count;
    calls.cv.notify_all();
}

// Every call to the notification server is asynchronous and runs on a thread of its own, with a
// main context of its own that also receives the server's signals: neither a window nor a worker
// waits for the desktop's notification server, and a server that does not answer costs one
// pending call until the time-out.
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

void post_to_notify_thread(std::function<void()> fn) { run_in_context(notify_context(), std::move(fn)); }

std::string take_error(GError* err, const char* otherwise) {
    std::string text = err ? err->message : otherwise;
    if (err) g_error_free(err);
    return text;
}

// Calls a method of the server; `done` gets the reply (null on a failure, with its text).
void call_server(const char* method, GVariant* params, const GVariantType* reply,
                 std::function<void(GVariant*, std::string)> done) {
    call_started();
    g_dbus_connection_call(
        g_bus, kService, kPath, kInterface, method, params, reply, G_DBUS_CALL_FLAGS_NONE, g_timeout_ms, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(GVariant*, std::string)>> done(
                static_cast<std::function<void(GVariant*, std::string)>*>(data));
            GError* err = nullptr;
            GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
            (*done)(r, r ? std::string() : take_error(err, "unknown error"));
            if (r) g_variant_unref(r);
            call_ended();
        },
        new std::function<void(GVariant*, std::string)>(std::move(done)));
}

// Asks once what the server reads; until it has answered, bodies are escaped, which a server
// without markup shows as entities rather than a server with markup reading them as tags.
void ask_caps() {
    if (g_markup >= 0 || g_asking_caps || !g_bus) return;
    g_asking_caps = true;
    call_server("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), [](GVariant* r, std::string) {
        g_asking_caps = false;
        if (!r) return;
        GVariantIter* caps = nullptr;
        const char* cap = nullptr;
        g_markup = 0;
        g_variant_get(r, "(as)", &caps);
        while (g_variant_iter_next(caps, "&s", &cap))
            if (std::string_view(cap) == "body-markup") g_markup = 1;
        g_variant_iter_free(caps);
    });
}

// The server's reports: a click on a toast of ours, then its closing, reach the toast record on
// the main thread in the order the server sent them.
void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* params, gpointer) {
    const std::string_view signal = name;
    if (signal == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const char* action = nullptr;
        g_variant_get(params, "(u&s)", &id, &action);
        if (std::string_view(action) != "default") return;
        if (auto page = g_page.find(id); page != g_page.end()) return g_to_main(page->second.clicked);
        if (g_live.count(id)) g_to_main([id] { toast_clicked(g_app, id); });
        return;
    }
    if (signal == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(params, "(uu)", &id, &reason);
        if (auto page = g_page.find(id); page != g_page.end()) {
            g_to_main(std::move(page->second.closed));
            g_page.erase(page);
            return;
        }
        if (g_live.erase(id)) g_to_main([id] { toast_closed(id); });
    }
}

void connect_here() {
    GError* err = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!g_bus) {
        std::fprintf(stderr, "[toasts] no session bus: %s\n", take_error(err, "unknown error").c_str());
        return;
    }
    g_dbus_connection_signal_subscribe(g_bus, kService, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_signal, nullptr, nullptr);
    ask_caps();
}

// Shows a notification; a page's (with `page` set) reports to its handlers, any other to the
// toast record.
void show_here(const Notification& n, std::function<void(Result<std::uint32_t>)> done,
               std::optional<PageHandlers> page = std::nullopt) {
    if (!g_bus) return done(fail("no notification server"));
    ask_caps();
    const std::string body = g_markup == 0 ? n.body : markup_escape(n.body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (n.clickable) {
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", n.action_label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const std::string entry = kDesktopEntryName;
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(entry.substr(0, entry.size() - 8).c_str()));
    if (!n.sound) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    if (!n.category.empty())
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(n.category.c_str()));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(static_cast<guchar>(n.urgency)));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(::getpid()));
    // 0: never expires; -1: the server's own time-out.
    const gint32 timeout = n.persistent ? 0 : -1;
    GVariant* params = g_variant_new("(susssasa{sv}i)", g_app_name.c_str(), n.replaces, g_icon.c_str(), n.title.c_str(),
                                     body.c_str(), &actions, &hints, timeout);
    call_server(
        "Notify", params, G_VARIANT_TYPE("(u)"),
        [replaces = n.replaces, done = std::move(done), page = std::move(page)](GVariant* r, std::string error) {
            if (!r) return done(fail(error));
            guint32 id = 0;
            g_variant_get(r, "(u)", &id);
            if (replaces && replaces != id) {
                g_live.erase(replaces);
                g_page.erase(replaces);
            }
            if (page) {
                g_live.erase(id);
                g_page[id] = *page;
            } else {
                g_page.erase(id);
                g_live.insert(id);
            }
            done(id);
        });
}

void close_here(std::uint32_t id) {
    g_live.erase(id);
    g_page.erase(id);
    if (!g_bus) return;
    // Toasts of an earlier run too: the server knows them by their id alone.
    call_server("CloseNotification", g_variant_new("(u)", id), nullptr, [](GVariant*, std::string) {});
}

}  // namespace

void init_notifications(const App& app, const char* app_name, std::function<void(std::function<void()>)> to_main,
                        std::chrono::milliseconds server_timeout) {
    g_app = app;
    g_to_main = std::move(to_main);
    g_app_name = app_name;
    g_timeout_ms = static_cast<int>(server_timeout.count());
    post_to_notify_thread([] { connect_here(); });
}

void show_notification(const Notification& n, std::function<void(Result<std::uint32_t>)> done) {
    post_to_notify_thread([n, done = std::move(done)]() mutable { show_here(n, std::move(done)); });
}

Result<std::uint32_t> show_notification(const Notification& n) {
    auto answer = std::make_shared<std::promise<Result<std::uint32_t>>>();
    auto result = answer->get_future();
    show_notification(n, [answer](Result<std::uint32_t> r) { answer->set_value(std::move(r)); });
    return result.get();
}

void set_notification_icon(std::string icon) {
    post_to_notify_thread([icon = std::move(icon)] { g_icon = icon; });
}

void show_page_notification(const Notification& n, std::function<void()> clicked, std::function<void()> closed,
                            std::function<void(Result<std::uint32_t>)> done) {
    post_to_notify_thread([n, page = PageHandlers{std::move(clicked), std::move(closed)},
                           done = std::move(done)]() mutable { show_here(n, std::move(done), std::move(page)); });
}

void close_notification(std::uint32_t id) {
    post_to_notify_thread([id] { close_here(id); });
}

void finish_notifications(std::chrono::milliseconds limit) {
    // What was asked for so far has left for the server once the thread reaches this mark.
    auto reached = std::make_shared<std::promise<void>>();
    auto mark = reached->get_future();
    const auto until = std::chrono::steady_clock::now() + limit;
    post_to_notify_thread([reached] { reached->set_value(); });
    if (mark.wait_until(until) != std::future_status::ready) return;
    PendingCalls& calls = pending_calls();
    std::unique_lock lk(calls.mu);
    calls.cv.wait_until(lk, until, [&calls] { return calls.count == 0; });
}

}  // namespace varnela::shell
