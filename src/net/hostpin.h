#pragma once
// Host pins and the URL scope every native request must pass.
#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "net/url.h"

namespace varnela {

struct PinnedHost {
    std::string host;  // lower-case DNS name, two or more labels
    std::uint16_t port = 443;
    // The host alone for port 443, else "host:port".
    std::string text() const;
};

// Validates a workspace host text ("name" or "name:port"); the error is the user-facing text.
Result<PinnedHost> normalize_pin_host(const std::string& text);

// The configured service domain suffixes, each lower case with a leading dot. Built in, or
// the comma-separated list in VARNELA_SERVICE_DOMAINS.
const std::vector<std::string>& service_domain_suffixes();

// The scope rule of every native request: https, and a DNS host under a service domain
// suffix (any port) or matching a pin (host and port).
bool is_url_allowed(const Url& url);
// The per-hop rule of followed redirects: https to any proper DNS name.
bool is_valid_redirect_target(const Url& url);

// The pins, for the commands and for tests.
bool pin_matches_url(const PinnedHost& pin, const Url& url);
bool host_pin_allows(const Url& url);

}  // namespace varnela
