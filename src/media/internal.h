#pragma once
// Pieces of the media layer shared between its files and reached by its tests.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "core/runtime.h"
#include "media/media.h"

namespace varnela::media {

// The most a source's answer that ignores the range (the whole stream) may carry: what the
// block cache holds in memory. A longer one fails as an upstream error.
inline constexpr std::uint64_t kMaxWholeBody = kBlockBudget;

// ---- text helpers
// An optional single "+" then one or more ASCII digits, no overflow; nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view s);

// ---- media directory
// At least one of A-Z a-z 0-9 - . _, and not "." or "..".
bool is_valid_entry_name(std::string_view name);
Result<std::filesystem::path> media_dir(const App& app);
Result<std::filesystem::path> media_file_path(const App& app, std::string_view name);
Result<std::filesystem::path> media_owner_path(const App& app);
// Deletes the least recently modified plain files while the folder holds more than the cap;
// answers what the folder then holds (none when it cannot be listed).
std::optional<std::uint64_t> evict_media_cache(const std::filesystem::path& dir, std::uint64_t cap = kMediaCacheCap);
// The folder's running total forgets what it counted: the folder was emptied.
void forget_media_folder_total(const App& app);
// Sets the file's modification time to now; never creates it; failures are ignored.
void touch_file(const std::filesystem::path& path);
// The entry's bytes when it exists and is not empty (and touches it); never fails.
std::optional<Bytes> media_read(const App& app, std::string_view name);
// Writes the entry whole, touches it and holds the cap; every failure is dropped.
void media_store_best_effort(const App& app, std::string_view name, const Bytes& bytes);

// ---- state reset
// The generation and the stop token of the session the media state serves now, read together:
// a reset raises the one and stops the other in one step.
struct SessionWork {
    std::uint64_t generation = 0;
    std::stop_token stop;
};
SessionWork current_session(const App& app);

// A token that stops once either of two tokens does (a reader's and its session's).
class EitherStop {
public:
    EitherStop(const std::stop_token& a, const std::stop_token& b)
        : on_a_(a, Forward{&source_}), on_b_(b, Forward{&source_}) {}
    EitherStop(const EitherStop&) = delete;
    EitherStop& operator=(const EitherStop&) = delete;
    std::stop_token token() const { return source_.get_token(); }

private:
    struct Forward {
        std::stop_source* source;
        // Through a copy: the stop may end the owner of `source` before it returns.
        void operator()() const { std::stop_source(*source).request_stop(); }
    };
    std::stop_source source_;
    std::stop_callback<Forward> on_a_, on_b_;
};

// Empties the block cache, the size map, the prefetch slot and the registry, stops the work
// started for the session it ends, and stops earlier work from storing blocks or sizes afterwards.
void reset_media_state(const App& app);

// Empties the prefetch slot and cancels the prefetch it held, if any.
void clear_prefetch_slot(MediaBlocks& blocks);

// ---- sizes
std::optional<std::uint64_t> known_size(const App& app, const std::string& file_id);
// Records the size; writes its size file in the background when it changed. Does nothing
// when a reset happened after `generation` was read.
void remember_size(const App& app, const std::string& file_id, std::uint64_t size, std::uint64_t generation);

// ---- block fetch
struct MediaError {
    std::uint16_t status = 502;
    std::string text;
};

struct FetchedBlock {
    Block block;
    std::uint64_t size = 0;
};

// Either the block with the stream's size, or (status, text). A cancelled token abandons the
// fetch where it waits; it then stores nothing and returns an error nobody reads.
using FetchResult = std::variant<FetchedBlock, MediaError>;

std::string block_key(std::string_view file_id, std::uint64_t index);
struct ContentRange {
    std::uint64_t first = 0, last = 0, total = 0;
};
std::optional<ContentRange> parse_content_range(std::string_view value);
// Starts the fetch of one block; `done` runs once with the result: here when memory or disk has
// the block, else on a worker. A fetch waiting on the source or on another fetch of the same
// block holds no thread.
void fetch_block_start(const App& app, const std::string& file_id, std::uint64_t index, std::stop_token stop,
                       std::function<void(FetchResult)> done);
// The same, waiting for the result.
FetchResult fetch_block(const App& app, const std::string& file_id, std::uint64_t index, std::stop_token stop = {});
// Writes the block's file on the blocking pool unless a reset came after `generation`.
void store_block_on_disk(const App& app, std::string name, Block block, std::uint64_t generation);

// ---- scheme
struct RangeRequest {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;
};
RangeRequest parse_range_header(const std::optional<std::string>& value);
// The fileId a scheme URI names: its path without query or fragment, leading slashes removed.
std::string request_key(std::string_view uri);
// Starts the answer of one scheme request; the sink's calls come on a worker or here. The reply
// stops when `stop` is cancelled.
void serve_media_start(const App& app, const MediaRequest& request, MediaReplySink sink, std::stop_token stop = {});
// A sink that puts the reply together and hands it to `respond` once, whole (or, when it is
// cut, with the body it got); it takes each piece at once.
MediaReplySink whole_reply(std::function<void(MediaResponse)> respond);
// The answer, waited for and whole.
MediaResponse serve_media_request(const App& app, const MediaRequest& request);
void schedule_prefetch(const App& app, const std::string& file_id, std::uint64_t last_served, std::uint64_t size);

}  // namespace varnela::media
