#pragma once
// Holding the MsgDb lock: every cache command runs under it from its first step to its end.
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "msgdb/connection.h"
#include "msgdb/msgdb.h"

namespace varnela::msgdb_detail {

inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
inline constexpr const char* kClosed = "msgdb kapalı";
inline constexpr const char* kOtherOwner = "msgdb başka bir hesap için açık";

// The held lock. A command that leaves by an exception while holding it poisons the state:
// its work may be half done, so every later command refuses to run.
class CacheLock {
public:
    explicit CacheLock(MsgDb& db) : db_(&db), lock_(db.mu), exceptions_(std::uncaught_exceptions()) {}
    CacheLock(CacheLock&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
    CacheLock& operator=(CacheLock&&) = delete;
    ~CacheLock() {
        if (db_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
            db_->poisoned = true;
        }
    }

    MsgDb& db() { return *db_; }

private:
    MsgDb* db_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

// Locks the state; fails when an earlier command poisoned it.
inline Result<CacheLock> lock_state(MsgDb& db) {
    CacheLock lock(db);
    if (db.poisoned) return fail(kPoisoned);
    return lock;
}

// The lock together with the open connection.
struct OpenCache {
    CacheLock lock;
    Connection& conn;
};

// Replaces the open cache by an empty one bound to the same owner when an earlier call found
// its file damaged (once per open); a replacement that fails leaves the cache closed. Called
// with the lock held.
void replace_if_damaged(MsgDb& db);

// Takes the open cache: the lock, and the open connection, or "msgdb kapalı".
inline Result<OpenCache> take_open_cache(MsgDb& db) {
    auto lock = lock_state(db);
    if (!lock) return fail(lock.error());
    replace_if_damaged(db);
    if (!db.conn) return fail(kClosed);
    return OpenCache{std::move(*lock), *db.conn};
}

// Takes the open cache for a write made for `owner` (host|slug:userId) when the caller names
// one: a cache bound to another owner refuses it, so the late write of an account that has gone
// changes nothing of the next one's. Checked under the lock, so no open can come in between.
inline Result<OpenCache> take_open_cache_for(MsgDb& db, const std::optional<std::string>& owner) {
    auto cache = take_open_cache(db);
    if (!cache) return fail(cache.error());
    if (owner && *owner != db.owner) return fail(kOtherOwner);
    return cache;
}

}  // namespace varnela::msgdb_detail
