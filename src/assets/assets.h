#pragma once
// The web interface embedded in the executable, served to the web views from the app origin.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnela {

struct AssetReply {
    std::string content_type;
    std::string body;  // unpacked bytes
};

// Answers a request path of the app origin from the embedded table, with its fallbacks.
AssetReply serve_asset(std::string_view path);

// The paths of all embedded assets, in no particular order.
std::vector<std::string_view> asset_paths();

// The unpacked bytes of the asset stored under exactly this path; nothing when there is none or its
// stream does not unpack.
std::optional<std::string> unpack_asset(std::string_view path);

// "'sha256-<base64>'" of each script module, in the order app, emoji-catalog, index, updater.
std::span<const std::string_view> script_hashes();

// The default window icon: 32 x 32 pixels, RGBA with 8 bits per channel, row by row.
std::span<const std::uint8_t> window_icon_rgba();
inline constexpr int kWindowIconSize = 32;

// The tray icon: a 32 x 32 PNG image.
std::span<const std::uint8_t> tray_icon_png();

// The application's icon for the icon theme and the notifications: a 256 x 256 PNG image.
std::span<const std::uint8_t> app_icon_png();

}  // namespace varnela
