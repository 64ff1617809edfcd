// The argument readers against JSON as it arrives over the wire: kinds, ranges and the exact
// rejection texts.
#include <gtest/gtest.h>

#include <limits>

#include "commands/args.h"
#include "core/json_limits.h"

namespace {

using nlohmann::json;
using varnela::ArgItem;
using varnela::Bytes;
using varnela::Invocation;

// Wraps JSON text as the arguments of command `cmd_x`. The parse result is dereferenced unchecked,
// so `args_text` must be valid JSON within the nesting limit; a repeated key is allowed, because
// it parses to a marker instead of failing.
Invocation with_args(const std::string& args_text) {
    Invocation inv;
    inv.name = "cmd_x";
    inv.payload = *varnela::parse_json_bounded(args_text);  // as the bridge and the harness read it
    return inv;
}

// A call whose payload is the Bytes alternative instead of JSON, so the readers find no object in
// which to look up a key. The three byte values are compared again in
// RawRequestCarriesBodyAndHeaders.
Invocation with_bytes() {
    Invocation inv;
    inv.name = "cmd_x";
    inv.payload = Bytes{1, 2, 3};
    return inv;
}

// Only fits rejections of key `k` from command `cmd_x`, the names that `rejection` uses. A test
// that reads another key has to spell its text out in full.
std::string wrapped(const std::string& reason) { return "invalid args `k` for command `cmd_x`: " + reason; }

// Runs `reader` on {"k": <value_text>}; "" when it accepted the value, else its rejection.
template <class Reader>
std::string rejection(Reader reader, const std::string& value_text) {
    // The value is spliced in as raw JSON text, so the parser sees exactly what a caller would
    // send: `1e3` becomes `{"k":1e3}`, and an integer beyond 64 bits or an object with a repeated
    // key is not altered by a C++ type on the way.
    Invocation inv = with_args(R"({"k":)" + value_text + "}");
    auto r = reader(ArgItem{inv.name, "k", inv});
    return r ? "" : r.error();
}

// One row of a reader's table. `value` is JSON text, so a string needs its own quotes; `reason` is
// only the part after the prefix that `wrapped` adds.
struct Case {
    const char* value;
    const char* reason;  // "" when the value is read
};

// Runs each row through the same reader. `*c.reason` looks at the first character, so a reason
// must never be a null pointer; an empty one means the expected rejection is "" as well. The value
// is streamed so that a failure names its row.
void expect_cases(auto reader, std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(rejection(reader, c.value), *c.reason ? wrapped(c.reason) : "") << c.value;
}

// The two ways of refusing a large number come from how the JSON library stores it.
// 9223372036854775808 still fits an unsigned 64-bit integer and is refused as an integer out of
// range, while 18446744073709551616 fits neither integer type, is stored as a double and is
// refused by type. Numbers written with a point or an exponent are doubles too, so `2.0` and `1e3`
// are refused although they are whole.
TEST(Readers, I64KeepsTheWholeSignedRangeAndNothingElse) {
    expect_cases(varnela::arg_i64,
                 {
                     {"0", ""},
                     {"-1", ""},
                     {"9223372036854775807", ""},
                     {"-9223372036854775808", ""},
                     {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
                     {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
                     {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
                     {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
                     {"1.5", "invalid type: floating point `1.5`, expected i64"},
                     {"2.0", "invalid type: floating point `2.0`, expected i64"},
                     {"1e3", "invalid type: floating point `1000.0`, expected i64"},
                     {"\"5\"", "invalid type: string \"5\", expected i64"},
                     {"true", "invalid type: boolean `true`, expected i64"},
                     {"null", "invalid type: null, expected i64"},
                     {"[1]", "invalid type: sequence, expected i64"},
                     {"{}", "invalid type: map, expected i64"},
                 });
    // The table shows only that the end values are accepted. This checks that they arrive
    // unchanged, with a second key in the same object to show that the reader picks its value by
    // name.
    Invocation inv = with_args(R"({"k":-9223372036854775808,"j":9223372036854775807})");
    EXPECT_EQ(*varnela::arg_i64(ArgItem{inv.name, "k", inv}), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(*varnela::arg_i64(ArgItem{inv.name, "j", inv}), std::numeric_limits<int64_t>::max());
}

// Nothing is converted between kinds: 1 and "true" are not booleans, 5 is not a string, and null
// is refused by these required readers instead of counting as absent.
TEST(Readers, BoolAndStringAreStrict) {
    expect_cases(varnela::arg_bool, {
                                        {"true", ""},
                                        {"false", ""},
                                        {"1", "invalid type: integer `1`, expected a boolean"},
                                        {"\"true\"", "invalid type: string \"true\", expected a boolean"},
                                        {"null", "invalid type: null, expected a boolean"},
                                    });
    // An empty string is a value like any other, and text outside ASCII and JSON escapes are
    // accepted.
    expect_cases(varnela::arg_string, {
                                          {"\"\"", ""},
                                          {"\"ğ\\n\"", ""},
                                          {"5", "invalid type: integer `5`, expected a string"},
                                          {"null", "invalid type: null, expected a string"},
                                          {"[\"a\"]", "invalid type: sequence, expected a string"},
                                      });
    // Escapes are resolved before the value is handed over: the JSON text `a\"b` gives the three
    // characters a, quote, b.
    Invocation inv = with_args(R"({"k":"a\"b"})");
    EXPECT_EQ(*varnela::arg_string(ArgItem{inv.name, "k", inv}), "a\"b");
}

// Two levels can refuse. A value that is no list is reported as not being a sequence, while a bad
// element is reported with the element's own expected type and without its position. An empty list
// passes, as it has no element to check.
TEST(Readers, ListsCheckEveryElement) {
    expect_cases(varnela::arg_string_list, {
                                               {"[]", ""},
                                               {"[\"a\",\"b\"]", ""},
                                               {"\"a\"", "invalid type: string \"a\", expected a sequence"},
                                               {"[\"a\",1]", "invalid type: integer `1`, expected a string"},
                                               {"[\"a\",null]", "invalid type: null, expected a string"},
                                           });
    // Integers outside 0 to 255 are out of range ("invalid value"), while fractions and strings
    // are of the wrong type ("invalid type"). 256 and -1 sit just past either end, so a reader
    // that narrowed them to 0 and 255 would fail here.
    expect_cases(varnela::arg_byte_list, {
                                             {"[]", ""},
                                             {"[0,255]", ""},
                                             {"{}", "invalid type: map, expected a sequence"},
                                             {"[256]", "invalid value: integer `256`, expected u8"},
                                             {"[1,-1]", "invalid value: integer `-1`, expected u8"},
                                             {"[1.5]", "invalid type: floating point `1.5`, expected u8"},
                                             {"[\"a\"]", "invalid type: string \"a\", expected u8"},
                                         });
    // 127 and 255 lie on either side of the signed byte limit, so a detour through a signed type
    // would show.
    Invocation inv = with_args(R"({"k":[0,127,255]})");
    EXPECT_EQ(*varnela::arg_byte_list(ArgItem{inv.name, "k", inv}), (Bytes{0, 127, 255}));
}

TEST(Readers, MessageRowsPassTheRecordReadersReasonOn) {
    // The expected reason is taken from the row reader itself, so this test checks that the list
    // reader passes it on and does not depend on its wording.
    const std::string bad_row = varnela::msg_row_from_json(json(5)).error();
    // An empty reason in the table means "accepted", so without this check a row reader that gave
    // no reason would turn the `[5]` case into its opposite.
    ASSERT_FALSE(bad_row.empty());
    // In the last row the repeated `a` sits in an object where a string is expected. Parsing has
    // already replaced that object with a marker, so the reason names the marker's kind, byte
    // array, and not a duplicate field.
    expect_cases(varnela::arg_msg_rows,
                 {
                     {"[]", ""},
                     {"{}", "invalid type: map, expected a sequence"},
                     {"[5]", bad_row.c_str()},
                     // A key given twice is refused, not read as its last value; nested objects alike.
                     {R"([{"id":"m1","convId":"c1","seq":1,"senderId":"u","type":"text","sentAt":"t","body":"",)"
                      R"("bodyNorm":"","deleted":false,"wire":"{}","seq":2}])",
                      "duplicate field `seq`"},
                     {R"([["m1","c1",1,"u",null,"text","t","b","bn",false,{"a":1,"a":2}]])",
                      "invalid type: byte array, expected a string"},
                 });
}

// Both the container and its values are checked: a list is refused as not being a map, and one
// value that is no string refuses the whole map, even after a good entry.
TEST(Readers, HeaderMapIsAnObjectOfStrings) {
    expect_cases(varnela::arg_header_map, {
                                              {"{}", ""},
                                              {"{\"A\":\"b\"}", ""},
                                              {"[]", "invalid type: sequence, expected a map"},
                                              {"{\"a\":\"b\",\"c\":1}", "invalid type: integer `1`, expected a string"},
                                          });
    Invocation inv = with_args(R"({"k":{"Accept":"x","B":""}})");
    // Sorted before comparing, so the test does not depend on the order in which the reader
    // returns the headers.
    auto m = *varnela::arg_header_map(ArgItem{inv.name, "k", inv});
    // Asserted, because the indexing below would run past the end of a shorter list. The header
    // with an empty value counts too.
    ASSERT_EQ(m.size(), 2u);
    std::sort(m.begin(), m.end());
    EXPECT_EQ(m[0], (std::pair<std::string, std::string>{"Accept", "x"}));
    EXPECT_EQ(m[1], (std::pair<std::string, std::string>{"B", ""}));
}

// Keys are matched exactly, so `K` and `k ` with a trailing blank do not stand in for `k`. A
// payload that is a list, a string or null has no keys at all and is reported as lacking the key,
// not as having the wrong type.
TEST(Readers, MissingKeysAndBytesPayloads) {
    const std::string missing = wrapped("command cmd_x missing required key k");
    const std::string bytes = wrapped("command cmd_x expected a value for key k but the IPC call used a bytes payload");
    for (const char* payload : {R"({})", R"({"K":1,"k ":2})", R"([1])", R"("k")", "null"}) {
        Invocation inv = with_args(payload);
        ArgItem item{inv.name, "k", inv};
        EXPECT_EQ(varnela::arg_string(item).error(), missing) << payload;
        EXPECT_EQ(varnela::arg_json_value(item).error(), missing) << payload;
        // Two layers: the result says that reading succeeded, and the optional inside it says that
        // there was no value. The required readers above fail on the same payloads.
        auto opt = varnela::arg_opt_string(item);
        ASSERT_TRUE(opt) << payload;
        EXPECT_FALSE(opt->has_value());
    }
    // A bytes payload is an error even for the optional reader. It is a different kind of call,
    // not a call that left the argument out.
    Invocation raw = with_bytes();
    ArgItem item{raw.name, "k", raw};
    EXPECT_EQ(varnela::arg_string(item).error(), bytes);
    EXPECT_EQ(varnela::arg_opt_string(item).error(), bytes);
    EXPECT_EQ(varnela::arg_tray_state(item).error(), bytes);
}

TEST(Readers, AKeyGivenTwiceIsNamedAsADuplicate) {
    // At the top of the arguments, for required and optional readers alike, and inside a value.
    for (const char* payload : {R"({"k":"a","k":"b"})", R"({"j":1,"k":"a","j":2})"}) {
        // In the second payload `k` is given once and is a good string, yet reading it fails
        // because `j` is repeated. The check covers the whole arguments object, not just the key
        // being read.
        Invocation inv = with_args(payload);
        // Only the second payload contains `"j":2`, so this picks the key that the rejection has
        // to name.
        const std::string key = std::string(payload).find("\"j\":2") != std::string::npos ? "j" : "k";
        // Two keys can appear in one text: the prefix names the argument being read, `k`, and the
        // reason names the repeated one, which may be `j`.
        const std::string want = wrapped("duplicate field `" + key + "`");
        ArgItem item{inv.name, "k", inv};
        EXPECT_EQ(varnela::arg_string(item).error(), want) << payload;
        EXPECT_EQ(varnela::arg_opt_string(item).error(), want) << payload;
        // The value "a" would also be refused as no integer. Getting the duplicate reason shows
        // that repetition is checked before the type.
        EXPECT_EQ(varnela::arg_opt_i64(item).error(), want) << payload;
    }
    // For an object inside the value the reason has the same form, with the prefix still naming
    // the argument and the reason naming the inner key.
    expect_cases(varnela::arg_header_map, {{R"({"Accept":"x","Accept":"y"})", "duplicate field `Accept`"}});
}

TEST(Readers, AWrongTypedValueIsEchoedOnlyAsAShortPrefix) {
    // 1 << 20 is 1048576 letters, the size that the rejection has to state in place of the full
    // text.
    const std::string big(1 << 20, 'a');
    const std::string why = rejection(varnela::arg_i64, "\"" + big + "\"");
    // The failure message is cut as well, since a reader that echoed everything would otherwise
    // print a megabyte.
    EXPECT_TRUE(why.starts_with(wrapped("invalid type: string \"aaaa"))) << why.substr(0, 200);
    EXPECT_LT(why.size(), 200u);
    EXPECT_NE(why.find("1048576 bytes"), std::string::npos) << why;
    // A cut never splits a character: the prefix stays valid UTF-8.
    std::string wide;
    // Each ğ takes two bytes in UTF-8, so a limit counted in bytes can fall in the middle of a
    // character.
    for (int i = 0; i < 1000; ++i) wide += "\u011f";
    const std::string cut = rejection(varnela::arg_bool, "\"" + wide + "\"");
    EXPECT_LT(cut.size(), 200u);
    // Strict dumping throws on invalid UTF-8, which makes it the test for half a character left at
    // the cut.
    EXPECT_NO_THROW((void)json(cut).dump(-1, ' ', false, json::error_handler_t::strict)) << cut;
}

// An explicit null and a missing key both read as no value, but an empty string stays a value and
// a number is still refused.
TEST(Readers, OptionalStringTakesNullAndAbsenceAsNone) {
    Invocation inv = with_args(R"({"a":null,"b":"x","c":5,"d":""})");
    auto read = [&](const char* key) { return varnela::arg_opt_string(ArgItem{inv.name, key, inv}); };
    EXPECT_EQ(*read("a"), std::nullopt);
    EXPECT_EQ(*read("absent"), std::nullopt);
    EXPECT_EQ(*read("b"), std::optional<std::string>("x"));
    EXPECT_EQ(*read("d"), std::optional<std::string>(""));
    // Written out in full because `wrapped` names the key `k`.
    EXPECT_EQ(read("c").error(), "invalid args `c` for command `cmd_x`: invalid type: integer `5`, expected a string");
    // The any-value reader hands null over as a value.
    auto v = varnela::arg_json_value(ArgItem{inv.name, "a", inv});
    // This reader succeeds on a null that is present, whereas a missing key is an error for it, as
    // MissingKeysAndBytesPayloads shows.
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)->is_null());
}

TEST(Readers, TrayState) {
    // The value may be an object or an array. In an object only `unread` is required, unknown keys
    // are skipped, and names must match exactly, so `callLabel` is just an unknown key. In an
    // array the length is checked as well: two elements are too few and five too many, and the
    // labels array must hold nine. `unread` must fit 32 unsigned bits, so 4294967295 passes and
    // 4294967296 does not.
    expect_cases(varnela::arg_tray_state,
                 {
                     {R"({"unread":0})", ""},
                     {R"({"unread":4294967295,"call_label":null,"labels":null,"other":[1]})", ""},
                     {R"({})", "missing field `unread`"},
                     {R"({"callLabel":"x"})", "missing field `unread`"},
                     {R"([5,null,null])", ""},
                     {R"([5,"Arama",null,[null,null,null,null,null,null,null,null,"Çık"]])", ""},
                     {R"([])", "invalid length 0, expected struct TrayState with 4 elements"},
                     {R"([5,null])", "invalid length 2, expected struct TrayState with 4 elements"},
                     {R"([5,null,null,null,1])", "invalid length 5, expected fewer elements in array"},
                     {R"([-1,null,null])", "invalid value: integer `-1`, expected u32"},
                     {R"([5,3,null])", "invalid type: integer `3`, expected a string"},
                     {R"([5,null,null,[]])", "invalid length 0, expected struct TrayLabels with 9 elements"},
                     {R"([5,null,null,[1,null,null,null,null,null,null,null,null]])",
                      "invalid type: integer `1`, expected a string"},
                     {R"({"unread":1,"labels":[null,null,null,null,null,null,null,null,null,null]})",
                      "invalid length 10, expected fewer elements in array"},
                     {R"({"unread":1,"labels":5})", "invalid type: integer `5`, expected struct TrayLabels"},
                     {R"("x")", "invalid type: string \"x\", expected struct TrayState"},
                     {R"({"unread":4294967296})", "invalid value: integer `4294967296`, expected u32"},
                     {R"({"unread":-1})", "invalid value: integer `-1`, expected u32"},
                     {R"({"unread":1.5})", "invalid type: floating point `1.5`, expected u32"},
                     {R"({"unread":null})", "invalid type: null, expected u32"},
                     {R"({"unread":1,"call_label":3})", "invalid type: integer `3`, expected a string"},
                     {R"({"unread":1,"labels":{"quit":false}})", "invalid type: boolean `false`, expected a string"},
                 });
    // The labels mix a null, absent names and an unknown name, to show that the first two read as
    // no value and the last does no harm.
    Invocation inv = with_args(R"({"k":{"unread":7,"call_label":"Arama","snooze_label":null,)"
                               R"("labels":{"open":"Aç","snooze_30":"30 dk","quit":null,"extra":1}}})");
    auto s = *varnela::arg_tray_state(ArgItem{inv.name, "k", inv});
    EXPECT_EQ(s.unread, 7u);
    EXPECT_EQ(s.call_label, std::optional<std::string>("Arama"));
    EXPECT_EQ(s.snooze_label, std::nullopt);
    ASSERT_TRUE(s.labels);
    EXPECT_EQ(s.labels->open, std::optional<std::string>("Aç"));
    EXPECT_EQ(s.labels->snooze_30, std::optional<std::string>("30 dk"));
    EXPECT_EQ(s.labels->quit, std::nullopt);
    EXPECT_EQ(s.labels->settings, std::nullopt);

    // The array forms carry the same fields in their order.
    Invocation arr = with_args(R"({"k":[5,null,"10 dk",["Aç",null,null,null,null,null,null,"Ayar","Çık"]]})");
    // Fields are taken by position: unread, call label, snooze label, labels. Among the nine
    // labels `open` is first, `settings` eighth and `quit` last, so a shift by one place would
    // show at either end.
    auto a = *varnela::arg_tray_state(ArgItem{arr.name, "k", arr});
    EXPECT_EQ(a.unread, 5u);
    EXPECT_EQ(a.call_label, std::nullopt);
    EXPECT_EQ(a.snooze_label, std::optional<std::string>("10 dk"));
    ASSERT_TRUE(a.labels);
    EXPECT_EQ(a.labels->open, std::optional<std::string>("Aç"));
    EXPECT_EQ(a.labels->settings, std::optional<std::string>("Ayar"));
    EXPECT_EQ(a.labels->quit, std::optional<std::string>("Çık"));
    // The fourth element may be left out, which leaves the labels without a value, as a null
    // would.
    Invocation three = with_args(R"({"k":[5,null,null]})");
    EXPECT_FALSE(varnela::arg_tray_state(ArgItem{three.name, "k", three})->labels);
}

TEST(Readers, RawRequestCarriesBodyAndHeaders) {
    Invocation inv = with_bytes();
    // Two names differ only in letter case and have different values, so the lookups below show
    // which one wins. The last value holds a tab, which is still usable as text.
    inv.headers.items = {{"FileId", "a\x7f"}, {"fileid", "b"}, {"X-Up-Url", "https://h.test/\tx"}};
    varnela::RawRequest req = varnela::arg_raw_request(inv);
    EXPECT_TRUE(req.is_raw);
    EXPECT_EQ(req.body, (Bytes{1, 2, 3}));
    // The first value under a name, whatever its case; a DEL byte makes it unusable as text.
    ASSERT_NE(req.headers.find("fileId"), nullptr);
    EXPECT_EQ(*req.headers.find("fileId"), "a\x7f");
    // The first match decides even when it is unusable: the result is no value, not the "b" stored
    // under the second spelling.
    EXPECT_EQ(req.headers.text("FILEID"), std::nullopt);
    EXPECT_EQ(req.headers.text("x-up-url"), std::optional<std::string>("https://h.test/\tx"));

    // A JSON call gives an empty request that is not raw, and its arguments are not taken for
    // headers: `fileId` is in the payload, yet the header lookup finds nothing.
    Invocation json_call = with_args(R"({"fileId":"x"})");
    varnela::RawRequest from_json = varnela::arg_raw_request(json_call);
    EXPECT_FALSE(from_json.is_raw);
    EXPECT_TRUE(from_json.body.empty());
    EXPECT_EQ(from_json.headers.find("fileId"), nullptr);
}

}  // namespace
