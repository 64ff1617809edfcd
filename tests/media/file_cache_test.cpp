// The whole-file media cache: entries, the cap, the owner marker and the wipe.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fixture.h"
#include "store/store.h"

using namespace media_test;
using varnela::Bytes;
using varnela::RawRequest;
namespace fs = std::filesystem;

namespace {

RawRequest raw_put(const std::string& id, const std::string& body) {
    RawRequest r;
    r.is_raw = true;
    r.body.assign(body.begin(), body.end());
    r.headers.items = {{"FILEID", id}};
    return r;
}

// A file of `size` bytes that takes no disk space, modified `age_s` seconds ago.
void sparse_file(const fs::path& path, std::uint64_t size, int age_s) {
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec -= age_s;
    const timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::int64_t mtime_ns(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

fs::path owner_marker() { return *varnela::local_app_dir(app()) / "media.owner"; }

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

class FileCache : public MediaTest {};

TEST_F(FileCache, MissAnswersZeroBytesAndLeavesNoFile) {
    auto got = varnela::media_cache_get(app(), "never-stored");
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->empty());
    EXPECT_FALSE(fs::exists(media_folder() / "never-stored"));
}

TEST_F(FileCache, EntryNamesOutsideTheRuleAreRefused) {
    for (std::string bad : {"", "a/b", "..", ".", "ça", "a b", "../x", "a\\b"}) {
        auto got = varnela::media_cache_get(app(), bad);
        ASSERT_FALSE(got.ok()) << bad;
        EXPECT_EQ(got.error(), "geçersiz fileId");
        if (!varnela::header_value_is_text(bad)) continue;  // refused earlier as a header
        auto put = varnela::media_cache_put(app(), raw_put(bad, "x"));
        ASSERT_FALSE(put.ok()) << bad;
        EXPECT_EQ(put.error(), "geçersiz fileId");
    }
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("Ab-9.x_Z", "hello")).ok());
    EXPECT_EQ(text_of(*varnela::media_cache_get(app(), "Ab-9.x_Z")), "hello");
}

TEST_F(FileCache, PutArgumentErrors) {
    RawRequest no_header;
    no_header.is_raw = true;
    EXPECT_EQ(varnela::media_cache_put(app(), no_header).error(), "fileId header yok");
    RawRequest bad_value = raw_put("a\x01", "x");
    EXPECT_EQ(varnela::media_cache_put(app(), bad_value).error(), "failed to convert header to a str");
    RawRequest json = raw_put("a", "x");
    json.is_raw = false;
    EXPECT_EQ(varnela::media_cache_put(app(), json).error(), "gövde raw değil");
}

TEST_F(FileCache, StatsCountEveryPlainFileButNotTheMarker) {
    ASSERT_TRUE(varnela::media_cache_ensure_owner(app(), "owner-1").ok());
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("pic", "12345")).ok());
    write_text(media_folder() / "s_b0", "ab");
    write_text(media_folder() / "s_bmeta", "2");
    fs::create_directories(media_folder() / "sub");
    fs::create_symlink(media_folder() / "pic", media_folder() / "link");
    auto stats = varnela::media_cache_stats(app());
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->dump(), R"({"bytes":8,"files":3})");
}

TEST_F(FileCache, EvictionDeletesOldestFirstUntilUnderTheCap) {
    sparse_file(media_folder() / "old", 300ull << 20, 20);
    sparse_file(media_folder() / "newer", 250ull << 20, 10);
    // Any put holds the cap.
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("tiny", "x")).ok());
    EXPECT_FALSE(fs::exists(media_folder() / "old"));
    EXPECT_TRUE(fs::exists(media_folder() / "newer"));
    EXPECT_EQ(varnela::media_cache_stats(app())->dump(), R"({"bytes":262144001,"files":2})");
}

// A put keeps the folder's running total and lists the folder only to count it once and when
// the total goes past the cap: a file that came in behind the cache's back is not seen by a
// put that stays under the cap, and is counted again at the put that goes past it.
TEST_F(FileCache, PutsKeepARunningTotalAndListOnlyPastTheCap) {
    sparse_file(media_folder() / "big", 500ull << 20, 30);
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("a", "x")).ok());
    EXPECT_TRUE(fs::exists(media_folder() / "big")) << "the first put counts the folder, under the cap";
    sparse_file(media_folder() / "outside", 100ull << 20, 20);
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("b", "y")).ok());
    EXPECT_TRUE(fs::exists(media_folder() / "big")) << "a put under the running cap listed the folder";
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("c", std::string(13u << 20, 'z'))).ok());
    EXPECT_FALSE(fs::exists(media_folder() / "big"));
    EXPECT_EQ(varnela::media_cache_stats(app())->dump(),
              R"({"bytes":)" + std::to_string((113ull << 20) + 2) + R"(,"files":4})");
}

TEST_F(FileCache, AnEntryAboveTheCapGoesWithEveryOlderFile) {
    sparse_file(media_folder() / "a", 10, 30);
    sparse_file(media_folder() / "b", 10, 20);
    sparse_file(media_folder() / "huge", 600ull << 20, 0);
    varnela::media::evict_media_cache(media_folder());
    EXPECT_EQ(varnela::media_cache_stats(app())->dump(), R"({"bytes":0,"files":0})");
}

TEST_F(FileCache, ReadingAnEntryMakesItTheLastToBeEvicted) {
    sparse_file(media_folder() / "first", 100, 30);
    sparse_file(media_folder() / "second", 100, 20);
    sparse_file(media_folder() / "third", 100, 10);
    ASSERT_TRUE(varnela::media_cache_get(app(), "first").ok());
    ASSERT_TRUE(varnela::media::media_read(app(), "second"));
    varnela::media::evict_media_cache(media_folder(), 200);
    EXPECT_FALSE(fs::exists(media_folder() / "third"));
    EXPECT_TRUE(fs::exists(media_folder() / "first"));
    EXPECT_TRUE(fs::exists(media_folder() / "second"));
}

TEST_F(FileCache, ZeroLengthEntryIsTouchedByGetButAbsentForTheBlockLayer) {
    sparse_file(media_folder() / "empty", 0, 100);
    const auto before = mtime_ns(media_folder() / "empty");
    EXPECT_FALSE(varnela::media::media_read(app(), "empty"));
    EXPECT_EQ(mtime_ns(media_folder() / "empty"), before);
    auto got = varnela::media_cache_get(app(), "empty");
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got->empty());
    EXPECT_GT(mtime_ns(media_folder() / "empty"), before);
}

TEST_F(FileCache, EnsureOwnerKeepsTheSameOwnerAndEmptiesForAnother) {
    EXPECT_EQ(varnela::media_cache_ensure_owner(app(), "").error(), "owner boş olamaz");
    ASSERT_TRUE(varnela::media_cache_ensure_owner(app(), "alice@acme").ok());
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("kept", "1")).ok());
    ASSERT_TRUE(varnela::media_cache_ensure_owner(app(), "alice@acme").ok());
    EXPECT_TRUE(fs::exists(media_folder() / "kept"));
    ASSERT_TRUE(varnela::media_cache_ensure_owner(app(), "bob@acme").ok());
    EXPECT_FALSE(fs::exists(media_folder() / "kept"));
    std::ifstream in(owner_marker(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bob@acme");
}

// A kill in the middle of writing the marker leaves its temporary: the next owner check removes
// it, but never the temporary of a write that another process holds locked while it works.
TEST_F(FileCache, TheMarkersLeftTemporariesAreSweptAndLockedOnesKept) {
    const fs::path stale = owner_marker().string() + "~00000000000000aa~tmp";
    const fs::path running = owner_marker().string() + "~00000000000000bb~tmp";
    write_text(stale, "left by a kill");
    write_text(running, "being written");
    const int writer = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(varnela::media_cache_ensure_owner(app(), "gina").ok());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
    ::close(writer);
    ASSERT_TRUE(varnela::media_cache_ensure_owner(app(), "gina").ok());
    EXPECT_FALSE(fs::exists(running));
}

TEST_F(FileCache, MarkerWithALineEndNeverMatches) {
    write_text(owner_marker(), "carol\n");
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("x", "1")).ok());
    ASSERT_TRUE(varnela::media_cache_ensure_owner(app(), "carol").ok());
    EXPECT_FALSE(fs::exists(media_folder() / "x"));
}

TEST_F(FileCache, FailedDeletionLeavesTheFolderMarkedForNobody) {
    ASSERT_TRUE(varnela::media_cache_ensure_owner(app(), "dave").ok());
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("stuck", "1")).ok());
    const auto stuck = media_folder() / "stuck";
    if (std::system(("chattr +i " + stuck.string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no immutable files here";
    auto r = varnela::media_cache_ensure_owner(app(), "erin");
    std::system(("chattr -i " + stuck.string()).c_str());
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(fs::exists(owner_marker()));
    // The next sign-in empties the folder and marks it.
    ASSERT_TRUE(varnela::media_cache_ensure_owner(app(), "erin").ok());
    EXPECT_FALSE(fs::exists(stuck));
}

TEST_F(FileCache, WipeRemovesFolderAndMarkerAndWorksOnAFreshMachine) {
    ASSERT_TRUE(varnela::media_cache_wipe(app()).ok());
    ASSERT_TRUE(varnela::media_cache_ensure_owner(app(), "frank").ok());
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("y", "1")).ok());
    ASSERT_TRUE(varnela::media_cache_wipe(app()).ok());
    EXPECT_FALSE(fs::exists(owner_marker()));
    EXPECT_FALSE(fs::exists(media_folder()));
}

TEST_F(FileCache, AReplacedEntryIsNeverSeenHalfWritten) {
    // A reader racing the writer of an entry sees the old bytes or the new, never a part: the
    // same holds for what a crash in the middle of a write leaves behind.
    const std::size_t n = 4u << 20;
    const std::string a(n, 'a'), b(n, 'b');
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("clip", a)).ok());
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            auto got = varnela::media_cache_get(app(), "clip");
            ++reads;
            if (!got.ok() || got->size() != n || (*got)[0] != (*got)[n - 1]) ++torn;
        }
    });
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("clip", i % 2 ? a : b)).ok());
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(varnela::media_cache_get(app(), "clip")->size(), n);
}

// A put killed in the middle leaves its temporary (`name~pid.n`) behind. Temporaries are no
// entries: neither the stats nor the cap count them, the cap never deletes one that another
// running process still writes, and those of a process that has ended are removed.
TEST_F(FileCache, TemporariesAreNotCountedAndThoseOfEndedWritersGo) {
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const fs::path killed = media_folder() / ("clip~" + std::to_string(ended) + ".0");
    const fs::path writing = media_folder() / ("film~" + std::to_string(::getppid()) + ".3");
    sparse_file(killed, 300ull << 20, 20);
    sparse_file(writing, 300ull << 20, 30);
    write_text(media_folder() / "keep", "12345");

    EXPECT_EQ(varnela::media_cache_stats(app())->dump(), R"({"bytes":5,"files":1})");
    EXPECT_FALSE(fs::exists(killed));
    ASSERT_TRUE(varnela::media_cache_put(app(), raw_put("a", "x")).ok());
    EXPECT_TRUE(fs::exists(writing)) << "the cap deleted a running put's temporary";
    EXPECT_TRUE(fs::exists(media_folder() / "keep"));
    EXPECT_EQ(varnela::media_cache_stats(app())->dump(), R"({"bytes":6,"files":2})");
}
