// Full-text search over the cached, non-deleted messages.
#include <algorithm>
#include <cstdint>
#include <string>

#include "msgdb/connection.h"
#include "msgdb/msgdb.h"
#include "msgdb/store_lock.h"

namespace varnela {

using msgdb_detail::Stmt;

namespace {

constexpr std::int64_t kMaxPage = 200;

void bind_search(Stmt& stmt, const std::string& match_q, const std::optional<std::string>& conv_id) {
    stmt.bind(1, match_q);
    if (conv_id) stmt.bind(2, *conv_id);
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

}  // namespace

// One page of hits for the match expression `match_q` (passed to the index unchanged), newest
// first, with the total number of hits in scope. Caller text reaches the statements only as
// bound values; the page size (1..200) and skip count (>= 0) are clamped integers.
Result<nlohmann::ordered_json> msgdb_search(MsgDb& db, const std::string& match_q,
                                            const std::optional<std::string>& conv_id,
                                            std::int64_t limit, std::int64_t offset) {
    auto store = msgdb_detail::take_store(db);
    if (!store) return fail(store.error());
    const std::string scope = conv_id ? "AND m.conv_id = ?2" : "";
    const std::int64_t page = std::clamp<std::int64_t>(limit, 1, kMaxPage);
    const std::int64_t skip = offset > 0 ? offset : 0;

    const std::string count_sql =
        "SELECT count(*) FROM messages_fts f JOIN messages m ON m.rowid = f.rowid\n"
        "         WHERE messages_fts MATCH ?1 AND m.deleted = 0 " + scope;
    const std::string page_sql =
        "SELECT m.id, m.conv_id, m.seq, m.sender_id, m.sender_name, m.type, m.sent_at, m.body\n"
        "         FROM messages_fts f JOIN messages m ON m.rowid = f.rowid\n"
        "         WHERE messages_fts MATCH ?1 AND m.deleted = 0 " + scope + "\n"
        "         ORDER BY m.sent_at DESC\n"
        "         LIMIT " + std::to_string(page) + " OFFSET " + std::to_string(skip);

    auto count = store->conn.prepare(count_sql);
    if (!count) return fail(count.error());
    bind_search(*count, match_q, conv_id);
    auto total = count->scalar_int64();
    if (!total) return fail(total.error());

    auto stmt = store->conn.prepare(page_sql);
    if (!stmt) return fail(stmt.error());
    bind_search(*stmt, match_q, conv_id);
    auto items = nlohmann::ordered_json::array();
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        items.push_back(search_item(*stmt));
    }

    nlohmann::ordered_json out;
    out["total"] = *total;
    out["items"] = std::move(items);
    return out;
}

}  // namespace varnela
