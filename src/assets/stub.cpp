/*
 * Answers any request path with one fixed, minimal HTML page.
 */
#include "assets/assets.h"

namespace varnela {

AssetReply serve_asset(std::string_view) {
    return {"text/html", "<!doctype html><html lang=\"tr\"><body><div id=\"root\"></div></body></html>"};
}

}  // namespace varnela
