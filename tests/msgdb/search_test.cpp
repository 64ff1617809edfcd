// Full-text search over the cache.
#include "fixture.h"

namespace varnela::msgdb_test {
namespace {

class MsgSearchTest : public MsgDbTest {
protected:
    void SetUp() override {
        MsgDbTest::SetUp();
        open();
    }
    nlohmann::ordered_json search(const std::string& q, std::optional<std::string> conv = {},
                                  std::int64_t limit = 80, std::int64_t offset = 0) {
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
    auto page = search("\"toplant*\"");
    EXPECT_EQ(page["total"], 3);
    EXPECT_EQ(ids(page), (Ids{"m3", "m2", "m1"}));
    EXPECT_EQ(page["items"][1].dump(),
              R"({"id":"m2","convId":"c1","seq":2,"senderId":"u1","senderName":"Zeynep",)"
              R"("type":"text","sentAt":"2024-03-02T00:00:00Z","body":"Toplantı yarın"})");
    EXPECT_TRUE(page["items"][0]["senderName"].is_null());
    EXPECT_EQ(page.begin().key(), "total");
}

TEST_F(MsgSearchTest, MatchingFoldsCaseAndDiacriticsOnBothSides) {
    put({row("m1", "c1", 1, "çağrı geldi"), row("m2", "c1", 2, "ünlü şarkıcı"),
         row("m3", "c1", 3, "cagri merkezi"), row("m4", "c1", 4, "sonra")});
    struct Case {
        const char* q;
        Ids expected;
    };
    const Case cases[] = {
        {"\"cag*\"", {"m1", "m3"}},
        {"\"çağ*\"", {"m1", "m3"}},
        {"\"unlu*\"", {"m2"}},
        {"\"ŞARK*\"", {"m2"}},
        {"\"cag*\" \"gel*\"", {"m1"}},      // every token must begin a word
        {"\"merk*\" \"sonra*\"", {}},
        {"\"agri*\"", {}},                   // a token matches word starts only
        {"cagrı", {"m1"}},                   // plain terms work as well; ı is a letter of its own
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
    EXPECT_EQ(search("\"kelime*\"")["total"], 3);
    EXPECT_EQ(ids(search("\"kelime*\"", "a")), Ids{"a1"});
    EXPECT_EQ(ids(search("\"kelime*\"", "")), Ids{"e1"});  // "" is a real filter
    EXPECT_EQ(search("\"kelime*\"", "zz")["total"], 0);

    auto past = search("\"kelime*\"", std::nullopt, 80, 10);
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
        {0, 0, 1, "m229"},        {-4, 0, 1, "m229"},  {1000, 0, 200, "m229"},
        {INT64_MAX, 0, 200, "m229"}, {5, -3, 5, "m229"}, {5, 10, 5, "m219"},
        {80, 200, 30, "m29"},     {80, INT64_MAX, 0, nullptr},
    };
    for (const auto& c : cases) {
        auto page = search("\"ortak*\"", std::nullopt, c.limit, c.offset);
        EXPECT_EQ(page["total"], 230);
        ASSERT_EQ(page["items"].size(), c.items) << c.limit << "/" << c.offset;
        if (c.first) {
            EXPECT_EQ(page["items"][0]["id"], c.first) << c.limit << "/" << c.offset;
        }
    }
}

TEST_F(MsgSearchTest, AnExpressionTheIndexCannotParseFails) {
    put({row("m1", "c1", 1, "kelime")});
    for (const char* q : {"\"kelime", "kelime OR", "-kelime"}) {
        auto r = msgdb_search(db_, q, std::nullopt, 80, 0);
        ASSERT_FALSE(r.ok()) << q;
        EXPECT_FALSE(r.error().empty());
    }
    // Text that looks like SQL is only ever a match expression.
    EXPECT_EQ(search("\"x'); DROP TABLE messages; --*\"")["total"], 0);
    EXPECT_EQ(search("\"kelime*\"")["total"], 1);
}

}  // namespace
}  // namespace varnela::msgdb_test
