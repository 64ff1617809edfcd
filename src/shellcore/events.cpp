/*
 * Tracks which windows have listeners for which events, and renders an event as the script that
 * gives it to a page. Registrations live in one nested map; the receiver lookup reads only its
 * keys, so the ids serve to tell when a window's last listener for an event is gone. Nothing is
 * sent from here: callers get labels and script text.
 */
#include "shellcore/events.h"

#include "shellcore/context.h"

namespace varnela::shell {

bool is_event_name(std::string_view name) { return is_plain_name(name); }

bool is_native_only_event(std::string_view name) {
    for (std::string_view native :
         {"varnela://close-requested", "varnela://drag-enter", "varnela://drag-over", "varnela://drag-drop",
          "varnela://drag-leave", "tray:action", "deep-link", "app:ping", "secrets:memory-only"})
        if (name == native) return true;
    return false;
}

void EventHub::listen(const std::string& label, const std::string& event, std::int64_t id) {
    by_window_[label][event].insert(id);
}

void EventHub::unlisten(const std::string& label, const std::string& event, std::int64_t id) {
    auto w = by_window_.find(label);
    if (w == by_window_.end()) return;
    auto e = w->second.find(event);
    if (e == w->second.end()) return;
    e->second.erase(id);
    // An event key must not outlive its last id, because receivers tests the key alone and would
    // still report this window.
    if (e->second.empty()) w->second.erase(e);
}

void EventHub::forget_window(const std::string& label) { by_window_.erase(label); }

std::vector<std::string> EventHub::receivers(const std::string& event, const std::optional<std::string>& target) const {
    std::vector<std::string> out;
    for (const auto& [label, events] : by_window_) {
        if (target && *target != label) continue;
        if (events.count(event)) out.push_back(label);
    }
    return out;
}

std::string event_delivery_script(const std::string& event, const nlohmann::json& payload, const std::string& source,
                                  std::uint64_t serial) {
    // The id in the envelope is the delivery serial, not a listener's id.
    nlohmann::ordered_json envelope = {{"event", event}, {"id", serial}, {"payload", payload}, {"source", source}};
    // JSON text is a valid script expression; invalid UTF-8 is replaced rather than thrown on.
    std::string text = envelope.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // The leading test makes the script do nothing on a page that has no bridge object, instead of
    // throwing there.
    return "window.__VARNELA_IPC__&&window.__VARNELA_IPC__.events.deliver(" + text + ");";
}

}  // namespace varnela::shell
