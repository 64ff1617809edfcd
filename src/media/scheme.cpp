// The `varnela-media` scheme: registration of remote streams, the request task that answers
// ranged reads from blocks, and the prefetch of the block after each reply.
#include <future>
#include <limits>
#include <memory>

#include "media/internal.h"
#include "store/text.h"
#include "net/hostpin.h"
#include "net/url.h"

namespace varnela::media {
namespace {

constexpr std::uint64_t kReplyCap = 4194304;  // two blocks' worth per reply
constexpr const char* kDefaultMime = "application/octet-stream";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

MediaResponse media_error_reply(const MediaError& e) {
    MediaResponse r;
    r.status = e.status;
    r.headers = {{"Access-Control-Allow-Origin", "*"}};
    r.body = to_bytes(e.text);
    return r;
}

// A successful reply, or the error value when the MIME text cannot be a header value.
std::variant<MediaResponse, MediaError> media_response(int status, const std::string& mime,
                                                       const std::optional<std::string>& range, Bytes body) {
    for (unsigned char c : mime)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return MediaError{502, "yanıt kurulamadı: geçersiz Content-Type"};
    MediaResponse r;
    r.status = status;
    r.headers = {{"Access-Control-Allow-Origin", "*"},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Type", mime},
                 {"Content-Length", std::to_string(body.size())}};
    if (range) r.headers.emplace_back("Content-Range", *range);
    r.body = std::move(body);
    return r;
}

using Served = std::variant<MediaResponse, MediaError>;

// One reply under way: its blocks are fetched one after the other, each step going on where
// the block before arrived, so a reply waiting on the source holds no thread.
struct Reply : std::enable_shared_from_this<Reply> {
    App app;
    std::string key;
    std::string mime;
    bool had_range = false;
    std::uint64_t start = 0;
    std::uint64_t wanted_end = 0;
    std::uint64_t size = 0;
    std::uint64_t first_block = 0;
    std::uint64_t last_block = 0;
    std::uint64_t reply_end = 0;
    std::vector<Block> blocks;
    std::function<void(Served)> done;

    void with_size(std::uint64_t stream_size) {
        size = stream_size;
        if (size == 0 || start >= size) return done(MediaError{416, "aralık dosya boyutunun dışında"});
        const std::uint64_t served_end = std::min(wanted_end, size - 1);
        first_block = start >> 21;
        last_block = served_end >> 21;
        reply_end = served_end;
        schedule_prefetch(app, key, last_block, size);
        next_block(first_block);
    }

    void next_block(std::uint64_t i) {
        if (i > last_block) return assemble();
        fetch_block_start(app, key, i, {}, [self = shared_from_this(), i](FetchResult got) {
            if (auto* e = std::get_if<MediaError>(&got)) return self->done(*e);
            self->blocks.push_back(std::get<FetchedBlock>(got).block);
            // A block the source left short ends this reply where its bytes end; the player asks
            // for the rest.
            const std::uint64_t block_end = i * kBlockSize + self->blocks.back()->size();
            if (block_end < std::min(self->size, (i + 1) * kBlockSize)) {
                if (block_end <= self->start) return self->done(MediaError{502, "upstream blok aralığı tutarsız"});
                self->reply_end = std::min(self->reply_end, block_end - 1);
                return self->assemble();
            }
            self->next_block(i + 1);
        });
    }

    void assemble() {
        auto body = BlockCache::assemble(first_block, blocks, start, reply_end);
        if (!body) return done(MediaError{502, "blok montajı başarısız"});
        if (!had_range && start == 0 && reply_end + 1 == size)
            return done(media_response(200, mime, std::nullopt, std::move(*body)));
        done(media_response(
            206, mime, "bytes " + std::to_string(start) + "-" + std::to_string(reply_end) + "/" + std::to_string(size),
            std::move(*body)));
    }
};

void serve(const App& app, const MediaRequest& request, std::function<void(Served)> done) {
    auto reply = std::make_shared<Reply>();
    reply->app = app;
    reply->key = request_key(request.uri);
    {
        std::lock_guard lk(app.media_streams->mu);
        auto it = app.media_streams->by_id.find(reply->key);
        if (it == app.media_streams->by_id.end()) return done(MediaError{404, "kayıtsız medya"});
        reply->mime = it->second.mime.empty() ? kDefaultMime : it->second.mime;
    }
    reply->done = std::move(done);
    reply->had_range = request.headers.find("Range") != nullptr;
    const RangeRequest range = parse_range_header(request.headers.text("Range"));
    reply->start = range.start;
    const std::uint64_t capped = saturating_add(range.start, kReplyCap - 1);
    reply->wanted_end = range.end ? std::min(*range.end, capped) : capped;

    if (auto size = known_size(app, reply->key)) return reply->with_size(*size);
    fetch_block_start(app, reply->key, range.start >> 21, {}, [reply](FetchResult first) {
        if (auto* e = std::get_if<MediaError>(&first)) return reply->done(*e);
        reply->with_size(std::get<FetchedBlock>(first).size);
    });
}

// Block 0, then the last block when the stream has more than one.
void warm_up_stream(const App& app, const std::string& file_id) {
    fetch_block_start(app, file_id, 0, {}, [app, file_id](FetchResult first) {
        auto* got = std::get_if<FetchedBlock>(&first);
        if (!got || got->size <= kBlockSize) return;
        fetch_block_start(app, file_id, (got->size - 1) >> 21, {}, [](FetchResult) {});
    });
}

bool is_register_file_id(std::string_view id) {
    // The derived names ("{}_b{}", "{}_bmeta") always carry a suffix, so "." and ".." are
    // safe here; the character rule is what matters.
    if (id.empty()) return false;
    return is_valid_entry_name(std::string(id) + "_");
}

}  // namespace

RangeRequest parse_range_header(const std::optional<std::string>& value) {
    if (!value) return {};
    const std::string whole = trim_unicode_space(*value);
    if (!whole.starts_with("bytes=")) return {};
    const std::string_view ranges = std::string_view(whole).substr(6);
    const std::string first = trim_unicode_space(ranges.substr(0, ranges.find(',')));  // later ones ignored
    const auto dash = first.find('-');
    if (dash == std::string::npos) return {};
    auto start = parse_u64(trim_unicode_space(first.substr(0, dash)));
    if (!start) return {};
    return {*start, parse_u64(trim_unicode_space(first.substr(dash + 1)))};
}

std::string request_key(std::string_view uri) {
    std::string_view path = uri;
    if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
        path = uri.substr(scheme_end + 3);
        const auto slash = path.find_first_of("/?#");
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    path = path.substr(0, path.find_first_of("?#"));
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(path);
}

void serve_media_start(const App& app, const MediaRequest& request, std::function<void(MediaResponse)> respond) {
    app.media_stats->requests.fetch_add(1);
    serve(app, request, [respond = std::move(respond)](Served out) {
        if (auto* e = std::get_if<MediaError>(&out)) return respond(media_error_reply(*e));
        respond(std::get<MediaResponse>(std::move(out)));
    });
}

MediaResponse serve_media_request(const App& app, const MediaRequest& request) {
    std::promise<MediaResponse> answered;
    auto answer = answered.get_future();
    serve_media_start(app, request, [&answered](MediaResponse r) { answered.set_value(std::move(r)); });
    return answer.get();
}

void schedule_prefetch(const App& app, const std::string& file_id, std::uint64_t last_served, std::uint64_t size) {
    const std::uint64_t last_of_stream = size == 0 ? 0 : (size - 1) >> 21;
    const std::uint64_t candidate = last_served + 1;
    if (candidate > last_of_stream || candidate == 0) return;
    MediaBlocks& b = *app.media_blocks;
    {
        std::lock_guard lk(b.cache_mu);
        if (b.cache.contains({file_id, candidate})) return;
    }
    std::stop_token token;
    {
        std::lock_guard lk(b.prefetch_mu);
        if (b.prefetch && b.prefetch->file_id == file_id && b.prefetch->index == candidate &&
            !b.prefetch->token.stop_requested())
            return;
        if (b.prefetch) b.prefetch->token.request_stop();
        b.prefetch = PrefetchSlot{file_id, candidate, std::stop_source()};
        token = b.prefetch->token.get_token();
    }
    app.media_stats->prefetches.fetch_add(1);
    // On a worker: the fetch may read the block's file before it goes upstream.
    app.runtime->spawn(
        [app, file_id, candidate, token] { fetch_block_start(app, file_id, candidate, token, [](FetchResult) {}); });
}

}  // namespace varnela::media

namespace varnela {

void media_protocol_handler(const App& app, MediaRequest request, std::function<void(MediaResponse)> respond) {
    // On a worker: the answer may come from the disk at once.
    app.runtime->spawn([app, request = std::move(request), respond = std::move(respond)] {
        media::serve_media_start(app, request, respond);
    });
}

Result<void> media_stream_register(const App& app, MediaStreams& streams, const std::string& file_id,
                                   const std::string& url, const std::string& auth, const std::string& mime) {
    if (!media::is_register_file_id(file_id)) return fail("geçersiz fileId");
    auto parsed = parse_url(url);
    if (!parsed) return fail("geçersiz URL: " + parsed.error());
    if (!is_url_allowed(*parsed)) return fail("URL kapsam dışı: " + url);
    {
        std::lock_guard lk(streams.mu);
        if (streams.by_id.size() >= 32) {
            streams.by_id.clear();
            std::lock_guard sizes_lk(app.media_blocks->sizes_mu);
            app.media_blocks->sizes.clear();
        }
        streams.by_id.insert_or_assign(file_id, StreamRec{url, auth, mime, {}});
    }
    media::clear_prefetch_slot(*app.media_blocks);
    app.runtime->spawn([app, file_id] { media::warm_up_stream(app, file_id); });
    return {};
}

}  // namespace varnela
