// The cache as a whole: key file, opening, owner binding, wipe, stats, encryption at rest.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "fixture.h"
#include "msgdb/cache_lock.h"

namespace varnela::msgdb_test {
namespace {

// The full-text index's definition as the file stores it, and the one earlier versions made.
const std::string kFtsDefinition =
    "CREATE VIRTUAL TABLE messages_fts USING fts5(body_norm, content='messages', content_rowid='rowid', "
    "tokenize='unicode61 remove_diacritics 2', prefix='2 3')";
const std::string kEarlierFtsDefinition =
    "CREATE VIRTUAL TABLE messages_fts USING fts5(body_norm, content='messages', content_rowid='rowid', "
    "tokenize='unicode61 remove_diacritics 2')";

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

// A cache written by the engine of earlier versions (its own file format, a full-text index of
// another kind) fails the key test and is replaced by an empty one under the same key; the
// history comes back from the server.
TEST_F(MsgDbTest, ACacheOfTheEarlierEngineIsReplacedByAnEmptyOne) {
    const fs::path data = MSGDB_TEST_DATA;
    const std::string k = read_file(data / "old-engine-cache.key");
    write_file(key_file(), k);
    write_file(db_file(), read_file(data / "old-engine-cache.db"));
    {
        Peek old(db_file(), k);
        EXPECT_EQ(old.query("SELECT count(*) FROM messages"), "ERR:file is not a database");
    }
    open();
    EXPECT_EQ(stat("messages"), 0);
    EXPECT_EQ(key(), k);
    auto conv = msgdb_conv_stats(db_, "c1");
    ASSERT_TRUE(conv.ok()) << conv.error();
    EXPECT_EQ(conv->dump(), R"({"minSeq":null,"maxSeq":null,"count":0,"backfillDone":false})");
    put({row("m1", "c1", 1, "yeni önbellek")});
    EXPECT_EQ(msgdb_search(db_, "\"onbel\"*", std::nullopt, 80, 0)->dump(),
              R"({"total":1,"items":[{"id":"m1","convId":"c1","seq":1,"senderId":"u1","senderName":null,)"
              R"("type":"text","sentAt":"2024-01-01T00:00:00Z","body":"yeni önbellek"}]})");
}

// The file is in the engine's default format, which a reader opens with the key alone, and holds
// the schema's full-text index with its three triggers.
TEST_F(MsgDbTest, TheFileHasTheDefaultFormatAndTheSchemasIndex) {
    open();
    put({row("m1", "c1", 1, "metin")});
    Peek p(db_file(), key());
    EXPECT_EQ(p.query("PRAGMA page_size"), "4096");
    EXPECT_EQ(p.query("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(fs::file_size(db_file()) % 4096, 0u);
    EXPECT_EQ(p.query("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'"), kFtsDefinition);
    EXPECT_EQ(p.query("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'trigger' "
                      "ORDER BY name)"),
              "messages_ad,messages_ai,messages_au,messages_sent_ai,messages_sent_au");
    EXPECT_EQ(p.index_check(), "");
}

// The send-time bounds the search reads, recomputed from the rows: each stretch of row ids with
// the newest time stored in it.
std::string recomputed_bounds(Peek& p) {
    return p.query("SELECT group_concat(block || '=' || newest) FROM (SELECT rowid >> " +
                   std::to_string(kSentBlockBits) + " AS block, max(sent_at) AS newest FROM messages GROUP BY 1)");
}
std::string stored_bounds(Peek& p) {
    return p.query("SELECT group_concat(block || '=' || newest) FROM (SELECT * FROM sent_blocks ORDER BY block)");
}

// A cache an earlier version made has no send-time bounds: it gets them when it is opened, made
// from its rows in one transaction, and searches answer as before; while they cannot be made
// (another connection writes) the cache opens all the same and searches read every hit's time.
// Later writes keep the bounds: a new row, a row moved to a later time.
TEST_F(MsgDbTest, ACacheWithoutSendTimeBoundsGetsThemOnOpen) {
    open();
    std::vector<MsgRowIn> rows;
    for (int i = 0; i < 1500; ++i) {
        char sent[32];
        std::snprintf(sent, sizeof sent, "2024-01-01T00:%02d:%02dZ", (i * 37) % 60, i % 60);
        rows.push_back(row("m" + std::to_string(i), "c" + std::to_string(i % 3), i + 1, i % 2 ? "kahve kalem" : "kahve",
                           false, sent));
    }
    for (std::size_t at = 0; at < rows.size(); at += 200) {
        put({rows.begin() + static_cast<std::ptrdiff_t>(at),
             rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + 200))});
    }
    const std::vector<std::pair<std::string, std::optional<std::string>>> queries = {
        {"\"kah\"*", std::nullopt}, {"\"kah\"* \"kal\"*", std::nullopt}, {"\"kah\"* \"kal\"*", "c1"}};
    auto answers = [&] {
        std::vector<std::string> out;
        for (const auto& [q, conv] : queries) {
            auto found = msgdb_search(db_, q, conv, 80, 0);
            out.push_back(found ? found->dump() : "ERR:" + found.error());
        }
        return out;
    };
    const auto before = answers();
    restart();
    const std::string earlier = "DROP TRIGGER messages_sent_ai;DROP TRIGGER messages_sent_au;DROP TABLE sent_blocks;";
    {
        Peek p(db_file(), key());
        ASSERT_EQ(p.exec(earlier), "");
        ASSERT_EQ(p.exec("BEGIN IMMEDIATE"), "");
        open();
        EXPECT_EQ(answers(), before);
        EXPECT_EQ(p.query("SELECT count(*) FROM sqlite_master WHERE name = 'sent_blocks'"), "0");
        ASSERT_EQ(p.exec("COMMIT"), "");
        restart();
    }
    open();
    {
        Peek p(db_file(), key());
        EXPECT_EQ(stored_bounds(p), recomputed_bounds(p));
        EXPECT_NE(stored_bounds(p), "");
    }
    EXPECT_EQ(answers(), before);
    MsgRowIn later = rows[3];
    later.sent_at = "2024-01-02T00:00:00Z";
    put({later, row("m9999", "c1", 9999, "kahve kalem", false, "2024-01-01T23:00:00Z")});
    auto found = msgdb_search(db_, "\"kah\"* \"kal\"*", std::nullopt, 2, 0);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ((*found)["items"][0]["id"], "m3");
    EXPECT_EQ((*found)["items"][1]["id"], "m9999");
    Peek p(db_file(), key());
    EXPECT_EQ(stored_bounds(p), recomputed_bounds(p));
}

// A cache whose full-text index an earlier version made (without the word-prefix lists) gets
// the index of this one when it is opened, rebuilt from its rows: every row is kept, the index
// matches them, searches answer as before, and later writes keep it in step. A rebuild that
// cannot run leaves the earlier index in use until the next open.
TEST_F(MsgDbTest, AnIndexOfTheEarlierDefinitionIsRebuiltOnOpen) {
    open();
    put({row("m1", "c1", 1, "kaçak kahve", false, "2024-01-01T00:00:01Z"),
         row("m2", "c1", 2, "kalem", false, "2024-01-01T00:00:02Z"),
         row("m3", "c2", 1, "kahverengi", false, "2024-01-01T00:00:03Z"),
         row("m4", "c2", 2, "kayıp", true, "2024-01-01T00:00:04Z")});
    const std::vector<std::string> queries = {"\"ka\"*", "\"kah\"*",         "\"kahv\"*",
                                              "\"k\"*",  "\"ka\"* \"kah\"*", "kalem OR \"kay\"*"};
    auto answers = [&] {
        std::vector<std::string> out;
        for (const auto& q : queries) {
            auto found = msgdb_search(db_, q, std::nullopt, 80, 0);
            out.push_back(found ? found->dump() : "ERR:" + found.error());
        }
        return out;
    };
    const auto before = answers();
    restart();
    {
        Peek p(db_file(), key());
        ASSERT_EQ(p.exec("DROP TABLE messages_fts;" + kEarlierFtsDefinition +
                         ";INSERT INTO messages_fts(messages_fts) VALUES('rebuild');"),
                  "");
        ASSERT_EQ(p.query("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'"), kEarlierFtsDefinition);
        // While another connection writes, the rebuild cannot run: the cache opens all the same
        // with the earlier index, which answers as before.
        ASSERT_EQ(p.exec("BEGIN IMMEDIATE"), "");
        open();
        EXPECT_EQ(answers(), before);
        EXPECT_EQ(p.query("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'"), kEarlierFtsDefinition);
        ASSERT_EQ(p.exec("COMMIT"), "");
        restart();
    }
    open();
    {
        Peek p(db_file(), key());
        EXPECT_EQ(p.query("SELECT sql FROM sqlite_master WHERE name = 'messages_fts'"), kFtsDefinition);
        EXPECT_EQ(p.query("SELECT count(*) FROM messages"), "4");
        EXPECT_EQ(p.index_check(), "");
    }
    EXPECT_EQ(answers(), before);
    put({row("m5", "c1", 3, "kahvaltı", false, "2024-01-01T00:00:05Z")});
    auto found = msgdb_search(db_, "\"kah\"*", std::nullopt, 80, 0);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ((*found)["total"], 3);
    EXPECT_EQ((*found)["items"][0]["id"], "m5");
    Peek p(db_file(), key());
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
        {"not UTF-8", upper.substr(2) + "\xff\xfe", false},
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

// Overwrites the file's pages from `first` on, every `step`-th one, with bytes that no key opens.
void damage_pages(const fs::path& file, std::size_t first, std::size_t step) {
    constexpr std::size_t kPage = 4096;
    std::string bytes = read_file(file);
    for (std::size_t page = first; (page + 1) * kPage <= bytes.size(); page += step) {
        for (std::size_t i = 0; i < kPage; ++i)
            bytes[page * kPage + i] = static_cast<char>((page * 131 + i * 7) & 0xff);
    }
    write_file(file, bytes);
}

// The cache only mirrors the server: a file the disk damaged is replaced by an empty one, once,
// whether the open meets the damage or a later call does, and the back-fill fills it again.
TEST_F(MsgDbTest, ADamagedCacheIsReplacedByAnEmptyOne) {
    std::vector<MsgRowIn> rows;
    for (int i = 1; i <= 3000; ++i) rows.push_back(row("m" + std::to_string(i), "c1", i, "metin " + std::to_string(i)));
    struct Case {
        const char* name;
        std::size_t first, step;
    };
    const Case cases[] = {{"a page in ten", 3, 10}, {"every second page", 1, 2}};
    for (const auto& c : cases) {
        ASSERT_TRUE(msgdb_wipe(app_, db_).ok());
        open();
        put(rows);
        restart();  // the last connection's close checkpoints the log into the file
        ASSERT_FALSE(fs::exists(db_file().string() + "-wal")) << c.name;
        damage_pages(db_file(), c.first, c.step);

        // The open replaces what it finds damaged; a call that meets damage the open did not
        // read may fail, and the cache is an empty one that takes the rows again after it.
        auto opened = msgdb_open(app_, db_, "u1", "acme", "acme.varnela.test");
        ASSERT_TRUE(opened.ok()) << c.name << ": " << opened.error();
        auto found = msgdb_search(db_, "\"metin\"*", std::nullopt, 80, 0);
        auto written = msgdb_upsert(db_, {row("n1", "c2", 1, "yeni")});
        if (!found.ok() || !written.ok()) written = msgdb_upsert(db_, {row("n1", "c2", 1, "yeni")});
        ASSERT_TRUE(written.ok()) << c.name << ": " << written.error();
        EXPECT_EQ(stat("messages"), 1) << c.name;
        auto again = msgdb_search(db_, "\"yeni\"*", std::nullopt, 80, 0);
        ASSERT_TRUE(again.ok()) << c.name << ": " << again.error();
        EXPECT_EQ((*again)["total"], 1) << c.name << ": " << again->dump();
        Peek peek(db_file(), key());
        EXPECT_EQ(peek.query("SELECT v FROM meta WHERE k = 'owner'"), "acme.varnela.test|acme:u1") << c.name;
        EXPECT_EQ(peek.exec("PRAGMA integrity_check;"), "") << c.name;
    }
}

// Something that is no file stands where the cache's file belongs (a folder, say, that an
// earlier fault or a copy made): the open and the wipe take it away rather than fail for ever.
TEST_F(MsgDbTest, AFolderInThePlaceOfTheCacheIsTakenAway) {
    for (const char* step : {"open", "wipe"}) {
        restart();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_file().string() + suffix);
        fs::create_directories(db_file() / "inside");
        write_file(db_file() / "inside" / "file", "x");
        if (std::string(step) == "wipe") {
            auto wiped = msgdb_wipe(app_, db_);
            ASSERT_TRUE(wiped.ok()) << wiped.error();
            EXPECT_FALSE(fs::exists(db_file()));
        }
        open();
        put({row("m1", "c1", 1)});
        EXPECT_EQ(stat("messages"), 1) << step;
        EXPECT_TRUE(fs::is_regular_file(db_file())) << step;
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
    EXPECT_EQ(msgdb_search(db_, "\"metin\"*", std::nullopt, 80, 0).error(), closed);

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

// `text` as one word of the shell.
std::string shell_word(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the cache's SQL tool with `args` and `input` on its standard input; what it printed on
// both streams.
std::string run_tool(const std::vector<std::string>& args, const std::string& input = {}) {
    fs::path in = fs::temp_directory_path() / ("msgdb-tool-in-" + std::to_string(::getpid()));
    write_file(in, input);
    std::string cmd = shell_word(VARNELA_CACHE_SQL);
    for (const auto& a : args) cmd += " " + shell_word(a);
    cmd += " < " + shell_word(in.string()) + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    fs::remove(in);
    return out;
}

// The project's SQL tool, built on the same engine, reads the file only with the key; given no
// statement it reads them from its input, with the dot-commands the benchmark drives it by.
TEST_F(MsgDbTest, TheSqlToolOpensTheFileOnlyWithTheKey) {
    open();
    put({row("m1", "c1", 1, "merhaba"), row("m2", "c1", 2, "dünya")});
    const std::string file = db_file().string();
    const std::string keyed = "PRAGMA key = \"x'" + key() + "'\";";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input, out;
    };
    // The key statement answers "ok".
    const Case cases[] = {
        {"statement argument", {file, keyed + " SELECT count(*) FROM messages;"}, "", "ok\n2\n"},
        {"rows and nulls",
         {file, keyed + " SELECT id, sender_name, seq FROM messages ORDER BY id;"},
         "",
         "ok\nm1||1\nm2||2\n"},
        {"without the key", {file, "SELECT count(*) FROM messages;"}, "", "Error: file is not a database\n"},
        {"statements from the input",
         {file},
         ".output /dev/null\n" + keyed +
             "\n.output stdout\nSELECT body\n  FROM messages WHERE id = 'm2';\n.output /dev/null\nSELECT 1;\n"
             "\n.output stdout\n.print @@ done\nSELECT nope;\nSELECT 3;\n",
         "dünya\n@@ done\nError: no such column: nope\n3\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_tool(c.args, c.input), c.out) << c.name;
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
