#pragma once
// The embedded data as the build generates it (web/scripts/embed-assets.mjs).
#include <cstddef>
#include <string_view>

namespace varnela::asset_table {

struct StoredAsset {
    std::string_view path;  // "/index.html", "/assets/<name>-<hash>.<ext>"
    std::string_view data;  // one complete brotli stream
};

extern const StoredAsset kAssets[];
extern const std::size_t kAssetCount;

// "'sha256-<base64>'" of each script, in the order of the scripts' paths.
extern const std::string_view kScriptHashes[];
extern const std::size_t kScriptHashCount;

// The built-in icons, stored as they are.
extern const std::string_view window_icon_rgba;
extern const std::string_view tray_icon_png;
extern const std::string_view app_icon_png;

}  // namespace varnela::asset_table
