// The block fetch against the stand-in object store: ranged answers, redirects, answers that
// ignore the range or fall short, the single upstream fetch per block, and what a wipe stops.
#include <fstream>
#include <future>

#include "fixture.h"
#include "store_standin.h"

using namespace media_test;
using varnela::kBlockSize;
namespace vm = varnela::media;
namespace fs = std::filesystem;

namespace {

// An error is recorded as a test failure without ending the test. The empty block returned then
// keeps callers that dereference the result from hitting a null pointer.
vm::FetchedBlock ok(const vm::FetchResult& r) {
    if (auto* e = std::get_if<vm::MediaError>(&r)) ADD_FAILURE() << e->status << " " << e->text;
    auto* b = std::get_if<vm::FetchedBlock>(&r);
    return b ? *b : vm::FetchedBlock{std::make_shared<const varnela::Bytes>(), 0};
}

// A fetch that unexpectedly succeeded comes back as status 0, which matches no expected status, so
// the caller's comparison fails.
vm::MediaError err(const vm::FetchResult& r) {
    auto* e = std::get_if<vm::MediaError>(&r);
    return e ? *e : vm::MediaError{0, "no error"};
}

// Takes cache_mu itself, so call it without holding that lock.
bool in_memory(const std::string& id, std::uint64_t index) {
    std::lock_guard lk(app().media_blocks->cache_mu);
    return app().media_blocks->cache.contains({id, index});
}

// nullopt means the size is unknown. That differs from a known size of 0, which an empty answer
// from the source leaves in the map.
std::optional<std::uint64_t> size_in_map(const std::string& id) {
    std::lock_guard lk(app().media_blocks->sizes_mu);
    auto it = app().media_blocks->sizes.find(id);
    return it == app().media_blocks->sizes.end() ? std::nullopt : std::optional(it->second);
}

// Only the file name of the path is used, since media_read looks in the media folder itself. A
// missing file and an empty one both give an empty string, so this cannot tell them apart.
std::string file_text(const fs::path& p) {
    auto bytes = varnela::media::media_read(app(), p.filename().string());
    return bytes ? text_of(*bytes) : "";
}

}  // namespace

// Each test works on a fresh id, so blocks and sizes left by another test cannot answer for it.
// The stream is not registered here: a test calls put_stream itself, with the URL and
// authorization it needs, before it fetches.
class BlockFetch : public MediaTest {
protected:
    void SetUp() override {
        MediaTest::SetUp();
        store().clear_requests();
        id = fresh_id("clip");
        url = store().origin() + "/obj/" + id;
    }
    // Answers every request for an object of `size` bytes, each answer after `delay_ms`.
    void serve_object(std::uint64_t size, int delay_ms = 0) {
        // Size and delay are captured by value because the handler is called after this method has
        // returned.
        store().set_handler([size, delay_ms](const StoreRequest& r) {
            StoreReply reply = ranged_reply(r, size);
            reply.delay_ms = delay_ms;
            return reply;
        });
    }
    std::string id, url;
};

TEST_F(BlockFetch, RangedBlockIsCachedInMemoryOnDiskAndTeachesTheSize) {
    serve_object(5000000);
    put_stream(id, url);
    const auto b = ok(vm::fetch_block(app(), id, 0));
    EXPECT_EQ(b.size, 5000000u);
    EXPECT_EQ(text_of(b.block), object_bytes(0, kBlockSize));
    EXPECT_TRUE(in_memory(id, 0));
    EXPECT_EQ(size_in_map(id), 5000000u);
    // Disk writes finish independently of the fetch's answer, so the files may be read only after
    // this flush.
    flush_disk_writes();
    EXPECT_EQ(file_text(media_folder() / (id + "_b0")), object_bytes(0, kBlockSize));
    EXPECT_EQ(file_text(media_folder() / (id + "_bmeta")), "5000000");

    // The last block is asked for whole and answered short.
    const auto last = ok(vm::fetch_block(app(), id, 2));
    // Block 2 starts at 4194304, which leaves 5000000 - 4194304 = 805696 bytes. The request still
    // names the full block's end, 6291455, although the size is already known from block 0.
    EXPECT_EQ(last.block->size(), 805696u);
    EXPECT_EQ(*store().requests().back().header("range"), "bytes=4194304-6291455");
}

TEST_F(BlockFetch, BadRangedAnswersAreErrorsAndStoreNothing) {
    struct Case {
        std::string content_range;  // empty: none
        std::uint64_t body;
        std::string text;
    };
    // Block 0 is asked for each time. The answers in turn describe block 1, announce 2 MiB but
    // carry 1000 bytes, have no Content-Range, and leave the total size open. Without a total the
    // block's expected length cannot be checked, so that answer is refused as well.
    const Case cases[] = {
        {"bytes 2097152-4194303/5000000", kBlockSize, "upstream blok aralığı tutarsız"},
        {"bytes 0-2097151/5000000", 1000, "upstream blok aralığı tutarsız"},
        {"", kBlockSize, "Content-Range çözülemedi"},
        {"bytes 0-2097151/*", kBlockSize, "Content-Range çözülemedi"},
    };
    for (const auto& c : cases) {
        const std::string cid = fresh_id("bad");
        put_stream(cid, store().origin() + "/obj/" + cid);
        store().set_handler([&](const StoreRequest&) {
            StoreReply r{206, {}, object_bytes(0, c.body)};
            if (!c.content_range.empty()) r.headers.emplace_back("Content-Range", c.content_range);
            return r;
        });
        auto e = err(vm::fetch_block(app(), cid, 0));
        EXPECT_EQ(e.status, 502) << c.content_range;
        EXPECT_EQ(e.text, c.text) << c.content_range;
        // Neither the bytes nor the size of a refused answer may stay behind, or a later fetch
        // would build on them.
        EXPECT_FALSE(in_memory(cid, 0));
        EXPECT_FALSE(size_in_map(cid));
    }
}

TEST_F(BlockFetch, AnAnswerLongerThanTheBlockNeedsIsStoppedThere) {
    // Endless bodies (bounded at 1 GiB by the stand-in): a ranged answer may carry no more than
    // the block, a whole-stream answer no more than the memory budget; past that the fetch
    // fails as an upstream error, having read little more than it may keep.
    struct Case {
        int status;
        std::string content_range;
        std::uint64_t most_read;
    };
    const std::uint64_t slack = 16u << 20;  // what socket buffers and TLS hold in flight
    // The limits come to 2 + 16 = 18 MiB for the ranged answer and 64 + 16 = 80 MiB for the whole
    // one.
    const Case cases[] = {
        {206, "bytes 0-2097151/5000000", kBlockSize + slack},
        {200, "", vm::kMaxWholeBody + slack},
    };
    for (const auto& c : cases) {
        const std::string cid = fresh_id("long");
        put_stream(cid, store().origin() + "/obj/" + cid);
        store().clear_requests();
        store().set_handler([&](const StoreRequest&) {
            StoreReply r{c.status, {}, ""};
            if (!c.content_range.empty()) r.headers.emplace_back("Content-Range", c.content_range);
            // 1 GiB is far above both limits, so a low count of sent bytes shows that the fetch
            // stopped reading early and did not merely discard the body at the end.
            r.stream_bytes = 1ull << 30;
            return r;
        });
        auto e = err(vm::fetch_block(app(), cid, 0));
        EXPECT_EQ(e.status, 502) << c.status;
        EXPECT_FALSE(e.text.empty());
        EXPECT_FALSE(in_memory(cid, 0));
        EXPECT_LT(store().body_bytes_sent(), c.most_read) << c.status;
    }
}

TEST_F(BlockFetch, AContentLengthTooLongToReadIsRefusedAtTheHead) {
    // The client would read such a body to the connection's end: one byte that ends there
    // must not pass for the whole answer.
    struct Case {
        int status;
        std::string content_range;
        std::string text;
    };
    // The same unreadable length fails in two ways: a whole answer counts as exceeding the 64 MiB
    // limit, a ranged one as not matching its block.
    const Case cases[] = {
        {200, "", "upstream gövdesi 64 MiB sınırını aşıyor"},
        {206, "bytes 0-2097151/5000000", "upstream blok aralığı tutarsız"},
    };
    for (const auto& c : cases) {
        const std::string cid = fresh_id("huge");
        put_stream(cid, store().origin() + "/obj/" + cid);
        store().set_handler([&](const StoreRequest&) {
            // The length has twenty nines' worth of digits and is larger than
            // 18446744073709551615, the highest value of 64 bits, so it cannot be held as a
            // number.
            StoreReply r{c.status, {{"Content-Length", "99999999999999999999"}}, "x"};
            if (!c.content_range.empty()) r.headers.emplace_back("Content-Range", c.content_range);
            r.stream_bytes = 1;
            return r;
        });
        auto e = err(vm::fetch_block(app(), cid, 0));
        EXPECT_EQ(e.status, 502) << c.status;
        EXPECT_EQ(e.text, c.text) << c.status;
        EXPECT_FALSE(in_memory(cid, 0));
    }
}

// A source that answers every range with at most `cap` bytes, consistently.
void serve_capped(std::uint64_t size, std::uint64_t cap) {
    // The full ranged answer is built first and then cut. Answers other than 206 and bodies
    // already within the cap pass unchanged.
    store().set_handler([size, cap](const StoreRequest& r) {
        StoreReply reply = ranged_reply(r, size);
        if (reply.status != 206 || reply.body.size() <= cap) return reply;
        auto from = varnela::media::parse_range_header(*r.header("range")).start;
        reply.body.resize(cap);
        // The header has to describe the cut body: from 0 with a cap of 1048576 it reads "bytes
        // 0-1048575/5000000". Assigning the whole list drops the header of the uncut answer, which
        // would contradict the body.
        reply.headers = {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(from + cap - 1) +
                                               "/" + std::to_string(size)}};
        return reply;
    });
}

TEST_F(BlockFetch, ShortConsistentAnswersAreCompletedWithFurtherRanges) {
    serve_capped(5000000, 1048576);
    put_stream(id, url);
    const auto b = ok(vm::fetch_block(app(), id, 0));
    EXPECT_EQ(b.size, 5000000u);
    // The comparison is wrapped in EXPECT_TRUE, so a mismatch does not print two strings of 2 MiB
    // each.
    EXPECT_TRUE(text_of(b.block) == object_bytes(0, kBlockSize));
    EXPECT_TRUE(in_memory(id, 0));
    auto seen = store().requests();
    // The first answer ends at byte 1048575. The second request starts right after it and keeps
    // the block's end, so the two halves join without gap or overlap.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(*seen[0].header("range"), "bytes=0-2097151");
    EXPECT_EQ(*seen[1].header("range"), "bytes=1048576-2097151");
}

TEST_F(BlockFetch, AShortBlockThatCannotBeCompletedIsServedButNotKept) {
    // Every answer is the first MiB, whatever was asked: the rest never comes.
    put_stream(id, url);
    // The follow-up request asks from 1048576 but is again answered from 0. Those bytes do not
    // continue the block, so completion ends with the first half.
    store().set_handler([](const StoreRequest&) {
        return StoreReply{206, {{"Content-Range", "bytes 0-1048575/5000000"}}, object_bytes(0, 1048576)};
    });
    const auto b = ok(vm::fetch_block(app(), id, 0));
    EXPECT_EQ(b.size, 5000000u);
    EXPECT_EQ(b.block->size(), 1048576u);
    // A kept half block would later be taken for the full 2 MiB, and the missing part would not be
    // asked for again.
    EXPECT_FALSE(in_memory(id, 0));
    flush_disk_writes();
    EXPECT_EQ(file_text(media_folder() / (id + "_b0")), "");
    // Served as far as it goes.
    auto r = vm::serve_media_request(app(), {"GET", "varnela-media://localhost/" + id, {}});
    // The request names no range, yet the answer is 206 because it carries only part of the
    // 5000000 bytes. The check below also relies on Content-Range being the last header.
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body.size(), 1048576u);
    EXPECT_EQ(r.headers.back().second, "bytes 0-1048575/5000000");
}

TEST_F(BlockFetch, ACappedSourceStillStreamsTheWholeFileByteExact) {
    // 10 MiB are five full blocks, and with a cap of 1 MiB every block has to be put together from
    // two answers.
    const std::uint64_t size = 10 * 1048576;
    serve_capped(size, 1048576);
    put_stream(id, url);
    std::string all;
    // Each round asks for everything from the first byte still missing and accepts whatever length
    // comes back. The check for an empty body keeps the loop from running forever.
    while (all.size() < size) {
        varnela::MediaRequest req{"GET", "varnela-media://localhost/" + id, {}};
        req.headers.items.emplace_back("Range", "bytes=" + std::to_string(all.size()) + "-");
        auto r = vm::serve_media_request(app(), req);
        ASSERT_EQ(r.status, 206) << text_of(r.body);
        ASSERT_FALSE(r.body.empty());
        all += text_of(r.body);
    }
    EXPECT_EQ(all.size(), size);
    EXPECT_TRUE(all == object_bytes(0, size));
}

TEST_F(BlockFetch, StatusesOfTheSource) {
    struct Case {
        int status;
        std::uint16_t want;
        std::string text;
    };
    // Only 416 reaches the caller unchanged. Other refusals become 502 with the source's status in
    // the text, so a 401 from the source does not look like a refusal by the media layer itself.
    const Case cases[] = {
        {416, 416, "aralık dosya boyutunun dışında"},
        {500, 502, "medya kaynağı HTTP 500"},
        {404, 502, "medya kaynağı HTTP 404"},
        {401, 502, "medya kaynağı HTTP 401"},
    };
    for (const auto& c : cases) {
        store().set_handler([&](const StoreRequest&) { return StoreReply{c.status, {}, "nope"}; });
        const std::string cid = fresh_id("status");
        put_stream(cid, store().origin() + "/obj/" + cid);
        auto e = err(vm::fetch_block(app(), cid, 0));
        EXPECT_EQ(e.status, c.want) << c.status;
        EXPECT_EQ(e.text, c.text) << c.status;
    }
    EXPECT_EQ(err(vm::fetch_block(app(), "not-registered", 0)).text, "kayıtsız medya");
    EXPECT_EQ(err(vm::fetch_block(app(), "not-registered", 0)).status, 404);
}

TEST_F(BlockFetch, TransportFailuresAreBadGatewayWithTheClientsText) {
    put_stream(id, "https://files.store.test:1/obj/x");  // nothing listens there
    auto e = err(vm::fetch_block(app(), id, 0));
    EXPECT_EQ(e.status, 502);
    // The text comes from the HTTP client, so only its presence is checked.
    EXPECT_FALSE(e.text.empty());

    // A body that breaks off before its announced end.
    store().set_handler([](const StoreRequest& r) {
        StoreReply reply = ranged_reply(r, 5000000);
        // The head promises the full block but 1000 bytes arrive. Unlike a short answer with a
        // matching Content-Range, this is a failure, and the bytes received are not kept.
        reply.send_only = 1000;
        return reply;
    });
    put_stream(id, url);
    e = err(vm::fetch_block(app(), id, 0));
    EXPECT_EQ(e.status, 502);
    EXPECT_FALSE(in_memory(id, 0));
}

TEST_F(BlockFetch, AnswerIgnoringTheRangeFillsEveryBlock) {
    store().set_handler([](const StoreRequest&) { return StoreReply{200, {}, object_bytes(0, 5000000)}; });
    put_stream(id, url);
    // Block 1 is asked for but the whole file arrives. It is cut into blocks 0, 1 and 2, all of
    // which are cached, so the neighbours need no further request.
    const auto b = ok(vm::fetch_block(app(), id, 1));
    EXPECT_EQ(b.size, 5000000u);
    EXPECT_EQ(text_of(b.block), object_bytes(kBlockSize, 2 * kBlockSize));
    for (std::uint64_t i : {0, 1, 2}) EXPECT_TRUE(in_memory(id, i)) << i;
    flush_disk_writes();
    EXPECT_EQ(file_text(media_folder() / (id + "_b2")), object_bytes(2 * kBlockSize, 5000000));

    // A whole body that ends before the block: out of range, size learned.
    const std::string small = fresh_id("small");
    store().set_handler([](const StoreRequest&) { return StoreReply{200, {}, object_bytes(0, 1000000)}; });
    put_stream(small, store().origin() + "/obj/" + small);
    // Block 1 would start at 2097152, beyond the 1000000 bytes received. The size is remembered
    // even so, while block 0 is not cached although its bytes were in the answer.
    EXPECT_EQ(err(vm::fetch_block(app(), small, 1)).status, 416);
    EXPECT_EQ(size_in_map(small), 1000000u);
    EXPECT_FALSE(in_memory(small, 0));

    const std::string empty = fresh_id("empty");
    // An answer without content counts as a file of size 0, so the size becomes known and block 1
    // lies outside it.
    store().set_handler([](const StoreRequest&) { return StoreReply{204, {}, ""}; });
    put_stream(empty, store().origin() + "/obj/" + empty);
    EXPECT_EQ(err(vm::fetch_block(app(), empty, 1)).text, "aralık dosya boyutunun dışında");
    EXPECT_EQ(size_in_map(empty), 0u);
}

TEST_F(BlockFetch, MemoryAndDiskHitsCountOnlyWhileTheSizeIsKnown) {
    serve_object(5000000);
    put_stream(id, url);
    ok(vm::fetch_block(app(), id, 0));
    // The counters are compared as differences, taken after the first fetch so that its upstream
    // request is not counted.
    const auto ram = stat("ramHits"), disk = stat("diskHits"), up = stat("upstreamRequests");
    ok(vm::fetch_block(app(), id, 0));
    EXPECT_EQ(stat("ramHits"), ram + 1);

    // Memory without a size goes to the source again.
    {
        std::lock_guard lk(app().media_blocks->sizes_mu);
        // The size is known from two places, this map and the _bmeta file, and both must be
        // emptied for it to count as unknown.
        app().media_blocks->sizes.clear();
    }
    // The flush comes before the removal; a write still pending from the first fetch could
    // otherwise put the file back.
    flush_disk_writes();
    fs::remove(media_folder() / (id + "_bmeta"));
    // The block is still in memory, but without the total size it cannot be answered from there.
    // The new request teaches the size again and adds no memory hit.
    ok(vm::fetch_block(app(), id, 0));
    EXPECT_EQ(stat("upstreamRequests"), up + 1);
    EXPECT_EQ(stat("ramHits"), ram + 1);

    // From disk once memory is gone; an empty or wrong-length file is a miss.
    flush_disk_writes();
    {
        // The flush just above has put block and size on disk. With memory emptied after it, the
        // next fetch can only be a disk hit or a new request.
        std::lock_guard lk(app().media_blocks->cache_mu);
        app().media_blocks->cache.clear();
    }
    ok(vm::fetch_block(app(), id, 0));
    EXPECT_EQ(stat("diskHits"), disk + 1);
    // Block 0 of a 5000000 byte file must be 2097152 bytes long, so files of 0 and 5 bytes are
    // both rejected and the block is fetched anew.
    for (std::string content : {"", "short"}) {
        {
            std::lock_guard lk(app().media_blocks->cache_mu);
            app().media_blocks->cache.clear();
        }
        // A write left over from the previous fetch could otherwise replace the planted content
        // with a valid block.
        flush_disk_writes();
        std::ofstream(media_folder() / (id + "_b0"), std::ios::binary) << content;
        const auto before = stat("upstreamRequests");
        const auto b = ok(vm::fetch_block(app(), id, 0));
        EXPECT_EQ(stat("upstreamRequests"), before + 1);
        EXPECT_EQ(b.block->size(), kBlockSize);
    }
}

TEST_F(BlockFetch, SizeFilesAreReadWhenTheMapDoesNotKnow) {
    struct Case {
        std::string content;
        std::optional<std::uint64_t> size;
    };
    // Surrounding white space is ignored, the no-break space included, and a plus sign is
    // accepted. The value 18446744073709551616 is one more than 64 bits hold and is refused, not
    // wrapped to 0. The last string is written in two parts because "\xA07" would be read as a
    // single hex escape.
    const Case cases[] = {
        {" 4194304 \n", 4194304},
        {"+12", 12},
        {"-12", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"\xC2\xA0"
         "7",
         7},
    };
    for (const auto& c : cases) {
        // A fresh id per case means the map has no size for it, so the answer has to come from the
        // file.
        const std::string cid = fresh_id("meta");
        fs::create_directories(media_folder());
        std::ofstream(media_folder() / (cid + "_bmeta"), std::ios::binary) << c.content;
        EXPECT_EQ(vm::known_size(app(), cid), c.size) << c.content;
    }
}

TEST_F(BlockFetch, RememberSizeWritesTheFileOnlyWhenTheSizeChanges) {
    // Sizes are stored on behalf of a generation. The current one is passed here, so the calls
    // count as present work and not as work from before a wipe.
    const auto gen = app().media_blocks->generation.load();
    vm::remember_size(app(), id, 42, gen);
    flush_disk_writes();
    EXPECT_EQ(file_text(media_folder() / (id + "_bmeta")), "42");
    // With the file removed, a repeated write would become visible by recreating it. The same size
    // 42 leaves it missing, and 43 brings it back.
    fs::remove(media_folder() / (id + "_bmeta"));
    vm::remember_size(app(), id, 42, gen);
    flush_disk_writes();
    EXPECT_FALSE(fs::exists(media_folder() / (id + "_bmeta")));
    vm::remember_size(app(), id, 43, gen);
    flush_disk_writes();
    EXPECT_EQ(file_text(media_folder() / (id + "_bmeta")), "43");
}

TEST_F(BlockFetch, ConcurrentFetchesOfOneBlockGoUpstreamOnce) {
    // The delay of 200 ms keeps the first request open long enough for the other fetches to arrive
    // while it is running.
    serve_object(5000000, 200);
    put_stream(id, url);
    const auto ram = stat("ramHits");
    std::vector<std::future<vm::FetchResult>> all;
    for (int i = 0; i < 10; ++i)
        all.push_back(std::async(std::launch::async, [&] { return vm::fetch_block(app(), id, 0); }));
    for (auto& f : all) EXPECT_EQ(ok(f.get()).block->size(), kBlockSize);
    EXPECT_EQ(store().requests().size(), 1u);
    // One fetch goes to the source; the other nine wait for it and then find the block in memory,
    // each counting as a hit.
    EXPECT_EQ(stat("ramHits"), ram + 9);
}

TEST_F(BlockFetch, AFetchWaitingForTheSameBlockGivesUpOnItsCancelAlone) {
    auto hold = Hold::make();
    store().set_handler([hold](const StoreRequest& r) {
        hold->wait();
        return ranged_reply(r, 5000000);
    });
    put_stream(id, url);
    auto first = std::async(std::launch::async, [&] { return vm::fetch_block(app(), id, 0); });
    // Once the store has seen the request, the first fetch is known to be the one in front.
    // Starting the others earlier could let one of them take its place.
    ASSERT_TRUE(wait_until([] { return !store().requests().empty(); }));
    // Both wait behind the first fetch, which holds the block's gate until its answer comes.
    std::stop_source cancelled;
    // The callbacks hold references to these promises, so both results have to arrive before the
    // test ends.
    std::promise<vm::FetchResult> given_up, waited;
    // This form returns without waiting for the block and hands its result to the callback, so one
    // thread can queue both fetches.
    vm::fetch_block_start(app(), id, 0, cancelled.get_token(),
                          [&](vm::FetchResult r) { given_up.set_value(std::move(r)); });
    vm::fetch_block_start(app(), id, 0, {}, [&](vm::FetchResult r) { waited.set_value(std::move(r)); });
    cancelled.request_stop();
    auto gone = given_up.get_future();
    // Waiting zero seconds demands that the result is there as soon as request_stop returns, while
    // the store still holds back its answer.
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(err(gone.get()).text, "iptal edildi");
    // Read after the cancelled fetch has ended and before the answer is released, so the one hit
    // counted below belongs to the fetch that kept waiting.
    const auto ram = stat("ramHits");
    hold->release();
    EXPECT_EQ(ok(first.get()).block->size(), kBlockSize);
    EXPECT_EQ(ok(waited.get_future().get()).block->size(), kBlockSize);
    EXPECT_EQ(store().requests().size(), 1u);
    EXPECT_EQ(stat("ramHits"), ram + 1);
}

TEST_F(BlockFetch, RedirectedStreamRemembersItsStorageUrl) {
    // The final address lies on a different host than the registered one, which is what decides
    // below that the authorization is not sent along.
    const std::string storage = store().origin("cdn.store.test") + "/signed/" + id + "?sig=1";
    store().set_handler([&](const StoreRequest& r) {
        if (r.target.starts_with("/obj/")) return StoreReply{302, {{"Location", "/hop/" + id}}, ""};
        if (r.target.starts_with("/hop/")) return StoreReply{302, {{"Location", storage}}, ""};
        if (r.target.starts_with("/signed/")) return ranged_reply(r, 5000000);
        return StoreReply{404, {}, ""};
    });
    put_stream(id, url, "Bearer t0ken");
    const auto resolves = stat("apiResolves"), up = stat("upstreamRequests");
    ok(vm::fetch_block(app(), id, 0));
    // The whole redirect chain counts as one resolve, while each of its three requests, /obj/,
    // /hop/ and /signed/, counts as upstream.
    EXPECT_EQ(stat("apiResolves"), resolves + 1);
    EXPECT_EQ(stat("upstreamRequests"), up + 3);
    EXPECT_EQ(resolved_url_of(id), storage);
    auto first = store().requests();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(*first[0].header("authorization"), "Bearer t0ken");
    EXPECT_FALSE(first[2].header("authorization"));

    store().clear_requests();
    // The second block goes straight to the remembered URL: one request instead of three, no new
    // resolve and no authorization.
    ok(vm::fetch_block(app(), id, 1));
    EXPECT_EQ(stat("upstreamRequests"), up + 4);
    auto direct = store().requests();
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].target, "/signed/" + id + "?sig=1");
    EXPECT_FALSE(direct[0].header("authorization"));
    EXPECT_EQ(*direct[0].header("range"), "bytes=2097152-4194303");
}

TEST_F(BlockFetch, RefusedOrRedirectingRememberedUrl) {
    // The handler captures this by reference, so changing it later changes where /obj/ redirects
    // without setting a new handler.
    int signature = 1;
    store().set_handler([&](const StoreRequest& r) {
        if (r.target.starts_with("/obj/"))
            return StoreReply{302, {{"Location", "/signed?sig=" + std::to_string(signature)}}, ""};
        if (r.target == "/signed?sig=1") return StoreReply{403, {}, ""};
        if (r.target == "/signed?sig=3") return StoreReply{302, {{"Location", "/elsewhere"}}, ""};
        return ranged_reply(r, 5000000);
    });
    put_stream(id, url, "Bearer a");
    {
        std::lock_guard lk(app().media_streams->mu);
        // The remembered URL is planted directly, as if an earlier fetch had followed a redirect
        // to it.
        app().media_streams->by_id[id].resolved_url = store().origin() + "/signed?sig=1";
    }
    signature = 2;
    const auto up = stat("upstreamRequests"), resolves = stat("apiResolves");
    // The remembered URL answers 403, so the fetch goes back to the registered URL, is redirected
    // to sig=2 and remembers that in its place.
    ok(vm::fetch_block(app(), id, 0));
    EXPECT_EQ(stat("upstreamRequests"), up + 3);  // the refused request, then the resolve's two
    EXPECT_EQ(stat("apiResolves"), resolves + 1);
    EXPECT_EQ(resolved_url_of(id), store().origin() + "/signed?sig=2");

    {
        std::lock_guard lk(app().media_streams->mu);
        app().media_streams->by_id[id].resolved_url = store().origin() + "/signed?sig=3";
    }
    // A redirect from the remembered URL is neither followed nor a reason to resolve again. A new
    // resolve would have led to sig=2 and succeeded, so the error shows that none took place.
    auto e = err(vm::fetch_block(app(), id, 1));
    EXPECT_EQ(e.status, 502);
    EXPECT_EQ(e.text, "medya kaynağı HTTP 302");
}

TEST_F(BlockFetch, EmptyAuthSendsNoAuthorization) {
    serve_object(1000);
    put_stream(id, url, "");
    ok(vm::fetch_block(app(), id, 0));
    ASSERT_EQ(store().requests().size(), 1u);
    // An empty authorization leaves the header out altogether; it is not sent with an empty value.
    EXPECT_FALSE(store().requests()[0].header("authorization"));
}

TEST_F(BlockFetch, WipeStopsLateWritesOfEarlierWork) {
    // The 300 ms delay leaves time for the wipe to run while the block's request is still open.
    serve_object(5000000, 300);
    put_stream(id, url);
    auto running = std::async(std::launch::async, [&] { return vm::fetch_block(app(), id, 0); });
    // The wipe must come after the fetch has started; a fetch begun after it would rightly store
    // its block and fail the checks below.
    ASSERT_TRUE(wait_until([] { return !store().requests().empty(); }));
    ASSERT_TRUE(varnela::media_cache_wipe(app()).ok());
    (void)running.get();  // the fetch still answers its caller
    // Any write the fetch had still queued is carried out by now, so the missing files show that
    // it was dropped and not just late.
    flush_disk_writes();
    EXPECT_FALSE(in_memory(id, 0));
    EXPECT_FALSE(size_in_map(id));
    EXPECT_FALSE(fs::exists(media_folder() / (id + "_b0")));
    EXPECT_FALSE(fs::exists(media_folder() / (id + "_bmeta")));
    EXPECT_EQ(stat("ramBlocks"), 0u);
}
