/*
 * Turns URL text into a Url and back with libcurl's URL parser. parse_url and join_location both
 * read their handle through from_handle, which lower-cases scheme and host and drops a default
 * port, so a URL with and without that port comes out in the same spelling. Url::text() writes
 * this form, and join_location puts its base through it before resolving the reference.
 */
#include "net/url.h"

#include <curl/curl.h>

#include <memory>

#include "core/text.h"

namespace varnela {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::uint16_t> default_port(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// An absent part and a failed read both give an empty string. libcurl allocates the text, so it is
// copied and then released with curl_free.
std::string part(CURLU* u, CURLUPart which) {
    char* v = nullptr;
    if (curl_url_get(u, which, &v, 0) != CURLUE_OK || !v) return {};
    std::string out = v;
    curl_free(v);
    return out;
}

std::string describe(CURLUcode rc) {
    switch (rc) {
        case CURLUE_BAD_SCHEME:
        case CURLUE_NO_SCHEME: return "relative URL without a base";
        case CURLUE_NO_HOST: return "empty host";
        case CURLUE_BAD_HOSTNAME: return "invalid domain character";
        case CURLUE_BAD_PORT_NUMBER: return "invalid port number";
        case CURLUE_BAD_IPV6: return "invalid IPv6 address";
        default: return curl_url_strerror(rc);
    }
}

Result<Url> from_handle(CURLU* u) {
    Url url;
    url.scheme = lower_ascii(part(u, CURLUPART_SCHEME));
    url.host = lower_ascii(part(u, CURLUPART_HOST));
    std::string user = part(u, CURLUPART_USER), pass = part(u, CURLUPART_PASSWORD);
    url.userinfo = pass.empty() ? user : user + ":" + pass;
    std::string port = part(u, CURLUPART_PORT);
    if (!port.empty()) {
        unsigned long v = std::stoul(port);
        if (v > 65535) return fail("invalid port number");
        // With https, 443 is dropped and 8443 is kept, so text() leaves out a default port.
        if (default_port(url.scheme) != v) url.port = static_cast<std::uint16_t>(v);
    }
    url.path_query = part(u, CURLUPART_PATH);
    if (url.path_query.empty()) url.path_query = "/";
    std::string query = part(u, CURLUPART_QUERY);
    if (!query.empty()) url.path_query += "?" + query;
    url.fragment = part(u, CURLUPART_FRAGMENT);
    return url;
}

// Lets through schemes libcurl cannot transfer itself and percent-encodes on input, so a space in
// a path becomes %20.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

// The host as it may stand in a URL: a percent-encoded control byte (DEL) reads back as that
// byte, which may not stand raw, so it is written encoded again.
std::string host_text(const std::string& host) {
    std::string out;
    // Unsigned, because where plain char is signed a byte above 0x7F would be negative, pass the
    // test for c <= 0x20 and index outside kHex.
    for (unsigned char c : host) {
        if (c <= 0x20 || c == 0x7F || c == '%') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            // High half first: DEL, 0x7F, gives %7F. A literal '%' gives %25, so that it is not
            // read as the start of an escape.
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string Url::text() const {
    std::string out = scheme + "://";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host_text(host);
    if (port) out += ":" + std::to_string(*port);
    out += path_query;
    if (!fragment.empty()) out += "#" + fragment;
    return out;
}

std::optional<std::uint16_t> Url::effective_port() const { return port ? port : default_port(scheme); }

Result<Url> parse_url(const std::string& text) {
    const std::string clean = strip_url_text(text);
    auto scheme_end = clean.find(':');
    if (scheme_end == std::string::npos || scheme_end == 0) return fail("relative URL without a base");
    UrlHandle u(curl_url());
    if (!u) return fail("out of memory");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, clean.c_str(), kParseFlags);
    if (rc != CURLUE_OK) return fail(describe(rc));
    return from_handle(u.get());
}

Result<std::string> join_location(const std::string& base, const std::string& reference) {
    auto parsed = parse_url(base);
    if (!parsed) return fail("geçersiz base URL: " + parsed.error());
    const std::string ref = strip_url_text(reference);
    // An empty reference means the base itself without its fragment, so it is answered without a
    // second parse.
    if (ref.empty()) {
        Url same = *parsed;
        same.fragment.clear();
        return same.text();
    }
    UrlHandle u(curl_url());
    if (!u) return fail("geçersiz Location: out of memory");
    if (curl_url_set(u.get(), CURLUPART_URL, parsed->text().c_str(), kParseFlags) != CURLUE_OK)
        return fail("geçersiz base URL: unparsable");
    // Set on the handle that already holds the base: libcurl then resolves a relative reference
    // against it, while an absolute one replaces it. On a fresh handle a relative reference would
    // fail.
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), kParseFlags);
    if (rc != CURLUE_OK) return fail("geçersiz Location: " + describe(rc));
    auto joined = from_handle(u.get());
    if (!joined) return fail("geçersiz Location: " + joined.error());
    return joined->text();
}

}  // namespace varnela
