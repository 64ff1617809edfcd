#pragma once
// A thin layer over one encrypted database connection: statements, a small statement cache
// and the engine's error texts. Only the holder of the MsgDb lock touches a Connection.
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace varnela::msgdb_detail {

class Connection;

// One prepared statement. Bind indices are 1-based as in the SQL text (?1, ?2, ...).
class Stmt {
public:
    Stmt() = default;
    Stmt(Connection* conn, sqlite3_stmt* raw, std::string sql);
    Stmt(Stmt&& other) noexcept;
    Stmt& operator=(Stmt&& other) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt();

    Stmt& bind(int index, std::string_view text);
    Stmt& bind(int index, std::int64_t value);
    Stmt& bind_nullable(int index, const std::optional<std::string>& text);  // none binds NULL

    // Runs one step: true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Makes the statement ready to run again; the bound values stay until bound anew.
    void reset();
    // Steps to the end, for statements that return no rows.
    Result<void> run();
    // Steps once and reads the first column of the one row as an integer.
    Result<std::int64_t> scalar_int64();

    std::int64_t int64(int col) const;
    std::string text(int col) const;
    std::optional<std::string> text_or_null(int col) const;
    std::optional<std::int64_t> int64_or_null(int col) const;

private:
    friend class Connection;
    void release();

    Connection* conn_ = nullptr;
    sqlite3_stmt* raw_ = nullptr;
    std::string sql_;  // set only for statements that go back to the cache
};

// What a failed open leaves: the engine's result code and its text.
struct OpenFailure {
    int code = 0;
    std::string text;
};

class Connection {
public:
    // The statements kept between calls.
    static constexpr std::size_t kCacheCapacity = 16;

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens `path` read-write, creating it, with URI names and no engine mutex; busy timeout
    // 5 s, extended result codes. Refuses an engine that has no cipher.
    static std::variant<std::unique_ptr<Connection>, OpenFailure> open(const std::string& path);

    // Runs a batch of statements separated by semicolons.
    Result<void> exec(const char* sql);
    // Prepares `sql` for this call only and reads its one integer value.
    Result<std::int64_t> query_int64(std::string_view sql);
    // Prepares a statement for this call only.
    Result<Stmt> prepare(std::string_view sql);
    // Takes a statement from the cache (or prepares it); it goes back when the Stmt ends.
    Result<Stmt> prepare_cached(const std::string& sql);

    // Rows changed by the last finished INSERT, UPDATE or DELETE (triggers not counted).
    std::int64_t changes() const;
    std::string errmsg() const;
    int errcode() const;  // extended code of the last failure
    sqlite3* raw() const { return db_; }

    // True once a call on this connection met a file the engine finds damaged: a corrupt page,
    // or one that does not decrypt (which the engine reports as "out of memory", so that report
    // counts only when the cipher's own check of every page then finds a fault).
    bool found_damaged();

private:
    friend class Stmt;
    explicit Connection(sqlite3* db) : db_(db) {}
    void give_back(std::string sql, sqlite3_stmt* raw);
    // Notes what a failed call's result code says about the file.
    void note_failure(int rc);

    sqlite3* db_ = nullptr;
    bool damaged_ = false;
    bool out_of_memory_ = false;
    std::list<std::pair<std::string, sqlite3_stmt*>> cache_;  // most recently used first
};

}  // namespace varnela::msgdb_detail
