/*
 * Decides whether a URL's host is in scope, from service domain suffixes plus two pins held in
 * memory. normalize_pin_host is the shared gate: pins pass through it before they are stored, and
 * both URL rules run the host through it too. is_url_allowed then asks for a suffix or a pin
 * match, while is_valid_redirect_target stops at the syntax check. The session pin is also kept in
 * a file, so load_host_pin can restore it at setup; the login target lives in memory alone. Both
 * pins sit behind one reader-writer lock, which is not held during file work.
 */
#include "net/hostpin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/sys.h"
#include "core/text.h"
#include "net/net.h"
#include "store/store.h"

namespace varnela {
namespace {

// `mu` guards both pins: host_pin_allows takes it shared, the functions that change a pin take it
// exclusively.
struct HostPinStore {
    std::shared_mutex mu;
    std::optional<PinnedHost> session_pin;
    std::optional<PinnedHost> login_target_pin;
};

HostPinStore& pins() {
    static HostPinStore store;
    return store;
}

// Accepts 1 to 65535 with an optional leading plus, so "+443" gives 443 while "", "+" and "0" give
// none.
std::optional<std::uint16_t> parse_port(std::string_view t) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    unsigned long v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned long>(c - '0');
        // Checked after each digit, so a long digit string is refused before `v` can overflow.
        if (v > 65535) return std::nullopt;
    }
    if (v == 0) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

// True for an empty text, which is what makes a bare "0x" count as numeric in is_numeric_label.
bool all_of(std::string_view s, bool (*pred)(char)) {
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A label that a URL parser reads as a number of an IPv4 address: decimal, octal (leading 0)
// or hexadecimal (0x prefix, possibly with no digits).
bool is_numeric_label(std::string_view label) {
    if (label.empty()) return false;
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
        return all_of(label.substr(2), is_hex);
    return all_of(label, is_digit);
}

// True when a URL parser may read the host as an IP address: any host whose last label
// (ignoring one trailing dot) is numeric is taken for IPv4 in decimal, octal, hex or a
// short form; colons and brackets mean IPv6.
bool looks_like_ip(std::string_view host) {
    if (host.find(':') != std::string_view::npos || host.find('[') != std::string_view::npos) return true;
    std::string_view h = host;
    if (h.ends_with('.')) h.remove_suffix(1);
    auto dot = h.rfind('.');
    std::string_view last = dot == std::string_view::npos ? h : h.substr(dot + 1);
    return is_numeric_label(last);
}

std::vector<std::string> split_labels(std::string_view host) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto dot = host.find('.', start);
        // At the last label `dot` is npos and substr clamps the huge count to the end. Empty
        // labels are kept, so "a..b" and "a.b." reach valid_label with one and are refused there.
        out.emplace_back(host.substr(start, dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

bool valid_label(const std::string& l) {
    if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
    for (char c : l)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-')) return false;
    return true;
}

// The host with an explicit port, as a pin text, for the redirect rule.
std::string host_port_text(const Url& url) { return url.port ? url.host + ":" + std::to_string(*url.port) : url.host; }

std::vector<std::string> read_suffixes() {
    const char* env = std::getenv("VARNELA_SERVICE_DOMAINS");
    if (!env || !*env) return {".varnela.app", ".varnela-files.net"};
    std::vector<std::string> out;
    std::string_view rest(env);
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string item(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        item = trim_unicode_space(item);
        item = lower_ascii(item);
        // An entry without a leading dot is dropped: "a.test, .B.test" yields just ".b.test". The
        // dot is what makes a suffix match end at a label boundary.
        if (item.size() > 1 && item[0] == '.') out.push_back(item);
    }
    return out;
}

std::optional<std::filesystem::path> pin_file(const App& app) {
    auto dir = secrets_dir(app);
    if (!dir) return std::nullopt;
    return *dir / "allowed_host";
}

}  // namespace

// Leaving out 443 loses nothing, because normalize_pin_host falls back to that port when it reads
// the text again.
std::string PinnedHost::text() const { return port == 443 ? host : host + ":" + std::to_string(port); }

Result<PinnedHost> normalize_pin_host(const std::string& input) {
    std::string t = lower_ascii(trim_unicode_space(input));
    if (t.empty()) return fail("host boş");
    if (t.size() > 260) return fail("host çok uzun");
    if (t.find_first_of("/?#*@[\\]") != std::string::npos || has_unicode_space(t))
        return fail("host sözdizimi geçersiz (şema/yol/joker içeremez)");
    PinnedHost pin;
    // Splits at the first colon; a second one lands in the port text, so "a.example:1:2" fails in
    // parse_port.
    auto colon = t.find(':');
    std::string host = t.substr(0, colon);
    if (colon != std::string::npos) {
        auto port = parse_port(std::string_view(t).substr(colon + 1));
        if (!port) return fail("port geçersiz");
        pin.port = *port;
    }
    // Comes before the label count so that "127.1" or a single number gets the message about
    // addresses.
    if (looks_like_ip(host)) return fail("IP-literal pinlenemez — sunucu alan adıyla tanımlanmalı");
    auto labels = split_labels(host);
    if (labels.size() < 2) return fail("tek-etiketli host pinlenemez (alan adı gerekli)");
    // Catches names such as "app.localhost"; the bare word has one label and has already failed
    // above.
    if (labels.back() == "localhost") return fail("localhost pinlenemez");
    if (host.size() > 253) return fail("host çok uzun");
    for (const auto& l : labels)
        if (!valid_label(l)) return fail("host etiketi geçersiz");
    pin.host = std::move(host);
    return pin;
}

const std::vector<std::string>& service_domain_suffixes() {
    // The environment is read once, on the first call; later changes to the variable have no
    // effect.
    static const std::vector<std::string> suffixes = read_suffixes();
    return suffixes;
}

bool pin_matches_url(const PinnedHost& pin, const Url& url) {
    if (url.host.empty()) return false;
    if (url.host.size() != pin.host.size() || !ascii_iequals(url.host, pin.host)) return false;
    auto port = url.effective_port();
    return port && *port == pin.port;
}

bool host_pin_allows(const Url& url) {
    auto& store = pins();
    // One shared lock covers both comparisons, so a concurrent host_pin_session_set is seen either
    // wholly or not at all.
    std::shared_lock lk(store.mu);
    if (store.session_pin && pin_matches_url(*store.session_pin, url)) return true;
    return store.login_target_pin && pin_matches_url(*store.login_target_pin, url);
}

bool is_url_allowed(const Url& url) {
    if (url.scheme != "https" || url.host.empty()) return false;
    // Only proper DNS names: nothing that a resolver or parser could take for an address.
    if (!normalize_pin_host(url.host)) return false;
    for (const auto& suffix : service_domain_suffixes())
        if (url.host.size() > suffix.size() && url.host.ends_with(suffix)) return true;
    return host_pin_allows(url);
}

bool is_valid_redirect_target(const Url& url) {
    if (url.scheme != "https" || url.host.empty()) return false;
    // The explicit port goes through the check as well, so port 0 is refused here.
    return normalize_pin_host(host_port_text(url)).ok();
}

void load_host_pin(const App& app) {
    auto path = pin_file(app);
    if (!path) return;
    auto text = read_text_file(*path);
    // Two layers: the read can fail, or succeed without a text; either way the pin in memory stays
    // as it was.
    if (!text || !*text) return;
    auto pin = normalize_pin_host(trim_unicode_space(**text));
    if (!pin) {
        // A stored text that no longer validates is deleted, so the next start does not read it
        // again.
        std::remove(path->c_str());
        return;
    }
    std::unique_lock lk(pins().mu);
    pins().session_pin = std::move(*pin);
}

Result<std::string> host_pin_session_set(const App& app, const std::string& host) {
    auto pin = normalize_pin_host(host);
    if (!pin) return fail(pin.error());
    {
        std::unique_lock lk(pins().mu);
        pins().session_pin = *pin;
        // The new session pin ends the login target in the same locked step, so the login host
        // stays in scope afterwards only if it is the session host or under a service suffix.
        pins().login_target_pin.reset();
    }
    auto dir = secrets_dir(app);
    auto written = dir ? write_atomic(*dir / "allowed_host", pin->text()) : Result<void>(fail(dir.error()));
    // A failed write is logged but not returned: the pin already applies in memory, and the caller
    // still gets its normalized text.
    if (!written)
        std::fprintf(stderr, "[hostpin] pin persist düşemedi (RAM'de yaşıyor, restart'ta JS yeniden pinler): %s\n",
                     written.error().c_str());
    return pin->text();
}

Result<std::string> host_pin_login_target(const std::string& host) {
    auto pin = normalize_pin_host(host);
    if (!pin) return fail(pin.error());
    std::unique_lock lk(pins().mu);
    // Replaces an earlier login target and leaves the session pin alone, so both hosts are allowed
    // until host_pin_session_set or host_pin_clear runs.
    pins().login_target_pin = *pin;
    return pin->text();
}

void host_pin_clear(const App& app) {
    {
        std::unique_lock lk(pins().mu);
        pins().session_pin.reset();
        pins().login_target_pin.reset();
    }
    // Without removing the file, load_host_pin would bring the cleared pin back at the next start.
    if (auto path = pin_file(app)) std::remove(path->c_str());
}

}  // namespace varnela
