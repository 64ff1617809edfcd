// The block fetch: one block of a registered stream from memory, from its file on disk, or
// from the stream's source with one ranged GET, letting one fetch per block go upstream.
#include <future>
#include <memory>

#include "core/held_bytes.h"
#include "core/text.h"
#include "media/internal.h"
#include "net/client.h"

namespace varnela::media {
namespace {

const MediaError kCancelled{0, "iptal edildi"};
const MediaError kOutOfRange{416, "aralık dosya boyutunun dışında"};

// The length block `index` must have in a stream of `size` bytes; 0 when it lies beyond.
std::uint64_t expected_length(std::uint64_t index, std::uint64_t size) {
    const std::uint64_t start = index * kBlockSize;
    if (index > (size >> 21) || start >= size) return 0;
    return std::min(kBlockSize, size - start);
}

// The block from memory when its stream's size is known (counted as a memory hit).
std::optional<FetchedBlock> memory_hit(const App& app, const BlockKey& key) {
    MediaBlocks& b = *app.media_blocks;
    std::lock_guard lk(b.cache_mu);
    Block block = b.cache.get(key);
    if (!block) return std::nullopt;
    auto size = known_size(app, key.file_id);
    if (!size) return std::nullopt;
    app.media_stats->ram_hits.fetch_add(1);
    return FetchedBlock{std::move(block), *size};
}

// Caches the block in memory unless a reset came after `generation`.
void cache_block(const App& app, BlockKey key, const Block& block, std::uint64_t generation) {
    MediaBlocks& b = *app.media_blocks;
    std::lock_guard lk(b.cache_mu);
    if (b.generation.load() == generation) b.cache.insert(std::move(key), block);
}

// The answer of the source: status, Content-Range and, for a 2xx answer, the whole body.
struct SourceReply {
    long status = 0;
    std::optional<std::string> content_range;
    Bytes body;
};

// Collects the head and, only for a 2xx status, the body: a ranged answer up to the block it
// was asked for, a whole-stream answer up to kMaxWholeBody. An answer that announces or
// carries more is stopped there, with `too_long` naming the fault; so is one whose body does
// not fit in what all answers being read may hold together.
struct Collector {
    ResponseHead head;
    Bytes body;
    HeldBytes held;  // the body's room, until the reply takes it
    Sink sink;
    std::uint64_t most = 0;
    std::optional<std::string> too_long;
    Collector() {
        sink.on_head = [this](const ResponseHead& h) {
            head = h;
            if (h.status < 200 || h.status > 299) return false;
            most = h.status == 206 ? kBlockSize : kMaxWholeBody;
            auto len = h.content_length();
            if ((len && *len > most) || h.content_length_unreadable()) return refuse();
            if (len && !held.make_room(body, static_cast<std::size_t>(*len), most)) return over_shared_cap();
            return true;
        };
        sink.on_data = [this](std::string_view d) {
            if (body.size() + d.size() > most) return refuse();
            if (!held.make_room(body, d.size(), most)) return over_shared_cap();
            body.insert(body.end(), d.begin(), d.end());
            return true;
        };
    }
    bool over_shared_cap() {
        too_long = "upstream gövdeleri birlikte " + std::to_string(kHeldAnswersCap >> 20) + " MiB sınırını aşıyor";
        return false;
    }
    bool refuse() {
        too_long = head.status == 206
                       ? "upstream blok aralığı tutarsız"
                       : "upstream gövdesi " + std::to_string(kMaxWholeBody >> 20) + " MiB sınırını aşıyor";
        return false;
    }
    SourceReply reply() {
        SourceReply r;
        r.status = head.status;
        if (const std::string* cr = head.find("content-range"); cr && header_value_is_text(*cr)) r.content_range = *cr;
        r.body = std::move(body);
        held.hold(0);
        return r;
    }
};

// The outcome of a transfer that may have stopped on purpose after a non-2xx head.
std::variant<SourceReply, MediaError> finish(Collector& c, TransferEnd end, bool head_seen, const std::string& error,
                                             std::stop_token stop) {
    if (end == TransferEnd::Cancelled || stop.stop_requested()) return kCancelled;
    if (!head_seen) return MediaError{502, error};
    if (c.too_long) return MediaError{502, *c.too_long};
    const bool ok_status = c.head.status >= 200 && c.head.status <= 299;
    if (ok_status && end != TransferEnd::Complete) return MediaError{502, error};
    return c.reply();
}

using Opened = std::variant<SourceReply, MediaError>;
using OpenedDone = std::function<void(Opened)>;

// Hands the source's answer on to a worker: what follows reads and writes the caches and the
// disk, which is no work for the transfer thread that every transfer shares.
void answer_on_worker(const App& app, OpenedDone done, Opened opened) {
    app.runtime->spawn([done = std::move(done), opened = std::move(opened)]() mutable { done(std::move(opened)); });
}

// From the registered URL with its credentials, following redirects and learning the final URL.
void resolve_source(const App& app, const std::string& file_id, const StreamRec& rec, const std::string& range,
                    std::uint64_t generation, std::stop_token stop, OpenedDone done) {
    HeaderMap headers;
    if (!rec.auth.empty()) headers.emplace_back("Authorization", rec.auth);
    app.media_stats->api_resolves.fetch_add(1);
    auto c = std::make_shared<Collector>();
    HttpRequest request;
    request.url = rec.url;
    request.headers = std::move(headers);
    request.range = range;
    start_with_redirects(
        download_client(), request, 5, c->sink, stop,
        [app, file_id, url = rec.url, generation, stop, c, done = std::move(done)](FollowResult f) mutable {
            if (f.end == TransferEnd::Cancelled || stop.stop_requested())
                return answer_on_worker(app, std::move(done), kCancelled);
            if (!f.head_seen) return answer_on_worker(app, std::move(done), MediaError{502, f.error});
            app.media_stats->upstream_requests.fetch_add(f.outcome.request_count);
            if (f.outcome.final_url != url) {
                std::lock_guard lk(app.media_streams->mu);
                auto it = app.media_streams->by_id.find(file_id);
                // Only the registration this resolve started from learns its final URL.
                if (it != app.media_streams->by_id.end() && it->second.url == url &&
                    app.media_blocks->generation.load() == generation)
                    it->second.resolved_url = f.outcome.final_url;
            }
            answer_on_worker(app, std::move(done), finish(*c, f.end, f.head_seen, f.error, stop));
        });
}

// The source's answer: from the remembered final URL when there is one, else (or when it
// refuses with 401 or 403) from the registered URL with its credentials. `done` runs on a worker.
void open_source(const App& app, const std::string& file_id, const StreamRec& rec, const std::string& range,
                 std::uint64_t generation, std::stop_token stop, OpenedDone done) {
    if (rec.resolved_url.empty()) return resolve_source(app, file_id, rec, range, generation, stop, std::move(done));
    app.media_stats->upstream_requests.fetch_add(1);
    auto c = std::make_shared<Collector>();
    HttpRequest request;
    request.url = rec.resolved_url;
    request.range = range;
    download_client().start(
        request, c->sink, stop,
        [app, file_id, rec, range, generation, stop, c, done = std::move(done)](TransferResult t) mutable {
            auto got = finish(*c, t.end, t.head_seen, t.error, stop);
            auto* reply = std::get_if<SourceReply>(&got);
            if (!reply || (reply->status != 401 && reply->status != 403))
                return answer_on_worker(app, std::move(done), std::move(got));
            resolve_source(app, file_id, rec, range, generation, stop, std::move(done));
        });
}

// A 206 answer that starts where it was asked to and carries exactly the span it names.
bool consistent_part(const ContentRange& cr, std::uint64_t start, const Bytes& body) {
    return cr.first == start && cr.last >= cr.first && !body.empty() && body.size() == cr.last - cr.first + 1 &&
           cr.last < cr.total;
}

// The stream's registration as it stands now (it learns its final URL as fetches go).
std::optional<StreamRec> registration(const App& app, const std::string& file_id) {
    std::lock_guard lk(app.media_streams->mu);
    auto it = app.media_streams->by_id.find(file_id);
    if (it == app.media_streams->by_id.end()) return std::nullopt;
    return it->second;
}

// Appends the rest of the block to `body` with further ranged GETs, while the source keeps
// answering consistent parts of the same stream; stops quietly at the first answer that is
// not. `then` runs once at the end.
void complete_block(const App& app, const std::string& file_id, std::uint64_t start, std::uint64_t wanted,
                    std::uint64_t total, std::shared_ptr<Bytes> body, std::uint64_t generation, std::stop_token stop,
                    std::function<void()> then) {
    if (body->size() >= wanted || stop.stop_requested()) return then();
    auto rec = registration(app, file_id);
    if (!rec) return then();
    const std::uint64_t from = start + body->size();
    const std::string range = "bytes=" + std::to_string(from) + "-" + std::to_string(start + wanted - 1);
    open_source(app, file_id, *rec, range, generation, stop,
                [app, file_id, start, wanted, total, body, generation, stop, from, then](Opened opened) {
                    auto* more = std::get_if<SourceReply>(&opened);
                    if (!more || more->status != 206) return then();
                    app.media_stats->upstream_bytes.fetch_add(more->body.size());
                    auto cr = more->content_range ? parse_content_range(*more->content_range) : std::nullopt;
                    if (!cr || cr->total != total || !consistent_part(*cr, from, more->body) ||
                        body->size() + more->body.size() > wanted)
                        return then();
                    body->insert(body->end(), more->body.begin(), more->body.end());
                    complete_block(app, file_id, start, wanted, total, body, generation, stop, then);
                });
}

using FetchDone = std::function<void(FetchResult)>;

// What a 2xx answer holds, cached, with the stream's size learnt from it; `done` gets the block.
void take_source_reply(const App& app, const std::string& file_id, std::uint64_t index, std::uint64_t generation,
                       std::stop_token stop, SourceReply r, const FetchDone& done) {
    const std::uint64_t start = index * kBlockSize;
    if (r.status == 206) {
        auto cr = r.content_range ? parse_content_range(*r.content_range) : std::nullopt;
        if (!cr) return done(MediaError{502, "Content-Range çözülemedi"});
        if (!consistent_part(*cr, start, r.body)) return done(MediaError{502, "upstream blok aralığı tutarsız"});
        const std::uint64_t total = cr->total;
        const std::uint64_t wanted = expected_length(index, total);
        if (r.body.size() > wanted) return done(MediaError{502, "upstream blok aralığı tutarsız"});
        remember_size(app, file_id, total, generation);
        // A source that answers less than asked (but consistently) is asked for the rest.
        auto body = std::make_shared<Bytes>(std::move(r.body));
        complete_block(app, file_id, start, wanted, total, body, generation, stop,
                       [app, file_id, index, generation, stop, total, wanted, body, done] {
                           if (stop.stop_requested()) return done(kCancelled);
                           Block block = std::make_shared<const Bytes>(std::move(*body));
                           // A block is kept only at the length its range requires; a short one is
                           // served, not kept.
                           if (block->size() == wanted) {
                               cache_block(app, {file_id, index}, block, generation);
                               store_block_on_disk(app, block_key(file_id, index), block, generation);
                           }
                           done(FetchedBlock{block, total});
                       });
        return;
    }

    // Any other 2xx: the body is the whole stream.
    const std::uint64_t total = r.body.size();
    remember_size(app, file_id, total, generation);
    if (start >= total) return done(kOutOfRange);
    Block wanted;
    for (std::uint64_t i = 0; i * kBlockSize < total; ++i) {
        const auto from = r.body.begin() + static_cast<std::ptrdiff_t>(i * kBlockSize);
        const auto to = r.body.begin() + static_cast<std::ptrdiff_t>(std::min(total, (i + 1) * kBlockSize));
        Block piece = std::make_shared<const Bytes>(from, to);
        cache_block(app, {file_id, i}, piece, generation);
        store_block_on_disk(app, block_key(file_id, i), piece, generation);
        if (i == index) wanted = piece;
    }
    done(FetchedBlock{wanted, total});
}

// The block from the stream's source with one ranged GET (more when the source answers short).
void fetch_from_source(const App& app, const std::string& file_id, std::uint64_t index, std::uint64_t generation,
                       std::stop_token stop, FetchDone done) {
    auto rec = registration(app, file_id);
    if (!rec) return done(MediaError{404, "kayıtsız medya"});
    const std::uint64_t start = index * kBlockSize;
    const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + kBlockSize - 1);
    open_source(app, file_id, *rec, range, generation, stop,
                [app, file_id, index, generation, stop, done = std::move(done)](Opened opened) {
                    if (auto* e = std::get_if<MediaError>(&opened)) return done(*e);
                    SourceReply& r = std::get<SourceReply>(opened);
                    if (r.status == 416) return done(kOutOfRange);
                    if (r.status < 200 || r.status > 299)
                        return done(MediaError{502, "medya kaynağı HTTP " + std::to_string(r.status)});
                    app.media_stats->upstream_bytes.fetch_add(r.body.size());
                    take_source_reply(app, file_id, index, generation, stop, std::move(r), done);
                });
}

// Past the gate: the block from memory when the fetch before this one brought it, else from
// the source; the gate passes on once the outcome is known.
void fetch_holding_gate(const App& app, const std::string& file_id, std::uint64_t index, std::uint64_t generation,
                        std::stop_token stop, std::shared_ptr<BlockGate> gate, FetchDone done) {
    const BlockKey key{file_id, index};
    if (auto hit = memory_hit(app, key)) {
        gate->release();
        return done(*hit);
    }
    fetch_from_source(app, file_id, index, generation, stop,
                      [app, key, gate, done = std::move(done)](FetchResult outcome) {
                          MediaBlocks& b = *app.media_blocks;
                          {
                              std::lock_guard lk(b.gates_mu);
                              // Only this fetch's own gate goes; a fresh one made meanwhile stays
                              // for its users.
                              if (auto it = b.gates.find(key); it != b.gates.end() && it->second == gate)
                                  b.gates.erase(it);
                          }
                          gate->release();
                          done(std::move(outcome));
                      });
}

}  // namespace

std::string block_key(std::string_view file_id, std::uint64_t index) {
    return std::string(file_id) + "_b" + std::to_string(index);
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
    const std::string trimmed = trim_unicode_space(value);
    std::string_view s = trimmed;
    if (!s.starts_with("bytes ")) return std::nullopt;
    s.remove_prefix(6);
    const auto slash = s.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view span = s.substr(0, slash), total = s.substr(slash + 1);
    const auto dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = parse_u64(trim_unicode_space(span.substr(0, dash)));
    auto last = parse_u64(trim_unicode_space(span.substr(dash + 1)));
    auto size = parse_u64(trim_unicode_space(total));
    if (!first || !last || !size) return std::nullopt;
    return ContentRange{*first, *last, *size};
}

void store_block_on_disk(const App& app, std::string name, Block block, std::uint64_t generation) {
    app.runtime->spawn_blocking([app, name = std::move(name), block = std::move(block), generation] {
        MediaBlocks& b = *app.media_blocks;
        std::shared_lock lk(b.writes_mu);
        if (b.generation.load() != generation) return;
        media_store_best_effort(app, name, *block);
    });
}

void fetch_block_start(const App& app, const std::string& file_id, std::uint64_t index, std::stop_token stop,
                       std::function<void(FetchResult)> done) {
    MediaBlocks& b = *app.media_blocks;
    const std::uint64_t generation = b.generation.load();
    const BlockKey key{file_id, index};
    if (auto hit = memory_hit(app, key)) return done(*hit);

    if (auto size = known_size(app, file_id)) {
        auto bytes = media_read(app, block_key(file_id, index));
        // A file of the wrong length (cut short, or from another version of the stream) is a miss.
        if (bytes && bytes->size() == expected_length(index, *size)) {
            app.media_stats->disk_hits.fetch_add(1);
            Block block = std::make_shared<const Bytes>(std::move(*bytes));
            cache_block(app, key, block, generation);
            return done(FetchedBlock{block, *size});
        }
    }

    std::shared_ptr<BlockGate> gate;
    {
        std::lock_guard lk(b.gates_mu);
        auto& slot = b.gates[key];
        if (!slot) slot = std::make_shared<BlockGate>();
        gate = slot;
    }
    // A fetch waiting for the gate holds no thread; once it passes, it goes on on a worker.
    auto granted = [app, file_id, index, generation, stop, gate, done](bool held) {
        if (!held) return done(kCancelled);
        app.runtime->spawn([app, file_id, index, generation, stop, gate, done] {
            fetch_holding_gate(app, file_id, index, generation, stop, gate, done);
        });
    };
    if (gate->acquire_or_queue(stop, std::move(granted)))
        fetch_holding_gate(app, file_id, index, generation, stop, gate, std::move(done));
}

FetchResult fetch_block(const App& app, const std::string& file_id, std::uint64_t index, std::stop_token stop) {
    std::promise<FetchResult> fetched;
    auto result = fetched.get_future();
    fetch_block_start(app, file_id, index, std::move(stop),
                      [&fetched](FetchResult r) { fetched.set_value(std::move(r)); });
    return result.get();
}

}  // namespace varnela::media
