// The strict reader of upsert rows.
#include <gtest/gtest.h>

#include "msgdb/msgdb.h"

namespace varnela {
namespace {

using nlohmann::json;

// Every field holds a usable value here, so a test that alters one key can tie the resulting error
// to that key alone.
json object_row() {
    return json::parse(R"({"id":"m1","convId":"c1","seq":7,"senderId":"u1","senderName":"Ayşe",
        "type":"text","sentAt":"2024-05-01T10:00:00Z","body":"Çağrı","bodyNorm":"çağrı",
        "deleted":false,"wire":"{}"})");
}

// Position decides the field: index 2 is seq, index 4 the sender name, index 9 the deleted flag
// and index 10 the wire. The null at index 4 must come back as nullopt.
json array_row() { return json::parse(R"(["m1","c1",7,"u1",null,"text","t","b","bn",true,"{}"])"); }

TEST(MsgRowReader, ReadsBothForms) {
    auto obj = msg_row_from_json(object_row());
    ASSERT_TRUE(obj.ok()) << obj.error();
    EXPECT_EQ(obj->id, "m1");
    EXPECT_EQ(obj->conv_id, "c1");
    EXPECT_EQ(obj->seq, 7);
    EXPECT_EQ(obj->sender_name, "Ayşe");
    EXPECT_EQ(obj->sent_at, "2024-05-01T10:00:00Z");
    EXPECT_EQ(obj->body_norm, "çağrı");
    EXPECT_FALSE(obj->deleted);

    auto arr = msg_row_from_json(array_row());
    ASSERT_TRUE(arr.ok()) << arr.error();
    EXPECT_EQ(arr->sender_name, std::nullopt);
    EXPECT_EQ(arr->body, "b");
    EXPECT_EQ(arr->body_norm, "bn");
    EXPECT_TRUE(arr->deleted);
    EXPECT_EQ(arr->wire, "{}");
}

TEST(MsgRowReader, SenderNameMayBeLeftOutAndUnknownKeysAreIgnored) {
    json v = object_row();
    // A missing senderName reads the same as the null in the array form; of the missing keys tried
    // in RefusesWrongShapes, each is an error.
    v.erase("senderName");
    v["extra"] = 1;
    auto r = msg_row_from_json(v);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->sender_name, std::nullopt);

    v["seq"] = -3;  // values themselves are not checked
    v["id"] = "";
    r = msg_row_from_json(v);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->seq, -3);
}

TEST(MsgRowReader, RefusesWrongShapes) {
    struct Case {
        const char* name;
        json value;
        std::string reason;
    };
    // Each call builds a fresh object, so a fault put in for one case cannot leak into the next.
    auto with = [](const char* key, json v) {
        json o = object_row();
        o[key] = std::move(v);
        return o;
    };
    auto without = [](const char* key) {
        json o = object_row();
        o.erase(key);
        return o;
    };
    // Taking the last of the 11 values leaves 10, adding one makes 12; the error names the length
    // found, not the field that is absent.
    json short_arr = array_row();
    short_arr.erase(short_arr.size() - 1);
    json long_arr = array_row();
    long_arr.push_back(1);
    json arr_bad_seq = array_row();
    arr_bad_seq[2] = "7";

    // 9223372036854775808 is INT64_MAX + 1. It is parsed from text because no signed literal can
    // hold it, and it is reported as an invalid value, not an invalid type.
    const Case cases[] = {
        {"fractional seq", with("seq", 1.5), "invalid type: floating point `1.5`, expected i64"},
        {"text seq", with("seq", "7"), "invalid type: string \"7\", expected i64"},
        {"seq too large", with("seq", json::parse("9223372036854775808")),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"deleted as number", with("deleted", 1), "invalid type: integer `1`, expected a boolean"},
        {"null id", with("id", nullptr), "invalid type: null, expected a string"},
        {"numeric sender name", with("senderName", 5), "invalid type: integer `5`, expected a string"},
        {"missing wire", without("wire"), "missing field `wire`"},
        {"missing deleted", without("deleted"), "missing field `deleted`"},
        {"key case matters",
         [&] {
             // The value is present under a key that differs only in case. Unknown keys are
             // ignored, so what remains to report is the missing `convId`.
             json o = without("convId");
             o["convid"] = "c1";
             return o;
         }(),
         "missing field `convId`"},
        {"ten values", short_arr, "invalid length 10, expected struct MsgRowIn with 11 elements"},
        {"twelve values", long_arr, "invalid length 12, expected struct MsgRowIn with 11 elements"},
        {"array with text seq", arr_bad_seq, "invalid type: string \"7\", expected i64"},
        {"a text", json("row"), "invalid type: string \"row\", expected struct MsgRowIn"},
        {"null", json(nullptr), "invalid type: null, expected struct MsgRowIn"},
    };
    for (const auto& c : cases) {
        auto r = msg_row_from_json(c.value);
        ASSERT_FALSE(r.ok()) << c.name;
        // The whole text is compared, so a change in wording or quoting breaks this test too.
        EXPECT_EQ(r.error(), c.reason) << c.name;
    }
}

}  // namespace
}  // namespace varnela
