// The block fetch: one block of a registered stream from memory, from its file on disk, or
// from the stream's source with one ranged GET, letting one fetch per block go upstream.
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
// carries more is stopped there, with `too_long` naming the fault.
struct Collector {
    ResponseHead head;
    Bytes body;
    Sink sink;
    std::uint64_t most = 0;
    std::optional<std::string> too_long;
    Collector() {
        sink.on_head = [this](const ResponseHead& h) {
            head = h;
            if (h.status < 200 || h.status > 299) return false;
            most = h.status == 206 ? kBlockSize : kMaxWholeBody;
            auto len = h.content_length();
            if (len && *len > most) return refuse();
            if (len) body.reserve(static_cast<std::size_t>(*len));
            return true;
        };
        sink.on_data = [this](std::string_view d) {
            if (body.size() + d.size() > most) return refuse();
            body.insert(body.end(), d.begin(), d.end());
            return true;
        };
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

// The source's answer: from the remembered final URL when there is one, else (or when it
// refuses with 401 or 403) from the registered URL with its credentials, learning the final URL.
std::variant<SourceReply, MediaError> open_source(const App& app, const std::string& file_id, const StreamRec& rec,
                                                  const std::string& range, std::uint64_t generation,
                                                  std::stop_token stop) {
    MediaStats& st = *app.media_stats;
    if (!rec.resolved_url.empty()) {
        st.upstream_requests.fetch_add(1);
        Collector c;
        HttpRequest req;
        req.url = rec.resolved_url;
        req.range = range;
        TransferResult t = download_client().perform(req, c.sink, stop);
        auto got = finish(c, t.end, t.head_seen, t.error, stop);
        auto* reply = std::get_if<SourceReply>(&got);
        if (!reply || (reply->status != 401 && reply->status != 403)) return got;
    }
    HeaderMap headers;
    if (!rec.auth.empty()) headers.emplace_back("Authorization", rec.auth);
    st.api_resolves.fetch_add(1);
    Collector c;
    FollowResult f = get_with_redirects(rec.url, headers, range, c.sink, stop);
    if (f.end == TransferEnd::Cancelled || stop.stop_requested()) return kCancelled;
    if (!f.head_seen) return MediaError{502, f.error};
    st.upstream_requests.fetch_add(f.outcome.request_count);
    if (f.outcome.final_url != rec.url) {
        std::lock_guard lk(app.media_streams->mu);
        auto it = app.media_streams->by_id.find(file_id);
        // Only the registration this resolve started from learns its final URL.
        if (it != app.media_streams->by_id.end() && it->second.url == rec.url &&
            app.media_blocks->generation.load() == generation)
            it->second.resolved_url = f.outcome.final_url;
    }
    return finish(c, f.end, f.head_seen, f.error, stop);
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
// answering consistent parts of the same stream; stops quietly at the first answer that is not.
void complete_block(const App& app, const std::string& file_id, std::uint64_t start, std::uint64_t wanted,
                    std::uint64_t total, Bytes& body, std::uint64_t generation, std::stop_token stop) {
    while (body.size() < wanted && !stop.stop_requested()) {
        auto rec = registration(app, file_id);
        if (!rec) return;
        const std::uint64_t from = start + body.size();
        const std::string range = "bytes=" + std::to_string(from) + "-" + std::to_string(start + wanted - 1);
        auto opened = open_source(app, file_id, *rec, range, generation, stop);
        auto* more = std::get_if<SourceReply>(&opened);
        if (!more || more->status != 206) return;
        app.media_stats->upstream_bytes.fetch_add(more->body.size());
        auto cr = more->content_range ? parse_content_range(*more->content_range) : std::nullopt;
        if (!cr || cr->total != total || !consistent_part(*cr, from, more->body) ||
            body.size() + more->body.size() > wanted)
            return;
        body.insert(body.end(), more->body.begin(), more->body.end());
    }
}

// The block from the stream's source with one ranged GET (more when the source answers short);
// caches what the answer holds and learns the stream's size from it.
FetchResult fetch_from_source(const App& app, const std::string& file_id, std::uint64_t index, std::uint64_t generation,
                              std::stop_token stop) {
    StreamRec rec;
    {
        std::lock_guard lk(app.media_streams->mu);
        auto it = app.media_streams->by_id.find(file_id);
        if (it == app.media_streams->by_id.end()) return MediaError{404, "kayıtsız medya"};
        rec = it->second;
    }
    const std::uint64_t start = index * kBlockSize;
    const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + kBlockSize - 1);
    auto opened = open_source(app, file_id, rec, range, generation, stop);
    if (auto* e = std::get_if<MediaError>(&opened)) return *e;
    SourceReply& r = std::get<SourceReply>(opened);
    if (r.status == 416) return kOutOfRange;
    if (r.status < 200 || r.status > 299) return MediaError{502, "medya kaynağı HTTP " + std::to_string(r.status)};
    app.media_stats->upstream_bytes.fetch_add(r.body.size());

    if (r.status == 206) {
        auto cr = r.content_range ? parse_content_range(*r.content_range) : std::nullopt;
        if (!cr) return MediaError{502, "Content-Range çözülemedi"};
        if (!consistent_part(*cr, start, r.body)) return MediaError{502, "upstream blok aralığı tutarsız"};
        const std::uint64_t total = cr->total;
        const std::uint64_t wanted = expected_length(index, total);
        if (r.body.size() > wanted) return MediaError{502, "upstream blok aralığı tutarsız"};
        remember_size(app, file_id, total, generation);
        // A source that answers less than asked (but consistently) is asked for the rest.
        complete_block(app, file_id, start, wanted, total, r.body, generation, stop);
        if (stop.stop_requested()) return kCancelled;
        Block block = std::make_shared<const Bytes>(std::move(r.body));
        // A block is kept only at the length its range requires; a short one is served, not kept.
        if (block->size() == wanted) {
            cache_block(app, {file_id, index}, block, generation);
            store_block_on_disk(app, block_key(file_id, index), block, generation);
        }
        return FetchedBlock{block, total};
    }

    // Any other 2xx: the body is the whole stream.
    const std::uint64_t total = r.body.size();
    remember_size(app, file_id, total, generation);
    if (start >= total) return kOutOfRange;
    Block wanted;
    for (std::uint64_t i = 0; i * kBlockSize < total; ++i) {
        const auto from = r.body.begin() + static_cast<std::ptrdiff_t>(i * kBlockSize);
        const auto to = r.body.begin() + static_cast<std::ptrdiff_t>(std::min(total, (i + 1) * kBlockSize));
        Block piece = std::make_shared<const Bytes>(from, to);
        cache_block(app, {file_id, i}, piece, generation);
        store_block_on_disk(app, block_key(file_id, i), piece, generation);
        if (i == index) wanted = piece;
    }
    return FetchedBlock{wanted, total};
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

FetchResult fetch_block(const App& app, const std::string& file_id, std::uint64_t index, std::stop_token stop) {
    MediaBlocks& b = *app.media_blocks;
    const std::uint64_t generation = b.generation.load();
    const BlockKey key{file_id, index};
    if (auto hit = memory_hit(app, key)) return *hit;

    if (auto size = known_size(app, file_id)) {
        auto bytes = media_read(app, block_key(file_id, index));
        // A file of the wrong length (cut short, or from another version of the stream) is a miss.
        if (bytes && bytes->size() == expected_length(index, *size)) {
            app.media_stats->disk_hits.fetch_add(1);
            Block block = std::make_shared<const Bytes>(std::move(*bytes));
            cache_block(app, key, block, generation);
            return FetchedBlock{block, *size};
        }
    }

    std::shared_ptr<BlockGate> gate;
    {
        std::lock_guard lk(b.gates_mu);
        auto& slot = b.gates[key];
        if (!slot) slot = std::make_shared<BlockGate>();
        gate = slot;
    }
    if (!gate->acquire(stop)) return kCancelled;
    if (auto hit = memory_hit(app, key)) {
        gate->release();
        return *hit;
    }
    FetchResult outcome = fetch_from_source(app, file_id, index, generation, stop);
    {
        std::lock_guard lk(b.gates_mu);
        // Only this fetch's own gate goes; a fresh one made meanwhile stays for its users.
        if (auto it = b.gates.find(key); it != b.gates.end() && it->second == gate) b.gates.erase(it);
    }
    gate->release();
    return outcome;
}

}  // namespace varnela::media
