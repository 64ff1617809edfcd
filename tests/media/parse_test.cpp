// Reading of the Range and Content-Range headers, of numbers and of scheme URIs.
#include <gtest/gtest.h>

#include "media/internal.h"

namespace vm = varnela::media;

// Parsing never fails: a value that cannot be used gives start 0 and no end, which asks for the
// whole object.
TEST(ParseRangeHeader, Table) {
    struct Case {
        std::optional<std::string> value;
        std::uint64_t start;
        std::optional<std::uint64_t> end;
    };
    // Only the first range of a list counts. A bad end is dropped while its start is kept ("9-x"
    // gives 9 and no end), but a bad start drops both: 18446744073709551616 is 2^64, one more than
    // 64 bits hold. "100-50" comes through as it stands, so the caller has to deal with an end
    // before the start.
    const Case cases[] = {
        {std::nullopt, 0, std::nullopt},
        {"bytes=0-", 0, std::nullopt},
        {"bytes=5000-5099", 5000, 5099},
        {"bytes=5000-5099, 6000-6099", 5000, 5099},
        {"  bytes= 7 - 9 ,x", 7, 9},
        {"bytes=+12-+20", 12, 20},
        {"bytes=-500", 0, std::nullopt},
        {"items=0-5", 0, std::nullopt},
        {"Bytes=0-5", 0, std::nullopt},
        {"bytes =0-5", 0, std::nullopt},
        {"bytes=5", 0, std::nullopt},
        {"bytes=9-x", 9, std::nullopt},
        {"bytes=18446744073709551616-", 0, std::nullopt},
        {"bytes=100-50", 100, 50},
    };
    for (const auto& c : cases) {
        auto r = vm::parse_range_header(c.value);
        EXPECT_EQ(r.start, c.start) << c.value.value_or("<none>");
        EXPECT_EQ(r.end, c.end) << c.value.value_or("<none>");
    }
}

TEST(ParseContentRange, Table) {
    struct Case {
        std::string value;
        bool ok;
        std::uint64_t first = 0, last = 0, total = 0;
    };
    // Unlike Range, this header is refused as a whole when any of its three numbers is missing,
    // "*" or too large.
    const Case cases[] = {
        {"bytes 0-99/1000", true, 0, 99, 1000},
        {"  bytes  0 - 99 / 1000 \t", true, 0, 99, 1000},
        {"bytes +0-+99/+1000", true, 0, 99, 1000},
        {"Bytes 0-99/1000", false},
        {"bytes=0-99/1000", false},
        {"bytes 0-99", false},
        {"bytes */1000", false},
        {"bytes -5/1000", false},
        {"bytes 0-2097151/*", false},
        {"bytes 0-99/18446744073709551616", false},
    };
    for (const auto& c : cases) {
        auto r = vm::parse_content_range(c.value);
        // Must be an ASSERT: the lines below read the result whenever one is expected.
        ASSERT_EQ(r.has_value(), c.ok) << c.value;
        if (!r) continue;
        EXPECT_EQ(r->first, c.first);
        EXPECT_EQ(r->last, c.last);
        EXPECT_EQ(r->total, c.total);
    }
}

// Query and fragment are cut off and leading slashes dropped, but percent escapes stay undecoded,
// so "a%20b" is looked up under just that name.
TEST(RequestKey, PathWithoutQueryAndLeadingSlashes) {
    EXPECT_EQ(vm::request_key("varnela-media://localhost/abc"), "abc");
    EXPECT_EQ(vm::request_key("varnela-media://localhost///abc?x=1#f"), "abc");
    EXPECT_EQ(vm::request_key("varnela-media://localhost"), "");
    EXPECT_EQ(vm::request_key("varnela-media://localhost/a%20b"), "a%20b");
}

TEST(BlockKey, Format) {
    EXPECT_EQ(vm::block_key("abc", 3), "abc_b3");
    EXPECT_EQ(vm::block_key("x", 0), "x_b0");
}
