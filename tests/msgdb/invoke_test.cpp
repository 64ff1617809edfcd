// The cache commands through the real dispatch in the headless harness. The client reads
// replies into unordered JSON; key order is checked by the unit tests.
#include <gtest/gtest.h>

#include <string>

#include "support/invoke_client.h"

namespace {

using nlohmann::json;
using varnela::testing::InvokeClient;

json msg(const std::string& id, std::int64_t seq, const std::string& body, const std::string& at) {
    return {{"id", id},
            {"convId", "c1"},
            {"seq", seq},
            {"senderId", "u1"},
            {"senderName", nullptr},
            {"type", "text"},
            {"sentAt", at},
            {"body", body},
            {"bodyNorm", body},
            {"deleted", false},
            {"wire", "{\"id\":\"" + id + "\"}"}};
}

TEST(MsgDbCommands, AConversationThroughTheDispatch) {
    InvokeClient c;
    auto ok = [&](const std::string& cmd, const json& args = json::object()) {
        auto r = c.call(cmd, args);
        EXPECT_TRUE(r.ok) << cmd << ": " << r.err;
        return r.value;
    };
    EXPECT_EQ(c.call("msgdb_gaps", {{"convId", "c1"}}).err, "msgdb kapalı");
    EXPECT_TRUE(ok("msgdb_open", {{"userId", "u1"}, {"slug", "acme"}, {"host", "acme.varnela.test"}}).is_null());

    // The array form takes the same eleven values in order.
    json array_row = json::array(
        {"m2", "c1", 2, "u1", "Ayşe", "text", "2024-01-02", "çağrı geldi", "çağrı geldi", false, "{\"id\":\"m2\"}"});
    EXPECT_TRUE(
        ok("msgdb_upsert",
           {{"items", {msg("m1", 1, "merhaba", "2024-01-01"), array_row, msg("m5", 5, "cagri yok", "2024-01-05")}}})
            .is_null());

    // A third row of the wrong type refuses the whole batch before anything is written.
    json bad = msg("m4", 4, "x", "2024-01-04");
    bad["seq"] = "4";
    auto refused =
        c.call("msgdb_upsert", {{"items", {msg("m3", 3, "x", "2024-01-03"), msg("m6", 6, "x", "2024-01-06"), bad}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.err,
              "invalid args `items` for command `msgdb_upsert`: invalid type: string "
              "\"4\", expected i64");

    EXPECT_EQ(ok("msgdb_latest_page", {{"convId", "c1"}, {"limit", 50}}), json::array({"{\"id\":\"m5\"}"}));
    EXPECT_EQ(ok("msgdb_range", {{"convId", "c1"}, {"fromSeq", 1}, {"toSeq", 2}}),
              json::parse(R"({"contiguous":true,"wires":["{\"id\":\"m1\"}","{\"id\":\"m2\"}"]})"));
    EXPECT_EQ(ok("msgdb_gaps", {{"convId", "c1"}}), json::parse("[[3,4]]"));
    EXPECT_TRUE(ok("msgdb_set_backfill_done", {{"convId", "c1"}, {"done", true}}).is_null());
    EXPECT_EQ(ok("msgdb_conv_stats", {{"convId", "c1"}}),
              json::parse(R"({"minSeq":1,"maxSeq":5,"count":3,"backfillDone":true})"));
    EXPECT_EQ(ok("msgdb_get_by_id", {{"id", "m2"}}), json("{\"id\":\"m2\"}"));

    json found = ok("msgdb_search", {{"matchQ", "\"cag\"*"}, {"convId", nullptr}, {"limit", 80}, {"offset", 0}});
    EXPECT_EQ(found["total"], 2);
    EXPECT_EQ(found["items"][0]["id"], "m5");
    EXPECT_EQ(found["items"][1], json::parse(R"({"id":"m2","convId":"c1","seq":2,"senderId":"u1","senderName":"Ayşe",)"
                                             R"("type":"text","sentAt":"2024-01-02","body":"çağrı geldi"})"));

    json stats = ok("msgdb_stats");
    EXPECT_EQ(stats["messages"], 3);
    EXPECT_EQ(stats["conversations"], 1);
    EXPECT_TRUE(ok("msgdb_purge_conv", {{"convId", "c1"}}).is_null());
    EXPECT_EQ(ok("msgdb_conv_stats", {{"convId", "c1"}})["count"], 0);

    EXPECT_TRUE(ok("msgdb_wipe").is_null());
    EXPECT_EQ(ok("msgdb_stats"), json::parse(R"({"open":false,"messages":0,"conversations":0,)"
                                             R"("dbBytes":0,"dbExists":false,"keyExists":false})"));
    EXPECT_EQ(c.call("msgdb_search", {{"matchQ", "x"}, {"limit", 1}, {"offset", 0}}).err, "msgdb kapalı");
    EXPECT_EQ(c.close(), 0);
}

// A write that names the owner key it was made for runs only while the cache is bound to that
// owner: a late write of an account that has signed out fails and changes nothing in the next
// account's cache, while writes naming the bound owner, and writes naming none, go through.
TEST(MsgDbCommands, AWriteForAnotherOwnerFailsAndChangesNothing) {
    InvokeClient c;
    const std::string host = "acme.varnela.test", earlier = host + "|acme:uA", bound = host + "|acme:uB";
    auto with_owner = [](json args, const std::string& owner) {
        args["owner"] = owner;
        return args;
    };
    ASSERT_TRUE(c.call("msgdb_open", {{"userId", "uB"}, {"slug", "acme"}, {"host", host}}).ok);
    const json rows = {{"items", {msg("m1", 1, "B yazdı", "2024-01-01")}}};
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"msgdb_upsert", with_owner(rows, bound)},
             {"msgdb_set_backfill_done", with_owner({{"convId", "c1"}, {"done", true}}, bound)}}) {
        auto r = c.call(cmd, args);
        EXPECT_TRUE(r.ok) << cmd << ": " << r.err;
    }

    const std::vector<std::pair<std::string, json>> late = {
        {"msgdb_upsert", {{"items", {msg("m1", 1, "A yazdı", "2024-01-01"), msg("m9", 9, "A yazdı", "2024-01-09")}}}},
        {"msgdb_set_backfill_done", {{"convId", "c1"}, {"done", false}}},
        {"msgdb_purge_conv", {{"convId", "c1"}}},
    };
    for (const auto& [cmd, args] : late)
        EXPECT_EQ(c.call(cmd, with_owner(args, earlier)).err, "msgdb başka bir hesap için açık") << cmd;
    EXPECT_EQ(c.call("msgdb_conv_stats", {{"convId", "c1"}}).value,
              json::parse(R"({"minSeq":1,"maxSeq":1,"count":1,"backfillDone":true})"));
    EXPECT_EQ(c.call("msgdb_search", {{"matchQ", "\"a*\""}, {"limit", 80}, {"offset", 0}}).value["total"], 0);

    // Without an owner a write is taken as before; an owner that is not a string is refused.
    EXPECT_TRUE(c.call("msgdb_upsert", {{"items", {msg("m2", 2, "ikinci", "2024-01-02")}}}).ok);
    EXPECT_EQ(c.call("msgdb_conv_stats", {{"convId", "c1"}}).value["count"], 2);
    EXPECT_EQ(c.call("msgdb_purge_conv", {{"convId", "c1"}, {"owner", 7}}).err,
              "invalid args `owner` for command `msgdb_purge_conv`: invalid type: integer `7`, expected a string");
    EXPECT_TRUE(c.call("msgdb_purge_conv", with_owner({{"convId", "c1"}}, bound)).ok);
    EXPECT_EQ(c.call("msgdb_conv_stats", {{"convId", "c1"}}).value["count"], 0);

    // Closed, a write of any owner finds the cache closed.
    ASSERT_TRUE(c.call("msgdb_wipe").ok);
    EXPECT_EQ(c.call("msgdb_upsert", with_owner(rows, bound)).err, "msgdb kapalı");
    EXPECT_EQ(c.close(), 0);
}

// A read names the owner it is asked for too: one of an account that has signed out, arriving
// once the next account's cache is open, is refused and carries nothing of that cache away,
// while reads naming the bound owner, or none, answer as before.
TEST(MsgDbCommands, AReadForAnotherOwnerIsRefused) {
    InvokeClient c;
    const std::string host = "acme.varnela.test", earlier = host + "|acme:uA", bound = host + "|acme:uB";
    ASSERT_TRUE(c.call("msgdb_open", {{"userId", "uB"}, {"slug", "acme"}, {"host", host}}).ok);
    ASSERT_TRUE(c.call("msgdb_upsert", {{"items", {msg("m1", 1, "B yazdı", "2024-01-01")}}, {"owner", bound}}).ok);
    const std::vector<std::pair<std::string, json>> reads = {
        {"msgdb_search", {{"matchQ", "\"yaz\"*"}, {"convId", nullptr}, {"limit", 80}, {"offset", 0}}},
        {"msgdb_range", {{"convId", "c1"}, {"fromSeq", 1}, {"toSeq", 1}}},
        {"msgdb_latest_page", {{"convId", "c1"}, {"limit", 50}}},
        {"msgdb_get_by_id", {{"id", "m1"}}},
        {"msgdb_gaps", {{"convId", "c1"}}},
        {"msgdb_conv_stats", {{"convId", "c1"}}},
        {"msgdb_stats", json::object()},
    };
    for (const auto& [cmd, args] : reads) {
        json asked = args;
        asked["owner"] = earlier;
        EXPECT_EQ(c.call(cmd, asked).err, "msgdb başka bir hesap için açık") << cmd;
        asked["owner"] = bound;
        auto mine = c.call(cmd, asked);
        EXPECT_TRUE(mine.ok) << cmd << ": " << mine.err;
        EXPECT_EQ(mine.value, c.call(cmd, args).value) << cmd;
    }
    EXPECT_EQ(c.call("msgdb_get_by_id", {{"id", "m1"}, {"owner", bound}}).value, json("{\"id\":\"m1\"}"));
    // Closed, the statistics still answer (nothing of anyone is open); the other reads find it closed.
    ASSERT_TRUE(c.call("msgdb_wipe").ok);
    EXPECT_EQ(c.call("msgdb_stats", {{"owner", earlier}}).value["open"], false);
    EXPECT_EQ(c.call("msgdb_get_by_id", {{"id", "m1"}, {"owner", earlier}}).err, "msgdb kapalı");
    EXPECT_EQ(c.close(), 0);
}

}  // namespace
