#pragma once
// The web interface embedded in the executable, served to the web views from the app origin.
#include <string>
#include <string_view>

namespace varnela {

struct AssetReply {
    std::string content_type;
    std::string body;  // unpacked bytes
};

// Answers a request path of the app origin from the embedded table, with its fallbacks.
AssetReply serve_asset(std::string_view path);

}  // namespace varnela
