// Full-text search over the cached, non-deleted messages.
//
// A deleted message keeps no text in the cache, so every entry of the full-text index is a
// message that is not deleted: the hits are the index's matching row ids, counted without
// reading `messages`. Reading a row by id costs a random page of the (large) table, while the
// index on `sent_at` is read in order, several entries per page; so when the hits are many the
// page of newest hits is found by walking that index until enough of them came by, and when
// they are few by reading each hit's `sent_at`.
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

// The first `need` hits, newest first, from each hit's `sent_at`. Equal times keep the order
// of the index, ascending row id.
Result<RowIds> newest_by_lookup(Connection& conn, const RowIds& hits, std::size_t need) {
    auto stmt = conn.prepare_cached(kRowSentAt);
    if (!stmt) return fail(stmt.error());
    std::vector<std::pair<std::string, std::int64_t>> keyed;
    keyed.reserve(hits.size());
    for (std::int64_t id : hits) {
        auto row = stmt->bind(1, id).step();
        if (!row) return fail(row.error());
        if (*row) keyed.emplace_back(stmt->text(0), id);
        stmt->reset();
    }
    auto newer = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    auto end = keyed.begin() + static_cast<std::ptrdiff_t>(std::min(need, keyed.size()));
    std::partial_sort(keyed.begin(), end, keyed.end(), newer);
    RowIds out;
    for (auto it = keyed.begin(); it != end; ++it) out.push_back(it->second);
    return out;
}

// The first `need` hits, newest first, by whichever way is expected to read less.
Result<RowIds> newest_hits(Connection& conn, const RowIds& hits, std::size_t need) {
    auto last = conn.query_int64("SELECT coalesce(max(rowid), 0) FROM messages");
    if (!last) return fail(last.error());
    // Hits spread evenly over the index come by once every rows/hits entries.
    const double expected_walk =
        static_cast<double>(need) * static_cast<double>(*last) / static_cast<double>(hits.size());
    const std::size_t budget = kWalkPerLookup * hits.size();
    if (expected_walk <= static_cast<double>(budget)) {
        auto walked = newest_by_walk(conn, hits, need, budget);
        if (!walked) return fail(walked.error());
        if (*walked) return std::move(**walked);
    }
    return newest_by_lookup(conn, hits, need);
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
