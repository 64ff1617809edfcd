// URL parsing, the request scope, the redirect rule, Location joining and pin hosts on any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/hostpin.h"
#include "net/url.h"

using namespace varnela;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto url = parse_url(text)) {
        bool allowed = is_url_allowed(*url);
        (void)is_valid_redirect_target(*url);
        // The checked spelling is the one sent: it reads back to the same verdict.
        auto again = parse_url(url->text());
        if (!again || is_url_allowed(*again) != allowed) std::abort();
    }
    // Base and reference split at the first newline.
    auto nl = text.find('\n');
    if (nl != std::string::npos) (void)join_location(text.substr(0, nl), text.substr(nl + 1));
    (void)normalize_pin_host(text);
    return 0;
}
