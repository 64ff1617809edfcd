/*
 * Answers plugin commands sent by pages: a call is first checked against the capability, then its
 * key is split and the plugin part picks a branch or a handler method. Handlers read their
 * arguments from the call's JSON through small typed readers, ask the host for the desktop work
 * and turn its results into JSON. Errors travel as failed results all the way back to the caller.
 * A command that no branch recognises ends in the same "not available" answer. Event listeners are
 * the one piece of state changed directly here, in the shared event hub.
 */
#include "shellcore/plugins.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "store/store.h"

namespace varnela::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Err unavailable(const std::string& key) { return fail(key + " is not available on this platform"); }

// A missing key and a value of the wrong type give the same error. Arguments that are not a JSON
// object count as having no keys, since find then returns end().
Result<std::string> str_arg(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return fail(std::string("argument ") + key + " must be a string");
    return it->get<std::string>();
}

// Strictly a JSON boolean: 1 or "true" is refused rather than converted.
Result<bool> bool_arg(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean()) return fail(std::string("argument ") + key + " must be a boolean");
    return it->get<bool>();
}

Result<std::int64_t> int_arg(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return fail(std::string("argument ") + key + " must be a number");
    double v = it->get<double>();
    // The limit of 1e9 fits in a 32-bit int, so callers that cast the result to int for points and
    // sizes lose nothing. Raising it would break those casts.
    if (!std::isfinite(v) || std::fabs(v) > 1e9) return fail(std::string("argument ") + key + " is out of range");
    return static_cast<std::int64_t>(std::llround(v));
}

// One element that is not a string fails the whole list; an empty array is accepted and gives an
// empty list.
Result<std::vector<std::string>> str_list_arg(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_array()) return fail(std::string("argument ") + key + " must be a list of strings");
    std::vector<std::string> out;
    for (const auto& e : *it) {
        if (!e.is_string()) return fail(std::string("argument ") + key + " must be a list of strings");
        out.push_back(e.get<std::string>());
    }
    return out;
}

json point_json(Point p) { return {{"x", p.x}, {"y", p.y}}; }
json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }

json monitor_json(const std::optional<MonitorInfo>& m) {
    // A monitor that could not be determined is a normal answer, sent to the page as null rather
    // than as an error.
    if (!m) return nullptr;
    return {{"name", m->name},
            {"position", point_json(m->position)},
            {"size", size_json(m->size)},
            {"scaleFactor", m->scale_factor},
            {"workArea", {{"position", point_json(m->work_position)}, {"size", size_json(m->work_size)}}}};
}

// Adapts a host operation that has no result value: success becomes JSON null, and the error text
// passes through unchanged.
Result<json> done(Result<void> r) {
    if (!r) return fail(r.error());
    return json(nullptr);
}

// Same adaptation for host queries that carry a value, which must be convertible to JSON.
template <class T>
Result<json> value(Result<T> r) {
    if (!r) return fail(r.error());
    return json(*r);
}

}  // namespace

std::optional<std::string> plugin_refusal(const Capability& capability, std::string_view key, std::string_view caller,
                                          bool local_page) {
    // Only an explicit Allowed verdict passes; any other verdict becomes a refusal. The page's
    // origin then just selects the wording.
    if (capability.check(key, caller, local_page) == Capability::Verdict::Allowed) return std::nullopt;
    if (!local_page) return std::string(key) + " not allowed from a remote page";
    return std::string(key) + " not allowed on window \"" + std::string(caller) + "\"";
}

Result<json> PluginRouter::call(const PluginCall& c) {
    // Has to come before run, which performs commands without checking the capability for them
    // again.
    if (auto refusal = plugin_refusal(ctx_.capability, c.key, c.caller, c.local_page)) return fail(*refusal);
    return run(c);
}

Result<json> PluginRouter::run(const PluginCall& c) {
    // The 7 is the length of "plugin:", a prefix the key must have. For "plugin:window|show" the
    // bar is at 13, so the plugin is the 6 characters from 7, "window", and the command is what
    // follows the bar, "show".
    auto bar = c.key.find('|');
    std::string plugin = c.key.substr(7, bar - 7), cmd = c.key.substr(bar + 1);
    if (plugin == "window") return window(cmd, c);
    if (plugin == "event") return event(cmd, c);
    if (plugin == "app") return app(cmd);
    if (plugin == "path") return path(cmd, c);
    if (plugin == "webview") {
        if (cmd == "get_all_webviews") {
            json out = json::array();
            for (const auto& l : host_.window_labels()) out.push_back({{"label", l}, {"windowLabel", l}});
            return out;
        }
        // Each window holds exactly one web view filling it.
        if (cmd == "webview_position") return json(point_json({0, 0}));
        // Reuses the window handler, so the optional label argument and the check that the window
        // exists apply here too. The capability was consulted for the webview key, not for the
        // window one.
        if (cmd == "webview_size") return window("inner_size", c);
        return unavailable(c.key);
    }
    if (plugin == "opener") {
        if (cmd == "open_url") {
            auto url = str_arg(c.args, "url");
            if (!url) return fail(url.error());
            // Being granted the command is not enough: the URL itself must also be allowed for
            // this key before the host opens it.
            if (!ctx_.capability.url_allowed(c.key, *url)) return fail("Not allowed to open url " + *url);
            return done(host_.open_url(*url));
        }
        if (cmd == "reveal_item_in_dir") {
            auto p = str_arg(c.args, "path");
            if (!p) return fail(p.error());
            return done(reveal_in_folder(app_, *p));
        }
    }
    if (plugin == "process" && cmd == "restart") {
        host_.restart();
        return json(nullptr);
    }
    if (plugin == "deep-link" && cmd == "get_current") {
        auto link = host_.current_deep_link();
        // The page gets a list even though the host holds at most one link, and null when there is
        // none.
        return link ? json::array({*link}) : json(nullptr);
    }
    if (plugin == "autostart") {
        if (cmd == "is_enabled") return value(host_.autostart_enabled());
        // The two commands share one host call; the comparison yields true for enable and false
        // for disable.
        if (cmd == "enable" || cmd == "disable") return done(host_.set_autostart(cmd == "enable"));
    }
    if (plugin == "notification") {
        // Desktop notifications need no permission on this platform.
        if (cmd == "is_permission_granted") return json(true);
        if (cmd == "request_permission" || cmd == "permission_state") return json("granted");
        if (cmd == "check_permissions") return json({{"display", "granted"}});
    }
    // Also reached by known plugins whose command matched nothing above, such as an opener or
    // process command not listed there.
    return unavailable(c.key);
}

Result<json> PluginRouter::window(const std::string& cmd, const PluginCall& c) {
    // The window acted on is the caller unless the arguments name another one. An explicit null
    // counts as absent, while any other non-string fails the call.
    std::string label = c.caller;
    if (auto it = c.args.find("label"); it != c.args.end() && !it->is_null()) {
        if (!it->is_string()) return fail("argument label must be a string");
        label = it->get<std::string>();
    }
    // The commands from here to the existence check do not use the label, so they are answered
    // even when it names no window.
    if (cmd == "get_all_windows") return json(host_.window_labels());
    if (cmd == "available_monitors") {
        json out = json::array();
        for (const auto& m : host_.monitors()) out.push_back(monitor_json(m));
        return out;
    }
    if (cmd == "primary_monitor") return monitor_json(host_.primary_monitor());
    if (cmd == "cursor_position") return json(point_json(host_.cursor_position()));
    if (cmd == "monitor_from_point") {
        // Both coordinates are read before either is checked; if both are bad, the error for x is
        // the one reported.
        auto x = int_arg(c.args, "x"), y = int_arg(c.args, "y");
        if (!x) return fail(x.error());
        if (!y) return fail(y.error());
        return monitor_json(host_.monitor_at({static_cast<int>(*x), static_cast<int>(*y)}));
    }
    // Mobile-only and shell-internal commands that mean nothing on this desktop.
    if (cmd == "activity_name" || cmd == "scene_identifier") return unavailable(c.key);

    // The host's per-window operations expect labels of existing windows, so everything that
    // passes a label to it must stay below this check.
    auto labels = host_.window_labels();
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) return fail("window not found: " + label);

    using A = WindowHost::Action;
    // Commands without arguments are table rows, so adding one needs a row here and a matching
    // action in the host. The two maximize names deliberately share one action, and "close" only
    // asks for closing.
    static const std::pair<const char*, A> kActions[] = {{"show", A::Show},
                                                         {"hide", A::Hide},
                                                         {"set_focus", A::Focus},
                                                         {"close", A::CloseRequest},
                                                         {"minimize", A::Minimize},
                                                         {"unminimize", A::Unminimize},
                                                         {"toggle_maximize", A::ToggleMaximize},
                                                         {"internal_toggle_maximize", A::ToggleMaximize},
                                                         {"center", A::Center},
                                                         {"start_dragging", A::StartDragging}};
    for (const auto& [name, action] : kActions)
        if (cmd == name) return done(host_.act(label, action));

    using Q = WindowHost::Query;
    // Yes-or-no questions about a window; the host's boolean is wrapped into JSON by value.
    static const std::pair<const char*, Q> kQueries[] = {
        {"is_visible", Q::Visible},         {"is_focused", Q::Focused},         {"is_minimized", Q::Minimized},
        {"is_maximized", Q::Maximized},     {"is_fullscreen", Q::Fullscreen},   {"is_resizable", Q::Resizable},
        {"is_maximizable", Q::Maximizable}, {"is_minimizable", Q::Minimizable}, {"is_closable", Q::Closable},
        {"is_decorated", Q::Decorated},     {"is_enabled", Q::Enabled},         {"is_always_on_top", Q::AlwaysOnTop}};
    for (const auto& [name, q] : kQueries)
        if (cmd == name) return value(host_.query(label, q));

    using G = WindowHost::Geometry;
    static const std::pair<const char*, G> kGeometry[] = {{"outer_size", G::OuterSize},
                                                          {"inner_size", G::InnerSize},
                                                          {"outer_position", G::OuterPosition},
                                                          {"inner_position", G::InnerPosition}};
    // The host already answers geometry as JSON, because sizes and positions differ in shape, so
    // no wrapping is needed.
    for (const auto& [name, g] : kGeometry)
        if (cmd == name) return host_.geometry(label, g);

    if (cmd == "current_monitor") return monitor_json(host_.current_monitor(label));
    if (cmd == "scale_factor") return json(host_.scale_factor(label));
    if (cmd == "title") return value(host_.title(label));
    if (cmd == "theme") return json(host_.theme(label));
    if (cmd == "set_always_on_top") {
        auto on = bool_arg(c.args, "value");
        if (!on) return fail(on.error());
        return done(host_.set_always_on_top(label, *on));
    }
    if (cmd == "set_title") {
        auto t = str_arg(c.args, "value");
        if (!t) return fail(t.error());
        return done(host_.set_title(label, *t));
    }
    if (cmd == "set_position") {
        auto x = int_arg(c.args, "x"), y = int_arg(c.args, "y");
        if (!x) return fail(x.error());
        if (!y) return fail(y.error());
        return done(host_.set_position(label, {static_cast<int>(*x), static_cast<int>(*y)}));
    }
    if (cmd == "set_size") {
        auto w = int_arg(c.args, "width"), h = int_arg(c.args, "height");
        if (!w) return fail(w.error());
        if (!h) return fail(h.error());
        // Tested after rounding, so a width of 0.4 has become 0 and is refused, while 0.5 has
        // become 1 and passes.
        if (*w <= 0 || *h <= 0) return fail("window size must be positive");
        return done(host_.set_size(label, {static_cast<int>(*w), static_cast<int>(*h)}));
    }
    if (cmd == "set_badge_count") {
        // Stays empty for a missing, null, zero or negative value, which the host receives as no
        // count. A value of 3 is passed as 3, and a non-number is an error.
        std::optional<std::int64_t> count;
        if (auto it = c.args.find("value"); it != c.args.end() && !it->is_null()) {
            auto v = int_arg(c.args, "value");
            if (!v) return fail(v.error());
            if (*v > 0) count = *v;
        }
        return done(host_.set_badge_count(label, count));
    }
    return unavailable(c.key);
}

// The event name is required and validated first, whatever the command. Listening and unlistening
// change the hub; everything else is handled as an emit, with emit_to adding a target.
Result<json> PluginRouter::event(const std::string& cmd, const PluginCall& c) {
    auto name = str_arg(c.args, "event");
    if (!name) return fail(name.error());
    if (!is_event_name(*name)) return fail("invalid event name: " + *name);
    if (cmd == "listen" || cmd == "unlisten") {
        auto id = int_arg(c.args, "id");
        if (!id) return fail(id.error());
        // Listeners are filed under the calling window's label, so a page registers and removes
        // only its own.
        if (cmd == "listen")
            events_.listen(c.caller, *name, *id);
        else
            events_.unlisten(c.caller, *name, *id);
        return json(nullptr);
    }
    // Placed after the listen branch on purpose: pages may listen to these events, they just
    // cannot emit them.
    if (is_native_only_event(*name)) return fail("event " + *name + " is sent by the native side only");
    // A missing payload is delivered as null. value() requires a JSON object, which the successful
    // read of the event name has already established.
    json payload = c.args.value("payload", json(nullptr));
    // Left empty, the event is not limited to one window.
    std::optional<std::string> target;
    if (cmd == "emit_to") {
        auto t = str_arg(c.args, "target");
        if (!t) return fail(t.error());
        target = *t;
    }
    // The source is the calling window, never what the page claims.
    host_.deliver(*name, payload, c.caller, target);
    return json(nullptr);
}

// Answers come straight from the application context and need no arguments, which is why only the
// command is passed in and the last line rebuilds the full key for its message.
Result<json> PluginRouter::app(const std::string& cmd) {
    if (cmd == "version") return json(ctx_.version.text);
    if (cmd == "name") return json(ctx_.product_name);
    if (cmd == "identifier") return json(ctx_.identifier);
    if (cmd == "shell_version") return json(ctx_.version.text);
    if (cmd == "supports_multiple_windows") return json(true);
    if (cmd == "bundle_type") return json(nullptr);  // not installed from a bundle format
    return unavailable("plugin:app|" + cmd);
}

// Mostly text manipulation: normalizing is lexical, so "a/b/../c" becomes "a/c" without checking
// that any of it exists or following symbolic links.
Result<json> PluginRouter::path(const std::string& cmd, const PluginCall& c) {
    if (cmd == "join" || cmd == "resolve") {
        auto parts = str_list_arg(c.args, "paths");
        if (!parts) return fail(parts.error());
        // The only difference between the two commands is the starting point: resolve begins at
        // the process's current directory, join at an empty path.
        fs::path p = cmd == "resolve" ? fs::current_path() : fs::path();
        // Appending an absolute part discards what came before it, so on a POSIX system "/a"
        // followed by "/b" gives "/b".
        for (const auto& s : *parts) p /= s;
        return json(p.lexically_normal().string());
    }
    if (cmd == "resolve_directory") {
        auto dir = str_arg(c.args, "directory");
        if (!dir) return fail(dir.error());
        // Starts out as the error and is overwritten by a matching name. Home with no HOME
        // variable set matches no branch and therefore ends in this same error.
        Result<fs::path> base = fail("unknown base directory: " + *dir);
        if (*dir == "AppData" || *dir == "AppConfig")
            base = roaming_app_dir(app_);
        else if (*dir == "AppLocalData" || *dir == "AppCache")
            base = local_app_dir(app_);
        else if (*dir == "Download")
            base = downloads_dir(app_);
        else if (*dir == "Home" && std::getenv("HOME"))
            base = fs::path(std::getenv("HOME"));
        else if (*dir == "Temp")
            base = fs::temp_directory_path();
        if (!base) return fail(base.error());
        fs::path p = *base;
        // The sub-path is optional; when absent or not a string, the base directory alone is
        // returned.
        if (auto rest = c.args.find("path"); rest != c.args.end() && rest->is_string()) p /= rest->get<std::string>();
        return json(p.lexically_normal().string());
    }
    // Every command below works on one path, so a missing path is reported before an unknown
    // command is.
    auto p = str_arg(c.args, "path");
    if (!p) return fail(p.error());
    fs::path path(*p);
    if (cmd == "normalize") return json(path.lexically_normal().string());
    if (cmd == "is_absolute") return json(path.is_absolute());
    if (cmd == "dirname") return json(path.parent_path().string());
    if (cmd == "extname") {
        // The extension includes its dot, which substr removes: "a.tar.gz" gives "gz". A name like
        // ".profile" counts as having no extension and fails.
        auto ext = path.extension().string();
        if (ext.empty()) return fail("path has no extension");
        return json(ext.substr(1));
    }
    if (cmd == "basename") {
        std::string base = path.filename().string();
        if (auto ext = c.args.find("ext"); ext != c.args.end() && ext->is_string()) {
            auto e = ext->get<std::string>();
            // Strips the suffix only when something remains: with ".txt", "b.txt" becomes "b" but
            // a file named ".txt" keeps its name. The suffix is matched literally, so "txt"
            // without the dot would leave "b.".
            if (base.size() > e.size() && base.compare(base.size() - e.size(), e.size(), e) == 0)
                base.resize(base.size() - e.size());
        }
        return json(base);
    }
    return unavailable("plugin:path|" + cmd);
}

}  // namespace varnela::shell
