// The reset of the streaming state, and the two commands that empty the media cache or bind
// it to another user.
#include <system_error>

#include "core/sys.h"
#include "media/internal.h"
#include "store/store.h"

namespace varnela::media {

void clear_prefetch_slot(MediaBlocks& b) {
    std::lock_guard lk(b.prefetch_mu);
    if (auto old = std::exchange(b.prefetch, std::nullopt)) old->token.request_stop();
}

SessionWork current_session(const App& app) {
    MediaBlocks& b = *app.media_blocks;
    std::lock_guard lk(b.session_mu);
    return {b.generation.load(), b.session_stop.get_token()};
}

void reset_media_state(const App& app) {
    MediaBlocks& b = *app.media_blocks;
    std::stop_source ended;
    {
        // Waits for disk writes in progress; later ones see the new generation and skip. Work
        // that reads the new generation finds the registry emptied: the two change in one step.
        std::unique_lock lk(b.writes_mu);
        std::lock_guard session_lk(b.session_mu);
        std::lock_guard streams_lk(app.media_streams->mu);
        b.generation.fetch_add(1);
        app.media_streams->by_id.clear();
        ended = std::exchange(b.session_stop, std::stop_source());
    }
    {
        std::lock_guard lk(b.cache_mu);
        b.cache.clear();
    }
    {
        std::lock_guard lk(b.sizes_mu);
        b.sizes.clear();
    }
    clear_prefetch_slot(b);
    // Last, outside the locks: the stop callbacks cancel transfers and answer the replies they
    // stop, and what those answers start finds the state of the session that ended gone.
    ended.request_stop();
}

}  // namespace varnela::media

namespace varnela {

Result<void> media_cache_wipe(const App& app) {
    media::reset_media_state(app);
    auto owner = media::media_owner_path(app);
    if (!owner) return fail(owner.error());
    std::error_code ec;
    std::filesystem::remove(*owner, ec);
    auto dir = media::media_dir(app);
    if (!dir) return fail(dir.error());
    std::filesystem::remove_all(*dir, ec);
    media::forget_media_folder_total(app);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
    return {};
}

Result<void> media_cache_ensure_owner(const App& app, const std::string& owner) {
    if (owner.empty()) return fail("owner boş olamaz");
    auto marker = media::media_owner_path(app);
    if (!marker) return fail(marker.error());
    // What a kill in the middle of writing the marker left; each sign-in checks the marker.
    (void)remove_temporaries_of(*marker);
    auto current = read_text_file(*marker);
    if (current && *current && **current == owner) return {};
    media::reset_media_state(app);
    auto dir = media::media_dir(app);
    if (!dir) return fail(dir.error());
    // The marker names the owner of what the folder holds: when the old files cannot all be
    // removed, the folder is marked for nobody, so that the next sign-in empties it again.
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    media::forget_media_folder_total(app);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        std::error_code ignored;
        std::filesystem::remove(*marker, ignored);
        return fail(ec.message());
    }
    return write_atomic(*marker, owner);
}

nlohmann::ordered_json media_stream_stats(const App& app) {
    std::uint64_t blocks = 0, bytes = 0;
    {
        std::lock_guard lk(app.media_blocks->cache_mu);
        blocks = app.media_blocks->cache.blocks.size();
        bytes = app.media_blocks->cache.used;
    }
    const MediaStats& s = *app.media_stats;
    nlohmann::ordered_json out;
    out["requests"] = s.requests.load();
    out["upstreamRequests"] = s.upstream_requests.load();
    out["upstreamBytes"] = s.upstream_bytes.load();
    out["apiResolves"] = s.api_resolves.load();
    out["ramHits"] = s.ram_hits.load();
    out["diskHits"] = s.disk_hits.load();
    out["prefetches"] = s.prefetches.load();
    out["ramBlocks"] = blocks;
    out["ramBytes"] = bytes;
    return out;
}

}  // namespace varnela
