// Full-text search over the cache.
#include <random>

#include "fixture.h"

namespace varnela::msgdb_test {
namespace {

class MsgSearchTest : public MsgDbTest {
protected:
    void SetUp() override {
        MsgDbTest::SetUp();
        open();
    }
    nlohmann::ordered_json search(const std::string& q, std::optional<std::string> conv = {}, std::int64_t limit = 80,
                                  std::int64_t offset = 0) {
        auto r = msgdb_search(db_, q, conv, limit, offset);
        EXPECT_TRUE(r.ok()) << q << ": " << r.error();
        return r.ok() ? *r : nlohmann::ordered_json();
    }
    static std::vector<std::string> ids(const nlohmann::ordered_json& page) {
        std::vector<std::string> out;
        for (const auto& item : page["items"]) out.push_back(item["id"].get<std::string>());
        return out;
    }
};

using Ids = std::vector<std::string>;

TEST_F(MsgSearchTest, ItemsCarryTheRowNewestFirst) {
    MsgRowIn named = row("m2", "c1", 2, "Toplantı yarın", false, "2024-03-02T00:00:00Z");
    named.body_norm = "toplantı yarın";
    named.sender_name = "Zeynep";
    put({row("m1", "c1", 1, "toplantı bugün", false, "2024-03-01T00:00:00Z"), named,
         row("m3", "c2", 1, "toplantı iptal", false, "2024-03-03T00:00:00Z")});
    auto page = search("\"toplant\"*");
    EXPECT_EQ(page["total"], 3);
    EXPECT_EQ(ids(page), (Ids{"m3", "m2", "m1"}));
    EXPECT_EQ(page["items"][1].dump(), R"({"id":"m2","convId":"c1","seq":2,"senderId":"u1","senderName":"Zeynep",)"
                                       R"("type":"text","sentAt":"2024-03-02T00:00:00Z","body":"Toplantı yarın"})");
    EXPECT_TRUE(page["items"][0]["senderName"].is_null());
    EXPECT_EQ(page.begin().key(), "total");
}

TEST_F(MsgSearchTest, MatchingFoldsCaseAndDiacriticsOnBothSides) {
    put({row("m1", "c1", 1, "çağrı geldi"), row("m2", "c1", 2, "ünlü şarkıcı"), row("m3", "c1", 3, "cagri merkezi"),
         row("m4", "c1", 4, "sonra")});
    struct Case {
        const char* q;
        Ids expected;
    };
    const Case cases[] = {
        {"\"cag\"*", {"m1", "m3"}},
        {"\"çağ\"*", {"m1", "m3"}},
        {"\"unlu\"*", {"m2"}},
        {"\"ŞARK\"*", {"m2"}},
        {"\"cag\"* \"gel\"*", {"m1"}},  // every token must begin a word
        {"\"merk\"* \"sonra\"*", {}},
        {"\"agri\"*", {}},  // a token matches word starts only
        {"cagrı", {"m1"}},  // plain terms work as well; ı is a letter of its own
    };
    for (const auto& c : cases) {
        auto got = ids(search(c.q));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.q;
    }
}

TEST_F(MsgSearchTest, ScopeDeletedRowsAndPaging) {
    put({row("a1", "a", 1, "kelime"), row("b1", "b", 1, "kelime"), row("e1", "", 1, "kelime"),
         row("d1", "a", 2, "kelime", true)});
    EXPECT_EQ(search("\"kelime\"*")["total"], 3);
    EXPECT_EQ(ids(search("\"kelime\"*", "a")), Ids{"a1"});
    EXPECT_EQ(ids(search("\"kelime\"*", "")), Ids{"e1"});  // "" is a real filter
    EXPECT_EQ(search("\"kelime\"*", "zz")["total"], 0);

    auto past = search("\"kelime\"*", std::nullopt, 80, 10);
    EXPECT_EQ(past["total"], 3);
    EXPECT_TRUE(past["items"].empty());
}

TEST_F(MsgSearchTest, PageSizeAndSkipAreClamped) {
    std::vector<MsgRowIn> rows;
    for (int i = 0; i < 230; ++i) {
        char sent[32];
        std::snprintf(sent, sizeof sent, "2024-01-01T00:%02d:%02dZ", i / 60, i % 60);
        rows.push_back(row("m" + std::to_string(i), "c1", i + 1, "ortak", false, sent));
    }
    put(rows);
    struct Case {
        std::int64_t limit, offset;
        std::size_t items;
        const char* first;
    };
    const Case cases[] = {
        {0, 0, 1, "m229"},  {-4, 0, 1, "m229"}, {1000, 0, 200, "m229"}, {INT64_MAX, 0, 200, "m229"},
        {5, -3, 5, "m229"}, {5, 10, 5, "m219"}, {80, 200, 30, "m29"},   {80, INT64_MAX, 0, nullptr},
    };
    for (const auto& c : cases) {
        auto page = search("\"ortak\"*", std::nullopt, c.limit, c.offset);
        EXPECT_EQ(page["total"], 230);
        ASSERT_EQ(page["items"].size(), c.items) << c.limit << "/" << c.offset;
        if (c.first) {
            EXPECT_EQ(page["items"][0]["id"], c.first) << c.limit << "/" << c.offset;
        }
    }
}

// The index reports an expression it cannot parse with its own text, and nothing is returned.
TEST_F(MsgSearchTest, AnExpressionTheIndexCannotParseFailsWithItsText) {
    put({row("m1", "c1", 1, "kelime")});
    struct Case {
        const char* q;
        const char* error;
    };
    // "-kelime" reads as a filter on a column of that name.
    const Case cases[] = {
        {"\"kelime", "unterminated string"},          {"kelime OR", "fts5: syntax error near \"\""},
        {"-kelime", "no such column: kelime"},        {"(kelime", "fts5: syntax error near \"\""},
        {"kelime)", "fts5: syntax error near \")\""}, {"(a)) (b", "fts5: syntax error near \")\""},
    };
    for (const auto& c : cases) {
        auto r = msgdb_search(db_, c.q, std::nullopt, 80, 0);
        ASSERT_FALSE(r.ok()) << c.q;
        EXPECT_EQ(r.error(), c.error) << c.q;
    }
    // Text that looks like SQL is only ever a match expression.
    EXPECT_EQ(search("\"x'); DROP TABLE messages; --\"*")["total"], 0);
    EXPECT_EQ(search("\"kelime\"*")["total"], 1);
}

TEST_F(MsgSearchTest, AQueryPastTheLengthBoundIsRefused) {
    put({row("m1", "c1", 1, "kelime")});
    std::string q = "\"kelime\"*";
    q += std::string(kMaxMatchQuery - q.size(), ' ');
    EXPECT_EQ(search(q)["total"], 1);
    auto r = msgdb_search(db_, q + " ", std::nullopt, 80, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "arama ifadesi en çok " + std::to_string(kMaxMatchQuery) + " bayt olabilir");
}

// The plain statements: every hit joined to its row for the count and for the page; hits sent at
// the same time in the order of the cache's index on `sent_at`, ascending row id.
nlohmann::ordered_json plain_search(Peek& peek, const std::string& q, const std::optional<std::string>& conv,
                                    std::int64_t limit, std::int64_t offset) {
    auto quote = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    const std::string where = "WHERE messages_fts MATCH " + quote(q) + " AND m.deleted = 0 " +
                              (conv ? "AND m.conv_id = " + quote(*conv) : "");
    const std::string join = "FROM messages_fts f JOIN messages m ON m.rowid = f.rowid ";
    nlohmann::ordered_json out;
    out["total"] = std::stoll(peek.query("SELECT count(*) " + join + where));
    out["items"] = nlohmann::ordered_json::array();
    // One row a line of fields split by the unit separator; \x1e stands for NULL.
    std::string rows = peek.query(
        "SELECT m.id || char(31) || m.conv_id || char(31) || m.seq || char(31) || m.sender_id "
        "|| char(31) || coalesce(m.sender_name, char(30)) || char(31) || m.type || char(31) || "
        "m.sent_at || char(31) || m.body " +
        join + where + " ORDER BY m.sent_at DESC, m.rowid LIMIT " + std::to_string(limit) + " OFFSET " +
        std::to_string(offset));
    std::stringstream lines(rows);
    for (std::string line; !rows.empty() && std::getline(lines, line, '|');) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string v; std::getline(fields, v, '\x1f');) f.push_back(v);
        EXPECT_EQ(f.size(), 8u) << line;
        if (f.size() != 8) break;
        nlohmann::ordered_json item;
        item["id"] = f[0];
        item["convId"] = f[1];
        item["seq"] = std::stoll(f[2]);
        item["senderId"] = f[3];
        item["senderName"] = f[4] == "\x1e" ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(f[4]);
        item["type"] = f[5];
        item["sentAt"] = f[6];
        item["body"] = f[7];
        out["items"].push_back(item);
    }
    return out;
}

// A seeded cache searched both ways gives the same totals and pages: hits many and few,
// hits only among the oldest messages, equal send times, deleted and rewritten rows, a large
// and small conversations.
TEST_F(MsgSearchTest, AnswersAsThePlainJoinOnASeededCache) {
    std::mt19937 rng(7);
    const std::vector<std::string> common = {"kalem", "kalemlik", "kapı", "kedi",  "merhaba", "masa",
                                             "çay",   "şeker",    "ılık", "ırmak", "öğle"};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<MsgRowIn> rows;
    const int n = 6000;
    for (int i = 0; i < n; ++i) {
        // Conversation "big" holds half the rows; the rest spread over 40 small ones.
        std::string conv = pick(2) == 0 ? "big" : "c" + std::to_string(pick(40));
        std::string body;
        for (int w = 1 + pick(4); w > 0; --w) body += common[static_cast<std::size_t>(pick(11))] + " ";
        if (pick(200) == 0) body += "nadir ";
        char sent[40];
        // Few distinct times, so that many hits share one; the oldest rows get a word of
        // their own, stored last, so that the newest-first walk passes almost everything.
        std::snprintf(sent, sizeof sent, "2024-02-%02dT%02d:00:00Z", 1 + (n - i) / 240, (n - i) % 24);
        rows.push_back(row("m" + std::to_string(i), conv, i + 1, body, pick(30) == 0, sent));
    }
    // Stored in no order of time, so that each stretch of row ids holds old and new messages.
    std::shuffle(rows.begin(), rows.end(), rng);
    for (int i = 0; i < 150; ++i) {
        rows.push_back(row("old" + std::to_string(i), "c" + std::to_string(pick(40)), 1, "eski kalem", false,
                           "2023-01-01T00:00:00Z"));
    }
    for (std::size_t at = 0; at < rows.size(); at += 200) {
        put({rows.begin() + static_cast<std::ptrdiff_t>(at),
             rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + 200))});
    }
    // Rewrites: new text and time for some rows, deletion of others.
    std::vector<MsgRowIn> rewrites;
    for (int i = 0; i < 300; ++i) {
        MsgRowIn r = rows[static_cast<std::size_t>(pick(n))];
        r.body = r.body_norm = common[static_cast<std::size_t>(pick(11))] + " yeni";
        r.sent_at = "2024-03-01T00:00:00Z";
        r.deleted = pick(3) == 0;
        rewrites.push_back(r);
    }
    put(rewrites);

    Peek peek(db_file(), key());
    // One index segment keeps the many prefix matches below quick.
    ASSERT_EQ(peek.exec("INSERT INTO messages_fts(messages_fts) VALUES('optimize');"), "");
    const char* queries[] = {"\"ka\"*",
                             "\"kal\"*",
                             "\"kalemlik\"*",
                             "\"nadir\"*",
                             "\"eski\"*",
                             "\"yeni\"*",
                             "\"ı\"*",
                             "kedi",
                             "\"yok\"*",
                             "\"ka\"* \"me\"*",
                             "\"na\"* \"ke\"*",
                             "\"yen\"* \"ça\"*",
                             "\"eski\"* \"kal\"*",
                             "\"ka\"* \"me\"* \"ke\"*",
                             "\"ça\"* \"şe\"* \"ır\"*",
                             "\"kal\"* \"ka\"* \"yok\"*"};
    const std::optional<std::string> scopes[] = {std::nullopt, "big", "c3"};
    const std::pair<std::int64_t, std::int64_t> pages[] = {{80, 0}, {1, 0}, {7, 45}, {200, 1500}};
    for (const char* q : queries) {
        for (const auto& conv : scopes) {
            for (auto [limit, offset] : pages) {
                auto ours = search(q, conv, limit, offset);
                auto plain = plain_search(peek, q, conv, limit, offset);
                EXPECT_EQ(ours.dump(), plain.dump())
                    << q << " in " << conv.value_or("(all)") << " " << limit << "/" << offset;
            }
        }
    }
}

}  // namespace
}  // namespace varnela::msgdb_test
