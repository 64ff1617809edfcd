#pragma once
// Which page listens to which event, per window. Display-free; used on the main thread only.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnela::shell {

// Event names are non-empty and made of letters, digits, '-', '/', ':' and '_'.
bool is_event_name(std::string_view name);

// Events only the native side sends (closing, drags, the tray, links, the watchdog, the keyring
// notice): a page's emit of one is refused.
bool is_native_only_event(std::string_view name);

// The source stamped on events that come from the native side rather than from a window.
inline constexpr const char* kNativeSource = "native";

class EventHub {
public:
    void listen(const std::string& label, const std::string& event, std::int64_t id);
    void unlisten(const std::string& label, const std::string& event, std::int64_t id);
    // A window's page went away (reload, navigation): its listeners went with it.
    void forget_window(const std::string& label);
    // The windows that listen to the event, limited to `target` when given.
    std::vector<std::string> receivers(const std::string& event, const std::optional<std::string>& target) const;

private:
    // label -> event -> listener ids
    std::map<std::string, std::map<std::string, std::set<std::int64_t>>> by_window_;
};

// The script that hands one event to a page's bridge object.
std::string event_delivery_script(const std::string& event, const nlohmann::json& payload, const std::string& source,
                                  std::uint64_t serial);

}  // namespace varnela::shell
