// Full-text search over the cached, non-deleted messages.
//
// A deleted message keeps no text in the cache, so every entry of the full-text index is a
// message that is not deleted: the hits are the index's matching row ids, counted without
// reading `messages`. Reading a row by id costs a random page of the (large) table, while the
// index on `sent_at` is read in order, several entries per page; so when the hits are many the
// page of newest hits is found by walking that index until enough of them came by, and when
// they are few by reading the `sent_at` of the hits in the stretches of row ids whose newest
// send time (kept beside the rows) can still place a hit on the page.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "msgdb/cache_lock.h"
#include "msgdb/connection.h"
#include "msgdb/msgdb.h"

namespace varnela {

using msgdb_detail::Connection;
using msgdb_detail::Stmt;

namespace {

using RowIds = std::vector<std::int64_t>;

constexpr std::int64_t kMaxPage = 200;
// About how many index entries walked in order cost as much as one row read by id.
constexpr std::size_t kWalkPerLookup = 16;

const std::string kMatchingRows = "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?1";
const std::string kConvRows = "SELECT rowid FROM messages WHERE conv_id = ?1";
const std::string kRowConv = "SELECT conv_id FROM messages WHERE rowid = ?1";
const std::string kRowSentAt = "SELECT sent_at FROM messages WHERE rowid = ?1";
const std::string kStretchBounds = "SELECT block, newest FROM sent_blocks WHERE block BETWEEN ?1 AND ?2 ORDER BY block";
const std::string kNewestFirst = "SELECT rowid FROM messages INDEXED BY idx_messages_sent ORDER BY sent_at DESC";
const std::string kItem =
    "SELECT id, conv_id, seq, sender_id, sender_name, type, sent_at, body FROM messages "
    "WHERE rowid = ?1";

// The row ids the statement answers, ascending; none when there are more than `cap`.
Result<std::optional<RowIds>> read_row_ids(Stmt& stmt, std::size_t cap) {
    RowIds ids;
    for (;;) {
        auto row = stmt.step();
        if (!row) return fail(row.error());
        if (!*row) break;
        if (ids.size() == cap) return std::optional<RowIds>();
        ids.push_back(stmt.int64(0));
    }
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    return std::optional<RowIds>(std::move(ids));
}

// The rows whose indexed text matches, ascending.
Result<RowIds> matching_rows(Connection& conn, const std::string& match_q) {
    auto stmt = conn.prepare_cached(kMatchingRows);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, match_q);
    auto ids = read_row_ids(*stmt, SIZE_MAX);
    if (!ids) return fail(ids.error());
    return std::move(**ids);
}

// The conversation's rows, ascending, unless it has more than `cap` of them.
Result<std::optional<RowIds>> conv_rows_up_to(Connection& conn, const std::string& conv_id, std::size_t cap) {
    auto stmt = conn.prepare_cached(kConvRows);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, conv_id);
    return read_row_ids(*stmt, cap);
}

// The hits that belong to the conversation: by intersecting with its rows when it has few
// enough, else by reading each hit's conversation.
Result<RowIds> in_conversation(Connection& conn, const RowIds& hits, const std::string& conv_id) {
    auto conv = conv_rows_up_to(conn, conv_id, kWalkPerLookup * hits.size());
    if (!conv) return fail(conv.error());
    RowIds out;
    if (*conv) {
        std::set_intersection(hits.begin(), hits.end(), (*conv)->begin(), (*conv)->end(), std::back_inserter(out));
        return out;
    }
    auto stmt = conn.prepare_cached(kRowConv);
    if (!stmt) return fail(stmt.error());
    for (std::int64_t id : hits) {
        auto row = stmt->bind(1, id).step();
        if (!row) return fail(row.error());
        if (*row && stmt->text(0) == conv_id) out.push_back(id);
        stmt->reset();
    }
    return out;
}

// The first `need` hits, newest first, from the `sent_at` index; none when more than `budget`
// entries of it came by first.
Result<std::optional<RowIds>> newest_by_walk(Connection& conn, const RowIds& hits, std::size_t need,
                                             std::size_t budget) {
    auto stmt = conn.prepare_cached(kNewestFirst);
    if (!stmt) return fail(stmt.error());
    RowIds out;
    for (std::size_t walked = 0; out.size() < need; ++walked) {
        if (walked == budget) return std::optional<RowIds>();
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        std::int64_t id = stmt->int64(0);
        if (std::binary_search(hits.begin(), hits.end(), id)) out.push_back(id);
    }
    return std::optional<RowIds>(std::move(out));
}

using Keyed = std::pair<std::string, std::int64_t>;  // a hit's `sent_at` and its row id

// Newest first; equal times keep the order of the index on `sent_at`, ascending row id.
bool newer(const Keyed& a, const Keyed& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; }

// The hits of one stretch of row ids and the newest send time stored in the stretch, when the
// file keeps it.
struct Stretch {
    std::optional<std::string> newest;
    RowIds::const_iterator first, last;
};

// The hits cut into their stretches, with each stretch's bound, the stretches that can hold the
// newest hits first (those without a bound before all).
Result<std::vector<Stretch>> stretches_of(Connection& conn, const RowIds& hits) {
    std::vector<Stretch> out;
    for (auto it = hits.begin(); it != hits.end();) {
        const std::int64_t block = *it >> kSentBlockBits;
        auto end = std::find_if(it, hits.end(), [&](std::int64_t id) { return (id >> kSentBlockBits) != block; });
        out.push_back({std::nullopt, it, end});
        it = end;
    }
    // Without the table (an earlier file whose bounds could not be made yet) every stretch is
    // read, as before.
    auto stmt = conn.prepare_cached(kStretchBounds);
    if (stmt && !out.empty()) {
        stmt->bind(1, *out.front().first >> kSentBlockBits).bind(2, *out.back().first >> kSentBlockBits);
        auto at = out.begin();
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            const std::int64_t block = stmt->int64(0);
            while (at != out.end() && (*at->first >> kSentBlockBits) < block) ++at;
            if (at == out.end()) break;
            if ((*at->first >> kSentBlockBits) == block) at->newest = stmt->text(1);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Stretch& a, const Stretch& b) {
        if (!a.newest || !b.newest) return !a.newest && b.newest;
        return *a.newest > *b.newest;
    });
    return out;
}

// The first `need` hits, newest first, from the `sent_at` of the hits in the stretches whose
// bound can still beat the `need`th newest hit read so far; none when that takes more than
// `budget` rows.
Result<std::optional<RowIds>> newest_by_lookup(Connection& conn, const RowIds& hits, std::size_t need,
                                               std::size_t budget) {
    auto stretches = stretches_of(conn, hits);
    if (!stretches) return fail(stretches.error());
    auto stmt = conn.prepare_cached(kRowSentAt);
    if (!stmt) return fail(stmt.error());
    // The `need` newest read so far, the oldest of them at the front.
    std::vector<Keyed> kept;
    kept.reserve(need + 1);
    for (const Stretch& stretch : *stretches) {
        // Every later stretch's bound is at most this one's: none of their hits can be kept.
        if (kept.size() == need && stretch.newest && *stretch.newest < kept.front().first) break;
        if (static_cast<std::size_t>(stretch.last - stretch.first) > budget) return std::optional<RowIds>();
        budget -= static_cast<std::size_t>(stretch.last - stretch.first);
        for (auto it = stretch.first; it != stretch.last; ++it) {
            auto row = stmt->bind(1, *it).step();
            if (!row) return fail(row.error());
            if (*row) {
                kept.emplace_back(stmt->text(0), *it);
                std::push_heap(kept.begin(), kept.end(), newer);
                if (kept.size() > need) {
                    std::pop_heap(kept.begin(), kept.end(), newer);
                    kept.pop_back();
                }
            }
            stmt->reset();
        }
    }
    std::sort(kept.begin(), kept.end(), newer);
    RowIds out;
    for (const auto& k : kept) out.push_back(k.second);
    return std::optional<RowIds>(std::move(out));
}

// The first `need` hits, newest first, by whichever way is expected to read less: the hits'
// times while that reads fewer rows than a walk of the index on `sent_at` would cost (unless the
// walk is short), then the walk, and when neither kept within its budget, every hit's time.
Result<RowIds> newest_hits(Connection& conn, const RowIds& hits, std::size_t need) {
    auto last = conn.query_int64("SELECT coalesce(max(rowid), 0) FROM messages");
    if (!last) return fail(last.error());
    // Hits spread evenly over the index come by once every rows/hits entries.
    const double expected_walk =
        static_cast<double>(need) * static_cast<double>(*last) / static_cast<double>(hits.size());
    const std::size_t budget = kWalkPerLookup * hits.size();
    if (expected_walk <= static_cast<double>(budget)) {
        // A walk expected to cost no more than reading twice a page of rows reads a few pages in
        // order, whatever the layout of the rows, and goes first.
        const auto lookups = static_cast<std::size_t>(expected_walk) / kWalkPerLookup;
        if (lookups > 2 * need) {
            auto looked = newest_by_lookup(conn, hits, need, lookups);
            if (!looked) return fail(looked.error());
            if (*looked) return std::move(**looked);
        }
        auto walked = newest_by_walk(conn, hits, need, budget);
        if (!walked) return fail(walked.error());
        if (*walked) return std::move(**walked);
    }
    auto looked = newest_by_lookup(conn, hits, need, SIZE_MAX);
    if (!looked) return fail(looked.error());
    return std::move(**looked);
}

nlohmann::ordered_json search_item(const Stmt& row) {
    nlohmann::ordered_json item;
    item["id"] = row.text(0);
    item["convId"] = row.text(1);
    item["seq"] = row.int64(2);
    item["senderId"] = row.text(3);
    auto name = row.text_or_null(4);
    item["senderName"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
    item["type"] = row.text(5);
    item["sentAt"] = row.text(6);
    item["body"] = row.text(7);
    return item;
}

Result<nlohmann::ordered_json> read_items(Connection& conn, RowIds::const_iterator first, RowIds::const_iterator last) {
    auto stmt = conn.prepare_cached(kItem);
    if (!stmt) return fail(stmt.error());
    auto items = nlohmann::ordered_json::array();
    for (auto it = first; it != last; ++it) {
        auto row = stmt->bind(1, *it).step();
        if (!row) return fail(row.error());
        if (*row) items.push_back(search_item(*stmt));
        stmt->reset();
    }
    return items;
}

// The search itself, inside one read transaction.
Result<nlohmann::ordered_json> search_in(Connection& conn, const std::string& match_q,
                                         const std::optional<std::string>& conv_id, std::size_t page,
                                         std::uint64_t skip) {
    auto hits = matching_rows(conn, match_q);
    if (!hits) return fail(hits.error());
    if (conv_id) {
        hits = in_conversation(conn, *hits, *conv_id);
        if (!hits) return fail(hits.error());
    }

    nlohmann::ordered_json out;
    out["total"] = static_cast<std::int64_t>(hits->size());
    out["items"] = nlohmann::ordered_json::array();
    if (skip >= hits->size()) return out;
    auto newest = newest_hits(conn, *hits, static_cast<std::size_t>(skip) + page);
    if (!newest) return fail(newest.error());
    auto first = newest->begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(skip, newest->size()));
    auto items = read_items(conn, first, newest->end());
    if (!items) return fail(items.error());
    out["items"] = std::move(*items);
    return out;
}

}  // namespace

// One page of hits for the match expression `match_q` (passed to the index as it is), newest
// first, with the total number of hits in scope. Caller text reaches the statements only as
// bound values; the page size (1..200) and skip count (>= 0) are clamped integers.
Result<nlohmann::ordered_json> msgdb_search(MsgDb& db, const std::string& match_q,
                                            const std::optional<std::string>& conv_id, std::int64_t limit,
                                            std::int64_t offset, const std::optional<std::string>& owner) {
    if (match_q.size() > kMaxMatchQuery)
        return fail("arama ifadesi en çok " + std::to_string(kMaxMatchQuery) + " bayt olabilir");
    auto cache = msgdb_detail::take_open_cache_for(db, owner);
    if (!cache) return fail(cache.error());
    const auto page = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, kMaxPage));
    const std::uint64_t skip = offset > 0 ? static_cast<std::uint64_t>(offset) : 0;

    Connection& conn = cache->conn;
    if (auto r = conn.exec("BEGIN"); !r) return fail(r.error());
    auto found = search_in(conn, match_q, conv_id, page, skip);
    (void)conn.exec(found ? "COMMIT" : "ROLLBACK");
    return found;
}

}  // namespace varnela
