// The toolkit's accessibility bridge, made when the windows' loop starts, reads two properties of
// the accessibility bus service with blocking calls on the main thread, 25 s each when the service
// holds its answers. The same question asked here from a thread of its own, with a short bound,
// tells the toolkit beforehand whether to skip those reads.
#include "shell/accessibility_bus.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/own_env.h"

namespace varnela::shell {

namespace {

constexpr const char* kAlwaysOn = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";
constexpr const char* kService = "org.a11y.Bus";
// The whole start waits this long at most; a healthy bus answers in a few milliseconds, and the
// question is asked while the rest of the start goes on.
constexpr auto kBound = std::chrono::milliseconds(250);
// The check's own thread gives up on a call after this; nobody waits on it by then.
constexpr int kCallTimeoutMs = 5000;

enum class Answer { Pending, NoService, Off, On, Silent };

}  // namespace

struct AccessibilityBusCheck::State {
    std::mutex lock;
    std::condition_variable changed;
    Answer answer = Answer::Pending;
};

namespace {

// One boolean property of the service's status: Silent when the call timed out, Off when the
// service answered with an error (the toolkit's own read would fail as fast).
Answer read_status(GDBusConnection* bus, const char* property) {
    GError* err = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kService, "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.a11y.Status", property), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &err);
    if (!reply) {
        bool silent = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        g_error_free(err);
        return silent ? Answer::Silent : Answer::Off;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool on = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return on ? Answer::On : Answer::Off;
}

// What the toolkit's bridge would learn: whether the service is there, and whether a screen
// reader or accessibility is on.
Answer ask(GDBusConnection* bus) {
    GError* err = nullptr;
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
    if (!owned) {
        g_error_free(err);
        return Answer::Silent;
    }
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (!has_owner) return Answer::NoService;
    for (const char* property : {"ScreenReaderEnabled", "IsEnabled"})
        if (Answer a = read_status(bus, property); a != Answer::Off) return a;
    return Answer::Off;
}

void run_check(std::shared_ptr<AccessibilityBusCheck::State> state) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    Answer answer = Answer::NoService;
    if (bus) {
        answer = ask(bus);
        g_object_unref(bus);
    } else {
        g_error_free(err);
    }
    std::lock_guard hold(state->lock);
    state->answer = answer;
    state->changed.notify_all();
}

}  // namespace

AccessibilityBusCheck AccessibilityBusCheck::start() {
    AccessibilityBusCheck check;
    if (std::getenv(kAlwaysOn)) return check;
    check.state_ = std::make_shared<State>();
    // Detached: a bus that never answers keeps this thread, never the start.
    std::thread(run_check, check.state_).detach();
    return check;
}

void AccessibilityBusCheck::settle() {
    if (!state_) return;
    Answer answer;
    {
        std::unique_lock hold(state_->lock);
        state_->changed.wait_for(hold, kBound, [&] { return state_->answer != Answer::Pending; });
        answer = state_->answer;
    }
    state_.reset();
    if (answer == Answer::NoService || answer == Answer::Off) return;
    if (answer != Answer::On)
        std::fprintf(stderr, "[shell] the accessibility bus does not answer: the toolkit will not wait on it\n");
    set_own_env(kAlwaysOn, "1");
}

}  // namespace varnela::shell
