#pragma once
// The encrypted per-user message cache.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/result.h"

namespace varnela {

namespace msgdb_detail {
class Connection;
}

// One cache row as the web interface sends it to msgdb_upsert.
struct MsgRowIn {
    std::string id;
    std::string conv_id;
    std::int64_t seq = 0;
    std::string sender_id;
    std::optional<std::string> sender_name;
    std::string type;
    std::string sent_at;
    std::string body;
    std::string body_norm;
    bool deleted = false;
    std::string wire;
};

// Reads one row strictly; the error is the reader's reason (the dispatch wraps it).
Result<MsgRowIn> msg_row_from_json(const nlohmann::json& value);

// Managed state: the open database, if any, behind one mutex.
class MsgDb {
public:
    MsgDb();
    ~MsgDb();
    MsgDb(const MsgDb&) = delete;
    MsgDb& operator=(const MsgDb&) = delete;

    std::mutex mu;

    // Everything below is guarded by `mu`.
    // Set when a command left by an exception while holding the lock; never cleared.
    bool poisoned = false;
    // Owner key ("host|slug:userId") of the open cache; meaningless while `conn` is null.
    std::string owner;
    // The one connection of the process; null while the cache is closed.
    std::unique_ptr<msgdb_detail::Connection> conn;
    // Where the open cache lies and its key, to replace a file the engine finds damaged; and
    // whether that was done since the open (it is done once: a fresh file that is damaged
    // again points at the disk, which a second replacement would not mend).
    std::string path;
    std::string key;
    bool replaced = false;
};

// Bounds of the inputs: the web interface sends batches of at most 200 rows and search
// expressions built from what the search bar holds, reads pages of 50 rows and asks for ranges
// in stretches of at most 1,000 sequence numbers. Past them a call could hold the main thread
// for more than a frame or two, so it is refused with a clear text.
inline constexpr std::size_t kMaxUpsertRows = 200;
inline constexpr std::size_t kMaxMatchQuery = 1024;
inline constexpr std::int64_t kMaxPageRows = 200;
inline constexpr std::int64_t kMaxRangeSpan = 1000;

// The cache keeps, for each stretch of 2^kSentBlockBits row ids of its messages, the newest send
// time stored in it, so that a search finds its newest hits reading few of them; the benchmark
// gives the same stretches to its baseline.
inline constexpr int kSentBlockBits = 9;

// Command bodies.
Result<void> msgdb_open(const App& app, MsgDb& db, const std::string& user_id, const std::string& slug,
                        const std::string& host);
Result<void> msgdb_wipe(const App& app, MsgDb& db);
// Every command below takes the owner key its caller asked for, when it names one: a cache bound
// to another owner refuses it with "msgdb başka bir hesap için açık", so a write changes nothing
// and a read carries nothing away of the account that has it now. The statistics answer while the
// cache is closed, whatever the owner.
Result<nlohmann::ordered_json> msgdb_stats(const App& app, MsgDb& db,
                                           const std::optional<std::string>& owner = std::nullopt);
// Writes the batch at once: all rows or, on any failure, none.
Result<void> msgdb_upsert(MsgDb& db, const std::vector<MsgRowIn>& items,
                          const std::optional<std::string>& owner = std::nullopt);
// The statement that makes the upsert's staging table of a connection (leaving an existing one
// as it is), and the statement that writes the staged rows; the benchmark runs them beside the
// cache.
std::string msgdb_upsert_objects_sql();
std::string msgdb_upsert_write_sql();
// The settings of the connection's writes (durability and checkpoints); the benchmark gives
// them to one of its baselines.
std::string msgdb_write_pragmas_sql();
Result<nlohmann::ordered_json> msgdb_range(MsgDb& db, const std::string& conv_id, std::int64_t from_seq,
                                           std::int64_t to_seq, const std::optional<std::string>& owner = std::nullopt);
Result<std::vector<std::string>> msgdb_latest_page(MsgDb& db, const std::string& conv_id, std::int64_t limit,
                                                   const std::optional<std::string>& owner = std::nullopt);
Result<std::optional<std::string>> msgdb_get_by_id(MsgDb& db, const std::string& id,
                                                   const std::optional<std::string>& owner = std::nullopt);
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> msgdb_gaps(
    MsgDb& db, const std::string& conv_id, const std::optional<std::string>& owner = std::nullopt);
Result<nlohmann::ordered_json> msgdb_conv_stats(MsgDb& db, const std::string& conv_id,
                                                const std::optional<std::string>& owner = std::nullopt);
Result<void> msgdb_set_backfill_done(MsgDb& db, const std::string& conv_id, bool done,
                                     const std::optional<std::string>& owner = std::nullopt);
Result<void> msgdb_purge_conv(MsgDb& db, const std::string& conv_id,
                              const std::optional<std::string>& owner = std::nullopt);
Result<nlohmann::ordered_json> msgdb_search(MsgDb& db, const std::string& match_q,
                                            const std::optional<std::string>& conv_id, std::int64_t limit,
                                            std::int64_t offset,
                                            const std::optional<std::string>& owner = std::nullopt);

}  // namespace varnela
