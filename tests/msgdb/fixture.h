#pragma once
// Shared set-up for the cache tests: a private HOME and XDG_CONFIG_HOME per test, a cache
// state, row builders, and a second connection that looks into the file with the key.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "msgdb/connection.h"
#include "msgdb/msgdb.h"

namespace varnela::msgdb_test {

namespace fs = std::filesystem;

// A message row with a wire that names its id; `body_norm` is the body as given.
inline MsgRowIn row(std::string id, std::string conv, std::int64_t seq, std::string body = {}, bool deleted = false,
                    std::string sent_at = "2024-01-01T00:00:00Z") {
    MsgRowIn r;
    r.id = id;
    r.conv_id = std::move(conv);
    r.seq = seq;
    r.sender_id = "u1";
    r.type = "text";
    r.sent_at = std::move(sent_at);
    r.body = body;
    r.body_norm = std::move(body);
    r.deleted = deleted;
    r.wire = "{\"id\":\"" + id + "\"}";
    return r;
}

inline std::string wire_of(const std::string& id) { return "{\"id\":\"" + id + "\"}"; }

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A second connection to a cache file, keyed with the key file's text (or not keyed).
class Peek {
public:
    Peek(const fs::path& db, const std::string& key) {
        sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db_, 2000);
        if (!key.empty()) exec("PRAGMA key = \"x'" + key + "'\";");
    }
    ~Peek() { sqlite3_close_v2(db_); }
    Peek(const Peek&) = delete;
    Peek& operator=(const Peek&) = delete;

    // Runs `sql`; the error text, or "" on success.
    std::string exec(const std::string& sql) {
        char* msg = nullptr;
        sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
        std::string out = msg ? msg : "";
        sqlite3_free(msg);
        return out;
    }
    // The first column of every row, joined by "|"; "ERR:<text>" on failure.
    std::string query(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            return "ERR:" + std::string(sqlite3_errmsg(db_));
        }
        std::string out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!out.empty()) out += "|";
            auto* t = sqlite3_column_text(st, 0);
            out += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        if (rc != SQLITE_DONE) out = "ERR:" + std::string(sqlite3_errmsg(db_));
        sqlite3_finalize(st);
        return out;
    }
    // The full-text index's own check against the rows it indexes; "" when they match. Rank 1
    // makes it compare with the content table: the plain form checks the index only with
    // itself and passes an index that misses rows or keeps stale ones.
    std::string index_check() {
        return exec("INSERT INTO messages_fts(messages_fts, rank) VALUES('integrity-check', 1);");
    }
    // The number of the full-text index's stored records: it grows by a segment whenever a
    // write gives the index something to do.
    std::string index_records() { return query("SELECT count(*) FROM messages_fts_data"); }

private:
    sqlite3* db_ = nullptr;
};

class MsgDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "msgdb-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path app_dir() const { return root_ / "config" / "com.tiskaro.varnela.desktop"; }
    fs::path db_file() const { return app_dir() / "msgcache.db"; }
    fs::path key_file() const { return app_dir() / "secrets" / "msgcache.key"; }
    std::string key() const { return read_file(key_file()); }

    void open(const std::string& user = "u1", const std::string& slug = "acme",
              const std::string& host = "acme.varnela.test") {
        auto r = msgdb_open(app_, db_, user, slug, host);
        ASSERT_TRUE(r.ok()) << r.error();
    }
    // Drops the connection as the end of the process would; the files stay.
    void restart() {
        db_.conn.reset();
        db_.owner.clear();
    }
    // Stores the rows in batches of the most one call takes, as the web interface does.
    void put(const std::vector<MsgRowIn>& rows) {
        for (std::size_t at = 0; at == 0 || at < rows.size(); at += kMaxUpsertRows) {
            const auto end = rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + kMaxUpsertRows));
            auto r = msgdb_upsert(db_, std::vector<MsgRowIn>(rows.begin() + static_cast<std::ptrdiff_t>(at), end));
            ASSERT_TRUE(r.ok()) << r.error();
        }
    }
    std::int64_t stat(const char* key) {
        auto s = msgdb_stats(app_, db_);
        EXPECT_TRUE(s.ok()) << s.error();
        return s.ok() ? (*s)[key].get<std::int64_t>() : -1;
    }

    fs::path root_;
    App app_;
    MsgDb db_;
};

}  // namespace varnela::msgdb_test
