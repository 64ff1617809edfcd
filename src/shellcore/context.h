#pragma once
// The application context: the built-in configuration and capability documents, parsed and
// resolved once at start. Display-free.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace varnela::shell {

// One entry of the window table.
struct WindowSpec {
    std::string label;
    std::string title;
    std::string url;  // application path, e.g. "index.html"
    double width = 800, height = 600;
    std::optional<double> min_width, min_height;
    bool create = true, center = false, resizable = true, maximizable = true, minimizable = true, closable = true,
         focus = true, focusable = true, transparent = false, visible = true, decorations = true, shadow = true,
         always_on_top = false, skip_taskbar = false, drag_drop_enabled = true;
    std::string additional_browser_args;
};

struct SemVer {
    int major = 0, minor = 0, patch = 0;
    std::string text;
};

// One resolved grant: who may call a plugin command and with which scope.
struct CommandGrant {
    std::vector<std::string> windows;
    bool local_only = true;
    std::optional<std::string> scope;  // name of a command scope
};

struct UrlScope {
    std::vector<std::string> allow;  // URL patterns; "*" stands for any rest
    std::vector<std::string> deny;
};

// The grant table: a call is allowed when one of the key's entries names the calling window
// (and the page is local, or the entry allows remote pages).
class Capability {
public:
    enum class Verdict { Allowed, NotGranted };

    Verdict check(std::string_view key, std::string_view window_label, bool local_page) const;
    // Whether the URL is allowed by the key's command scopes or the plugin's global scope.
    bool url_allowed(std::string_view key, std::string_view url) const;
    std::size_t key_count() const { return grants_.size(); }
    bool has_key(std::string_view key) const { return grants_.count(std::string(key)) > 0; }

    static Result<Capability> parse(const nlohmann::json& doc);

private:
    std::map<std::string, std::vector<CommandGrant>, std::less<>> grants_;
    std::map<std::string, UrlScope, std::less<>> scopes_;
    std::map<std::string, std::string, std::less<>> plugin_scopes_;  // plugin name -> scope name
};

struct AppContext {
    std::string product_name;
    SemVer version;
    std::string identifier;
    std::string package_name;
    std::vector<WindowSpec> windows;
    std::vector<std::string> deep_link_schemes;
    nlohmann::json plugins;  // plugin settings by plugin name
    Capability capability;
};

// Builds the context from the two documents; any value that does not parse is an error.
Result<AppContext> build_app_context(std::string_view config_text, std::string_view capability_text);

// The context from the documents built into the executable.
Result<AppContext> build_embedded_context();

Result<SemVer> parse_semver(std::string_view text);

// Window labels and event names: non-empty, made of ASCII letters, digits, '-', '/', ':' and '_'.
bool is_plain_name(std::string_view name);

// Whether the URL matches a pattern in which "*" stands for any rest (and any run of text).
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// The engine's command-line switches: the words of every window's browser arguments, each once,
// in the table's order. The engine has one set of switches for all its views.
std::vector<std::string> engine_switches(const std::vector<WindowSpec>& windows);

}  // namespace varnela::shell
