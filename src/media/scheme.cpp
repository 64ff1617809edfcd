// The `varnela-media` scheme: registration of remote streams, the request task that answers
// ranged reads from blocks, and the prefetch of the block after each reply.
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "core/held_bytes.h"
#include "core/text.h"
#include "media/internal.h"
#include "net/hostpin.h"
#include "net/url.h"

namespace varnela::media {
namespace {

constexpr const char* kDefaultMime = "application/octet-stream";
// A reply stopped by its connection's end (nobody reads it) or by a reset (its stream is gone).
const MediaError kGone{404, "kayıtsız medya"};

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

MediaResponse media_error_reply(const MediaError& e) {
    MediaResponse r;
    r.status = e.status;
    r.headers = {{"Access-Control-Allow-Origin", "*"}};
    r.body = to_bytes(e.text);
    return r;
}

// The head of a successful reply whose body of `length` bytes follows, or the error value when
// the MIME text cannot be a header value.
std::variant<MediaResponse, MediaError> media_head(int status, const std::string& mime,
                                                   const std::optional<std::string>& range, std::uint64_t length) {
    for (unsigned char c : mime)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return MediaError{502, "yanıt kurulamadı: geçersiz Content-Type"};
    MediaResponse r;
    r.status = status;
    r.headers = {{"Access-Control-Allow-Origin", "*"},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Type", mime},
                 {"Content-Length", std::to_string(length)}};
    if (range) r.headers.emplace_back("Content-Range", *range);
    return r;
}

// What a reply keeps handed on to its connection and not yet taken, in blocks: one being
// written and one behind it, so the connection never waits for the next while the page reads.
constexpr unsigned kPiecesAhead = 2;

// One reply under way: its blocks are fetched one after the other, the next once one has been
// handed on, and each is handed on once the connection has taken all but one of those before
// it, so a reply goes on as far as the page reads and no further. A reply waiting on the source
// or on the page holds no thread; it stops, with the fetch it waits on, when its connection
// closes or the session's media state is reset.
struct Reply : std::enable_shared_from_this<Reply> {
    App app;
    std::string key;
    std::string mime;
    bool had_range = false;
    bool head_only = false;
    std::uint64_t start = 0;
    std::optional<std::uint64_t> wanted_end;
    std::uint64_t size = 0;
    std::uint64_t last_block = 0;
    std::uint64_t reply_end = 0;
    bool head_sent = false;
    std::uint64_t generation = 0;
    std::unique_ptr<EitherStop> stops;  // the connection's end or the session's
    std::stop_token stop;
    MediaReplySink sink;

    std::mutex mu;
    std::optional<std::pair<std::uint64_t, Block>> fetched;  // the next block, not handed on yet
    unsigned untaken = 0;                                    // pieces the connection has not taken
    bool finished = false;
    HeldBytes held;  // the bytes of the pieces not taken, in what all answers may hold together

    // Before the head, an error reply; after it, the body is cut short.
    void fail(const MediaError& e) {
        {
            std::lock_guard lk(mu);
            if (std::exchange(finished, true)) return;
        }
        if (head_sent) return sink.cut();
        sink.head(media_error_reply(e), false);
    }

    // Whether the reply is to stop: its connection has gone, or the session's state was reset.
    bool stopped() { return stop.stop_requested() || app.media_blocks->generation.load() != generation; }

    void with_size(std::uint64_t stream_size) {
        size = stream_size;
        if (size == 0 || start >= size) return fail(MediaError{416, "aralık dosya boyutunun dışında"});
        reply_end = wanted_end ? std::min(*wanted_end, size - 1) : size - 1;
        last_block = reply_end >> 21;
        schedule_prefetch(app, key, last_block, size);
        // A range that ends before it starts covers no block.
        if (reply_end < start) return fail(MediaError{502, "blok montajı başarısız"});
        next_block(start >> 21);
    }

    void next_block(std::uint64_t i) {
        if (stopped()) return fail(kGone);
        fetch_block_start(app, key, i, stop, [self = shared_from_this(), i](FetchResult got) {
            if (auto* e = std::get_if<MediaError>(&got)) return self->fail(self->stopped() ? kGone : *e);
            {
                std::lock_guard lk(self->mu);
                self->fetched.emplace(i, std::get<FetchedBlock>(got).block);
            }
            self->pump();
        });
    }

    // Hands the fetched block on when the connection has room for it.
    void pump() {
        std::pair<std::uint64_t, Block> next;
        {
            std::lock_guard lk(mu);
            if (finished || !fetched || untaken >= kPiecesAhead) return;
            next = std::move(*fetched);
            fetched.reset();
            ++untaken;
        }
        if (stopped()) return fail(kGone);
        take_block(next.first, next.second);
    }

    // The connection has taken one piece: the next may go.
    void taken(std::uint64_t bytes) {
        {
            std::lock_guard lk(mu);
            --untaken;
            held.hold(held.share() - std::min(held.share(), bytes));
        }
        pump();
    }

    void take_block(std::uint64_t i, const Block& block) {
        const std::uint64_t base = i * kBlockSize;
        const std::uint64_t block_end = base + block->size();
        // A block the source left short ends this reply where its bytes end; the player asks for
        // the rest. Once the head has gone out with a longer length, the body is cut there.
        const bool short_block = block_end < std::min(size, base + kBlockSize);
        if (short_block && block_end <= start) return fail(MediaError{502, "upstream blok aralığı tutarsız"});
        if (!head_sent) {
            if (short_block) reply_end = std::min(reply_end, block_end - 1);
            if (!send_head()) return;
            if (head_only) return;
        }
        const std::uint64_t from = std::max(start, base);
        const std::uint64_t to = std::min(reply_end + 1, block_end);
        const bool last = to == reply_end + 1;
        bool room = false;
        {
            std::lock_guard lk(mu);
            room = held.hold(held.share() + (to - from));
        }
        if (!room) return fail(MediaError{502, "yanıt gövdeleri birlikte 512 MiB sınırını aşıyor"});
        sink.piece(BlockPiece{block, static_cast<std::size_t>(from - base), static_cast<std::size_t>(to - base)}, last,
                   [self = shared_from_this(), n = to - from] {
                       // Off the connection's thread: the next fetch may read the disk.
                       self->app.runtime->spawn([self, n] { self->taken(n); });
                   });
        if (last) return finish();
        if (short_block) return fail(MediaError{502, "upstream blok aralığı tutarsız"});
        next_block(i + 1);
    }

    void finish() {
        std::lock_guard lk(mu);
        finished = true;
    }

    // False when the head could not be made (and the error reply went instead).
    bool send_head() {
        const bool whole = !had_range && start == 0 && reply_end + 1 == size;
        auto head =
            media_head(whole ? 200 : 206, mime,
                       whole ? std::nullopt
                             : std::optional<std::string>("bytes " + std::to_string(start) + "-" +
                                                          std::to_string(reply_end) + "/" + std::to_string(size)),
                       reply_end - start + 1);
        if (auto* e = std::get_if<MediaError>(&head)) {
            fail(*e);
            return false;
        }
        head_sent = true;
        if (head_only) finish();
        sink.head(std::get<MediaResponse>(std::move(head)), !head_only);
        return true;
    }
};

void serve(const App& app, const MediaRequest& request, std::stop_token stop, MediaReplySink sink) {
    auto reply = std::make_shared<Reply>();
    reply->app = app;
    const SessionWork session = current_session(app);
    reply->generation = session.generation;
    reply->stops = std::make_unique<EitherStop>(stop, session.stop);
    reply->stop = reply->stops->token();
    reply->key = request_key(request.uri);
    reply->sink = std::move(sink);
    {
        std::lock_guard lk(app.media_streams->mu);
        auto it = app.media_streams->by_id.find(reply->key);
        if (it == app.media_streams->by_id.end()) return reply->fail(MediaError{404, "kayıtsız medya"});
        reply->mime = it->second.mime.empty() ? kDefaultMime : it->second.mime;
    }
    reply->had_range = request.headers.find("Range") != nullptr;
    reply->head_only = request.method == "HEAD";
    const RangeRequest range = parse_range_header(request.headers.text("Range"));
    reply->start = range.start;
    reply->wanted_end = range.end;

    if (auto size = known_size(app, reply->key)) return reply->with_size(*size);
    fetch_block_start(app, reply->key, range.start >> 21, reply->stop, [reply](FetchResult first) {
        if (auto* e = std::get_if<MediaError>(&first)) return reply->fail(reply->stopped() ? kGone : *e);
        reply->with_size(std::get<FetchedBlock>(first).size);
    });
}

// Block 0, then the last block when the stream has more than one; both stop with `stop`.
void warm_up_stream(const App& app, const std::string& file_id, std::stop_token stop) {
    fetch_block_start(app, file_id, 0, stop, [app, file_id, stop](FetchResult first) {
        auto* got = std::get_if<FetchedBlock>(&first);
        if (!got || got->size <= kBlockSize) return;
        fetch_block_start(app, file_id, (got->size - 1) >> 21, stop, [](FetchResult) {});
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

void serve_media_start(const App& app, const MediaRequest& request, MediaReplySink sink, std::stop_token stop) {
    app.media_stats->requests.fetch_add(1);
    serve(app, request, std::move(stop), std::move(sink));
}

MediaReplySink whole_reply(std::function<void(MediaResponse)> respond) {
    auto reply = std::make_shared<MediaResponse>();
    auto done = std::make_shared<std::function<void(MediaResponse)>>(std::move(respond));
    MediaReplySink sink;
    sink.head = [reply, done](MediaResponse head, bool body_follows) {
        *reply = std::move(head);
        if (!body_follows) (*done)(std::move(*reply));
    };
    sink.piece = [reply, done](BlockPiece piece, bool last, const std::function<void()>& taken) {
        const std::string_view bytes = piece.bytes();
        reply->body.insert(reply->body.end(), bytes.begin(), bytes.end());
        if (last) return (*done)(std::move(*reply));
        taken();
    };
    sink.cut = [reply, done] { (*done)(std::move(*reply)); };
    return sink;
}

MediaResponse serve_media_request(const App& app, const MediaRequest& request) {
    std::promise<MediaResponse> answered;
    auto answer = answered.get_future();
    serve_media_start(app, request, whole_reply([&answered](MediaResponse r) { answered.set_value(std::move(r)); }));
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

void media_protocol_stream(const App& app, MediaRequest request, MediaReplySink sink, std::stop_token stop) {
    // On a worker: the answer may come from the disk at once.
    app.runtime->spawn([app, request = std::move(request), sink = std::move(sink), stop = std::move(stop)] {
        media::serve_media_start(app, request, sink, stop);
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
    // The warm-up belongs to the session that registered the stream and stops with it.
    app.runtime->spawn(
        [app, file_id, stop = media::current_session(app).stop] { media::warm_up_stream(app, file_id, stop); });
    return {};
}

}  // namespace varnela
