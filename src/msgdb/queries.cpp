// Writing rows into the open cache and reading them back per conversation.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgdb/cache_lock.h"
#include "msgdb/connection.h"
#include "msgdb/msgdb.h"

namespace varnela {

using msgdb_detail::Connection;
using msgdb_detail::Stmt;
using msgdb_detail::take_open_cache_for;

namespace {

const std::string kLatestPage = "SELECT seq, wire FROM messages WHERE conv_id = ?1 ORDER BY seq DESC LIMIT ?2";

// A batch is written by one statement, so that it needs no transaction around several ones:
// the rows are first staged in a table of this connection's own (in memory, never in the
// file), then written from it in their order. Inside a transaction every statement that
// touches the full-text index writes its pending terms out as a new index segment and keeps a
// journal of its own for the pages it changes; one statement per batch does both once, and its
// commit is the batch's commit.
//
// A row whose id is stored updates that row (its conversation stays the one it was first
// stored under); a later row of the batch with the id of an earlier one updates it. A deleted
// message keeps no text in the cache: only its wire (which carries the deletion).
constexpr const char* kUpsertObjects = R"sql(
CREATE TEMP TABLE IF NOT EXISTS upsert_rows (
    id TEXT, conv_id TEXT, seq INTEGER, sender_id TEXT, sender_name TEXT, type TEXT,
    sent_at TEXT, body TEXT, body_norm TEXT, deleted INTEGER, wire TEXT);
)sql";
// The cache holds a wire as the page gave it: only when both the stored and the staged wire read
// as JSON are their versions compared and merged, so that a wire that does not read makes no
// JSON function fail its batch, nor every later write of its id.
const std::string kBothWiresJson = "(json_valid(messages.wire) AND json_valid(excluded.wire))";
// Whether the staged copy is an older version of the message than the stored row: a deletion
// is a message's last version, and an edit is newer than the text as first sent and than any
// earlier edit. An edit time that does not read as a time makes no copy older.
const std::string kStagedIsOlder = R"sql((CASE
    WHEN messages.deleted THEN NOT excluded.deleted
    WHEN NOT )sql" + kBothWiresJson +
                                   R"sql( THEN 0
    WHEN excluded.deleted OR ifnull(messages.wire ->> '$.editedAt', '') = '' THEN 0
    ELSE ifnull(excluded.wire ->> '$.editedAt', '') = ''
         OR julianday(excluded.wire ->> '$.editedAt') < julianday(messages.wire ->> '$.editedAt')
END))sql";
// The stored row's text, mentions, edit and deletion over the staged copy's wire; a field the
// row lacks is taken out of the copy.
const std::string kKeptVersion = R"sql(json_patch(excluded.wire, json_object(
    'body', json(messages.wire -> '$.body'),
    'editedAt', json(messages.wire -> '$.editedAt'),
    'deletedAt', json(messages.wire -> '$.deletedAt'),
    'extraData', json_object('mentions', json(messages.wire -> '$.extraData.mentions')))))sql";
// The staged copy's wire, or when it is older the stored version over it; a deleted one without
// the content a deletion takes away. Where a wire does not read as JSON, a deleted row keeps its
// own wire over a copy that is not deleted (a deletion is never undone), else the copy's applies.
const std::string kMergedWire = "CASE WHEN NOT " + kBothWiresJson +
                                " THEN CASE WHEN messages.deleted AND NOT excluded.deleted THEN messages.wire ELSE "
                                "excluded.wire END WHEN " +
                                kStagedIsOlder + " THEN CASE WHEN messages.deleted THEN json_remove(" + kKeptVersion +
                                R"sql(, '$.replyTo', '$.fileRef', '$.reactions', '$.extraData.file',
    '$.extraData.replyPreview', '$.extraData.mentions') ELSE )sql" +
                                kKeptVersion + " END ELSE excluded.wire END";

// "WHERE true" tells the parser that ON CONFLICT belongs to the insert, not to a join. An older
// copy than the stored row (a page fetched before an edit or a deletion reached the cache) keeps
// the stored text, and so the search index, as it is; its seq, sender and reactions still apply.
// A deletion is never undone.
const std::string kWriteStaged = R"sql(
INSERT INTO messages (id, conv_id, seq, sender_id, sender_name, type, sent_at, body, body_norm, deleted, wire)
SELECT id, conv_id, seq, sender_id, sender_name, type, sent_at,
       CASE WHEN deleted THEN '' ELSE body END, CASE WHEN deleted THEN '' ELSE body_norm END, deleted, wire
FROM temp.upsert_rows WHERE true ORDER BY rowid
ON CONFLICT(id) DO UPDATE SET
    seq = excluded.seq,
    sender_id = excluded.sender_id,
    sender_name = excluded.sender_name,
    type = excluded.type,
    sent_at = excluded.sent_at,
    body = CASE WHEN )sql" + kStagedIsOlder +
                                 R"sql( THEN messages.body ELSE excluded.body END,
    body_norm = CASE WHEN )sql" + kStagedIsOlder +
                                 R"sql( THEN messages.body_norm ELSE excluded.body_norm END,
    deleted = max(messages.deleted, excluded.deleted),
    wire = )sql" + kMergedWire;
constexpr const char* kClearStaged = "DELETE FROM temp.upsert_rows";

// Rows are staged several per statement; 90 rows of 11 values stay below the engine's limit
// of 999 bound values.
constexpr std::size_t kColumns = 11;
constexpr std::size_t kRowsPerStage = 90;

std::string backfill_key(const std::string& conv_id) { return "backfill_done:" + conv_id; }

// Binds the eleven values of a row from bind index `first`.
void bind_row(Stmt& stmt, int first, const MsgRowIn& row) {
    stmt.bind(first, row.id)
        .bind(first + 1, row.conv_id)
        .bind(first + 2, row.seq)
        .bind(first + 3, row.sender_id)
        .bind_nullable(first + 4, row.sender_name)
        .bind(first + 5, row.type)
        .bind(first + 6, row.sent_at)
        .bind(first + 7, row.body)
        .bind(first + 8, row.body_norm)
        .bind(first + 9, std::int64_t{row.deleted ? 1 : 0})
        .bind(first + 10, row.wire);
}

// The staging statement for `n` rows.
std::string stage_sql(std::size_t n) {
    std::string sql = "INSERT INTO temp.upsert_rows VALUES ";
    for (std::size_t i = 0; i < n; ++i) {
        sql += i == 0 ? "(" : ", (";
        for (std::size_t c = 0; c < kColumns; ++c) sql += c == 0 ? "?" : ", ?";
        sql += ")";
    }
    return sql;
}

// Copies the rows, in order, into the staging table.
Result<void> stage_rows(Connection& conn, const std::vector<MsgRowIn>& items) {
    for (std::size_t at = 0; at < items.size(); at += kRowsPerStage) {
        std::size_t n = std::min(kRowsPerStage, items.size() - at);
        auto stage = conn.prepare_cached(stage_sql(n));
        if (!stage) return fail(stage.error());
        for (std::size_t i = 0; i < n; ++i) {
            bind_row(*stage, static_cast<int>(i * kColumns + 1), items[at + i]);
        }
        if (auto r = stage->run(); !r) return r;
    }
    return {};
}

// Stages the batch and writes it with one statement.
Result<void> upsert_staged(Connection& conn, const std::vector<MsgRowIn>& items) {
    if (auto r = conn.exec(kUpsertObjects); !r) return r;
    if (auto r = conn.exec(kClearStaged); !r) return r;
    if (auto r = stage_rows(conn, items); !r) return r;
    auto write = conn.prepare_cached(kWriteStaged);
    if (!write) return fail(write.error());
    return write->run();
}

// Runs a statement that takes the conversation id as ?1 and returns no rows.
Result<void> run_for_conv(Connection& conn, const char* sql, const std::string& value) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, value).run();
}

// Collects the first column of every row as text.
Result<std::vector<std::string>> texts(Stmt& stmt) {
    std::vector<std::string> out;
    for (;;) {
        auto row = stmt.step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        out.push_back(stmt.text(0));
    }
}

// The width of [from, to] (to >= from) less one, without overflow even when the width does not
// fit a signed 64-bit integer.
std::uint64_t width_minus_one(std::int64_t from, std::int64_t to) {
    return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
}

// [from, to] (to >= from) covers at most the bound of sequence numbers.
bool within_span(std::int64_t from, std::int64_t to) {
    return width_minus_one(from, to) < static_cast<std::uint64_t>(kMaxRangeSpan);
}

// `count` distinct sequence numbers fill [from, to] (to >= from).
bool fills_range(std::int64_t count, std::int64_t from, std::int64_t to) {
    if (count <= 0) return false;
    return static_cast<std::uint64_t>(count - 1) == width_minus_one(from, to);
}

}  // namespace

std::string msgdb_upsert_objects_sql() { return kUpsertObjects; }
std::string msgdb_upsert_write_sql() { return kWriteStaged; }

Result<void> msgdb_upsert(MsgDb& db, const std::vector<MsgRowIn>& items, const std::optional<std::string>& owner) {
    if (items.size() > kMaxUpsertRows)
        return fail("tek seferde en çok " + std::to_string(kMaxUpsertRows) + " satır yazılır");
    auto cache = take_open_cache_for(db, owner);
    if (!cache) return fail(cache.error());
    Connection& conn = cache->conn;
    auto written = upsert_staged(conn, items);
    // The staged copy goes whatever happened (each batch also starts from an empty one).
    (void)conn.exec(kClearStaged);
    return written;
}

// The newest unbroken run of at most `limit` messages, oldest first.
Result<std::vector<std::string>> msgdb_latest_page(MsgDb& db, const std::string& conv_id, std::int64_t limit,
                                                   const std::optional<std::string>& owner) {
    if (limit > kMaxPageRows) return fail("tek seferde en çok " + std::to_string(kMaxPageRows) + " satır okunur");
    auto cache = take_open_cache_for(db, owner);
    if (!cache) return fail(cache.error());
    auto stmt = cache->conn.prepare_cached(kLatestPage);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, conv_id).bind(2, limit > 0 ? limit : std::int64_t{0});

    std::vector<std::string> wires;
    std::int64_t prev = 0;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        std::int64_t seq = stmt->int64(0);
        bool follows = wires.empty() || (prev != INT64_MIN && seq == prev - 1);
        if (!follows) break;
        wires.push_back(stmt->text(1));
        prev = seq;
    }
    std::reverse(wires.begin(), wires.end());
    return wires;
}

// The wires of [from, to] in order when every sequence number in it is stored.
Result<nlohmann::ordered_json> msgdb_range(MsgDb& db, const std::string& conv_id, std::int64_t from_seq,
                                           std::int64_t to_seq, const std::optional<std::string>& owner) {
    auto cache = take_open_cache_for(db, owner);
    if (!cache) return fail(cache.error());
    auto reply = [](bool contiguous, std::vector<std::string> wires) {
        nlohmann::ordered_json out;
        out["contiguous"] = contiguous;
        out["wires"] = std::move(wires);
        return out;
    };
    if (to_seq < from_seq) return reply(true, {});
    if (!within_span(from_seq, to_seq))
        return fail("bir aralık en çok " + std::to_string(kMaxRangeSpan) + " sıra numarası kapsar");

    auto count =
        cache->conn.prepare("SELECT count(DISTINCT seq) FROM messages WHERE conv_id = ?1 AND seq BETWEEN ?2 AND ?3");
    if (!count) return fail(count.error());
    auto n = count->bind(1, conv_id).bind(2, from_seq).bind(3, to_seq).scalar_int64();
    if (!n) return fail(n.error());
    if (!fills_range(*n, from_seq, to_seq)) return reply(false, {});

    auto stmt =
        cache->conn.prepare("SELECT wire FROM messages WHERE conv_id = ?1 AND seq BETWEEN ?2 AND ?3 ORDER BY seq");
    if (!stmt) return fail(stmt.error());
    auto wires = texts(stmt->bind(1, conv_id).bind(2, from_seq).bind(3, to_seq));
    if (!wires) return fail(wires.error());
    return reply(true, std::move(*wires));
}

// The holes between stored sequence numbers, as [first missing, last missing], ascending.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> msgdb_gaps(MsgDb& db, const std::string& conv_id,
                                                                      const std::optional<std::string>& owner) {
    auto cache = take_open_cache_for(db, owner);
    if (!cache) return fail(cache.error());
    auto stmt = cache->conn.prepare(
        "SELECT m1.seq + 1,\n"
        "       (SELECT MIN(m2.seq) FROM messages m2 WHERE m2.conv_id = m1.conv_id AND m2.seq > "
        "m1.seq) - 1\n"
        "FROM messages m1\n"
        "WHERE m1.conv_id = ?1\n"
        "  AND m1.seq < (SELECT MAX(seq) FROM messages WHERE conv_id = ?1)\n"
        "  AND NOT EXISTS (SELECT 1 FROM messages m3 WHERE m3.conv_id = m1.conv_id AND m3.seq = "
        "m1.seq + 1)\n"
        "ORDER BY m1.seq");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, conv_id);
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return gaps;
        gaps.emplace_back(stmt->int64(0), stmt->int64(1));
    }
}

// Lowest and highest sequence number, row count and back-fill flag of a conversation.
Result<nlohmann::ordered_json> msgdb_conv_stats(MsgDb& db, const std::string& conv_id,
                                                const std::optional<std::string>& owner) {
    auto cache = take_open_cache_for(db, owner);
    if (!cache) return fail(cache.error());
    auto span = cache->conn.prepare("SELECT MIN(seq), MAX(seq), COUNT(*) FROM messages WHERE conv_id = ?1");
    if (!span) return fail(span.error());
    auto row = span->bind(1, conv_id).step();
    if (!row) return fail(row.error());

    nlohmann::ordered_json out;
    auto or_null = [](std::optional<std::int64_t> v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    out["minSeq"] = or_null(span->int64_or_null(0));
    out["maxSeq"] = or_null(span->int64_or_null(1));
    out["count"] = span->int64(2);

    auto flag = cache->conn.prepare("SELECT v FROM kv WHERE k = ?1");
    if (!flag) return fail(flag.error());
    auto found = flag->bind(1, backfill_key(conv_id)).step();
    if (!found) return fail(found.error());
    out["backfillDone"] = *found && flag->text(0) == "1";
    return out;
}

// Stores the conversation's back-fill flag as "1" or "0".
Result<void> msgdb_set_backfill_done(MsgDb& db, const std::string& conv_id, bool done,
                                     const std::optional<std::string>& owner) {
    auto cache = take_open_cache_for(db, owner);
    if (!cache) return fail(cache.error());
    auto stmt = cache->conn.prepare("INSERT OR REPLACE INTO kv (k, v) VALUES (?1, ?2)");
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, backfill_key(conv_id)).bind(2, std::string_view(done ? "1" : "0")).run();
}

// The wire of a stored message that is not deleted.
Result<std::optional<std::string>> msgdb_get_by_id(MsgDb& db, const std::string& id,
                                                   const std::optional<std::string>& owner) {
    auto cache = take_open_cache_for(db, owner);
    if (!cache) return fail(cache.error());
    auto stmt = cache->conn.prepare("SELECT wire FROM messages WHERE id = ?1 AND deleted = 0");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->bind(1, id).step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->text(0));
}

// Removes a conversation's rows (and their index entries), then its back-fill flag.
Result<void> msgdb_purge_conv(MsgDb& db, const std::string& conv_id, const std::optional<std::string>& owner) {
    auto cache = take_open_cache_for(db, owner);
    if (!cache) return fail(cache.error());
    if (auto r = run_for_conv(cache->conn, "DELETE FROM messages WHERE conv_id = ?1", conv_id); !r) {
        return r;
    }
    return run_for_conv(cache->conn, "DELETE FROM kv WHERE k = ?1", backfill_key(conv_id));
}

}  // namespace varnela
