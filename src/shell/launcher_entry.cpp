#include "shell/launcher_entry.h"

#include <gio/gio.h>

#include <mutex>
#include <string>

#include "desktop/entries.h"

namespace varnela::shell {
namespace {

// The session bus, held for the life of the process: a signal queued on a connection that loses
// its last holder is never sent, and nothing else in the process need hold this one.
GDBusConnection* session_bus() {
    static std::mutex mu;
    static GDBusConnection* bus = nullptr;
    std::lock_guard lk(mu);
    if (!bus) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

}  // namespace

void set_launcher_count(std::optional<std::int64_t> count) {
    // Docks read the count from the LauncherEntry signal of the application's desktop entry.
    GDBusConnection* bus = session_bus();
    if (!bus) return;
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

}  // namespace varnela::shell
