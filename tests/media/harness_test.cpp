// The media commands through the headless command harness: what the web interface sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/invoke_client.h"

using varnela::testing::InvokeClient;
namespace fs = std::filesystem;

namespace {
// The leading dot makes this a suffix: files.store.test is in scope for stream URLs,
// outside.example.test is not.
const std::vector<std::pair<std::string, std::string>> kEnv = {{"VARNELA_SERVICE_DOMAINS", ".store.test"}};
}

TEST(MediaCommands, PutGetStatsWipe) {
    InvokeClient h("", kEnv);
    // The length is given because the data starts with a zero byte: built from the literal alone,
    // the string would be empty. The round trip thus also shows that bytes pass through unchanged.
    auto put = h.call_raw("media_cache_put", std::string("\x00\x01pic", 5), {{"fileId", "thumb-1.jpg"}});
    ASSERT_TRUE(put.ok) << put.err;
    EXPECT_TRUE(put.value.is_null());
    auto got = h.call("media_cache_get", {{"fileId", "thumb-1.jpg"}});
    ASSERT_TRUE(got.ok && got.raw) << got.err;
    EXPECT_EQ(got.bytes, std::string("\x00\x01pic", 5));
    // A miss is not an error: the answer is ok and raw, with no bytes, so a page has to tell it
    // from a hit by the length.
    auto miss = h.call("media_cache_get", {{"fileId", "other"}});
    ASSERT_TRUE(miss.ok && miss.raw);
    EXPECT_TRUE(miss.bytes.empty());
    EXPECT_EQ(h.call("media_cache_stats").value.dump(), R"({"bytes":5,"files":1})");
    EXPECT_TRUE(h.call("media_cache_wipe").ok);
    EXPECT_EQ(h.call("media_cache_stats").value.dump(), R"({"bytes":0,"files":0})");
}

// The texts are compared in full because they are what reaches the caller. Ids are refused when
// they are ".." or contain a slash, since the cache uses the id as a file name in its folder.
TEST(MediaCommands, RejectionTexts) {
    InvokeClient h("", kEnv);
    struct Case {
        std::string cmd;
        nlohmann::json args;
        std::string err;
    };
    const Case cases[] = {
        {"media_cache_get", {{"fileId", ".."}}, "geçersiz fileId"},
        {"media_cache_get", {{"fileId", "a/b"}}, "geçersiz fileId"},
        {"media_cache_ensure_owner", {{"owner", ""}}, "owner boş olamaz"},
        {"media_stream_register",
         {{"fileId", "x/y"}, {"url", "https://files.store.test/a"}, {"auth", ""}, {"mime", ""}},
         "geçersiz fileId"},
        {"media_stream_register",
         {{"fileId", "x"}, {"url", "https://outside.example.test/a"}, {"auth", ""}, {"mime", ""}},
         "URL kapsam dışı: https://outside.example.test/a"},
    };
    for (const auto& c : cases) {
        auto r = h.call(c.cmd, c.args);
        EXPECT_FALSE(r.ok) << c.cmd;
        EXPECT_EQ(r.err, c.err) << c.cmd;
    }
    // A raw call passes its arguments as headers, so an empty argument list means a missing fileId
    // header.
    auto put = h.call_raw("media_cache_put", "x", {});
    EXPECT_EQ(put.err, "fileId header yok");
    // Here the fileId is present but the call is a plain one without a raw body, and that is
    // refused too.
    put = h.call("media_cache_put", {{"fileId", "a"}});
    EXPECT_FALSE(put.ok);
    // Only the prefix is fixed; what follows it is the reason the URL could not be read.
    auto bad_url = h.call("media_stream_register", {{"fileId", "x"}, {"url", "not a url"}, {"auth", ""}, {"mime", ""}});
    EXPECT_TRUE(bad_url.err.starts_with("geçersiz URL: ")) << bad_url.err;
}

TEST(MediaCommands, EnsureOwnerAndStreamStats) {
    InvokeClient h("", kEnv);
    ASSERT_TRUE(h.call("media_cache_ensure_owner", {{"owner", "u1@acme.varnela.test"}}).ok);
    ASSERT_TRUE(h.call_raw("media_cache_put", "abc", {{"fileId", "keep"}}).ok);
    // Naming the same owner again must keep the cache, while the different owner below empties it.
    ASSERT_TRUE(h.call("media_cache_ensure_owner", {{"owner", "u1@acme.varnela.test"}}).ok);
    EXPECT_EQ(h.call("media_cache_get", {{"fileId", "keep"}}).bytes, "abc");
    ASSERT_TRUE(h.call("media_cache_ensure_owner", {{"owner", "u2@acme.varnela.test"}}).ok);
    EXPECT_EQ(h.call("media_cache_get", {{"fileId", "keep"}}).bytes, "");
    // The marker lies beside the media folder, not in it, and holds exactly the owner with no line
    // break after it.
    std::ifstream marker(fs::path(h.home()) / ".cache/com.tiskaro.varnela.desktop/media.owner");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "u2@acme.varnela.test");

    auto stats = h.call("media_stream_stats");
    ASSERT_TRUE(stats.ok);
    EXPECT_EQ(stats.value.size(), 9u);
    EXPECT_EQ(stats.value["ramBlocks"], 0);
}

TEST(MediaCommands, RegistrationInScopeAnswersNull) {
    InvokeClient h("", kEnv);
    // Nothing listens on port 1: the warm-up fails silently after the reply.
    auto r = h.call("media_stream_register", {{"fileId", "video.mp4"},
                                              {"url", "https://files.store.test:1/v"},
                                              {"auth", "Bearer x"},
                                              {"mime", "video/mp4"}});
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.value.is_null());
}

// The cache's writes and reads name the owner they were made for, as the key
// media_cache_ensure_owner took names it: another owner's, or any owner's once a wipe left the
// folder to nobody, is refused and stores or reads nothing. Without an owner they go as before.
TEST(MediaCommands, AnotherOwnersPutOrReadIsRefused) {
    InvokeClient h("", kEnv);
    const std::string alice = "acme.varnela.test|acme:u-alice", zeki = "acme.varnela.test|acme:u-zeki";
    const std::string refused = "medya önbelleği başka bir hesap için açık";
    // An entry is a plain file named after its fileId, so the test can look on disk for what a
    // refused put may have left behind.
    const auto entry = fs::path(h.home()) / ".cache/com.tiskaro.varnela.desktop/media/resim";
    ASSERT_TRUE(h.call("media_cache_ensure_owner", {{"owner", alice}}).ok);
    auto mine = h.call_raw("media_cache_put", "alice", {{"fileId", "resim"}, {"owner", alice}});
    ASSERT_TRUE(mine.ok) << mine.err;
    EXPECT_EQ(h.call("media_cache_get", {{"fileId", "resim"}, {"owner", alice}}).bytes, "alice");
    // The entry exists, yet the answer is the refusal and not an empty miss: the owner is checked
    // instead of quietly finding nothing. Stats are guarded in the same way.
    EXPECT_EQ(h.call("media_cache_get", {{"fileId", "resim"}, {"owner", zeki}}).err, refused);
    EXPECT_EQ(h.call("media_cache_stats", {{"owner", zeki}}).err, refused);
    EXPECT_EQ(h.call("media_cache_stats", {{"owner", alice}}).value.dump(), R"({"bytes":5,"files":1})");

    // After the sign-out's wipe the folder belongs to nobody; then to Zeki.
    ASSERT_TRUE(h.call("media_cache_wipe").ok);
    // A put that was under way at sign-out arrives like this, still naming Alice. It must fail
    // both while nobody owns the folder and, further down, once Zeki does; otherwise her picture
    // would turn up in his cache.
    EXPECT_EQ(h.call_raw("media_cache_put", "late", {{"fileId", "resim"}, {"owner", alice}}).err, refused);
    EXPECT_FALSE(fs::exists(entry));
    ASSERT_TRUE(h.call("media_cache_ensure_owner", {{"owner", zeki}}).ok);
    EXPECT_EQ(h.call_raw("media_cache_put", "late", {{"fileId", "resim"}, {"owner", alice}}).err, refused);
    EXPECT_FALSE(fs::exists(entry));
    // Zeki's empty count confirms from the inside what the file check shows from the outside:
    // neither late put was stored.
    EXPECT_EQ(h.call("media_cache_stats", {{"owner", zeki}}).value.dump(), R"({"bytes":0,"files":0})");

    // Zeki's own put, and one that names no owner, are stored; a bad owner value is refused.
    ASSERT_TRUE(h.call_raw("media_cache_put", "zeki", {{"fileId", "resim"}, {"owner", zeki}}).ok);
    EXPECT_EQ(h.call("media_cache_get", {{"fileId", "resim"}, {"owner", zeki}}).bytes, "zeki");
    ASSERT_TRUE(h.call_raw("media_cache_put", "any", {{"fileId", "other"}}).ok);
    EXPECT_EQ(h.call("media_cache_get", {{"fileId", "other"}}).bytes, "any");
    // The control character makes the header value unreadable as text, so the call fails with the
    // header's error and not with the refusal for another owner.
    EXPECT_EQ(h.call_raw("media_cache_put", "x", {{"fileId", "x"}, {"owner", "bad\x01"}}).err,
              "failed to convert header to a str");
}
