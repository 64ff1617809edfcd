#pragma once
// The on-disk media file cache and the `varnela-media` streaming layer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/request.h"
#include "core/result.h"

namespace varnela {

struct StreamRec {
    std::string url;
    std::string auth;
    std::string mime;
    std::string resolved_url;
};

// Managed state: registered streams by fileId (at most 32).
class MediaStreams {
public:
    std::mutex mu;
    std::map<std::string, StreamRec> by_id;
};

// Managed state: seven counters, no lock.
struct MediaStats {
    std::atomic<std::uint64_t> counters[7] = {};
};

// Managed state: prefetch slot, block cache, size map and gate map.
class MediaBlocks {
public:
    static std::unique_ptr<MediaBlocks> create();
    virtual ~MediaBlocks() = default;
};

// One request to the `varnela-media` scheme, from either route (WebKit scheme or the
// loopback listener).
struct MediaRequest {
    std::string method;  // GET or HEAD
    std::string uri;     // as received, e.g. "varnela-media://localhost/<fileId>"
    Headers headers;
};

struct MediaResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    Bytes body;
};

// Answers one scheme request; `respond` is called exactly once, possibly from a worker.
void media_protocol_handler(const App& app, MediaRequest request,
                            std::function<void(MediaResponse)> respond);

// Command bodies.
Result<Bytes> media_cache_get(const App& app, const std::string& file_id);
Result<void> media_cache_put(const App& app, const RawRequest& request);
Result<void> media_cache_wipe(const App& app);
Result<nlohmann::ordered_json> media_cache_stats(const App& app);
Result<void> media_cache_ensure_owner(const App& app, const std::string& owner);
Result<void> media_stream_register(const App& app, MediaStreams& streams,
                                   const std::string& file_id, const std::string& url,
                                   const std::string& auth, const std::string& mime);
nlohmann::ordered_json media_stream_stats(const App& app);

}  // namespace varnela
