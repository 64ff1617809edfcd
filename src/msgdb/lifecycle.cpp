// The cache as a whole: files, key, opening with the schema, owner binding, and the
// cache-level commands msgdb_open, msgdb_wipe and msgdb_stats.
#include <sys/random.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/sys.h"
#include "msgdb/cache_lock.h"
#include "msgdb/connection.h"
#include "msgdb/key_text.h"
#include "msgdb/msgdb.h"
#include "store/store.h"

namespace varnela {

using msgdb_detail::Connection;
using msgdb_detail::OpenFailure;

MsgDb::MsgDb() = default;
MsgDb::~MsgDb() = default;

namespace {

namespace fs = std::filesystem;

constexpr const char* kDbName = "msgcache.db";
constexpr const char* kKeyName = "msgcache.key";

// The full-text index. It also keeps the lists of the words' first two and first three letters:
// the search bar writes every token as a prefix, and a short prefix otherwise stands for dozens
// of words whose lists of rows the engine reads and merges at each search (at a million messages
// most of a search's time). The index answers the same rows with them or without. Written as
// the file stores it: the text of its making without "IF NOT EXISTS".
constexpr const char* kFtsTable =
    "CREATE VIRTUAL TABLE messages_fts USING fts5(body_norm, content='messages', content_rowid='rowid', "
    "tokenize='unicode61 remove_diacritics 2', prefix='2 3')";

// The schema, made on every open; each statement leaves an existing database as it is.
// The full-text index holds no text of its own: it reads `messages` by row id, and the triggers
// keep it in step, giving it the old text of an entry to take out. An update rewrites the entry
// only when the text changed: most updates carry a new wire (a reaction, a read mark, a page
// fetched again) with the same text, and each rewrite adds to the index a segment that later
// writes merge and every search reads.
constexpr const char* kTables = R"sql(
CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    conv_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    sender_id TEXT NOT NULL,
    sender_name TEXT,
    type TEXT NOT NULL,
    sent_at TEXT NOT NULL,
    body TEXT NOT NULL DEFAULT '',
    body_norm TEXT NOT NULL DEFAULT '',
    deleted INTEGER NOT NULL DEFAULT 0,
    wire TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_messages_conv_seq ON messages(conv_id, seq);
CREATE INDEX IF NOT EXISTS idx_messages_sent ON messages(sent_at DESC);
)sql";
constexpr const char* kTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS messages_ai AFTER INSERT ON messages BEGIN
    INSERT INTO messages_fts(rowid, body_norm) VALUES (new.rowid, new.body_norm);
END;
CREATE TRIGGER IF NOT EXISTS messages_ad AFTER DELETE ON messages BEGIN
    INSERT INTO messages_fts(messages_fts, rowid, body_norm) VALUES ('delete', old.rowid, old.body_norm);
END;
CREATE TRIGGER IF NOT EXISTS messages_au AFTER UPDATE OF body_norm ON messages
WHEN old.body_norm IS NOT new.body_norm BEGIN
    INSERT INTO messages_fts(messages_fts, rowid, body_norm) VALUES ('delete', old.rowid, old.body_norm);
    INSERT INTO messages_fts(rowid, body_norm) VALUES (new.rowid, new.body_norm);
END;
)sql";

// The stored definition of the full-text index; none when the file has no index yet.
Result<std::optional<std::string>> stored_fts_table(Connection& conn) {
    auto stmt = conn.prepare("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->text(0));
}

// Rebuilds a full-text index of an earlier definition from `messages`, in one transaction, so
// that a cut-off rebuild leaves the earlier index whole. Run once the file is known to be the
// owner's, since another owner's is thrown away unread.
Result<void> upgrade_fts_table(Connection& conn) {
    auto stored = stored_fts_table(conn);
    if (!stored) return fail(stored.error());
    if (!*stored || **stored == kFtsTable) return {};
    if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return r;
    const std::string rebuild = std::string("DROP TABLE messages_fts;") + kFtsTable +
                                ";INSERT INTO messages_fts(messages_fts) VALUES('rebuild');";
    auto r = conn.exec(rebuild.c_str());
    (void)conn.exec(r ? "COMMIT" : "ROLLBACK");
    return r;
}

// For each stretch of row ids of `messages` (the ids that agree but for their lowest
// `kSentBlockBits` bits), the newest `sent_at` ever stored in it: a bound that a search reads
// instead of the rows, so that it reads the send times only of the hits in the stretches that can
// hold the newest ones. A row deleted or moved to an older time leaves the bound as it was, which
// is still a bound. Made with its triggers and filled from the rows in one transaction, so that a
// file never holds the table without its bounds.
std::string sent_blocks_sql() {
    const std::string block = "new.rowid >> " + std::to_string(kSentBlockBits);
    const std::string raise = "INSERT INTO sent_blocks (block, newest) VALUES (" + block +
                              ", new.sent_at) ON CONFLICT(block) DO UPDATE SET newest = max(newest, excluded.newest);";
    return "CREATE TABLE sent_blocks (block INTEGER PRIMARY KEY, newest TEXT NOT NULL);"
           "CREATE TRIGGER messages_sent_ai AFTER INSERT ON messages BEGIN " +
           raise +
           " END;"
           "CREATE TRIGGER messages_sent_au AFTER UPDATE OF sent_at ON messages "
           "WHEN old.sent_at IS NOT new.sent_at BEGIN " +
           raise +
           " END;"
           "INSERT INTO sent_blocks (block, newest) SELECT rowid >> " +
           std::to_string(kSentBlockBits) + ", max(sent_at) FROM messages WHERE true GROUP BY 1;";
}

// Makes the send-time bounds in a file that has none (a new one, or one an earlier version
// made), in one transaction. Run once the file is known to be the owner's, like the index's
// rebuild; without them a search reads every hit's send time, as the earlier versions did.
Result<void> add_sent_blocks(Connection& conn) {
    auto present = conn.query_int64("SELECT count(*) FROM sqlite_master WHERE name = 'sent_blocks'");
    if (!present) return fail(present.error());
    if (*present != 0) return {};
    if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return r;
    auto r = conn.exec(sent_blocks_sql().c_str());
    (void)conn.exec(r ? "COMMIT" : "ROLLBACK");
    return r;
}

// The tables, the full-text index (before the triggers that write it) and the triggers.
std::string schema_sql() {
    std::string fts = kFtsTable;
    fts.insert(std::string_view("CREATE VIRTUAL TABLE ").size(), "IF NOT EXISTS ");
    return kTables + fts + ";" + kTriggers;
}

// How the cache writes to its log. A commit syncs nothing (the rows can be fetched again after
// a power cut); a checkpoint syncs the log and the file, on the batch that fills the log to its
// checkpoint size. 1,000 pages of 4 KiB (4 MiB of log, the size the cache used with its earlier
// engine's 1 KiB pages) writes as many rows per second at a million messages as 4,000 pages,
// while the batch that checkpoints holds its thread less long: the cache benchmark's longest
// batch while the cache grew to a million was 0.27 s, against 0.36 and 0.74 s at 4,000. Written
// out, although it is the engine's default, since the benchmark hands the cache's settings to
// its baseline.
constexpr const char* kWritePragmas = "PRAGMA synchronous = NORMAL;PRAGMA wal_autocheckpoint = 1000;";

std::string system_text(const std::error_code& ec) { return ec.message(); }

// The database path; creates the application data directory when it is missing.
Result<fs::path> db_path(const App& app) {
    auto dir = roaming_app_dir(app);
    if (!dir) return fail(dir.error());
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return fail(system_text(ec));
    return *dir / kDbName;
}

// Removes the database and its two companions in that order, whatever stands at their names
// (a folder too); a missing one is skipped and the first other failure stops the loop.
Result<void> delete_files_at(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (auto r = remove_entry(fs::path(path.string() + suffix)); !r) return r;
    }
    return {};
}

Result<void> delete_db_files(const App& app) {
    auto path = db_path(app);
    if (!path) return fail(path.error());
    return delete_files_at(*path);
}

// The database and every companion the engine may keep beside it.
constexpr const char* kDbSuffixes[] = {"", "-wal", "-shm", "-journal"};

// Takes group and world access away from the database and its companions that exist. The
// engine makes new files with the umask's mode and later companions with the mode of the
// database, so once the database is owner-only every file of the cache stays so.
Result<void> make_db_files_private(const fs::path& path) {
    for (const char* suffix : kDbSuffixes) {
        std::string name = path.string() + suffix;
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return fail(errno_text(errno));
        }
        if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) continue;
        if (::chmod(name.c_str(), st.st_mode & 0700) != 0) return fail(errno_text(errno));
    }
    return {};
}

// The engine says the file is not a database for this key, or is damaged.
bool is_unreadable_file(int code) {
    int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

using OpenOutcome = std::variant<std::unique_ptr<Connection>, OpenFailure>;

// An open, keyed, schema-ready connection, or the engine's code and text.
OpenOutcome open_conn(const fs::path& path, const std::string& key) {
    auto opened = Connection::open(path.string());
    if (auto* failure = std::get_if<OpenFailure>(&opened)) return std::move(*failure);
    auto conn = std::move(std::get<0>(opened));
    auto coded = [&](const std::string& text) { return OpenFailure{conn->errcode(), text}; };
    // The engine has made the file by now (empty when new), before any page is written.
    if (auto r = make_db_files_private(path); !r) return OpenFailure{SQLITE_CANTOPEN, r.error()};

    std::string key_stmt = "PRAGMA key = \"x'" + key + "'\";";
    auto keyed = conn->exec(key_stmt.c_str());
    if (!keyed) return coded(keyed.error());

    // The first read of the file is the test that the key fits it.
    if (auto n = conn->query_int64("SELECT count(*) FROM sqlite_master"); !n) {
        return coded(n.error());
    }

    if (auto r = conn->exec("PRAGMA journal_mode = WAL;"); !r) return coded(r.error());
    if (auto r = conn->exec(kWritePragmas); !r) return coded(r.error());
    if (auto r = conn->exec(schema_sql().c_str()); !r) return coded(r.error());
    return conn;
}

// Whether something other than a file stands at `path` (a folder, say), which no open can use.
bool no_file_at(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Fills `out` from the operating system's random source.
bool fill_random(std::uint8_t* out, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = getrandom(out + done, len - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

fs::path key_path_in(const fs::path& secrets) { return secrets / kKeyName; }

// The key text, kept like the other secrets (sealed, in memory for the run, or a plain
// owner-only file without any Secret Service); a missing or unusable key is replaced by a new one.
Result<std::string> load_or_create_key(const App& app) {
    // A key that cannot be read, for whatever reason (not UTF-8, unreadable), is replaced like
    // a missing one: the cache only mirrors the server, and refusing would block it at every start.
    auto stored = own_secret_get(app, kKeyName);
    if (stored && *stored) {
        if (auto key = msgdb_detail::key_from_file_text(**stored)) return std::move(*key);
    }

    std::array<std::uint8_t, 32> raw{};
    if (!fill_random(raw.data(), raw.size())) return fail("unexpected situation");
    std::string key = msgdb_detail::key_to_hex(raw.data(), raw.size());
    if (auto w = own_secret_set(app, kKeyName, key); !w) return fail(w.error());
    return key;
}

// Closes the open cache, if any; the state is closed from here on.
void close_cache(MsgDb& db) {
    db.conn.reset();
    db.owner.clear();
    db.path.clear();
    db.key.clear();
    db.replaced = false;
}

enum class StoredOwner { Same, None, Other };

Result<StoredOwner> read_owner(Connection& conn, const std::string& owner) {
    auto stmt = conn.prepare("SELECT v FROM meta WHERE k = 'owner'");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return StoredOwner::None;
    return stmt->text(0) == owner ? StoredOwner::Same : StoredOwner::Other;
}

Result<void> write_owner(Connection& conn, const std::string& owner) {
    auto stmt = conn.prepare("INSERT OR REPLACE INTO meta (k, v) VALUES ('owner', ?1)");
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, owner).run();
}

// What an open attempt gives: the connection, or the failure's text and whether the file should
// be replaced by an empty one (it is no database for this key, it is damaged, or it holds
// another owner's messages).
struct Refused {
    std::string text;
    bool replace = false;
};
using Bound = std::variant<std::unique_ptr<Connection>, Refused>;

Bound open_bound_once(const fs::path& path, const std::string& key, const std::string& owner) {
    auto opened = open_conn(path, key);
    if (auto* failure = std::get_if<OpenFailure>(&opened)) {
        return Refused{std::move(failure->text), is_unreadable_file(failure->code)};
    }
    auto conn = std::move(std::get<0>(opened));
    auto stored = read_owner(*conn, owner);
    if (!stored) return Refused{stored.error(), conn->found_damaged()};
    if (*stored == StoredOwner::Other) return Refused{"", true};
    if (*stored == StoredOwner::None) {
        if (auto r = write_owner(*conn, owner); !r) return Refused{r.error(), conn->found_damaged()};
    }
    // A rebuild that cannot run now (the file busy, the disk full) leaves the earlier index,
    // which answers the same at its own speed; the next open tries again.
    if (auto r = upgrade_fts_table(*conn); !r) {
        if (conn->found_damaged()) return Refused{r.error(), true};
        std::fprintf(stderr, "[msgdb] the full-text index keeps its earlier form for now: %s\n", r.error().c_str());
    }
    if (auto r = add_sent_blocks(*conn); !r) {
        if (conn->found_damaged()) return Refused{r.error(), true};
        std::fprintf(stderr, "[msgdb] searches read every hit's send time for now: %s\n", r.error().c_str());
    }
    return conn;
}

// Opens the database at `path` bound to `owner`. What stands there and no open can use (a
// folder), a file that is no database for this key or is damaged, and another owner's database
// are thrown away and an empty one made, once; any other failure (busy, locked, out of space,
// no access) is returned with the files left as they are.
Result<std::unique_ptr<Connection>> open_bound(const fs::path& path, const std::string& key, const std::string& owner) {
    if (no_file_at(path)) {
        if (auto r = delete_files_at(path); !r) return fail(r.error());
    }
    for (int attempt = 0;; ++attempt) {
        auto outcome = open_bound_once(path, key, owner);
        if (auto* conn = std::get_if<0>(&outcome)) return std::move(*conn);
        auto& refused = std::get<Refused>(outcome);
        if (!refused.replace || attempt == 1) return fail(std::move(refused.text));
        if (auto r = delete_files_at(path); !r) return fail(r.error());
    }
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

std::string msgdb_write_pragmas_sql() { return kWritePragmas; }

// Opens (or keeps) the cache of the owner host|slug:userId; another owner's database is
// replaced by an empty one. Any failure after the owner changed leaves the cache closed.
Result<void> msgdb_open(const App& app, MsgDb& db, const std::string& user_id, const std::string& slug,
                        const std::string& host) {
    std::string owner = host + "|" + slug + ":" + user_id;
    auto lock = msgdb_detail::lock_state(db);
    if (!lock) return fail(lock.error());
    if (db.conn && db.owner == owner) return {};
    close_cache(db);

    auto key = load_or_create_key(app);
    if (!key) return fail(key.error());
    auto path = db_path(app);
    if (!path) return fail(path.error());
    auto conn = open_bound(*path, *key, owner);
    if (!conn) return fail(conn.error());
    db.conn = std::move(*conn);
    db.owner = std::move(owner);
    db.path = path->string();
    db.key = std::move(*key);
    return {};
}

namespace msgdb_detail {

void replace_if_damaged(MsgDb& db) {
    if (!db.conn || db.replaced || !db.conn->found_damaged()) return;
    std::fprintf(stderr, "[msgdb] the cache file is damaged; it is replaced by an empty one\n");
    db.conn.reset();
    db.replaced = true;
    auto removed = delete_files_at(db.path);
    auto fresh =
        removed ? open_bound(db.path, db.key, db.owner) : Result<std::unique_ptr<Connection>>(fail(removed.error()));
    if (fresh) {
        db.conn = std::move(*fresh);
        return;
    }
    std::fprintf(stderr, "[msgdb] the empty cache could not be made: %s\n", fresh.error().c_str());
    close_cache(db);
}

}  // namespace msgdb_detail

// Closes the cache and deletes its files, then its key.
Result<void> msgdb_wipe(const App& app, MsgDb& db) {
    auto lock = msgdb_detail::lock_state(db);
    if (!lock) return fail(lock.error());
    close_cache(db);
    if (auto r = delete_db_files(app); !r) return fail(r.error());
    return own_secret_delete(app, kKeyName);
}

// File facts (read before the lock) and, while the cache is open, its row counts; a cache open
// for another owner than the one named refuses them.
Result<nlohmann::ordered_json> msgdb_stats(const App& app, MsgDb& db, const std::optional<std::string>& owner) {
    auto path = db_path(app);
    if (!path) return fail(path.error());
    std::error_code ec;
    bool db_exists = file_exists(*path);
    std::uintmax_t size = fs::file_size(*path, ec);
    std::uint64_t db_bytes = ec ? 0 : static_cast<std::uint64_t>(size);
    auto secrets = secrets_dir(app);
    if (!secrets) return fail(secrets.error());
    bool key_exists = file_exists(key_path_in(*secrets));

    auto lock = msgdb_detail::lock_state(db);
    if (!lock) return fail(lock.error());
    msgdb_detail::replace_if_damaged(db);
    std::int64_t messages = 0;
    std::int64_t conversations = 0;
    if (db.conn && owner && *owner != db.owner) return fail(msgdb_detail::kOtherOwner);
    if (db.conn) {
        auto m = db.conn->query_int64("SELECT count(*) FROM messages");
        if (!m) return fail(m.error());
        auto c = db.conn->query_int64("SELECT count(DISTINCT conv_id) FROM messages");
        if (!c) return fail(c.error());
        messages = *m;
        conversations = *c;
    }

    nlohmann::ordered_json out;
    out["open"] = db.conn != nullptr;
    out["messages"] = messages;
    out["conversations"] = conversations;
    out["dbBytes"] = db_bytes;
    out["dbExists"] = db_exists;
    out["keyExists"] = key_exists;
    return out;
}

}  // namespace varnela
