/*
 * Answers the media interface without doing any media work: each command returning a Result fails
 * with one shared text, and a request gets a 502 reply carrying the same words as its body.
 */
#include "media/media.h"

namespace varnela {
namespace {
Err na() { return fail("not available yet"); }
}  // namespace

std::unique_ptr<MediaBlocks> MediaBlocks::create() { return std::make_unique<MediaBlocks>(); }

// Calls respond once, on the caller's thread, before returning.
void media_protocol_handler(const App&, MediaRequest, std::function<void(MediaResponse)> respond) {
    MediaResponse r;
    r.status = 502;
    const std::string text = "not available yet";
    r.body.assign(text.begin(), text.end());
    respond(std::move(r));
}
Result<Bytes> media_cache_get(const App&, const std::string&) { return na(); }
Result<void> media_cache_put(const App&, const RawRequest&) { return na(); }
Result<void> media_cache_wipe(const App&) { return na(); }
Result<nlohmann::ordered_json> media_cache_stats(const App&) { return na(); }
Result<void> media_cache_ensure_owner(const App&, const std::string&) { return na(); }
Result<void> media_stream_register(const App&, MediaStreams&, const std::string&,
                                   const std::string&, const std::string&, const std::string&) {
    return na();
}
// The return type has no room for an error, so the caller gets an empty object without counters.
nlohmann::ordered_json media_stream_stats(const App&) { return nlohmann::ordered_json::object(); }

}  // namespace varnela
