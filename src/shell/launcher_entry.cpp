#include "shell/launcher_entry.h"

#include <gio/gio.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/entries.h"

namespace varnela::shell {
namespace {

// The session bus, held for the life of the process: a signal queued on a connection that loses
// its last holder is never sent, and nothing else in the process need hold this one.
GDBusConnection* session_bus() {
    static GDBusConnection* bus = nullptr;
    if (!bus) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

void send_count(GDBusConnection* bus, std::optional<std::int64_t> count) {
    // Docks read the count from the LauncherEntry signal of the application's desktop entry.
    std::int64_t shown = count.value_or(0);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(shown));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(shown > 0));
    std::string uri = std::string("application://") + kDesktopEntryName;
    g_dbus_connection_emit_signal(bus, nullptr, "/com/tiskaro/varnela/LauncherEntry",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
}

// The counts not sent yet, in the order set, and the thread that sends them. Connecting to the
// session bus may wait (a bus that is slow to come up, or one started on demand), and the count
// is set from the windows' thread: it only queues the count here. While the bus keeps the sender
// waiting, only the newest counts are kept.
constexpr std::size_t kMaxWaitingCounts = 16;

struct Sender {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<std::optional<std::int64_t>> waiting;
    bool started = false;
};

Sender& sender() {
    static auto* s = new Sender;  // lives until the process ends, as its thread does
    return *s;
}

[[noreturn]] void send_counts() {
    Sender& s = sender();
    for (;;) {
        std::optional<std::int64_t> count;
        {
            std::unique_lock lk(s.mu);
            s.wake.wait(lk, [&] { return !s.waiting.empty(); });
            count = s.waiting.front();
            s.waiting.pop_front();
        }
        if (GDBusConnection* bus = session_bus()) send_count(bus, count);
    }
}

}  // namespace

void set_launcher_count(std::optional<std::int64_t> count) {
    Sender& s = sender();
    std::lock_guard lk(s.mu);
    s.waiting.push_back(count);
    if (s.waiting.size() > kMaxWaitingCounts) s.waiting.pop_front();
    if (!s.started) {
        s.started = true;
        std::thread(send_counts).detach();
    }
    s.wake.notify_one();
}

}  // namespace varnela::shell
