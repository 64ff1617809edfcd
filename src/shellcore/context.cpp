/*
 * Turns the configuration and capability texts into one AppContext and answers questions about it
 * afterwards. build_app_context parses both texts, runs each window entry through parse_window and
 * hands the second document to Capability::parse; the first error ends the build, so no partly
 * filled context gets out. Later, check decides whether a window may call a command, and
 * url_allowed decides whether a URL is in scope for it. Neither calls the other, so a call that
 * needs both answers has to ask both.
 */
#include "shellcore/context.h"

#include <algorithm>

#include <charconv>

namespace varnela::shell {

extern const char kEmbeddedConfig[];
extern const char kEmbeddedCapability[];

namespace {

using nlohmann::json;

Result<double> number(const json& w, const char* key, double fallback) {
    // Only a missing key takes the fallback; a key set to null is present and not a number, so it
    // is an error.
    if (!w.contains(key)) return fallback;
    if (!w[key].is_number()) return fail(std::string("window key ") + key + " is not a number");
    return w[key].get<double>();
}

// Unlike in number, a value of the wrong type is not an error here: "true" in quotes gives the
// fallback.
bool flag(const json& w, const char* key, bool fallback) {
    auto it = w.find(key);
    return it != w.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A page of the window table must be a plain path inside the embedded interface.
bool is_app_path(std::string_view p) {
    if (p.empty() || p.front() == '/' || p.find("://") != std::string_view::npos) return false;
    // ".." is refused anywhere, not just as a whole path segment, so "a..b.html" fails too.
    if (p.find("..") != std::string_view::npos || p.find('\\') != std::string_view::npos) return false;
    return true;
}

Result<WindowSpec> parse_window(const json& w) {
    if (!w.is_object()) return fail("window entry is not an object");
    WindowSpec s;
    if (!w.value("label", json()).is_string()) return fail("window without label");
    s.label = w["label"].get<std::string>();
    if (!is_plain_name(s.label)) return fail("window label is not valid: " + s.label);
    s.title = w.value("title", std::string());
    s.url = w.value("url", std::string("index.html"));
    if (!is_app_path(s.url)) return fail("window page is not an application path: " + s.url);
    auto width = number(w, "width", 800), height = number(w, "height", 600);
    if (!width) return fail(width.error());
    if (!height) return fail(height.error());
    s.width = *width;
    s.height = *height;
    // Either key sets both minimums, the absent one as 0: minWidth 400 alone gives 400 by 0. With
    // neither key both stay empty, which tells no minimum apart from zero.
    if (w.contains("minWidth") || w.contains("minHeight")) {
        auto mw = number(w, "minWidth", 0), mh = number(w, "minHeight", 0);
        if (!mw) return fail(mw.error());
        if (!mh) return fail(mh.error());
        s.min_width = *mw;
        s.min_height = *mh;
    }
    s.create = flag(w, "create", true);
    s.center = flag(w, "center", false);
    s.resizable = flag(w, "resizable", true);
    s.maximizable = flag(w, "maximizable", true);
    s.minimizable = flag(w, "minimizable", true);
    s.closable = flag(w, "closable", true);
    s.focus = flag(w, "focus", true);
    s.focusable = flag(w, "focusable", true);
    s.transparent = flag(w, "transparent", false);
    s.visible = flag(w, "visible", true);
    s.decorations = flag(w, "decorations", true);
    s.shadow = flag(w, "shadow", true);
    s.always_on_top = flag(w, "alwaysOnTop", false);
    s.skip_taskbar = flag(w, "skipTaskbar", false);
    s.drag_drop_enabled = flag(w, "dragDropEnabled", true);
    s.additional_browser_args = w.value("additionalBrowserArgs", std::string());
    return s;
}

Result<int> parse_uint(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return fail("not a version number");
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Too large a number sets ec, and trailing characters leave p short of the end: "3x" stops at
    // 'x'. A minus sign, which from_chars would take, never arrives because parse_semver cuts the
    // text at the first '-'.
    if (ec != std::errc() || p != s.data() + s.size()) return fail("not a version number");
    return v;
}

// Anything but an array counts as an empty list, and elements that are not strings are dropped
// without an error.
std::vector<std::string> string_list(const json& j) {
    std::vector<std::string> out;
    if (!j.is_array()) return out;
    for (auto& e : j)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::vector<std::string> url_list(const json& j) {
    std::vector<std::string> out;
    if (!j.is_array()) return out;
    for (auto& e : j)
        if (e.is_object() && e.value("url", json()).is_string()) out.push_back(e["url"].get<std::string>());
    return out;
}

}  // namespace

bool is_plain_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    v.text = std::string(text);
    // The suffix is cut off unchecked and survives only in text: "1.2.3-rc.1" leaves "1.2.3" to
    // parse.
    std::string_view core = text.substr(0, text.find_first_of("-+"));
    int* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = core.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return fail("version is not a semantic version: " + v.text);
        auto n = parse_uint(core.substr(0, dot));
        if (!n) return fail("version is not a semantic version: " + v.text);
        *parts[i] = *n;
        core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
    }
    return v;
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
    // Iterative glob match with '*' as the only wildcard.
    std::size_t p = 0, u = 0, star = std::string_view::npos, mark = 0;
    // star remembers the last '*' and mark the URL position where its run ends. On a mismatch the
    // run grows by one character and matching restarts behind the star. With "a*c" and "abcc",
    // mark starts at 1, moves to 2 on 'b' and to 3 when the pattern ends before the last 'c',
    // which then matches. Earlier stars need no retry, as the latest one can absorb whatever they
    // could.
    while (u < url.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = u;
        } else if (p < pattern.size() && pattern[p] == url[u]) {
            ++p;
            ++u;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            u = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

Capability::Verdict Capability::check(std::string_view key, std::string_view window_label, bool local_page) const {
    auto it = grants_.find(key);
    if (it == grants_.end()) return Verdict::NotGranted;
    for (const auto& g : it->second) {
        // An entry for local pages only is passed over, not treated as a refusal, so a later entry
        // of the same key can still allow a remote page.
        if (g.local_only && !local_page) continue;
        for (const auto& w : g.windows)
            if (w == window_label) return Verdict::Allowed;
    }
    return Verdict::NotGranted;
}

bool Capability::url_allowed(std::string_view key, std::string_view url) const {
    // Gathers the scopes of all the key's grants, whichever windows they name; a name with no
    // scope behind it adds nothing.
    std::vector<const UrlScope*> scopes;
    if (auto it = grants_.find(key); it != grants_.end())
        for (const auto& g : it->second)
            if (g.scope)
                if (auto s = scopes_.find(*g.scope); s != scopes_.end()) scopes.push_back(&s->second);
    // "plugin:<name>|<command>": the plugin's global scope applies as well.
    auto bar = key.find('|');
    // For "plugin:store|get" the bar is at 12, so 5 characters from 7 give "store".
    std::string_view plugin = key.substr(7, bar == std::string_view::npos ? 0 : bar - 7);
    if (auto p = plugin_scopes_.find(plugin); p != plugin_scopes_.end())
        if (auto s = scopes_.find(p->second); s != scopes_.end()) scopes.push_back(&s->second);
    // Denials from every scope are tried before any allowance, so a deny in the plugin's scope
    // beats an allow in the command's. With no scope at all nothing is allowed.
    for (auto* s : scopes)
        for (const auto& d : s->deny)
            if (url_pattern_matches(d, url)) return false;
    for (auto* s : scopes)
        for (const auto& a : s->allow)
            if (url_pattern_matches(a, url)) return true;
    return false;
}

Result<Capability> Capability::parse(const json& doc) {
    if (!doc.is_object() || !doc.value("grants", json()).is_array()) return fail("capability without grants");
    Capability cap;
    for (const auto& g : doc["grants"]) {
        if (!g.is_object()) return fail("capability grant is not an object");
        auto cmd = g.value("command", std::string());
        // Every stored key thus has the prefix and the bar by which url_allowed finds the plugin's
        // name.
        if (cmd.rfind("plugin:", 0) != 0 || cmd.find('|') == std::string::npos)
            return fail("capability key is not a plugin command: " + cmd);
        CommandGrant grant;
        grant.windows = string_list(g.value("windows", json::array()));
        for (const auto& w : grant.windows)
            if (!is_plain_name(w)) return fail("capability window label is not valid: " + w);
        // Anything but "remote", a missing context included, keeps the grant to local pages.
        grant.local_only = g.value("context", std::string("local")) != "remote";
        if (g.contains("scope")) {
            if (!g["scope"].is_string()) return fail("capability scope reference is not a name: " + cmd);
            grant.scope = g["scope"].get<std::string>();
        }
        // Grants for the same command add up instead of replacing one another.
        cap.grants_[cmd].push_back(std::move(grant));
    }
    // items() refers to the object it is called on, so the copy needs a name to outlive the loop.
    const json scopes = doc.value("scopes", json::object());
    for (const auto& [name, s] : scopes.items()) {
        if (!s.is_object()) return fail("capability scope is not an object: " + name);
        cap.scopes_[name] =
            UrlScope{url_list(s.value("allow", json::array())), url_list(s.value("deny", json::array()))};
    }
    const json plugin_scopes = doc.value("pluginScopes", json::object());
    for (const auto& [plugin, scope] : plugin_scopes.items()) {
        if (!scope.is_string()) return fail("plugin scope is not a name: " + plugin);
        cap.plugin_scopes_[plugin] = scope.get<std::string>();
    }
    return cap;
}

Result<AppContext> build_app_context(std::string_view config_text, std::string_view capability_text) {
    json conf = json::parse(config_text, nullptr, false);
    json capdoc = json::parse(capability_text, nullptr, false);
    if (conf.is_discarded() || !conf.is_object()) return fail("configuration is not valid JSON");
    if (capdoc.is_discarded()) return fail("capability is not valid JSON");
    AppContext ctx;
    ctx.product_name = conf.value("productName", std::string());
    ctx.identifier = conf.value("identifier", std::string());
    if (ctx.product_name.empty() || ctx.identifier.empty()) return fail("configuration without identity");
    auto version = parse_semver(conf.value("version", std::string()));
    if (!version) return fail(version.error());
    ctx.version = *version;
    ctx.package_name = conf.value("/package/nativeName"_json_pointer, std::string());
    const json windows = conf.value("/app/windows"_json_pointer, json::array());
    for (const auto& w : windows) {
        auto spec = parse_window(w);
        if (!spec) return fail(spec.error());
        // Capability matches windows by label alone, so two windows sharing one would share its
        // grants.
        for (const auto& other : ctx.windows)
            if (other.label == spec->label) return fail("window label used twice: " + spec->label);
        ctx.windows.push_back(std::move(*spec));
    }
    ctx.plugins = conf.value("plugins", json::object());
    ctx.deep_link_schemes = string_list(ctx.plugins.value("/deep-link/desktop/schemes"_json_pointer, json::array()));
    auto cap = Capability::parse(capdoc);
    if (!cap) return fail(cap.error());
    ctx.capability = std::move(*cap);
    return ctx;
}

Result<AppContext> build_embedded_context() { return build_app_context(kEmbeddedConfig, kEmbeddedCapability); }

std::vector<std::string> engine_switches(const std::vector<WindowSpec>& windows) {
    std::vector<std::string> out;
    for (const auto& w : windows) {
        std::string_view args = w.additional_browser_args;
        while (!args.empty()) {
            std::size_t start = args.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            args.remove_prefix(start);
            std::size_t end = args.find(' ');
            std::string word(args.substr(0, end));
            args.remove_prefix(end == std::string_view::npos ? args.size() : end);
            // The first use fixes the place: "--a --b" and then "--b --c" give "--a", "--b",
            // "--c".
            if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(std::move(word));
        }
    }
    return out;
}

}  // namespace varnela::shell
