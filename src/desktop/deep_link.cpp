/*
 * Normalizes links and keeps the last accepted one. Command-line arguments go through
 * link_from_args and parse_link_url, which rebuilds the URL piece by piece with a different
 * percent-encoding set for each part. take_start_link only stores the result for
 * current_deep_link, while on_second_instance passes it to accept_link, which stores it and emits
 * the event. g_link_mu guards g_current; on_deep_link_urls takes no lock, because accept_link
 * calls it with the mutex held.
 */
#include "desktop/deep_link.h"

#include <algorithm>
#include <mutex>

#include "core/platform.h"
#include "core/text.h"
#include "desktop/windows.h"

namespace varnela {

namespace {

std::mutex g_link_mu;
// Holds zero or one link: writers replace the whole vector, and it stays empty until a link is
// taken at start or accepted later.
std::vector<std::string> g_current;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

enum class Set { C0, Fragment, Query, Path, Userinfo };

bool in_set(unsigned char c, Set set) {
    // Control bytes, DEL and the bytes of a multi-byte UTF-8 character are escaped in every set.
    // The percent sign is in none of them, so an escape already in the link passes unchanged:
    // "%41" stays "%41" and does not become "%2541".
    if (c < 0x20 || c > 0x7E) return true;
    auto any = [c](const char* chars) { return std::string_view(chars).find(char(c)) != std::string_view::npos; };
    switch (set) {
        case Set::C0: return false;
        case Set::Fragment: return any(" \"<>`");
        case Set::Query: return any(" \"#<>");
        case Set::Path: return any(" \"#<>?`{}");
        case Set::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

std::string encode(std::string_view in, Set set) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: shifting a negative char would index outside hex. The byte 0xC3
    // gives "%C3".
    for (unsigned char c : in) {
        if (in_set(c, set)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

bool is_single_dot(std::string_view s) {
    std::string l;
    for (char c : s) l += lower(c);
    return l == "." || l == "%2e";
}

bool is_double_dot(std::string_view s) {
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// A path that begins with "/", as its list of segments with dot segments resolved.
std::string serialize_path(std::string_view path) {
    std::vector<std::string> segs;
    // Index 0 is the leading slash, so segments start at 1. "/a/../b/." pushes a, pops it, pushes
    // b, then adds an empty segment for the final dot, which gives "/b/".
    std::size_t at = 1;
    for (;;) {
        std::size_t slash = path.find('/', at);
        std::string_view seg = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        bool last = slash == std::string_view::npos;
        if (is_double_dot(seg)) {
            // At the root there is nothing to remove, so a surplus ".." is dropped and the path
            // cannot climb above its start.
            if (!segs.empty()) segs.pop_back();
            if (last) segs.emplace_back();
        } else if (is_single_dot(seg)) {
            if (last) segs.emplace_back();
        } else {
            segs.push_back(encode(seg, Set::Path));
        }
        if (last) break;
        at = slash + 1;
    }
    std::string out;
    for (const auto& s : segs) out += "/" + s;
    return out;
}

// The host of a URL with a non-special scheme: an opaque host or an IPv6 address in brackets.
std::optional<std::string> parse_host(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        if (host.back() != ']' || host.size() < 4) return std::nullopt;
        std::string out = "[";
        for (char c : host.substr(1, host.size() - 2)) {
            if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.')) return std::nullopt;
            out += lower(c);
        }
        return out + "]";
    }
    // The explicit length 15 keeps the NUL character in the searched set; a plain C string would
    // end before it.
    for (char c : host)
        if (std::string_view(" #/:<>?@[\\]^|\0", 15).find(c) != std::string_view::npos || c == '\t' || c == '\n' ||
            c == '\r')
            return std::nullopt;
    return encode(host, Set::C0);
}

bool special(const std::string& scheme) {
    static const char* const kSpecial[] = {"http", "https", "ws", "wss", "ftp", "file"};
    return std::find(std::begin(kSpecial), std::end(kSpecial), scheme) != std::end(kSpecial);
}

}  // namespace

std::optional<std::string> parse_link_url(const std::string& text) {
    const std::string in = strip_url_text(text);

    std::size_t colon = in.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(in[0])) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = in[i];
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
        scheme += lower(c);
    }
    if (special(scheme)) return std::nullopt;
    std::string_view rest = std::string_view(in).substr(colon + 1);

    std::string fragment, query;
    // The flags keep an empty part apart from an absent one: "x:a?" keeps its question mark.
    bool has_fragment = false, has_query = false;
    // The fragment is cut before the query because a '?' after '#' belongs to the fragment:
    // "x:a#b?c" has the fragment "b?c" and no query.
    if (auto h = rest.find('#'); h != std::string_view::npos) {
        fragment = encode(rest.substr(h + 1), Set::Fragment);
        has_fragment = true;
        rest = rest.substr(0, h);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = encode(rest.substr(q + 1), Set::Query);
        has_query = true;
        rest = rest.substr(0, q);
    }

    std::string out = scheme + ":";
    if (rest.rfind("//", 0) == 0) {
        std::string_view auth = rest.substr(2);
        std::size_t end = auth.find('/');
        std::string_view path = end == std::string_view::npos ? std::string_view() : auth.substr(end);
        auth = auth.substr(0, end);
        std::string userinfo;
        // The last '@' ends the user information, so earlier ones fall inside it and are escaped
        // as %40.
        if (auto at = auth.rfind('@'); at != std::string_view::npos) {
            std::string_view ui = auth.substr(0, at);
            auto c = ui.find(':');
            std::string user = encode(ui.substr(0, c), Set::Userinfo);
            std::string pass = c == std::string_view::npos ? "" : encode(ui.substr(c + 1), Set::Userinfo);
            if (!user.empty() || !pass.empty()) userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
            auth = auth.substr(at + 1);
        }
        std::string_view host = auth, port;
        std::size_t pc = auth.rfind(':');
        // A last colon with ']' after it lies inside an IPv6 address. "[::1]:80" splits into
        // "[::1]" and "80", while "[::1]" stays whole.
        if (pc != std::string_view::npos && auth.find(']', pc) == std::string_view::npos) {
            host = auth.substr(0, pc);
            port = auth.substr(pc + 1);
        }
        auto h = parse_host(host);
        if (!h) return std::nullopt;
        if ((!userinfo.empty() || !port.empty()) && h->empty()) return std::nullopt;
        std::string port_text;
        if (!port.empty()) {
            unsigned long v = 0;
            for (char c : port) {
                if (!is_digit(c)) return std::nullopt;
                v = v * 10 + unsigned(c - '0');
                // Checked after each digit, so v cannot overflow however long the port is; "0080"
                // comes out as 80.
                if (v > 65535) return std::nullopt;
            }
            port_text = ":" + std::to_string(v);
        }
        out += "//" + userinfo + *h + port_text;
        if (!path.empty()) out += serialize_path(path);
    } else if (!rest.empty() && rest.front() == '/') {
        // Resolving dots can expose a double slash: "/.//x" comes back as "//x".
        std::string p = serialize_path(rest);
        // A path that would read as an authority keeps its meaning through "/.".
        if (p.rfind("//", 0) == 0) out += "/.";
        out += p;
    } else {
        // Without a leading slash the rest is opaque: dot segments are not resolved and inner
        // spaces stay as they are.
        out += encode(rest, Set::C0);
    }
    if (has_query) out += "?" + query;
    if (has_fragment) out += "#" + fragment;
    return out;
}

std::optional<std::string> link_from_args(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes) {
    if (args.size() != 2) return std::nullopt;
    auto url = parse_link_url(args[1]);
    if (!url) return std::nullopt;
    // parse_link_url answers with a lower-cased scheme, so the entries of `schemes` must be lower
    // case to match.
    std::string scheme = url->substr(0, url->find(':'));
    if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return std::nullopt;
    return url;
}

std::vector<std::string> current_deep_link() {
    std::lock_guard lk(g_link_mu);
    return g_current;
}

void take_start_link(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
    auto url = link_from_args(args, schemes);
    if (!url) return;
    std::lock_guard lk(g_link_mu);
    g_current = {*url};
}

void on_deep_link_urls(const App& app, const nlohmann::json& payload) {
    if (!payload.is_array()) return;
    for (const auto& u : payload)
        if (!u.is_string()) return;
    // Runs only after the whole array was checked, so a mixed payload emits nothing; an empty
    // array still brings the window forward.
    for (const auto& u : payload) app.emit("deep-link", u);
    show_main_window(app);
}

void accept_link(const App& app, const std::string& url) {
    {
        // The lock is held while the link is replaced and handed to the intake, so two links
        // are announced in the order they replaced each other.
        std::lock_guard lk(g_link_mu);
        g_current = {url};
        on_deep_link_urls(app, nlohmann::json::array({url}));
    }
    show_main_window(app);
}

void on_second_instance(const App& app, const std::vector<std::string>& args, const std::string&) {
    // Without a platform there are no schemes, so no argument is accepted as a link and only the
    // window is shown.
    auto schemes = app.platform ? app.platform->deep_link_schemes() : std::vector<std::string>{};
    if (auto url = link_from_args(args, schemes)) return accept_link(app, *url);
    show_main_window(app);
}

}  // namespace varnela
