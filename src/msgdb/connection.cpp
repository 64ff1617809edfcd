#include "msgdb/connection.h"

#include <sqlite3.h>

namespace varnela::msgdb_detail {

Stmt::Stmt(Connection* conn, sqlite3_stmt* raw, std::string sql) : conn_(conn), raw_(raw), sql_(std::move(sql)) {}

Stmt::Stmt(Stmt&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      raw_(std::exchange(other.raw_, nullptr)),
      sql_(std::move(other.sql_)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
    if (this != &other) {
        release();
        conn_ = std::exchange(other.conn_, nullptr);
        raw_ = std::exchange(other.raw_, nullptr);
        sql_ = std::move(other.sql_);
    }
    return *this;
}

Stmt::~Stmt() { release(); }

// Cached statements go back to their connection's cache; the others are finalized.
void Stmt::release() {
    if (raw_ == nullptr) return;
    if (sql_.empty()) {
        sqlite3_finalize(raw_);
    } else {
        conn_->give_back(std::move(sql_), raw_);
    }
    raw_ = nullptr;
    conn_ = nullptr;
}

Stmt& Stmt::bind(int index, std::string_view text) {
    // A null data pointer would bind NULL; an empty text stays an empty text.
    const char* data = text.data() ? text.data() : "";
    sqlite3_bind_text64(raw_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(raw_, index, value);
    return *this;
}

Stmt& Stmt::bind_nullable(int index, const std::optional<std::string>& text) {
    if (!text) {
        sqlite3_bind_null(raw_, index);
        return *this;
    }
    return bind(index, std::string_view(*text));
}

// A row, the end, or the engine's error text.
Result<bool> Stmt::step() {
    int rc = sqlite3_step(raw_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    conn_->note_failure(rc);
    return fail(conn_->errmsg());
}

void Stmt::reset() { sqlite3_reset(raw_); }

// Runs the statement to its end, ignoring any rows.
Result<void> Stmt::run() {
    for (;;) {
        auto more = step();
        if (!more) return fail(more.error());
        if (!*more) return {};
    }
}

// The single integer a count or similar query answers.
Result<std::int64_t> Stmt::scalar_int64() {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return fail("query returned no rows");
    return int64(0);
}

std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(raw_, col); }

std::string Stmt::text(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw_, col));
    if (p == nullptr) return {};
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(raw_, col)));
}

std::optional<std::string> Stmt::text_or_null(int col) const {
    if (sqlite3_column_type(raw_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
}

std::optional<std::int64_t> Stmt::int64_or_null(int col) const {
    if (sqlite3_column_type(raw_, col) == SQLITE_NULL) return std::nullopt;
    return int64(col);
}

Connection::~Connection() {
    for (auto& [sql, raw] : cache_) sqlite3_finalize(raw);
    cache_.clear();
    sqlite3_close_v2(db_);
}

// An open handle with the connection settings, or the engine's code and text.
std::variant<std::unique_ptr<Connection>, OpenFailure> Connection::open(const std::string& path) {
    constexpr int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        OpenFailure failure{rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
        sqlite3_close_v2(raw);
        return failure;
    }
    std::unique_ptr<Connection> conn(new Connection(raw));
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);

    // Without a cipher the "key" pragma is silently ignored and the file would be written in
    // the clear, so an engine that cannot name its cipher version is refused.
    auto probe = conn->prepare("PRAGMA cipher_version");
    if (!probe) return OpenFailure{conn->errcode(), probe.error()};
    auto row = probe->step();
    if (!row) return OpenFailure{conn->errcode(), row.error()};
    if (!*row || probe->text(0).empty()) {
        return OpenFailure{SQLITE_ERROR, "the database engine has no encryption"};
    }
    return conn;
}

Result<void> Connection::exec(const char* sql) {
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return {};
    note_failure(rc);
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return fail(std::move(text));
}

Result<std::int64_t> Connection::query_int64(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return fail(stmt.error());
    return stmt->scalar_int64();
}

Result<Stmt> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (rc != SQLITE_OK) {
        note_failure(rc);
        return fail(errmsg());
    }
    return Stmt(this, raw, {});
}

// Hands out the cached statement for `sql`, preparing it on a miss.
Result<Stmt> Connection::prepare_cached(const std::string& sql) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first != sql) continue;
        sqlite3_stmt* raw = it->second;
        cache_.erase(it);
        return Stmt(this, raw, sql);
    }
    auto fresh = prepare(sql);
    if (!fresh) return fail(fresh.error());
    sqlite3_stmt* raw = std::exchange(fresh->raw_, nullptr);
    return Stmt(this, raw, sql);
}

// Resets a statement and keeps it, dropping the least recently used beyond the capacity.
void Connection::give_back(std::string sql, sqlite3_stmt* raw) {
    sqlite3_reset(raw);
    sqlite3_clear_bindings(raw);
    cache_.emplace_front(std::move(sql), raw);
    while (cache_.size() > kCacheCapacity) {
        sqlite3_finalize(cache_.back().second);
        cache_.pop_back();
    }
}

void Connection::note_failure(int rc) {
    const int primary = rc & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) damaged_ = true;
    if (primary == SQLITE_NOMEM) out_of_memory_ = true;
}

bool Connection::found_damaged() {
    if (damaged_ || !out_of_memory_) return damaged_;
    out_of_memory_ = false;
    // Every page's check: a row names each fault, none means the memory really ran out.
    auto check = prepare("PRAGMA cipher_integrity_check");
    if (!check) return damaged_ = true;
    auto row = check->step();
    damaged_ = !row || *row;
    return damaged_;
}

std::int64_t Connection::changes() const { return sqlite3_changes(db_); }
std::string Connection::errmsg() const { return sqlite3_errmsg(db_); }
int Connection::errcode() const { return sqlite3_extended_errcode(db_); }

}  // namespace varnela::msgdb_detail
