// The notification client against a notification server of the test's own, on a session bus of
// the test's own: a server that does not answer holds one pending call until the time-out, never
// the notification thread.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/notifications.h"

namespace varnela::shell {
namespace {

const char* kXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
</interface></node>)";

// The stand-in server: records every call; with `hold`, Notify is never answered.
struct Server {
    std::mutex mu;
    std::condition_variable changed;
    bool hold = true;
    std::vector<std::string> calls;
    std::vector<GDBusMethodInvocation*> held;
    GDBusConnection* bus = nullptr;
};
Server g_server;

void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* inv, gpointer) {
    const std::string m = method;
    std::unique_lock lk(g_server.mu);
    g_server.calls.push_back(m);
    g_server.changed.notify_all();
    if (m == "GetCapabilities") {
        const char* caps[] = {"actions", "body", "body-markup", nullptr};
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    }
    if (m == "CloseNotification") return g_dbus_method_invocation_return_value(inv, nullptr);
    if (g_server.hold) return g_server.held.push_back(inv);
    guint32 replaces = 0;
    g_variant_get_child(params, 1, "u", &replaces);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", replaces ? replaces : 7u));
}

class Notifications : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        GError* err = nullptr;
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                      &daemon, nullptr, &out, nullptr, &err)) {
            skip = err ? err->message : "unknown";
            g_clear_error(&err);
            return;
        }
        GIOChannel* channel = g_io_channel_unix_new(out);
        gchar* line = nullptr;
        g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
        g_io_channel_unref(channel);
        const std::string address = g_strstrip(line);
        g_free(line);
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        // The server runs its own main loop, as a desktop's would.
        std::promise<void> owned;
        std::thread([address, &owned] {
            GMainContext* ctx = g_main_context_new();
            g_main_context_push_thread_default(ctx);
            g_server.bus = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
            static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
            g_dbus_connection_register_object(g_server.bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                              &vtable, nullptr, nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(g_server.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r) g_variant_unref(r);
            owned.set_value();
            g_main_loop_run(g_main_loop_new(ctx, FALSE));
        }).detach();
        owned.get_future().wait();
        init_notifications(
            App{}, "Varnela", [](std::function<void()> fn) { fn(); }, std::chrono::milliseconds(500));
    }
    static void TearDownTestSuite() {
        if (daemon > 0) ::kill(daemon, SIGTERM);
    }
    void SetUp() override {
        if (!skip.empty()) GTEST_SKIP() << "no dbus-daemon: " << skip;
    }

    // Waits until the server has had `count` calls of `method`.
    static bool server_saw(const std::string& method, std::size_t count) {
        std::unique_lock lk(g_server.mu);
        return g_server.changed.wait_for(lk, std::chrono::seconds(10), [&] {
            return static_cast<std::size_t>(std::count(g_server.calls.begin(), g_server.calls.end(), method)) >= count;
        });
    }

    static inline GPid daemon = 0;
    static inline std::string skip;
};

// While the server sits on a toast, the notification thread goes on: a close and a second toast
// reach the server before the first toast's answer, and each toast fails at the time-out.
TEST_F(Notifications, AServerThatDoesNotAnswerHoldsOnlyTheCall) {
    std::promise<Result<std::uint32_t>> first, second;
    show_notification(Notification{"t", "b", false, 0, true, "Aç"},
                      [&](Result<std::uint32_t> r) { first.set_value(std::move(r)); });
    ASSERT_TRUE(server_saw("Notify", 1));
    close_notification(41);
    show_notification(Notification{"t2", "b", false, 0, false, {}},
                      [&](Result<std::uint32_t> r) { second.set_value(std::move(r)); });
    EXPECT_TRUE(server_saw("CloseNotification", 1));
    EXPECT_TRUE(server_saw("Notify", 2));
    auto a = first.get_future(), b = second.get_future();
    EXPECT_EQ(a.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the first toast waits";
    ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    Result<std::uint32_t> r = a.get();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Timeout"), std::string::npos) << r.error();
    EXPECT_FALSE(b.get().ok());

    // A server that answers gives its id.
    {
        std::lock_guard lk(g_server.mu);
        g_server.hold = false;
    }
    EXPECT_EQ(*show_notification(Notification{"t3", "b", true, 0, false, {}}), 7u);
}

}  // namespace
}  // namespace varnela::shell
