#pragma once
// Absolute URLs as the native side reads them. The text form is what goes on the wire, so a
// URL is checked and sent in the same spelling.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace varnela {

struct Url {
    std::string scheme;                 // lower case
    std::string host;                   // lower-cased with ASCII rules; IPv6 in brackets; may be empty
    std::optional<std::uint16_t> port;  // explicit port, none when absent or the scheme's default
    std::string path_query;             // path and "?query", never empty for http(s) ("/")
    std::string fragment;               // without "#", empty when absent
    std::string userinfo;               // "user:pass" without "@", empty when absent

    // The serialisation: scheme://[userinfo@]host[:port]path?query[#fragment].
    std::string text() const;
    // The explicit port, else the scheme's default (http/ws 80, https/wss 443, ftp 21).
    std::optional<std::uint16_t> effective_port() const;
};

// Parses an absolute URL; the error is a short description of the fault.
Result<Url> parse_url(const std::string& text);

// Resolves a reference (such as a Location value) against a base URL text and returns the
// joined URL's text. Errors: "geçersiz base URL: {}" and "geçersiz Location: {}".
Result<std::string> join_location(const std::string& base, const std::string& reference);

}  // namespace varnela
