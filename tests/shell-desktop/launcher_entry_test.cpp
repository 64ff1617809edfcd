/*
 * Starts a private dbus-daemon, points DBUS_SESSION_BUS_ADDRESS at it and checks the two signals
 * that two calls of set_launcher_count put on that bus. SetUp subscribes on a separate connection
 * before the test sends anything; the callback prints arriving signals to text and collects them
 * in seen, while wait_for turns the default main context so that they are delivered. When
 * dbus-daemon cannot be started, the test is skipped, not failed.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/launcher_entry.h"

namespace varnela::shell {
namespace {

// A session bus of the test's own, and a connection of its own to it that listens for the dock's
// signal. Nothing else in the process holds the shared connection the count goes out on.
class LauncherEntry : public ::testing::Test {
protected:
    void SetUp() override {
        GError* err = nullptr;
        // --print-address=1 has the daemon write its address to stdout, whose read end comes back
        // in out.
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                      &daemon, nullptr, &out, nullptr, &err)) {
            std::string why = err ? err->message : "unknown";
            g_clear_error(&err);
            GTEST_SKIP() << "no dbus-daemon: " << why;
        }
        GIOChannel* channel = g_io_channel_unix_new(out);
        gchar* line = nullptr;
        // Blocks until the daemon has printed its address; line stays null if the stream ends
        // first.
        g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
        g_io_channel_unref(channel);
        ASSERT_NE(line, nullptr);
        // g_strstrip trims the newline in place and returns the same pointer, so line can still be
        // freed once the text is copied.
        address = g_strstrip(line);
        g_free(line);
        // Has to come before the first count is sent, since GLib reads the variable when it opens
        // the shared session connection.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        listener = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        ASSERT_NE(listener, nullptr) << (err ? err->message : "");
        g_dbus_connection_signal_subscribe(
            listener, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer self) {
                // FALSE drops type names at the top level only; a value boxed in a variant keeps
                // its type, hence <int64 5> in the expected text.
                gchar* text = g_variant_print(params, FALSE);
                static_cast<LauncherEntry*>(self)->seen.push_back(text);
                g_free(text);
            },
            this, nullptr);
        // The subscription reaches the bus before any signal is sent.
        g_dbus_connection_flush_sync(listener, nullptr, nullptr);
        // The bus handles one connection's messages in order, so an answer to this call means the
        // match rule sent before it is in place.
        GVariant* ping = g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                     G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (ping) g_variant_unref(ping);
    }
    void TearDown() override {
        if (listener) g_object_unref(listener);
        if (daemon > 0) kill(daemon, SIGTERM);
    }

    // Runs the default context until `n` signals arrived or about 2 s passed.
    void wait_for(std::size_t n) {
        for (int i = 0; i < 200 && seen.size() < n; ++i) {
            while (g_main_context_iteration(nullptr, FALSE)) {}
            g_usleep(10000);
        }
    }

    GPid daemon = 0;
    std::string address;
    GDBusConnection* listener = nullptr;
    std::vector<std::string> seen;
};

TEST_F(LauncherEntry, EveryCountReachesTheBusThoughNothingElseHoldsIt) {
    set_launcher_count(5);
    set_launcher_count(std::nullopt);
    wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "('application://varnela.desktop', {'count': <int64 5>, 'count-visible': <true>})");
    EXPECT_EQ(seen[1], "('application://varnela.desktop', {'count': <int64 0>, 'count-visible': <false>})");
}

}  // namespace
}  // namespace varnela::shell
