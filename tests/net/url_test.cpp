/*
 * Checks URL parsing and joining, the binary layout of an API response frame, and the registries
 * that let a running request or download be cancelled by id. The URL tests compare the text form,
 * so they pin down exactly what would be sent. The registry test relies on scopes: a registration
 * lasts as long as its object, and the order in which the objects end is part of what is checked.
 */
#include <gtest/gtest.h>

#include "net/net.h"
#include "core/registry.h"
#include "net/url.h"

namespace varnela {
namespace {

TEST(ParseUrl, NormalisesWhatGoesOnTheWire) {
    // Scheme and host become lower case while path case stays. The default port 443 is dropped but
    // 8443 is kept, a missing path becomes "/", and surrounding white space is trimmed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTPS://Acme.Varnela.TEST/a?b=1#f", "https://acme.varnela.test/a?b=1#f"},
        {"https://acme.varnela.test", "https://acme.varnela.test/"},
        {"https://acme.varnela.test:443/x", "https://acme.varnela.test/x"},
        {"https://acme.varnela.test:8443/x", "https://acme.varnela.test:8443/x"},
        {"  https://acme.varnela.test/x \n", "https://acme.varnela.test/x"},
        {"https://u:p@acme.varnela.test/", "https://u:p@acme.varnela.test/"},
        {"https://ACME.varnela.test/Path/CASE", "https://acme.varnela.test/Path/CASE"},
    };
    for (const auto& [in, out] : cases) {
        auto u = parse_url(in);
        ASSERT_TRUE(u.ok()) << in << ": " << u.error();
        EXPECT_EQ(u->text(), out) << in;
    }
    for (std::string bad : {"/relative", "acme.varnela.test/x", "", "https://"}) {
        auto u = parse_url(bad);
        // Two outcomes count as rejection: a parse error, or a parse that succeeds with an empty
        // host.
        EXPECT_FALSE(u.ok() && !u->host.empty()) << bad;
    }
}

TEST(ParseUrl, TheTextFormReadsBackToTheSameUrl) {
    // Hosts holding a byte that may not stand raw in a URL (DEL) are written percent-encoded.
    for (const std::string in : {"https://a%7Fb.varnela.test/x", "https://a%7f.varnela.test:8443/p?q#f"}) {
        auto u = parse_url(in);
        ASSERT_TRUE(u.ok()) << in << ": " << u.error();
        auto again = parse_url(u->text());
        ASSERT_TRUE(again.ok()) << u->text() << ": " << again.error();
        // The comparison is with the first text form and not with the input, so the test does not
        // fix the case of the hex digits, such as %7f against %7F.
        EXPECT_EQ(again->text(), u->text());
        EXPECT_EQ(again->host, u->host);
    }
}

TEST(JoinLocation, ResolvesReferences) {
    // The base has a port, a query and a fragment to show what each reference keeps. "c" replaces
    // the last segment "b" and drops the query, "../up" also leaves "/a/", and an empty reference
    // keeps path and query but loses "#frag".
    const std::string base = "https://acme.varnela.test:8443/a/b?q=1#frag";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://cdn.store.test/x", "https://cdn.store.test/x"}, {"//cdn.store.test/y", "https://cdn.store.test/y"},
        {"/root", "https://acme.varnela.test:8443/root"},         {"c", "https://acme.varnela.test:8443/a/c"},
        {"../up", "https://acme.varnela.test:8443/up"},           {"?z=2", "https://acme.varnela.test:8443/a/b?z=2"},
        {"", "https://acme.varnela.test:8443/a/b?q=1"},
    };
    for (const auto& [ref, out] : cases) {
        auto j = join_location(base, ref);
        ASSERT_TRUE(j.ok()) << ref << ": " << j.error();
        EXPECT_EQ(*j, out) << ref;
    }
    auto bad = join_location("not a url", "/x");
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().starts_with("geçersiz base URL: ")) << bad.error();
}

std::uint32_t meta_length(const Bytes& frame) {
    // The length is little-endian: bytes 2C 01 00 00 give 44 + 256 = 300. The top byte is cast
    // first so that its shift is done unsigned and cannot reach the sign bit of an int.
    return frame[0] | (frame[1] << 8) | (frame[2] << 16) | (static_cast<std::uint32_t>(frame[3]) << 24);
}

TEST(ApiFrame, LengthMetaInOrderThenBody) {
    // Repeated header names must stay separate and in order. The x-bin value ends in a lone E9
    // byte, which is not valid UTF-8, and the expected meta has no entry for it.
    Bytes frame =
        encode_api_frame(404, "Not Found", {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"x-bin", "caf\xe9"}},
                         "https://acme.varnela.test/x", "oops");
    std::uint32_t n = meta_length(frame);
    std::string meta(frame.begin() + 4, frame.begin() + 4 + n);
    EXPECT_EQ(meta, R"({"status":404,"statusText":"Not Found","headers":[["set-cookie","a=1"],["set-cookie","b=2"]],)"
                    R"("url":"https://acme.varnela.test/x"})");
    EXPECT_EQ(std::string(frame.begin() + 4 + n, frame.end()), "oops");

    Bytes empty = encode_api_frame(204, "No Content", {}, "https://a.b/", "");
    // With no body the frame ends right after the meta, so its size is the four length bytes plus
    // the meta length.
    EXPECT_EQ(empty.size(), 4 + meta_length(empty));
}

TEST(Registry, EachEndRemovesOnlyItsOwnEntryAndCancelReachesTheNewest) {
    ApiInflight inflight;
    std::stop_source first, second;
    {
        Registration<ApiInflight> a(&inflight, "refresh", first);
        {
            Registration<ApiInflight> b(&inflight, "refresh", second);
            EXPECT_EQ(inflight.by_id.count("refresh"), 2u);
        }
        // The second ended; the first is still registered and cancellable.
        EXPECT_EQ(inflight.by_id.count("refresh"), 1u);
        // Cancelling an API call also takes its entry out, so the registration that is still alive
        // here later ends with its entry already gone.
        api_fetch_cancel(inflight, "refresh");
        EXPECT_TRUE(first.stop_requested());
        EXPECT_EQ(inflight.by_id.count("refresh"), 0u);
    }
    EXPECT_FALSE(second.stop_requested());
    api_fetch_cancel(inflight, "unknown");  // nothing to do

    Downloads downloads;
    std::stop_source d1, d2;
    Registration<Downloads> r1(&downloads, "dl", d1);
    Registration<Downloads> r2(&downloads, "dl", d2);
    download_cancel(downloads, "dl");
    EXPECT_TRUE(d2.stop_requested());
    EXPECT_FALSE(d1.stop_requested());
    // The first cancel left both entries in place, so this one has to pass over the newest,
    // already stopped, to reach d1.
    download_cancel(downloads, "dl");
    EXPECT_TRUE(d1.stop_requested());
    EXPECT_EQ(downloads.by_id.count("dl"), 2u);  // a download's entry goes only when it ends
}

}  // namespace
}  // namespace varnela
