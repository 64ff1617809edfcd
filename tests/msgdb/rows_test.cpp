// Writing rows and reading them back per conversation.
#include "fixture.h"

namespace varnela::msgdb_test {
namespace {

using Seqs = std::vector<std::int64_t>;
using Ids = std::vector<std::string>;

class MsgRowsTest : public MsgDbTest {
protected:
    void SetUp() override {
        MsgDbTest::SetUp();
        open();
    }
    // Stores conversation `conv` with one row per seq (ids "<conv>-<seq>[-n]").
    void fill(const std::string& conv, const Seqs& seqs) {
        // The position goes into the id so that equal seqs stay separate rows. For {4, 5, 5} in
        // "lp6" the ids are lp6-4-0, lp6-5-1 and lp6-5-2; without the suffix the second 5 would
        // only update the first.
        std::vector<MsgRowIn> rows;
        for (std::size_t i = 0; i < seqs.size(); ++i) {
            rows.push_back(row(conv + "-" + std::to_string(seqs[i]) + "-" + std::to_string(i), conv, seqs[i]));
        }
        put(rows);
    }
    // The seqs behind a list of wires, read back from their ids.
    static Seqs seqs_of(const std::vector<std::string>& wires) {
        Seqs out;
        for (const auto& w : wires) {
            auto id = nlohmann::json::parse(w)["id"].get<std::string>();
            // Takes the text between the first and second dash: in "c1-5-4" `a` is 3, the next
            // dash is at 4, and "5" is left. A conversation name with a dash in it, or a negative
            // seq, would break this.
            auto a = id.find('-') + 1;
            out.push_back(std::stoll(id.substr(a, id.find('-', a) - a)));
        }
        return out;
    }
    // Reads the database file through a handle of its own, so a check does not depend on the
    // functions being tested.
    Peek peek() { return Peek(db_file(), key()); }
};

// The page starts at the highest stored seq and reaches down while each seq is exactly one less,
// then comes back in ascending order. {6, 7, 9, 10} gives {9, 10} because 8 is absent. With {4, 5,
// 5} the second 5 is not one less than the first, so the run ends after a single row and 4 is not
// reached.
TEST_F(MsgRowsTest, LatestPageIsTheNewestUnbrokenRun) {
    struct Case {
        const char* name;
        Seqs stored;
        std::int64_t limit;
        Seqs expected;
    };
    const Case cases[] = {
        {"limit 0", {1, 2, 3}, 0, {}},
        {"negative limit", {1, 2, 3}, -5, {}},
        {"limit below run", {1, 2, 3, 4, 5}, 3, {3, 4, 5}},
        {"limit above run", {1, 2, 3}, 50, {1, 2, 3}},
        {"hole below the newest", {3, 5}, 10, {5}},
        {"hole further down", {6, 7, 9, 10}, 10, {9, 10}},
        {"repeated seq stops", {4, 5, 5}, 10, {5}},
        {"empty conversation", {}, 10, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A conversation of its own for each case; rows left by an earlier case would otherwise
        // lengthen or break the run.
        std::string conv = "lp" + std::to_string(n++);
        fill(conv, c.stored);
        auto page = msgdb_latest_page(db_, conv, c.limit);
        ASSERT_TRUE(page.ok()) << page.error();
        EXPECT_EQ(seqs_of(*page), c.expected) << c.name;
    }
}

// Either every seq from `from` to `to` is stored and all the wires come back, or `contiguous` is
// false and the list is empty. A partial list is not handed out: 1 to 4 yields nothing although 1,
// 2 and 3 are there.
TEST_F(MsgRowsTest, RangeIsCompleteOrEmpty) {
    fill("c1", {1, 2, 3, 5, 5});
    struct Case {
        const char* name;
        std::string conv;
        std::int64_t from, to;
        bool contiguous;
        Seqs wires;
    };
    // A reversed range asks for no seq at all, so it counts as complete even in a conversation
    // that has no rows. Both ends are inclusive, so 4 to 4 + kMaxRangeSpan - 1 covers exactly
    // kMaxRangeSpan seqs. The same width at both ends of the 64-bit range must be accepted too,
    // without stepping past INT64_MAX or INT64_MIN.
    const Case cases[] = {
        {"reversed", "none", 5, 4, true, {}},
        {"inner", "c1", 2, 3, true, {2, 3}},
        {"single", "c1", 1, 1, true, {1}},
        {"past the end", "c1", 1, 4, false, {}},
        {"over a hole", "c1", 3, 5, false, {}},
        {"repeated seq gives both wires", "c1", 5, 5, true, {5, 5}},
        {"other conversation", "c2", 1, 1, false, {}},
        {"widest allowed range", "c1", 4, 4 + kMaxRangeSpan - 1, false, {}},
        {"widest allowed at the top", "c1", INT64_MAX - kMaxRangeSpan + 1, INT64_MAX, false, {}},
        {"widest allowed at the bottom", "c1", INT64_MIN, INT64_MIN + kMaxRangeSpan - 1, false, {}},
    };
    for (const auto& c : cases) {
        auto r = msgdb_range(db_, c.conv, c.from, c.to);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ((*r)["contiguous"].get<bool>(), c.contiguous) << c.name;
        EXPECT_EQ(seqs_of((*r)["wires"].get<std::vector<std::string>>()), c.wires) << c.name;
        EXPECT_EQ(r->begin().key(), "contiguous");
    }
}

TEST_F(MsgRowsTest, ReadsPastTheirBoundsAreRefused) {
    fill("c1", {1, 2, 3});
    const std::string range_text = "bir aralık en çok " + std::to_string(kMaxRangeSpan) + " sıra numarası kapsar";
    struct Case {
        const char* name;
        std::int64_t from, to;
    };
    // 1 to kMaxRangeSpan + 1 is one seq too many. The others aim at the arithmetic of the bound:
    // INT64_MAX - INT64_MIN does not fit in 64 bits and would wrap to -1, which looks like a small
    // span, while for 0 to INT64_MAX the difference fits but adding one to it does not.
    const Case ranges[] = {
        {"one past the span", 1, kMaxRangeSpan + 1},
        {"widest range", INT64_MIN, INT64_MAX},
        {"wide from zero", 0, INT64_MAX},
        {"wide negative", INT64_MIN, 3},
    };
    for (const auto& c : ranges) {
        auto r = msgdb_range(db_, "c1", c.from, c.to);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), range_text) << c.name;
    }

    const std::string page_text = "tek seferde en çok " + std::to_string(kMaxPageRows) + " satır okunur";
    // A limit that is too large is an error here, whereas msgdb_search cuts its limit down to the
    // largest page. Zero and negative limits are no error; they give an empty page.
    for (std::int64_t limit : {kMaxPageRows + 1, INT64_MAX}) {
        auto page = msgdb_latest_page(db_, "c1", limit);
        ASSERT_FALSE(page.ok()) << limit;
        EXPECT_EQ(page.error(), page_text) << limit;
    }
    // The bound itself is still allowed, which pins the check to "more than", not "at least".
    auto page = msgdb_latest_page(db_, "c1", kMaxPageRows);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(seqs_of(*page), (Seqs{1, 2, 3}));
}

// Each gap is a pair of the first and last missing seq, both inclusive: {1, 2, 5, 9} gives 3 to 4
// and 6 to 8.
TEST_F(MsgRowsTest, GapsListTheHolesBetweenStoredSeqs) {
    using Gaps = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* name;
        Seqs stored;
        Gaps expected;
    };
    // Seqs below the lowest stored one are not a gap, so {4, 5} reports nothing about 1 to 3.
    // Repeated seqs repeat the gap: in {1, 1, 3} both rows with seq 1 border the hole, and {2, 2}
    // is listed twice. Code that uses the list has to cope with such duplicates.
    const Case cases[] = {
        {"two holes", {1, 2, 5, 9}, {{3, 4}, {6, 8}}},
        {"nothing below the lowest", {4, 5}, {}},
        {"single row", {7}, {}},
        {"none stored", {}, {}},
        {"repeated edge twice", {1, 1, 3}, {{2, 2}, {2, 2}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string conv = "g" + std::to_string(n++);
        fill(conv, c.stored);
        auto g = msgdb_gaps(db_, conv);
        ASSERT_TRUE(g.ok()) << g.error();
        EXPECT_EQ(*g, c.expected) << c.name;
    }
}

TEST_F(MsgRowsTest, ConvStatsAndTheBackfillFlag) {
    // Comparing the dumped text fixes the key order and the use of null, not 0, for a conversation
    // without rows.
    auto stats = [&](const std::string& conv) {
        auto s = msgdb_conv_stats(db_, conv);
        EXPECT_TRUE(s.ok()) << s.error();
        return s.ok() ? s->dump() : "";
    };
    EXPECT_EQ(stats("c1"), R"({"minSeq":null,"maxSeq":null,"count":0,"backfillDone":false})");
    // Clearing a flag that was never set succeeds and leaves the answer as it was.
    ASSERT_TRUE(msgdb_set_backfill_done(db_, "c1", false).ok());
    EXPECT_EQ(stats("c1"), R"({"minSeq":null,"maxSeq":null,"count":0,"backfillDone":false})");

    fill("c1", {3, 4, 4, 9});
    // A deleted row still takes part in the figures: four rows from fill and this one make a count
    // of 5, and maxSeq is its 10.
    put({row("c1-d", "c1", 10, "", true)});
    ASSERT_TRUE(msgdb_set_backfill_done(db_, "c1", true).ok());
    EXPECT_EQ(stats("c1"), R"({"minSeq":3,"maxSeq":10,"count":5,"backfillDone":true})");
    EXPECT_EQ(stats("c2"), R"({"minSeq":null,"maxSeq":null,"count":0,"backfillDone":false})");
    // Clearing the flag leaves the rows alone, so only backfillDone differs from the answer above.
    ASSERT_TRUE(msgdb_set_backfill_done(db_, "c1", false).ok());
    EXPECT_EQ(stats("c1"), R"({"minSeq":3,"maxSeq":10,"count":5,"backfillDone":false})");
}

TEST_F(MsgRowsTest, UpsertUpdatesByIdAndKeepsTheFirstConversation) {
    MsgRowIn first = row("m1", "c1", 1, "ilk");
    first.sender_name = "Ali";
    put({first});
    // The same id arrives under another conversation and without a sender name. Seq, body and wire
    // are replaced and "Ali" is cleared to NULL, but conv_id stays "c1".
    MsgRowIn moved = row("m1", "c2", 7, "ikinci");
    moved.wire = "{\"id\":\"m1\",\"v\":2}";
    put({moved, row("m2", "c1", 2)});

    auto p = peek();
    // In SQL, joining text with NULL gives NULL, so without ifnull the cleared sender name would
    // blank out the whole line.
    EXPECT_EQ(p.query("SELECT conv_id || ',' || seq || ',' || body || ',' || "
                      "ifnull(sender_name, 'NULL') || ',' || wire FROM messages WHERE id = 'm1'"),
              "c1,7,ikinci,NULL,{\"id\":\"m1\",\"v\":2}");
    EXPECT_EQ(p.query("SELECT count(*) FROM messages"), "2");
    EXPECT_EQ(*msgdb_get_by_id(db_, "m1"), "{\"id\":\"m1\",\"v\":2}");
    // An unknown id is a successful answer holding nullopt, not an error; the star takes off the
    // result and leaves the optional.
    EXPECT_EQ(*msgdb_get_by_id(db_, "nope"), std::nullopt);
    EXPECT_EQ(p.index_check(), "");

    // A new id given twice in one batch: the later values win, the first conversation stays.
    put({row("m3", "c1", 3, "önce"), row("m4", "c1", 4), row("m3", "c9", 30, "sonra")});
    EXPECT_EQ(p.query("SELECT conv_id || ',' || seq || ',' || body FROM messages WHERE id = 'm3'"), "c1,30,sonra");
    EXPECT_EQ(p.query("SELECT count(*) FROM messages"), "4");
    EXPECT_EQ(p.index_check(), "");

    // An empty batch is a successful empty transaction.
    put({});
    EXPECT_EQ(p.query("SELECT count(*) FROM messages"), "4");
}

// A row written again with the same text (a reaction, a read mark, a page fetched twice) leaves
// the full-text index alone; a changed or deleted text is indexed anew.
TEST_F(MsgRowsTest, AnUpdateRewritesTheIndexOnlyWhenTheTextChanged) {
    // All three texts go in as one batch, so the snapshot taken below covers the index after a
    // single write.
    put({row("m1", "c1", 1, "ilk metin"), row("m2", "c1", 2, "ikinci metin"), row("m3", "c1", 3, "silinecek")});
    auto p = peek();
    auto segments = [&] { return p.index_records(); };
    // group_concat over no rows is NULL, so a search without hits reads "NULL" here and not an
    // empty string.
    auto hits = [&](const std::string& q) {
        return p.query(
            "SELECT group_concat(m.id) FROM messages_fts f JOIN messages m ON m.rowid = f.rowid "
            "WHERE messages_fts MATCH '" +
            q + "'");
    };
    const std::string written = segments();

    // Only the wire differs from the stored row. The index records must equal the snapshot
    // exactly, since a rewrite with the same text would still answer searches correctly and go
    // unnoticed by `hits`.
    MsgRowIn same = row("m1", "c1", 1, "ilk metin");
    same.wire = "{\"id\":\"m1\",\"reactions\":1}";
    put({same});
    EXPECT_EQ(segments(), written);
    EXPECT_EQ(hits("ilk"), "m1");

    // One batch with both kinds of change: the old word of m2 must stop matching and its new one
    // start, while m3 drops out of the index although its text is sent again unchanged.
    put({row("m2", "c1", 2, "yeni metin"), row("m3", "c1", 3, "silinecek", true)});
    EXPECT_EQ(hits("ikinci"), "NULL");
    EXPECT_EQ(hits("yeni"), "m2");
    EXPECT_EQ(hits("silinecek"), "NULL");
    EXPECT_EQ(hits("metin"), "m1,m2");
    EXPECT_EQ(p.index_check(), "");
}

TEST_F(MsgRowsTest, ABatchPastTheRowBoundIsRefusedWhole) {
    std::vector<MsgRowIn> rows;
    // The `<=` is deliberate for this test: it makes kMaxUpsertRows + 1 rows, one more than a
    // batch may hold.
    for (std::size_t i = 0; i <= kMaxUpsertRows; ++i) rows.push_back(row("m" + std::to_string(i), "c1", 1 + i));
    auto r = msgdb_upsert(db_, rows);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "tek seferde en çok " + std::to_string(kMaxUpsertRows) + " satır yazılır");
    EXPECT_EQ(peek().query("SELECT count(*) FROM messages"), "0");
    // Dropping one row brings the batch to exactly the bound, and now all of it is written; the
    // count of 0 above shows that the refused call had not stored a first part.
    rows.pop_back();
    put(rows);
    EXPECT_EQ(peek().query("SELECT count(*) FROM messages"), std::to_string(kMaxUpsertRows));
}

TEST_F(MsgRowsTest, ABatchTheEngineRefusesPartwayLeavesNothing) {
    put({row("old", "c1", 1, "eski")});
    {
        auto p = peek();
        // The trigger is created through the second handle but belongs to the database itself, so
        // it also fires for writes made through db_. RAISE(ABORT) undoes only the statement that
        // failed, so the rows before it disappear only if the upsert rolls back its whole
        // transaction.
        ASSERT_EQ(p.exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN new.id = 'bad' "
                         "BEGIN SELECT RAISE(ABORT, 'row refused'); END;"),
                  "");
    }
    MsgRowIn changed = row("old", "c1", 1, "değişti");
    // The refused row stands third: a new row and an update come before it and must be undone, and
    // n4 after it must not be written either.
    auto r = msgdb_upsert(db_, {row("n1", "c1", 2), changed, row("bad", "c1", 3), row("n4", "c1", 4)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "row refused");

    auto p = peek();
    // Just the old row with its first text: n1 is gone and "değişti" has been taken back.
    EXPECT_EQ(p.query("SELECT id || ':' || body FROM messages"), "old:eski");
    EXPECT_EQ(p.index_check(), "");
    // The connection is usable afterwards and not left inside a transaction.
    put({row("n5", "c1", 5)});
    EXPECT_EQ(p.query("SELECT count(*) FROM messages"), "2");
}

TEST_F(MsgRowsTest, DeletedRowsKeepTheirWireButNoText) {
    put({row("m1", "c1", 1, "silinecek metin"), row("m2", "c1", 2, "kalan")});
    // The deleted row is sent with its text still filled in, so the empty body and body_norm found
    // below are the work of the upsert and not of the caller.
    MsgRowIn gone = row("m1", "c1", 1, "silinecek metin", true);
    gone.wire = "{\"id\":\"m1\",\"deletedAt\":\"x\"}";
    put({gone});

    // Lookup by id hides a deleted message, while the page and the range below still return its
    // wire. They have to: without the row at seq 1, the range from 1 to 2 would have a hole and
    // come back empty.
    EXPECT_EQ(*msgdb_get_by_id(db_, "m1"), std::nullopt);
    EXPECT_EQ(*msgdb_get_by_id(db_, "m2"), wire_of("m2"));
    auto page = msgdb_latest_page(db_, "c1", 10);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(*page, (Ids{gone.wire, wire_of("m2")}));
    auto range = msgdb_range(db_, "c1", 1, 2);
    EXPECT_EQ((*range)["wires"][0], gone.wire);

    auto p = peek();
    // Read as deleted, [body], [body_norm]: the flag is 1 and both texts are empty.
    EXPECT_EQ(p.query("SELECT deleted || '[' || body || '][' || body_norm || ']' FROM messages "
                      "WHERE id = 'm1'"),
              "1[][]");
    EXPECT_EQ(p.query("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'silinecek'"), "0");
    EXPECT_EQ(p.index_check(), "");
}

// A copy of a message older than the stored one (it lacks the stored edit, carries an earlier
// edit or is not deleted while the stored row is) keeps the stored text, mentions, edit time and
// deletion, and the search index with them; its seq and reactions still apply.
TEST_F(MsgRowsTest, AnOlderCopyKeepsTheNewerVersionOfAMessage) {
    struct Copy {
        std::string body;
        bool deleted;
        std::string wire;
    };
    // `held` is stored first and `copy` written over it; `kept` is the row and wire expected
    // afterwards.
    struct Case {
        const char* name;
        Copy held, copy;
        Copy kept;
    };
    // The times run e0, e1, e2, with e0 half a second before e1. e2 has no fraction of a second,
    // so both ways of writing a time occur in the comparisons.
    const std::string e1 = R"("editedAt":"2024-01-02T10:00:00.000Z")";
    const std::string e0 = R"("editedAt":"2024-01-02T09:59:59.500Z")";
    const std::string e2 = R"("editedAt":"2024-01-03T00:00:00Z")";
    const std::string mention = R"("extraData":{"senderName":"Ali","mentions":["u2"]})";
    const std::string plain = R"("extraData":{"senderName":"Ali"})";
    const std::string gone = R"("deletedAt":"2024-01-04T00:00:00Z")";
    const std::string reacted = R"("reactions":[{"emoji":"+1","userIds":["u3"]}])";
    // The body is pasted in without escaping, so the texts in the cases must not contain quotes or
    // backslashes.
    auto wire = [](int seq, const std::string& body, std::initializer_list<std::string> rest) {
        std::string w = R"({"id":"m1","seq":)" + std::to_string(seq) + R"(,"body":")" + body + "\"";
        for (const auto& r : rest) w += "," + r;
        return w + "}";
    };
    // In the first two cases the kept wire is a mixture: body, editedAt and mentions from the held
    // one, seq 2 and the reactions from the copy. After a deletion less comes through: seq moves
    // to 2, but the copy's mentions, reactions and replyTo are all left out. A later edit (e2 over
    // e1) replaces the wire whole, so the held mentions go. When neither side was edited, the copy
    // is taken as it is.
    const std::vector<Case> cases = {
        {"late copy after an edit",
         {"yeni metin", false, wire(1, "yeni metin", {e1, mention})},
         {"eski metin", false, wire(2, "eski metin", {plain, reacted})},
         {"yeni metin", false, wire(2, "yeni metin", {e1, mention, reacted})}},
        {"copy with an earlier edit time",
         {"yeni metin", false, wire(1, "yeni metin", {e1, mention})},
         {"ara metin", false, wire(2, "ara metin", {e0, plain, reacted})},
         {"yeni metin", false, wire(2, "yeni metin", {e1, mention, reacted})}},
        {"late copy after a deletion",
         {"", true, wire(1, "", {e1, gone, R"("extraData":{"senderName":"Ali"})"})},
         {"eski metin", false, wire(2, "eski metin", {mention, reacted, R"("replyTo":"m0")"})},
         {"", true, wire(2, "", {e1, gone, plain})}},
        {"a newer edit still applies",
         {"yeni metin", false, wire(1, "yeni metin", {e1, mention})},
         {"en yeni metin", false, wire(2, "en yeni metin", {e2, plain})},
         {"en yeni metin", false, wire(2, "en yeni metin", {e2, plain})}},
        {"an unedited update of an unedited row still applies",
         {"eski metin", false, wire(1, "eski metin", {plain})},
         {"eski metin", false, wire(2, "eski metin", {plain, reacted})},
         {"eski metin", false, wire(2, "eski metin", {plain, reacted})}},
    };
    auto as_row = [](const Copy& v) {
        // The seq is read out of the wire so that the column and the JSON cannot disagree within a
        // case.
        MsgRowIn r = row("m1", "c1", nlohmann::json::parse(v.wire)["seq"].get<std::int64_t>(), v.body, v.deleted);
        r.wire = v.wire;
        return r;
    };
    // Written by two batches, and by one batch in which the copy follows the stored version.
    for (bool one_batch : {false, true}) {
        for (const auto& c : cases) {
            if (one_batch) {
                // Within one batch the second row has to be compared with what the first has just
                // written, not with what was stored before the batch began.
                put({as_row(c.held), as_row(c.copy)});
            } else {
                put({as_row(c.held)});
                put({as_row(c.copy)});
            }
            const std::string name = std::string(c.name) + (one_batch ? " (one batch)" : "");
            auto p = peek();
            EXPECT_EQ(p.query("SELECT seq || ',' || deleted || ',' || body || ',' || body_norm FROM messages"),
                      "2," + std::to_string(c.kept.deleted ? 1 : 0) + "," + c.kept.body + "," + c.kept.body)
                << name;
            // Both sides are parsed first because a merged wire may list its keys in another
            // order; equality of JSON objects ignores that order.
            EXPECT_EQ(nlohmann::json::parse(p.query("SELECT wire FROM messages")), nlohmann::json::parse(c.kept.wire))
                << name;
            // These are words found only in the copies' texts, so a hit means an older text
            // reached the index. The last case is the exception: its kept body is "eski metin",
            // and one hit is right.
            EXPECT_EQ(p.query("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'eski OR ara'"),
                      c.kept.body.find("eski") == std::string::npos ? "0" : "1")
                << name;
            EXPECT_EQ(p.index_check(), "") << name;
            // The queries above have no WHERE on the id and rely on there being one row, so each
            // case must leave the table empty.
            ASSERT_TRUE(msgdb_purge_conv(db_, "c1").ok());
        }
    }
}

// The cache holds a wire as the page gave it: one that is not JSON is stored and returned as it
// is, and neither it nor a later copy of its id keeps the rest of a batch out.
TEST_F(MsgRowsTest, AWireThatIsNotJsonBlocksNoRow) {
    struct Case {
        const char* name;
        std::string held, copy;
        bool held_deleted;
        std::string kept;
    };
    const std::string json_wire = R"({"id":"m1","editedAt":"2024-01-02T10:00:00Z"})";
    const std::string gone_wire = R"({"id":"m1","deletedAt":"2024-01-04T00:00:00Z"})";
    // A copy that is not JSON replaces the stored wire even when that one carries an edit time. A
    // stored deletion is stronger: the row keeps both its deleted state and its wire.
    const std::vector<Case> cases = {
        {"stored wire not JSON", "not json {", json_wire, false, json_wire},
        {"copy not JSON", json_wire, "plain text", false, "plain text"},
        {"both not JSON", "<x>", "<y>", false, "<y>"},
        {"a deletion stays over a copy that is not JSON", gone_wire, "plain text", true, gone_wire},
    };
    for (const auto& c : cases) {
        MsgRowIn held = row("m1", "c1", 1, c.held_deleted ? "" : "eski", c.held_deleted);
        held.wire = c.held;
        put({held});
        MsgRowIn copy = row("m1", "c1", 1, "yeni");
        copy.wire = c.copy;
        // The copy sits between two plain rows, so a failure on it would show as a count other
        // than 3, whether the batch stopped there or was undone.
        auto r = msgdb_upsert(db_, {row("m0", "c1", 2), copy, row("m2", "c1", 3)});
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        auto p = peek();
        EXPECT_EQ(p.query("SELECT count(*) FROM messages"), "3") << c.name;
        EXPECT_EQ(p.query("SELECT wire FROM messages WHERE id = 'm1'"), c.kept) << c.name;
        EXPECT_EQ(p.index_check(), "") << c.name;
        ASSERT_TRUE(msgdb_purge_conv(db_, "c1").ok());
    }
}

TEST_F(MsgRowsTest, PurgeRemovesRowsIndexAndFlagOfOneConversation) {
    // The word "ortak" is in all three rows, so the single hit expected at the end shows that the
    // index entries of "a" went and the one of "b" stayed.
    put({row("a1", "a", 1, "ortak kelime"), row("a2", "a", 2, "ortak"), row("b1", "b", 1, "ortak")});
    ASSERT_TRUE(msgdb_set_backfill_done(db_, "a", true).ok());
    ASSERT_TRUE(msgdb_set_backfill_done(db_, "b", true).ok());
    ASSERT_TRUE(msgdb_purge_conv(db_, "a").ok());
    // Purging a conversation that has no rows and no flag succeeds as well.
    ASSERT_TRUE(msgdb_purge_conv(db_, "never-stored").ok());

    EXPECT_EQ((*msgdb_conv_stats(db_, "a")).dump(), R"({"minSeq":null,"maxSeq":null,"count":0,"backfillDone":false})");
    EXPECT_TRUE((*msgdb_conv_stats(db_, "b"))["backfillDone"].get<bool>());
    auto p = peek();
    EXPECT_EQ(p.query("SELECT group_concat(id) FROM messages"), "b1");
    // The flag is a row in kv under "backfill_done:" plus the conversation, so the purge has to
    // delete from that table besides messages.
    EXPECT_EQ(p.query("SELECT k FROM kv"), "backfill_done:b");
    EXPECT_EQ(p.query("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'ortak'"), "1");
    EXPECT_EQ(p.index_check(), "");
}

// The index check finds an index out of step with its rows: a row gone without its entry, a
// text changed behind the index's back.
TEST_F(MsgRowsTest, TheIndexCheckSeesAnIndexOutOfStep) {
    // Each break first drops the trigger that would pass the change on to the index, then changes
    // the row; with the trigger in place the two would stay in step.
    const char* breaks[] = {
        "DROP TRIGGER messages_ad; DELETE FROM messages WHERE id = 'm1';",
        "DROP TRIGGER messages_au; UPDATE messages SET body_norm = 'başka' WHERE id = 'm2';",
    };
    for (const char* sql : breaks) {
        // Starts every break from a new database. What the first one leaves behind, a dropped
        // trigger and a stray index entry, would otherwise fail the check made before the second.
        ASSERT_TRUE(msgdb_wipe(app_, db_).ok());
        open();
        put({row("m1", "c1", 1, "birinci metin"), row("m2", "c1", 2, "ikinci metin")});
        auto p = peek();
        // The check has to pass before the break; only then does a complaint afterwards come from
        // the break.
        ASSERT_EQ(p.index_check(), "") << sql;
        ASSERT_EQ(p.exec(sql), "") << sql;
        EXPECT_NE(p.index_check(), "") << sql;
    }
}

TEST_F(MsgRowsTest, TheIndexStaysInStepThroughManyWrites) {
    std::vector<MsgRowIn> batch;
    for (int i = 0; i < 300; ++i) {
        batch.push_back(
            row("m" + std::to_string(i), "c" + std::to_string(i % 3), i, "kelime" + std::to_string(i % 7) + " ortak"));
    }
    put(batch);
    // Only body_norm changes, and "ortak" goes with the old text, so even rows stop matching it
    // although their body still has the word: the index follows body_norm.
    for (int i = 0; i < 300; i += 2) batch[i].body_norm = "yeni" + std::to_string(i);
    // Overlaps with the loop above: multiples of 10 are both reworded and deleted in the same
    // write, while the other multiples of 5 are only deleted.
    for (int i = 0; i < 300; i += 5) batch[i].deleted = true;
    put(batch);
    ASSERT_TRUE(msgdb_purge_conv(db_, "c1").ok());

    auto p = peek();
    EXPECT_EQ(p.index_check(), "");
    // Row i is left when i % 3 != 1; it matches "ortak" when it is odd and not deleted.
    int expected = 0;
    // In every 30 rows, 12 are odd and no multiple of 5, and 4 of those (1, 7, 13, 19) belong to
    // the purged "c1". That leaves 8, so 80 over the 300 rows.
    for (int i = 0; i < 300; ++i) expected += (i % 3 != 1 && i % 2 == 1 && i % 5 != 0);
    EXPECT_EQ(p.query("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'ortak'"), std::to_string(expected));
}

}  // namespace
}  // namespace varnela::msgdb_test
