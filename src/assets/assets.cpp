/*
 * Answers requests for the web interface from brotli streams built into the program. A request
 * path is resolved to a stored path, that path's stream is unpacked anew for the call, and the
 * content type is chosen from the stored path and the unpacked bytes. The path table is the one
 * shared state, built once and only read afterwards. The icons and script hashes bypass it and are
 * handed out as views of the built-in data.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <memory>
#include <unordered_map>

#include "assets/table.h"
#include "core/percent.h"

namespace varnela {
namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// The stored streams by path, built once on first use; nothing is unpacked here.
const Table& table() {
    // Keys and values are views into the built-in arrays, so no asset bytes are copied. C++
    // guarantees that a local static is initialised once even when several threads arrive
    // together.
    static const Table map = [] {
        Table m;
        m.reserve(asset_table::kAssetCount);
        for (std::size_t i = 0; i < asset_table::kAssetCount; ++i)
            m.emplace(asset_table::kAssets[i].path, asset_table::kAssets[i].data);
        return m;
    }();
    return map;
}

// Unpacks one complete brotli stream; nothing when it is damaged, cut short or followed by more bytes.
std::optional<std::string> unpack(std::string_view stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    auto next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t avail_in = stream.size();
    std::string out;
    for (;;) {
        // With no output space offered, the decoder keeps what it unpacks in its own buffer, and
        // BrotliDecoderTakeOutput lends it out.
        std::size_t avail_out = 0;
        BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, nullptr, nullptr);
        // Zero asks for everything that is ready. The lent bytes hold only until the next decoder
        // call, so they are appended at once.
        std::size_t size = 0;
        const std::uint8_t* bytes = BrotliDecoderTakeOutput(decoder.get(), &size);
        out.append(reinterpret_cast<const char*>(bytes), size);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in != 0) return std::nullopt;
            return out;
        }
        // The whole stream was given up front, so a request for more input means it was cut short.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

// The content type: by extension for pages, scripts and stylesheets, else by the leading bytes.
std::string content_type(std::string_view path, std::string_view body) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    if (body.starts_with("RIFF") && body.substr(8, 4) == "WAVE") return "audio/x-wav";
    if (body.starts_with("wOFF") || body.starts_with("wOF2")) return "application/font-woff";
    return "application/octet-stream";
}

// The stored path that answers the request path, after its fallbacks.
std::string_view resolve(std::string_view request_path) {
    // "/help/" becomes "help", then "/help", "/help.html" and "/help/index.html" are tried in that
    // order; "/" becomes "index.html".
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";
    const Table& assets = table();
    for (const std::string& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
        // Returns the table's key, not the candidate, which is a local string and would leave the
        // view dangling.
        if (auto it = assets.find(candidate); it != assets.end()) return it->first;
    }
    return "/index.html";
}

std::span<const std::uint8_t> bytes_of(std::string_view data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

}  // namespace

AssetReply serve_asset(std::string_view path) {
    std::string_view stored = resolve(path);
    // A stream that does not unpack gives an empty body; the reply has no field for an error.
    std::string body = unpack_asset(stored).value_or(std::string());
    // Uses the stored path, so an unknown "/x.js" answered with the index page is typed as HTML.
    std::string type = content_type(stored, body);
    return {std::move(type), std::move(body)};
}

std::vector<std::string_view> asset_paths() {
    std::vector<std::string_view> paths;
    paths.reserve(table().size());
    for (const auto& [path, data] : table()) paths.push_back(path);
    return paths;
}

std::optional<std::string> unpack_asset(std::string_view path) {
    auto it = table().find(path);
    if (it == table().end()) return std::nullopt;
    return unpack(it->second);
}

std::span<const std::string_view> script_hashes() {
    return {asset_table::kScriptHashes, asset_table::kScriptHashCount};
}

std::span<const std::uint8_t> window_icon_rgba() { return bytes_of(asset_table::window_icon_rgba); }

std::span<const std::uint8_t> tray_icon_png() { return bytes_of(asset_table::tray_icon_png); }

std::span<const std::uint8_t> app_icon_png() { return bytes_of(asset_table::app_icon_png); }

}  // namespace varnela
