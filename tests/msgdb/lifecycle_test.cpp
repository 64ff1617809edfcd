// The cache as a whole: key file, opening, owner binding, wipe, stats, encryption at rest.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "fixture.h"
#include "msgdb/cache_lock.h"

namespace varnela::msgdb_test {
namespace {

TEST_F(MsgDbTest, FirstOpenMakesAPrivateLowerCaseKeyAndAnEmptyStore) {
    open();
    std::string k = key();
    ASSERT_EQ(k.size(), 64u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(key_file().parent_path() / "msgcache.tmp"));

    auto s = msgdb_stats(app_, db_);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->dump(), nlohmann::ordered_json::parse(R"({"open":true,"messages":0,
        "conversations":0,"dbBytes":)" + std::to_string(fs::file_size(db_file())) +
                                                       R"(,"dbExists":true,"keyExists":true})")
                             .dump());

    Peek peek(db_file(), k);
    EXPECT_EQ(peek.query("SELECT v FROM meta WHERE k = 'owner'"), "acme.varnela.test|acme:u1");
}

TEST_F(MsgDbTest, SameOwnerAgainTouchesNothing) {
    open();
    put({row("m1", "c1", 1)});
    fs::remove(key_file());
    open();  // neither the key file nor the database is read
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_EQ(stat("messages"), 1);
}

TEST_F(MsgDbTest, AnotherOwnerStartsFromAnEmptyCacheWithTheSameKey) {
    open("alice");
    put({row("m1", "c1", 1, "merhaba")});
    const std::string k = key();
    // Each part of the owner key counts: user, tenant and host.
    for (auto [user, slug, host] :
         {std::tuple{"bob", "acme", "acme.varnela.test"}, std::tuple{"bob", "other", "acme.varnela.test"},
          std::tuple{"bob", "other", "b.varnela.test"}}) {
        put({row("m1", "c1", 1, "merhaba")});
        open(user, slug, host);
        EXPECT_EQ(stat("messages"), 0) << slug << host;
        EXPECT_EQ(key(), k);
        Peek peek(db_file(), k);
        EXPECT_EQ(peek.query("SELECT k || '=' || v FROM meta"), std::string("owner=") + host + "|" + slug + ":" + user);
    }
}

TEST_F(MsgDbTest, ReopeningAfterRestartKeepsTheRows) {
    open();
    put({row("m1", "c1", 1)});
    {
        MsgDb again;
        ASSERT_TRUE(msgdb_open(app_, again, "u1", "acme", "acme.varnela.test").ok());
        auto page = msgdb_latest_page(again, "c1", 10);
        ASSERT_TRUE(page.ok()) << page.error();
        EXPECT_EQ(*page, std::vector<std::string>{wire_of("m1")});
    }
}

// A cache written by the version whose update triggers rewrote the index on every update is
// opened with the triggers that rewrite it only for a changed text, and its index stays whole.
TEST_F(MsgDbTest, ACacheWithTheEarlierUpdateTriggersGetsTheNewOnes) {
    open();
    put({row("m1", "c1", 1, "eski metin"), row("m2", "c1", 2, "ikinci")});
    {
        Peek p(db_file(), key());
        ASSERT_EQ(p.exec("DROP TRIGGER IF EXISTS messages_bu_text; DROP TRIGGER IF EXISTS messages_au_text;"
                         "CREATE TRIGGER IF NOT EXISTS messages_bu BEFORE UPDATE ON messages BEGIN "
                         "DELETE FROM messages_fts WHERE docid = old.rowid; END;"
                         "CREATE TRIGGER IF NOT EXISTS messages_au AFTER UPDATE ON messages BEGIN "
                         "INSERT INTO messages_fts(docid, body_norm) VALUES (new.rowid, new.body_norm); END;"),
                  "");
    }
    restart();
    open();

    Peek p(db_file(), key());
    EXPECT_EQ(p.query("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'trigger' "
                      "ORDER BY name)"),
              "messages_ai,messages_au_text,messages_bd,messages_bu_text");
    const std::string segments = p.query("SELECT count(*) FROM messages_fts_segdir");
    put({row("m1", "c1", 1, "eski metin")});
    EXPECT_EQ(p.query("SELECT count(*) FROM messages_fts_segdir"), segments);
    put({row("m2", "c1", 2, "yeni")});
    auto found = msgdb_search(db_, "\"yeni*\" OR \"eski*\" OR \"ikinci*\"", std::nullopt, 10, 0);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ((*found)["total"], 2);
    EXPECT_EQ(p.index_check(), "");
}

TEST_F(MsgDbTest, KeyFileIsReadTrimmedOrElseReplacedWithTheDatabase) {
    const std::string upper = std::string(32, 'A') + std::string(32, '9');
    struct Case {
        const char* name;
        std::string content;
        bool kept;
    };
    const Case cases[] = {
        {"upper case with line end", upper + "\n", true},
        {"63 digits", upper.substr(1), false},
        {"65 digits", upper + "a", false},
        {"one non-hex digit", upper.substr(1) + "x", false},
        {"missing", "", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(msgdb_wipe(app_, db_).ok());
        write_file(key_file(), upper);
        open();
        put({row("m1", "c1", 1)});
        restart();
        if (c.content.empty()) {
            fs::remove(key_file());
        } else {
            write_file(key_file(), c.content);
        }
        open();
        if (c.kept) {
            EXPECT_EQ(key(), c.content) << c.name;
            EXPECT_EQ(stat("messages"), 1) << c.name;
            continue;
        }
        std::string k = key();
        EXPECT_EQ(k.size(), 64u) << c.name;
        EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos) << c.name;
        EXPECT_EQ(stat("messages"), 0) << c.name;
    }
}

TEST_F(MsgDbTest, AFileThatIsNoDatabaseForTheKeyIsReplaced) {
    open();
    const std::string k = key();
    restart();
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    auto plain_sqlite = [&] {
        Peek plain(db_file(), "");
        plain.exec("CREATE TABLE t(x); INSERT INTO t VALUES('plain');");
    };
    auto other_key = [&] {
        Peek other(db_file(), std::string(64, '7'));
        other.exec("CREATE TABLE t(x); INSERT INTO t VALUES('other');");
    };
    const Case cases[] = {
        {"plain database", plain_sqlite},
        {"another key", other_key},
        {"random bytes", [&] { write_file(db_file(), std::string(8192, '\x5a')); }},
        {"short garbage", [&] { write_file(db_file(), "garbage"); }},
    };
    for (const auto& c : cases) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_file().string() + suffix);
        c.make();
        write_file(db_file().string() + "-wal", "stale");
        open();
        EXPECT_EQ(stat("messages"), 0) << c.name;
        put({row("m1", "c1", 1)});
        EXPECT_EQ(stat("messages"), 1) << c.name;
        EXPECT_EQ(key(), k) << c.name;
        restart();
    }
}

TEST_F(MsgDbTest, ABusyDatabaseIsReportedAndKept) {
    open();
    put({row("m1", "c1", 1)});
    restart();
    {
        // Another process holds the file exclusively.
        Peek holder(db_file(), key());
        ASSERT_EQ(holder.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;"), "");
        auto r = msgdb_open(app_, db_, "u1", "acme", "acme.varnela.test");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(msgdb_latest_page(db_, "c1", 1).error(), "msgdb kapalı");
    }
    open();
    EXPECT_EQ(stat("messages"), 1);
}

TEST_F(MsgDbTest, FailureAfterTheOwnerChangeLeavesTheStoreClosed) {
    open("alice");
    {
        // The file loses its owner row and refuses a new one.
        Peek peek(db_file(), key());
        ASSERT_EQ(peek.exec("DELETE FROM meta; CREATE TRIGGER no_owner BEFORE INSERT ON meta "
                            "BEGIN SELECT RAISE(ABORT, 'owner refused'); END;"),
                  "");
    }
    auto r = msgdb_open(app_, db_, "bob", "acme", "acme.varnela.test");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "owner refused");
    EXPECT_EQ(msgdb_conv_stats(db_, "c1").error(), "msgdb kapalı");
    EXPECT_FALSE((*msgdb_stats(app_, db_))["open"].get<bool>());
}

TEST_F(MsgDbTest, WipeClosesAndRemovesEverything) {
    // Nothing open and nothing on disk: still a success.
    ASSERT_TRUE(msgdb_wipe(app_, db_).ok());
    open();
    put({row("m1", "c1", 1, "metin")});
    ASSERT_TRUE(msgdb_wipe(app_, db_).ok());
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_FALSE(fs::exists(db_file().string() + suffix)) << suffix;
    }
    auto s = msgdb_stats(app_, db_);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->dump(), R"({"open":false,"messages":0,"conversations":0,"dbBytes":0,)"
                         R"("dbExists":false,"keyExists":false})");

    const std::string closed = "msgdb kapalı";
    EXPECT_EQ(msgdb_upsert(db_, {row("m2", "c1", 2)}).error(), closed);
    EXPECT_EQ(msgdb_latest_page(db_, "c1", 5).error(), closed);
    EXPECT_EQ(msgdb_range(db_, "c1", 5, 4).error(), closed);
    EXPECT_EQ(msgdb_gaps(db_, "c1").error(), closed);
    EXPECT_EQ(msgdb_conv_stats(db_, "c1").error(), closed);
    EXPECT_EQ(msgdb_set_backfill_done(db_, "c1", true).error(), closed);
    EXPECT_EQ(msgdb_get_by_id(db_, "m1").error(), closed);
    EXPECT_EQ(msgdb_purge_conv(db_, "c1").error(), closed);
    EXPECT_EQ(msgdb_search(db_, "\"metin*\"", std::nullopt, 80, 0).error(), closed);

    // The next open makes a new key and an empty database.
    open();
    EXPECT_EQ(stat("messages"), 0);
}

TEST_F(MsgDbTest, StatsWhileClosedReportTheFilesAndCreateTheFolders) {
    auto s = msgdb_stats(app_, db_);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(fs::is_directory(app_dir()));
    EXPECT_TRUE(fs::is_directory(key_file().parent_path()));
    open();
    put({row("m1", "c1", 1), row("m2", "c2", 1)});
    EXPECT_EQ(stat("conversations"), 2);
    restart();
    s = msgdb_stats(app_, db_);
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE((*s)["open"].get<bool>());
    EXPECT_EQ((*s)["messages"], 0);
    EXPECT_TRUE((*s)["dbExists"].get<bool>());
    EXPECT_TRUE((*s)["keyExists"].get<bool>());
    EXPECT_EQ((*s)["dbBytes"].get<std::uint64_t>(), fs::file_size(db_file()));
    EXPECT_GT((*s)["dbBytes"].get<std::uint64_t>(), 0u);
}

TEST_F(MsgDbTest, ACommandThatThrowsPoisonsTheLock) {
    open();
    try {
        auto lock = msgdb_detail::lock_state(db_);
        ASSERT_TRUE(lock.ok());
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {}
    const std::string poisoned = "poisoned lock: another task failed inside";
    EXPECT_EQ(msgdb_latest_page(db_, "c1", 1).error(), poisoned);
    EXPECT_EQ(msgdb_stats(app_, db_).error(), poisoned);
    EXPECT_EQ(msgdb_open(app_, db_, "u2", "acme", "h").error(), poisoned);
    EXPECT_EQ(msgdb_wipe(app_, db_).error(), poisoned);
}

TEST_F(MsgDbTest, TheFileHoldsNoTextInTheClearAndNeedsTheKey) {
    open();
    const std::string secret = "gizlimesajmetni";
    std::vector<MsgRowIn> rows;
    for (int i = 1; i <= 50; ++i) rows.push_back(row("m" + std::to_string(i), "c1", i, secret));
    put(rows);
    for (const char* suffix : {"", "-wal"}) {
        std::string bytes = read_file(db_file().string() + suffix);
        EXPECT_EQ(bytes.find(secret), std::string::npos) << suffix;
        EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos) << suffix;
        EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos) << suffix;
    }
    Peek with_key(db_file(), key());
    EXPECT_EQ(with_key.query("SELECT count(*) FROM messages"), "50");
    Peek without_key(db_file(), "");
    EXPECT_EQ(without_key.query("SELECT count(*) FROM messages").rfind("ERR:", 0), 0u);
}

// The command-line tool of the same engine reads the file only with the key.
TEST_F(MsgDbTest, TheCommandLineToolOpensTheFileOnlyWithTheKey) {
    if (std::system("command -v sqlcipher >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlcipher tool";
    open();
    put({row("m1", "c1", 1, "merhaba"), row("m2", "c1", 2, "dünya")});
    auto run = [&](const std::string& sql) {
        std::string cmd = "sqlcipher '" + db_file().string() + "' \"" + sql + "\" 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        char buf[256];
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        if (p) pclose(p);
        return out;
    };
    EXPECT_EQ(run("PRAGMA key = \\\"x'" + key() + "'\\\"; SELECT count(*) FROM messages;"), "2\n");
    EXPECT_NE(run("SELECT count(*) FROM messages;").find("not a database"), std::string::npos);
}

// The database and its companions are owner-only whatever the umask, also when an earlier
// run left them readable by others, and when an unreadable file is replaced.
TEST_F(MsgDbTest, TheDatabaseFilesAreOwnerOnly) {
    const mode_t old_mask = ::umask(022);
    auto modes = [&] {
        std::string out;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat st {};
            if (::stat((db_file().string() + suffix).c_str(), &st) != 0) return out + "missing";
            char octal[8];
            std::snprintf(octal, sizeof octal, "%o ", static_cast<unsigned>(st.st_mode & 0777));
            out += octal;
        }
        return out;
    };
    const std::string owner_only = "600 600 600 ";

    open();
    put({row("m1", "c1", 1, "merhaba")});
    EXPECT_EQ(modes(), owner_only) << "new files";

    {
        // A second connection keeps the companions while this one goes away.
        Peek other(db_file(), key());
        ASSERT_EQ(other.query("SELECT count(*) FROM messages"), "1");
        restart();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::permissions(db_file().string() + suffix, fs::perms(0644), fs::perm_options::replace);
        }
        open();
        EXPECT_EQ(modes(), owner_only) << "files left readable by an earlier run";
        EXPECT_EQ(stat("messages"), 1);
    }

    restart();
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_file().string() + suffix);
    write_file(db_file(), std::string(4096, 'x'));
    fs::permissions(db_file(), fs::perms(0644), fs::perm_options::replace);
    open();
    EXPECT_EQ(modes(), owner_only) << "replaced database";
    ::umask(old_mask);
}

}  // namespace
}  // namespace varnela::msgdb_test
