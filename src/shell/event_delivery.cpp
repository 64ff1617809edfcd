// Events to pages: the core's and the plugins' events handed to the main thread and run in the
// pages of the windows that listen, and main's one memory-only notice held until it listens.
#include "shell/shell.h"

#include <string>

#include "shell/main_loop.h"
#include "shell/shell_text.h"
#include "shellcore/events.h"

namespace varnela::shell {

using nlohmann::json;

namespace {

constexpr const char* kMemoryOnlyEvent = "secrets:memory-only";

}  // namespace

void QtShell::notify_memory_only() {
    run_on_main([this] {
        memory_only_pending_ = true;
        deliver_memory_only();
    });
}

void QtShell::deliver_memory_only() {
    // Held until main's page listens, then delivered once.
    if (!memory_only_pending_ || events_.receivers(kMemoryOnlyEvent, std::string("main")).empty()) return;
    memory_only_pending_ = false;
    deliver(kMemoryOnlyEvent, nullptr, kNativeSource, std::string("main"));
}

void QtShell::emit(const std::string& event, const json& payload) {
    run_on_main([this, event, payload] { deliver(event, payload, kNativeSource, std::nullopt); });
}

void QtShell::emit_to(const std::string& label, const std::string& event, const json& payload) {
    run_on_main([this, label, event, payload] { deliver(event, payload, kNativeSource, label); });
}

void QtShell::deliver(const std::string& event, const json& payload, const std::string& source,
                      const std::optional<std::string>& target) {
    if (!is_event_name(event)) return;
    QString script = qs(event_delivery_script(event, payload, source, ++event_serial_));
    for (const auto& label : events_.receivers(event, target))
        if (ShellWindow* w = find(label); w && w->page) w->page->runJavaScript(script);
}

}  // namespace varnela::shell
