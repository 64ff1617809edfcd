/*
 * Checks the guard around JSON parsing: a scan of the raw text counts nesting before the parser
 * runs, and the bounded parse then returns a value, a short error, or a value in which an object
 * with a repeated key is replaced by a marker naming that key.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json_limits.h"

namespace varnela {
namespace {

std::string nested(std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
}

// The limit itself is allowed and one more is not. The object around the list counts as a level,
// so 511 lists inside it reach 512.
TEST(JsonLimits, DepthIsCountedOutsideStringsOnly) {
    struct Case {
        std::string text;
        bool exceeds;
    } cases[] = {
        {nested(512, '[', ']'), false},
        {nested(513, '[', ']'), true},
        {"{\"a\":" + nested(511, '[', ']') + "}", false},
        {"{\"a\":" + nested(512, '[', ']') + "}", true},
        {"\"" + std::string(2000, '[') + "\"", false},
        {"\"\\\"" + std::string(2000, '[') + "\"", false},  // an escaped quote does not end the string
        {"[\"\\\\\"" + nested(600, '[', ']') + "]", true},  // an escaped backslash does
        {"]]]]" + nested(10, '{', '}'), false},             // stray closers do not go below zero
    };
    for (const auto& c : cases) EXPECT_EQ(json_nesting_exceeds(c.text, 512), c.exceeds) << c.text.substr(0, 40);
}

TEST(JsonLimits, DeepTextIsRefusedBeforeParsing) {
    std::string deep = "{\"a\":" + nested(200000, '[', ']') + "}";
    auto r = parse_json_bounded(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "JSON nested deeper than 512 levels");

    // Text that ends early gets a fixed error, without a position.
    auto bad = parse_json_bounded("{\"a\":");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid JSON");

    auto ok = parse_json_bounded(R"({"a":[1,{"b":"]"}]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["a"][1]["b"], "]");
}

TEST(JsonLimits, AnObjectGivingAKeyTwiceBecomesAMarker) {
    auto r = parse_json_bounded(R"({"rows":[{"a":1,"b":2,"a":3},{"a":1}],"x":{"k":{},"k":[]}})");
    ASSERT_TRUE(r);
    // The repeated `a` has `b` between its two uses, so comparing neighbouring keys would miss it.
    EXPECT_EQ(duplicate_key_of((*r)["rows"][0]), "a");
    EXPECT_EQ(duplicate_key_of((*r)["rows"][1]), std::nullopt);
    EXPECT_EQ(duplicate_key_of((*r)["x"]), "k");
    // A marker replaces only its own object; the objects around it stay readable.
    EXPECT_EQ(duplicate_key_of(*r), std::nullopt);
    // The same keys in different objects are no repetition.
    auto fine = parse_json_bounded(R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->dump(), R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})");
}

}  // namespace
}  // namespace varnela
