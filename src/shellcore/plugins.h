#pragma once
// The shell's own plugin commands ("plugin:<plugin>|<command>"): the capability check, the
// reading of arguments and the answer, over a host that does the desktop work. Display-free.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/result.h"
#include "shellcore/context.h"
#include "shellcore/events.h"

namespace varnela::shell {

struct Point {
    int x = 0, y = 0;
};
struct Size {
    int width = 0, height = 0;
};

struct MonitorInfo {
    std::string name;
    Point position;  // physical pixels
    Size size;
    double scale_factor = 1;
    Point work_position;
    Size work_size;
};

// Window operations the router asks of the desktop. Labels passed in name existing windows.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual std::vector<std::string> window_labels() const = 0;

    enum class Action { Show, Hide, Focus, CloseRequest, Minimize, Unminimize, ToggleMaximize, Center, StartDragging };
    virtual Result<void> act(const std::string& label, Action action) = 0;
    virtual Result<void> set_always_on_top(const std::string& label, bool on) = 0;
    virtual Result<void> set_title(const std::string& label, const std::string& title) = 0;
    virtual Result<void> set_position(const std::string& label, Point physical) = 0;
    virtual Result<void> set_size(const std::string& label, Size logical) = 0;
    virtual Result<void> set_badge_count(const std::string& label, std::optional<std::int64_t> count) = 0;

    enum class Geometry { OuterSize, InnerSize, OuterPosition, InnerPosition };
    virtual Result<nlohmann::json> geometry(const std::string& label, Geometry what) = 0;

    enum class Query {
        Visible,
        Focused,
        Minimized,
        Maximized,
        Fullscreen,
        Resizable,
        Maximizable,
        Minimizable,
        Closable,
        Decorated,
        Enabled,
        AlwaysOnTop
    };
    virtual Result<bool> query(const std::string& label, Query what) = 0;
    virtual Result<std::string> title(const std::string& label) = 0;
    virtual std::string theme(const std::string& label) = 0;  // "light" or "dark"
    virtual double scale_factor(const std::string& label) = 0;

    virtual std::optional<MonitorInfo> current_monitor(const std::string& label) = 0;
    virtual std::optional<MonitorInfo> primary_monitor() = 0;
    virtual std::vector<MonitorInfo> monitors() = 0;
    virtual std::optional<MonitorInfo> monitor_at(Point physical) = 0;
    virtual Point cursor_position() = 0;

    // Delivers an event (already stamped with its source) to the windows that listen to it.
    virtual void deliver(const std::string& event, const nlohmann::json& payload, const std::string& source,
                         const std::optional<std::string>& target) = 0;

    // Hands a URL to the system's default handler.
    virtual Result<void> open_url(const std::string& url) = 0;
    // Ends the process and starts the executable again.
    virtual void restart() = 0;
    virtual std::optional<std::string> current_deep_link() = 0;

    virtual Result<bool> autostart_enabled() = 0;
    virtual Result<void> set_autostart(bool on) = 0;
};

struct PluginCall {
    std::string key;  // "plugin:window|show"
    nlohmann::json args = nlohmann::json::object();
    std::string caller;  // the calling window's label
    bool local_page = true;
};

// The answer to a plugin command the capability does not grant the calling window (or a
// remote page); none when it does.
std::optional<std::string> plugin_refusal(const Capability& capability, std::string_view key, std::string_view caller,
                                          bool local_page);

class PluginRouter {
public:
    PluginRouter(const AppContext& ctx, const App& app, WindowHost& host, EventHub& events)
        : ctx_(ctx), app_(app), host_(host), events_(events) {}

    // Checks the call against the capability and runs it on the main thread.
    Result<nlohmann::json> call(const PluginCall& call);

private:
    Result<nlohmann::json> run(const PluginCall& call);
    Result<nlohmann::json> window(const std::string& cmd, const PluginCall& call);
    Result<nlohmann::json> event(const std::string& cmd, const PluginCall& call);
    Result<nlohmann::json> app(const std::string& cmd);
    Result<nlohmann::json> path(const std::string& cmd, const PluginCall& call);

    const AppContext& ctx_;
    App app_;
    WindowHost& host_;
    EventHub& events_;
};

}  // namespace varnela::shell
