/*
 * Answers every msgdb call here with one fixed error, without reading an argument or touching the
 * MsgDb, so call order does not matter and no state is kept.
 */
#include "msgdb/msgdb.h"

namespace varnela {
namespace {
// The Err converts to whichever Result<T> the caller returns, so one helper serves void, JSON,
// vector and optional results alike.
Err na() { return fail("not available yet"); }
}  // namespace

Result<MsgRowIn> msg_row_from_json(const nlohmann::json&) { return na(); }
Result<void> msgdb_open(const App&, MsgDb&, const std::string&, const std::string&,
                        const std::string&) {
    return na();
}
Result<void> msgdb_wipe(const App&, MsgDb&) { return na(); }
Result<nlohmann::ordered_json> msgdb_stats(const App&, MsgDb&) { return na(); }
Result<void> msgdb_upsert(MsgDb&, const std::vector<MsgRowIn>&) { return na(); }
Result<nlohmann::ordered_json> msgdb_range(MsgDb&, const std::string&, std::int64_t,
                                           std::int64_t) {
    return na();
}
Result<std::vector<std::string>> msgdb_latest_page(MsgDb&, const std::string&, std::int64_t) {
    return na();
}
// The failure sits in the outer Result, so it stays distinct from a successful but empty optional.
Result<std::optional<std::string>> msgdb_get_by_id(MsgDb&, const std::string&) { return na(); }
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> msgdb_gaps(MsgDb&, const std::string&) {
    return na();
}
Result<nlohmann::ordered_json> msgdb_conv_stats(MsgDb&, const std::string&) { return na(); }
Result<void> msgdb_set_backfill_done(MsgDb&, const std::string&, bool) { return na(); }
// Reports failure rather than success, since nothing has been deleted.
Result<void> msgdb_purge_conv(MsgDb&, const std::string&) { return na(); }
Result<nlohmann::ordered_json> msgdb_search(MsgDb&, const std::string&,
                                            const std::optional<std::string>&, std::int64_t,
                                            std::int64_t) {
    return na();
}

}  // namespace varnela
