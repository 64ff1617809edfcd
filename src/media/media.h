#pragma once
// The on-disk media file cache and the `varnela-media` streaming layer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/request.h"
#include "core/result.h"

namespace varnela {

struct StreamRec {
    std::string url;
    std::string auth;  // Authorization value; lives only in memory
    std::string mime;
    std::string resolved_url;  // final URL after redirects; empty until learned
};

// Managed state: registered streams by fileId (at most 32).
class MediaStreams {
public:
    std::mutex mu;
    std::unordered_map<std::string, StreamRec> by_id;
};

// Managed state: seven counters, no lock, never reset.
struct MediaStats {
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> upstream_requests{0};
    std::atomic<std::uint64_t> upstream_bytes{0};
    std::atomic<std::uint64_t> api_resolves{0};
    std::atomic<std::uint64_t> ram_hits{0};
    std::atomic<std::uint64_t> disk_hits{0};
    std::atomic<std::uint64_t> prefetches{0};
};

inline constexpr std::uint64_t kBlockSize = 2097152;        // 2 MiB
inline constexpr std::uint64_t kBlockBudget = 67108864;     // 64 MiB of blocks in memory
inline constexpr std::uint64_t kMediaCacheCap = 536870912;  // 512 MiB on disk

// One block's bytes: immutable once made, shared by the cache, replies and disk writes.
using Block = std::shared_ptr<const Bytes>;

// Bytes `from` to `to` (exclusive) of a block, sharing the block's bytes instead of copying them.
struct BlockPiece {
    Block block;
    std::size_t from = 0;
    std::size_t to = 0;
    std::string_view bytes() const { return {reinterpret_cast<const char*>(block->data()) + from, to - from}; }
};

struct BlockKey {
    std::string file_id;
    std::uint64_t index = 0;
    bool operator==(const BlockKey&) const = default;
    auto operator<=>(const BlockKey&) const = default;
};

struct BlockKeyHash {
    std::size_t operator()(const BlockKey& k) const noexcept {
        return std::hash<std::string>()(k.file_id) ^ (std::hash<std::uint64_t>()(k.index) * 31);
    }
};

// In-memory blocks with least-recently-used eviction under a fixed budget. Not locked by
// itself: callers hold `MediaBlocks::cache_mu`.
class BlockCache {
public:
    std::deque<BlockKey> lru;  // least recently used at the front
    std::unordered_map<BlockKey, Block, BlockKeyHash> blocks;
    std::uint64_t used = 0;
    std::uint64_t budget = kBlockBudget;

    // The block, made most recently used; none on a miss.
    Block get(const BlockKey& key);
    // Whether the key is cached, leaving the recency order alone.
    bool contains(const BlockKey& key) const { return blocks.count(key) != 0; }
    // Stores the block as most recently used and evicts from the front while over budget
    // (never the block just inserted).
    void insert(BlockKey key, Block block);
    // Empties the cache; the budget stays.
    void clear();
    // Bytes `start`..`end` (inclusive) cut from consecutive blocks beginning at `first_block`;
    // none when the blocks do not cover the range.
    static std::optional<Bytes> assemble(std::uint64_t first_block, const std::vector<Block>& blocks,
                                         std::uint64_t start, std::uint64_t end);
};

// A single-holder lock whose waiters hold no thread: a fetch that finds it taken leaves a
// callback, and gives up its place when its token is cancelled.
class BlockGate {
public:
    // True when taken at once. Otherwise `granted` is queued and later runs once: with true when
    // the gate passes to it (on the releasing thread), with false when the token is cancelled
    // first (on the cancelling thread).
    bool acquire_or_queue(std::stop_token stop, std::function<void(bool)> granted);
    // Passes the gate to the oldest waiter still waiting, or frees it.
    void release();

private:
    struct Waiter {
        std::function<void(bool)> granted;
        std::atomic<bool> claimed{false};  // by the release that grants it, or by its cancel
        std::optional<std::stop_callback<std::function<void()>>> on_stop;
    };
    std::mutex mu_;
    bool held_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

struct PrefetchSlot {
    std::string file_id;
    std::uint64_t index = 0;
    std::stop_source token;
};

// Managed state: prefetch slot, block cache, size map and gate map, each behind its own lock.
// Where they nest, the cache comes before the size map.
class MediaBlocks {
public:
    static std::unique_ptr<MediaBlocks> create();

    std::mutex prefetch_mu;
    std::optional<PrefetchSlot> prefetch;

    std::mutex cache_mu;
    BlockCache cache;

    std::mutex sizes_mu;
    std::unordered_map<std::string, std::uint64_t> sizes;

    std::mutex gates_mu;
    std::unordered_map<BlockKey, std::shared_ptr<BlockGate>, BlockKeyHash> gates;

    // Raised by every reset. Work that began under an older value stores nothing: blocks and
    // sizes are checked under their lock, disk writes under `writes_mu` (shared), which the
    // reset takes exclusively, so no write of earlier work lands after a wipe removed the folder.
    std::atomic<std::uint64_t> generation{0};
    std::shared_mutex writes_mu;

    // The work started for the session the state serves now (registrations' warm-ups, replies
    // and the fetches they wait on) stops with this source, which every reset stops and
    // replaces together with the generation, under `session_mu` (after `writes_mu`, before
    // the registry's lock).
    std::mutex session_mu;
    std::stop_source session_stop;

    // The bytes the media folder holds, kept by the writes of entries so that a write lists
    // nothing; none until a write counts the folder once, and again once the folder is emptied.
    std::mutex folder_mu;
    std::optional<std::uint64_t> folder_bytes;
};

// One request for a media stream, as the loopback listener reads it (the registered
// `varnela-media` scheme only redirects there).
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

// Where the answer of one scheme request goes, from workers, in order. `head` comes once: a
// whole reply (`body_follows` false), or the head of one whose body follows in pieces (its
// Content-Length names the whole body, its own body is empty). Then `piece` for each part of the
// body, the last with `last` set; or, when a later block fails after the head went out, `cut`
// instead of the rest: the body stays short of its length and the connection must end. The
// sink calls a piece's `taken` (from any thread) once its reader has taken the piece: the reply
// hands on only a couple of pieces that are not taken, so it goes no faster than its reader.
// A piece shares its block's bytes: nothing is copied on the way to the connection.
struct MediaReplySink {
    std::function<void(MediaResponse response, bool body_follows)> head;
    std::function<void(BlockPiece piece, bool last, const std::function<void()>& taken)> piece;
    std::function<void()> cut;
};

// Answers one scheme request, handing each block of the reply on as its reader takes the ones
// before; a reply without an end in its range goes on to the end of the stream. Cancelling
// `stop` (the reader went away) ends the reply and the fetch it waits on.
void media_protocol_stream(const App& app, MediaRequest request, MediaReplySink sink, std::stop_token stop = {});

// Command bodies. The cache's puts and reads take the owner key they were made for, when they
// name one (a put in its `owner` header): a folder that media_cache_ensure_owner bound to another
// owner, or that a wipe left to nobody, refuses them with kMediaOtherOwner and nothing is stored
// or read. They run in order on the media lane, as the wipe and the change of owner do, so a put
// whose body was still arriving when the folder changed hands is refused when it runs.
inline constexpr const char* kMediaOtherOwner = "medya önbelleği başka bir hesap için açık";
Result<Bytes> media_cache_get(const App& app, const std::string& file_id,
                              const std::optional<std::string>& owner = std::nullopt);
Result<void> media_cache_put(const App& app, const RawRequest& request);
Result<void> media_cache_wipe(const App& app);
Result<nlohmann::ordered_json> media_cache_stats(const App& app,
                                                 const std::optional<std::string>& owner = std::nullopt);
Result<void> media_cache_ensure_owner(const App& app, const std::string& owner);
Result<void> media_stream_register(const App& app, MediaStreams& streams, const std::string& file_id,
                                   const std::string& url, const std::string& auth, const std::string& mime);
nlohmann::ordered_json media_stream_stats(const App& app);

}  // namespace varnela
