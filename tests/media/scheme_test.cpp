// The request task behind the `varnela-media` scheme: ranges, reply shapes, prefetch, and
// stream registration. The listener that carries it to the pages has its tests in tests/loopback.
#include <atomic>
#include <future>

#include "fixture.h"
#include "store_standin.h"

using namespace media_test;
using varnela::kBlockSize;
namespace vm = varnela::media;

namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Puts the size into the URL for the handler of serve_sizes to read back: size 1000 gives a target
// such as "/obj1000/obj1000-7". The stream goes straight into the registry, so no warm-up fetches
// blocks before the test does.
std::string register_object(std::uint64_t size, const std::string& mime = "") {
    const std::string id = fresh_id("obj" + std::to_string(size));
    put_stream(id, store().origin() + "/obj" + std::to_string(size) + "/" + id, "", mime);
    return id;
}

void serve_sizes() {
    // The object's size is the number after "obj" in its fileId.
    store().set_handler([](const StoreRequest& r) {
        if (!r.target.starts_with("/obj")) return StoreReply{404, {}, ""};
        // For "/obj1000/obj1000-7" the second slash is at 8, so four characters from position 4
        // are taken: "1000". Without a second slash the count becomes huge and substr stops at the
        // end of the target, which is how "/obj100" works.
        std::string digits = r.target.substr(4, r.target.find('/', 1) - 4);
        auto size = vm::parse_u64(digits);
        return size ? ranged_reply(r, *size) : StoreReply{404, {}, ""};
    });
}

// Waits for the whole reply. Passing nullopt sends no Range header at all, which is a different
// case from an unusable one: the first answers 200, the second 206.
varnela::MediaResponse serve(const std::string& uri, std::optional<std::string> range) {
    varnela::MediaRequest req{"GET", uri, {}};
    if (range) req.headers.items.emplace_back("Range", *range);
    return vm::serve_media_request(app(), req);
}

// The slot as "fileId#block", or nullopt when it is empty. It is copied under the lock because
// prefetches run in the background.
std::optional<std::string> prefetch_slot() {
    std::lock_guard lk(app().media_blocks->prefetch_mu);
    auto& p = app().media_blocks->prefetch;
    if (!p) return std::nullopt;
    return p->file_id + "#" + std::to_string(p->index);
}

// Looks in the memory cache only; a block that is just on disk does not count.
bool in_memory(const std::string& id, std::uint64_t index) {
    std::lock_guard lk(app().media_blocks->cache_mu);
    return app().media_blocks->cache.contains({id, index});
}

}  // namespace

class Scheme : public MediaTest {
protected:
    // The wipe comes first, so that requests of the previous test's streams are stopped before the
    // store's log is cleared. Tests that install their own handler replace the one set here.
    void SetUp() override {
        MediaTest::SetUp();
        store().clear_requests();
        serve_sizes();
    }
};

TEST_F(Scheme, RangesAndReplyShapes) {
    struct Case {
        std::uint64_t size;
        std::optional<std::string> range;
        int status;
        std::string content_range;       // empty: none
        std::uint64_t from = 0, to = 0;  // expected body, [from, to)
    };
    const std::uint64_t MiB3 = 3 * 1048576, MiB10 = 10485760;
    // Header ranges include their last byte, while the expected body excludes `to`: 5000-5099 is
    // 100 bytes, [5000, 5100). Blocks are 2097152 bytes, so 2097000-8388608 starts near the end of
    // block 0 and takes just the first byte of block 4. A start at or past the size gives 416,
    // which for an empty object is every request. An end before the start gives 502, whether both
    // lie in one block (5000-4000) or not (9000000-100).
    const Case cases[] = {
        {MiB3, std::nullopt, 200, "", 0, MiB3},
        {MiB10, std::nullopt, 200, "", 0, MiB10},
        {MiB10, "bytes=0-", 206, "bytes 0-10485759/10485760", 0, MiB10},
        {1000, "bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
        {MiB10, "bytes=5000-5099", 206, "bytes 5000-5099/10485760", 5000, 5100},
        {MiB10, "bytes=5000-5099, 6000-6099", 206, "bytes 5000-5099/10485760", 5000, 5100},
        {MiB10, "bytes=2097000-", 206, "bytes 2097000-10485759/10485760", 2097000, MiB10},
        {MiB10, "bytes=2097000-8388608", 206, "bytes 2097000-8388608/10485760", 2097000, 8388609},
        {1000, "bytes=-500", 206, "bytes 0-999/1000", 0, 1000},
        {1000, "items=0-5", 206, "bytes 0-999/1000", 0, 1000},
        {1000, "bytes=0-5\x01", 206, "bytes 0-999/1000", 0, 1000},
        {1000, "bytes=1000-", 416, ""},
        {0, "bytes=0-", 416, ""},
        {0, std::nullopt, 416, ""},
        {MiB10, "bytes=5000-4000", 502, ""},
        {MiB10, "bytes=9000000-100", 502, ""},
    };
    for (const auto& c : cases) {
        const std::string id = register_object(c.size);
        const std::string label = std::to_string(c.size) + " " + c.range.value_or("<none>");
        // The extra slashes must not matter, since request_key strips them before the lookup.
        auto r = serve("varnela-media://localhost///" + id, c.range);
        ASSERT_EQ(r.status, c.status) << label << ": " << text_of(r.body);
        if (c.status >= 400) {
            // Even failures carry the cross-origin header; without it a page could not read their
            // status.
            EXPECT_EQ(r.headers, (HeaderList{{"Access-Control-Allow-Origin", "*"}})) << label;
            EXPECT_EQ(text_of(r.body), c.status == 416 ? "aralık dosya boyutunun dışında" : "blok montajı başarısız");
            continue;
        }
        HeaderList want = {{"Access-Control-Allow-Origin", "*"},
                           {"Accept-Ranges", "bytes"},
                           {"Content-Type", "application/octet-stream"},
                           {"Content-Length", std::to_string(c.to - c.from)}};
        if (!c.content_range.empty()) want.emplace_back("Content-Range", c.content_range);
        // Compares order as well as content; the test below relies on Content-Type being third.
        EXPECT_EQ(r.headers, want) << label;
        // EXPECT_EQ would print both bodies on a mismatch, and they run to 10 MiB.
        EXPECT_TRUE(text_of(r.body) == object_bytes(c.from, c.to)) << label;
    }
}

TEST_F(Scheme, UnknownStreamsMimeAndCounting) {
    // The counters run on across tests, since a wipe does not reset them, so tests compare with a
    // value read beforehand.
    const auto before = stat("requests");
    auto r = serve("varnela-media://localhost/never", std::nullopt);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(text_of(r.body), "kayıtsız medya");
    EXPECT_EQ(stat("requests"), before + 1);

    auto video = serve("varnela-media://localhost/" + register_object(100, "video/mp4"), std::nullopt);
    EXPECT_EQ(video.headers[2], (std::pair<std::string, std::string>{"Content-Type", "video/mp4"}));
    // A line break cannot be part of a header value, so this type makes the reply fail instead of
    // splitting its headers.
    auto broken = serve("varnela-media://localhost/" + register_object(100, "video/mp4\n"), std::nullopt);
    EXPECT_EQ(broken.status, 502);
}

TEST_F(Scheme, PrefetchStartsForTheNextBlockOnly) {
    const std::uint64_t size = 20 * 1048576;
    const std::string id = register_object(size);
    const auto started = stat("prefetches");
    // With blocks of 2097152 bytes, 4194304 is the first byte of block 2 and 8388607 the last of
    // block 3, so block 4 is the one to prefetch.
    auto r = serve("varnela-media://localhost/" + id, "bytes=4194304-8388607");  // blocks 2 and 3
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(prefetch_slot(), id + "#4");
    EXPECT_EQ(stat("prefetches"), started + 1);
    // The repeat below only proves something once block 4 has arrived.
    ASSERT_TRUE(wait_until([&] { return in_memory(id, 4); }));

    // Block 4 is in memory now: no new prefetch.
    (void)serve("varnela-media://localhost/" + id, "bytes=4194304-8388607");
    EXPECT_EQ(stat("prefetches"), started + 1);
    // A reply that ends in the last block starts none.
    (void)serve("varnela-media://localhost/" + id, "bytes=" + std::to_string(size - 10) + "-");
    // The object has blocks 0 to 9 and the last ten bytes lie in block 9, so there is no next one.
    EXPECT_EQ(stat("prefetches"), started + 1);
}

// Guards against copying: a piece must point into the cached block itself. From byte 1000 the 5
// MiB object comes as three pieces, of 2096152, 2097152 and 1048576 bytes.
TEST_F(Scheme, PiecesShareTheBytesOfTheCachedBlocks) {
    const std::string id = register_object(5 * 1048576);
    struct Seen {
        std::uint64_t block_index;
        varnela::BlockPiece piece;
    };
    std::vector<Seen> pieces;
    std::promise<void> ended;
    varnela::MediaReplySink sink;
    sink.head = [](varnela::MediaResponse, bool) {};
    // taken() asks for the next piece, so it is called only after this one has been stored. The
    // last piece ends the wait instead. The test reads the vector only after that, so it needs no
    // lock.
    sink.piece = [&](varnela::BlockPiece piece, bool last, const std::function<void()>& taken) {
        pieces.push_back({pieces.size(), std::move(piece)});
        if (last) return ended.set_value();
        taken();
    };
    // A reply that breaks off ends the wait too, and then shows up as a wrong number of pieces.
    sink.cut = [&] { ended.set_value(); };
    varnela::MediaRequest req{"GET", "varnela-media://localhost/" + id, {}};
    req.headers.items.emplace_back("Range", "bytes=1000-");
    vm::serve_media_start(app(), req, sink);
    ended.get_future().wait();

    ASSERT_EQ(pieces.size(), 3u);
    std::string body;
    for (const auto& [i, piece] : pieces) {
        std::lock_guard lk(app().media_blocks->cache_mu);
        const varnela::Block cached = app().media_blocks->cache.get({id, i});
        ASSERT_TRUE(cached) << "block " << i;
        // Compares addresses, not content. Only the first piece starts inside its block, at the
        // 1000 bytes the range skips.
        EXPECT_EQ(piece.bytes().data(), reinterpret_cast<const char*>(cached->data()) + (i == 0 ? 1000 : 0))
            << "block " << i;
        body += piece.bytes();
    }
    EXPECT_TRUE(body == object_bytes(1000, 5 * 1048576));
}

TEST_F(Scheme, WipeAndOwnerChangeForgetEveryStreamAndKeepTheCounters) {
    // The owner has to be a fresh one: naming the current owner again keeps the cache and would
    // reset nothing.
    const std::function<varnela::Result<void>()> resets[] = {
        [] { return varnela::media_cache_wipe(app()); },
        [] { return varnela::media_cache_ensure_owner(app(), fresh_id("owner")); },
    };
    for (const auto& reset : resets) {
        const std::string id = register_object(1000);
        ASSERT_EQ(serve("varnela-media://localhost/" + id, std::nullopt).status, 200);
        const auto requests = stat("requests");
        ASSERT_TRUE(reset().ok());
        EXPECT_EQ(serve("varnela-media://localhost/" + id, std::nullopt).status, 404);
        // The 404 just above is itself counted as a request, hence one more and not the same
        // number.
        EXPECT_EQ(stat("requests"), requests + 1);
        EXPECT_EQ(stat("ramBlocks"), 0u);
        EXPECT_EQ(stat("ramBytes"), 0u);
    }
}

TEST_F(Scheme, AResetStopsTheFetchesOfTheSessionItEnds) {
    // Every answer waits 10 s before its head: only a cancel ends its connection sooner.
    store().set_handler([](const StoreRequest& r) {
        StoreReply reply = ranged_reply(r, 5000000);
        reply.delay_ms = 10000;
        return reply;
    });
    const std::function<varnela::Result<void>()> resets[] = {
        [] { return varnela::media_cache_wipe(app()); },
        [] { return varnela::media_cache_ensure_owner(app(), fresh_id("owner")); },
    };
    for (const auto& reset : resets) {
        store().clear_requests();
        // A registration's warm-up, and a reply that waits on its first block.
        const std::string warmed = fresh_id("warmed"), played = fresh_id("played");
        ASSERT_TRUE(varnela::media_stream_register(app(), *app().media_streams, warmed,
                                                   store().origin() + "/slow/" + warmed, "Bearer a", "")
                        .ok());
        put_stream(played, store().origin() + "/slow/" + played, "Bearer a");
        auto answered = std::make_shared<std::promise<varnela::MediaResponse>>();
        vm::serve_media_start(
            app(), {"GET", "varnela-media://localhost/" + played, {}},
            vm::whole_reply([answered](varnela::MediaResponse r) { answered->set_value(std::move(r)); }));
        // Both requests must have reached the store before the reset; otherwise there would be no
        // open connections for it to cut.
        ASSERT_TRUE(wait_until([] { return store().requests().size() >= 2; }));
        const int abandoned = store().abandoned();
        ASSERT_TRUE(reset().ok());
        // Two connections have to be dropped, the warm-up's and the reply's. The limit of 5 s is
        // below the store's 10 s delay, so requests that merely run to their end come too late to
        // pass.
        EXPECT_TRUE(wait_until([&] { return store().abandoned() >= abandoned + 2; }, 5000))
            << "source requests the reset left running: " << abandoned + 2 - store().abandoned();
        auto reply = answered->get_future();
        // Checked with a limit first, because get() on a reply that never comes would hang the
        // whole test binary.
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the reply still waits";
        auto r = reply.get();
        // The stopped reply answers just as it would for a stream that was never registered.
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(text_of(r.body), "kayıtsız medya");
    }
}

TEST_F(Scheme, WorkTheResetStopsFindsTheSessionsStreamsGone) {
    // The first request waits 10 s before its head; the others are answered at once.
    auto seen = std::make_shared<std::atomic<int>>(0);
    // Only the first request is slow. A late fetch that still found the stream would therefore get
    // its block at once and fail the test, instead of being stopped by accident.
    store().set_handler([seen](const StoreRequest& r) {
        StoreReply reply = ranged_reply(r, 5000000);
        if (seen->fetch_add(1) == 0) reply.delay_ms = 10000;
        return reply;
    });
    const std::string id = fresh_id("stopped");
    put_stream(id, store().origin() + "/obj/" + id, "Bearer a");
    vm::fetch_block_start(app(), id, 0, {}, [](vm::FetchResult) {});
    // The slow fetch of block 0 must be running before the reply below asks for the same block, so
    // that the reply waits behind it.
    ASSERT_TRUE(wait_until([] { return !store().requests().empty(); }));
    // A reply waiting behind that fetch is stopped by the reset; what its answer starts (here a
    // fetch of the next block) belongs to no session any more.
    struct Late {
        std::promise<vm::FetchResult> fetched;
    };
    auto late = std::make_shared<Late>();
    // The callback runs when the reset stops the reply, so its fetch of block 1 starts in the
    // middle of the reset or just after it. The promise sits in a shared_ptr because the callback
    // may outlive the test.
    vm::serve_media_start(
        app(), {"GET", "varnela-media://localhost/" + id, {}}, vm::whole_reply([late, id](varnela::MediaResponse) {
            vm::fetch_block_start(app(), id, 1, {},
                                  [late](vm::FetchResult r) { late->fetched.set_value(std::move(r)); });
        }));
    ASSERT_TRUE(varnela::media_cache_wipe(app()).ok());
    auto fetched = late->fetched.get_future();
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const vm::FetchResult result = fetched.get();
    auto* e = std::get_if<vm::MediaError>(&result);
    // A block here would mean that work started after the sign-out could still use the old
    // stream's URL and authorization.
    ASSERT_TRUE(e) << "the late fetch read the signed-out session's stream";
    EXPECT_EQ(e->text, "kayıtsız medya");
    // Nor may the late fetch leave a block behind in the emptied cache.
    EXPECT_FALSE(in_memory(id, 1));
}

TEST_F(Scheme, RequestsToAStoreThatNeverAnswersDoNotHoldBackOthers) {
    // The store holds every /stall request until released; state shared with late callbacks.
    struct Shared {
        std::shared_ptr<Hold> hold = Hold::make();
        std::atomic<int> answered{0};
        std::promise<int> healthy;
    };
    auto shared = std::make_shared<Shared>();
    // The handler takes its own share of the hold, because it can still be waiting when the test
    // has returned.
    store().set_handler([hold = shared->hold](const StoreRequest& r) {
        if (!r.target.starts_with("/stall/")) return ranged_reply(r, 1000);
        hold->wait();
        return StoreReply{404, {}, ""};
    });
    // More stalled requests than the runtime has workers; each costs a connection, not a thread.
    const int stalled = 130;
    for (int i = 0; i < stalled; ++i) {
        const std::string id = fresh_id("stalled");
        put_stream(id, store().origin() + "/stall/" + id);
        varnela::media_protocol_stream(
            app(), {"GET", "varnela-media://localhost/" + id, {}},
            vm::whole_reply([shared](varnela::MediaResponse) { shared->answered.fetch_add(1); }));
    }
    // All 130 have to be waiting at the store before the healthy request goes out; otherwise it
    // might simply overtake them.
    EXPECT_TRUE(wait_until([&] { return store().requests().size() >= stalled; }, 60000));
    const std::string healthy = fresh_id("healthy");
    put_stream(healthy, store().origin() + "/obj/" + healthy);
    varnela::media_protocol_stream(
        app(), {"GET", "varnela-media://localhost/" + healthy, {}},
        vm::whole_reply([shared](varnela::MediaResponse r) { shared->healthy.set_value(r.status); }));
    // Generous: the point is that the answer comes at all, on a machine that may be busy.
    auto answer = shared->healthy.get_future();
    const bool answered = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Released before the ASSERT, which returns from the test on failure and would leave the
    // store's handlers blocked for good.
    shared->hold->release();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.get(), 200);
    // The stalled ones answer once the store does.
    EXPECT_TRUE(wait_until([&] { return shared->answered.load() == stalled; }, 60000));
}

TEST_F(Scheme, StreamStatsKeysInOrder) {
    std::vector<std::string> keys;
    const auto stats = varnela::media_stream_stats(app());
    for (auto& [k, v] : stats.items()) keys.push_back(k);
    // This order is not alphabetical, so the stats have to be a JSON type that keeps the order of
    // insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"requests", "upstreamRequests", "upstreamBytes", "apiResolves", "ramHits",
                                              "diskHits", "prefetches", "ramBlocks", "ramBytes"}));
}

class Registration : public Scheme {};

TEST_F(Registration, RefusesBadIdsUrlsAndScopeInOrder) {
    const std::string good = store().origin() + "/obj5";
    struct Case {
        std::string id, url, error_prefix;
    };
    // The third row breaks two rules, a bad id and a bad URL, and must report the id: that is what
    // fixes the order of the checks.
    const Case cases[] = {
        {"", good, "geçersiz fileId"},
        {"a/b", good, "geçersiz fileId"},
        {"ç", "not a url", "geçersiz fileId"},
        {"ok", "not a url", "geçersiz URL: "},
        {"ok", "http://files.store.test/x", "URL kapsam dışı: http://files.store.test/x"},
        {"ok", "https://outside.example.test/x", "URL kapsam dışı: https://outside.example.test/x"},
    };
    for (const auto& c : cases) {
        auto r = varnela::media_stream_register(app(), *app().media_streams, c.id, c.url, "", "");
        ASSERT_FALSE(r.ok()) << c.id << " " << c.url;
        EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
        // The scope text ends with the refused URL and can be compared in full; the text for an
        // unreadable URL ends with a reason that is left open.
        if (c.error_prefix.starts_with("URL")) {
            EXPECT_EQ(r.error(), c.error_prefix);
        }
    }
    std::lock_guard lk(app().media_streams->mu);
    // A refused registration must leave no entry behind. SetUp's wipe has emptied the registry, so
    // anything in it came from the calls above.
    EXPECT_TRUE(app().media_streams->by_id.empty());
}

TEST_F(Registration, WarmUpFetchesFirstAndLastBlock) {
    // The two sizes lie on either side of a block boundary: an object of exactly one block has its
    // last byte in block 0, and one byte more puts it in block 1.
    for (std::uint64_t size : {kBlockSize, kBlockSize + 1}) {
        const std::string id = fresh_id("obj" + std::to_string(size));
        ASSERT_TRUE(varnela::media_stream_register(app(), *app().media_streams, id,
                                                   store().origin() + "/obj" + std::to_string(size), "", "")
                        .ok());
        ASSERT_TRUE(wait_until([&] { return in_memory(id, 0); }));
        // That no second block is fetched can only be watched for a while; 200 ms limits what this
        // costs the test.
        if (size > kBlockSize)
            EXPECT_TRUE(wait_until([&] { return in_memory(id, 1); }));
        else
            EXPECT_FALSE(wait_until([&] { return in_memory(id, 1); }, 200));
    }
}

TEST_F(Registration, ThirtyThreeStreamsEmptyTheRegistryAndTheSizeMap) {
    // The default handler would answer 404 for "/x". At 100 bytes each object is a single block,
    // so 32 streams make exactly 32 cached blocks.
    store().set_handler([](const StoreRequest& r) { return ranged_reply(r, 100); });
    std::vector<std::string> ids;
    for (int i = 0; i < 32; ++i) {
        ids.push_back(fresh_id("many"));
        ASSERT_TRUE(
            varnela::media_stream_register(app(), *app().media_streams, ids.back(), store().origin() + "/x", "", "")
                .ok());
    }
    // Every warm-up has to finish first, or one still running could add a block or a size after
    // the registry was emptied.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lk(app().media_blocks->cache_mu);
        return app().media_blocks->cache.blocks.size() == 32;
    }));
    {
        std::lock_guard lk(app().media_streams->mu);
        EXPECT_EQ(app().media_streams->by_id.size(), 32u);
    }
    // The 33rd registration names an id that is already there, and the full registry is emptied
    // all the same: one entry is left, not 32.
    ASSERT_TRUE(
        varnela::media_stream_register(app(), *app().media_streams, ids[0], store().origin() + "/x", "", "").ok());
    {
        std::lock_guard lk(app().media_streams->mu);
        EXPECT_EQ(app().media_streams->by_id.size(), 1u);
    }
    EXPECT_TRUE(in_memory(ids[5], 0));  // cached blocks stay
    std::lock_guard lk(app().media_blocks->sizes_mu);
    // Starts at 1 because ids[0] has just been registered again and its warm-up may have stored
    // its size anew.
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(app().media_blocks->sizes.count(ids[i]), 0u);
}

TEST_F(Registration, RegisteringAgainForgetsTheFinalUrl) {
    const std::string id = register_object(100);
    {
        std::lock_guard lk(app().media_streams->mu);
        // Stands in for what an earlier fetch would have remembered. Were it kept, later fetches
        // could go to "/old" instead of the newly registered URL.
        app().media_streams->by_id[id].resolved_url = store().origin() + "/old";
    }
    ASSERT_TRUE(
        varnela::media_stream_register(app(), *app().media_streams, id, store().origin() + "/obj100", "", "").ok());
    EXPECT_EQ(resolved_url_of(id), "");
}

TEST_F(Registration, CancelsTheRunningPrefetch) {
    store().set_handler([](const StoreRequest& r) {
        StoreReply reply = ranged_reply(r, 20 * 1048576);
        if (r.target.starts_with("/slow")) reply.delay_ms = 5000;
        return reply;
    });
    const std::string slow = fresh_id("slow");
    put_stream(slow, store().origin() + "/slow");
    // Block 0 is named as the one just served, so block 1 is what gets prefetched; the last line
    // checks that one.
    vm::schedule_prefetch(app(), slow, 0, 20 * 1048576);
    // The prefetch must have reached the store, or there would be no connection to see abandoned.
    ASSERT_TRUE(wait_until([] {
        for (const auto& r : store().requests())
            if (r.target == "/slow") return true;
        return false;
    }));
    const int abandoned = store().abandoned();
    ASSERT_TRUE(varnela::media_stream_register(app(), *app().media_streams, fresh_id("other"),
                                               store().origin() + "/fast", "", "")
                    .ok());
    // The slot is empty as soon as the registration returns, so this needs no waiting; the
    // connection closes a little later.
    EXPECT_EQ(prefetch_slot(), std::nullopt);
    // The limit of 3 s is shorter than the 5 s delay, so only a cancelled request can pass.
    EXPECT_TRUE(wait_until([&] { return store().abandoned() > abandoned; }, 3000));
    EXPECT_FALSE(in_memory(slow, 1));
}
