#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <latch>
#include <thread>
#include <random>
#include <set>

#include <filesystem>
#include <fstream>

#include "core/sys.h"
#include "store/download_names.h"
#include "store/store.h"
#include "support.h"

namespace varnela {
namespace {

namespace fs = std::filesystem;

class Store : public ::testing::Test {
protected:
    varnela::testing::TempHome home;
    App app;
};

TEST_F(Store, FoldersFollowXdg) {
    EXPECT_EQ(*roaming_app_dir(app), home.root() / ".config/com.tiskaro.varnela.desktop");
    EXPECT_EQ(*local_app_dir(app), home.root() / ".cache/com.tiskaro.varnela.desktop");
    EXPECT_FALSE(fs::exists(*roaming_app_dir(app)));  // resolving creates nothing

    auto secrets = secrets_dir(app);
    ASSERT_TRUE(secrets.ok());
    EXPECT_TRUE(fs::is_directory(*secrets));
    EXPECT_EQ(varnela::testing::mode_of(*secrets), 0700u);
    EXPECT_EQ(varnela::testing::mode_of(secrets->parent_path()), 0700u);

    EXPECT_EQ(*downloads_dir(app), home.root() / "Downloads");
    fs::create_directories(home.root() / ".config");
    std::ofstream(home.root() / ".config/user-dirs.dirs")
        << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\n";
    EXPECT_EQ(*downloads_dir(app), home.root() / "İndirilenler");

    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(*roaming_app_dir(app), home.root() / ".config/com.tiskaro.varnela.desktop");
    EXPECT_EQ(*local_app_dir(app), home.root() / ".cache/com.tiskaro.varnela.desktop");
    unsetenv("HOME");
    EXPECT_EQ(roaming_app_dir(app).error(), "unknown path");
    EXPECT_EQ(downloads_dir(app).error(), "unknown path");
}

// Every write goes through a temporary of its own beside the target, under a name no secret key
// can take and no other target's temporary has; a failed write leaves the target as it was and
// no temporary behind.
TEST_F(Store, WriteAtomicUsesTemporariesOfItsOwnAndKeepsOldContentOnFailure) {
    const fs::path dir = home.root() / "w";
    fs::create_directories(dir);
    const std::vector<std::pair<std::string, std::string>> names = {
        {"settings.json", "settings"}, {"a.b.c", "a.b"}, {".x", "."}, {"allowed_host", "allowed"}, {"k.tmp", "k"}};
    std::set<std::string> written;
    for (const auto& [name, prefix] : names) {
        const fs::path one = temp_path_for(dir / name), two = temp_path_for(dir / name);
        EXPECT_NE(one, two) << name;
        EXPECT_EQ(one.parent_path(), dir);
        EXPECT_NE(one.filename().string().find('~'), std::string::npos) << one;
        EXPECT_TRUE(is_temp_name_of(one.filename().string(), name)) << one;
        EXPECT_FALSE(is_temp_name_of(one.filename().string(), prefix)) << one;
        std::ofstream(dir / name) << "old";
        ASSERT_TRUE(write_atomic(dir / name, "new").ok()) << name;
        EXPECT_EQ(varnela::testing::read_file(dir / name), "new");
        written.insert(name);
    }

    // A target whose temporary cannot be made (its name would be too long), and one that cannot
    // be replaced (a folder with something in it).
    const std::string long_name(250, 'n');
    std::ofstream(dir / long_name) << "old";
    EXPECT_FALSE(write_atomic(dir / long_name, "new").ok());
    EXPECT_EQ(varnela::testing::read_file(dir / long_name), "old");
    fs::create_directories(dir / "folder" / "inside");
    EXPECT_FALSE(write_atomic(dir / "folder", "new").ok());
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
    written.insert({long_name, "folder"});

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, written);
}

// Two writes of one file at once, as two windows may make them: each succeeds through a
// temporary of its own, the file holds one of the two values whole, and no temporary is left.
TEST_F(Store, SimultaneousWritesOfOneFileKeepOneValueWhole) {
    const fs::path dir = home.root() / "w";
    fs::create_directories(dir);
    const fs::path file = dir / "session";
    const std::string values[] = {std::string(128 << 10, 'a'), std::string(128 << 10, 'b')};
    int wrong = 0;
    std::string first_wrong;
    for (int round = 0; round < 100; ++round) {
        std::latch start(2);
        std::string errors[2];
        std::vector<std::thread> writers;
        for (int i = 0; i < 2; ++i)
            writers.emplace_back([&, i] {
                start.arrive_and_wait();
                if (auto w = write_atomic(file, values[i]); !w) errors[i] = w.error();
            });
        for (auto& t : writers) t.join();
        const std::string got = varnela::testing::read_file(file);
        const bool whole = got == values[0] || got == values[1];
        if (whole && errors[0].empty() && errors[1].empty()) continue;
        if (wrong++ == 0)
            first_wrong = "round " + std::to_string(round) + ": \"" + errors[0] + "\" \"" + errors[1] + "\"" +
                          (whole ? "" : " and a value that is neither");
    }
    EXPECT_EQ(wrong, 0) << first_wrong;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"session"});
}

TEST_F(Store, Settings) {
    auto none = settings_get(app);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    ASSERT_TRUE(settings_set(app, "").ok());
    EXPECT_EQ(settings_get(app)->value(), "");
    const std::string text = "  {\"settings\":{}}\r\n";
    ASSERT_TRUE(settings_set(app, text).ok());
    // A leftover tmp from an interrupted write changes nothing.
    std::ofstream(*roaming_app_dir(app) / "settings.json~tmp") << "partial";
    EXPECT_EQ(settings_get(app)->value(), text);
    ASSERT_TRUE(settings_set(app, "x").ok());
    EXPECT_EQ(settings_get(app)->value(), "x");
    std::ofstream(*roaming_app_dir(app) / "settings.json") << "\xff\xfe";
    EXPECT_FALSE(settings_get(app).ok());
}

// A folder where the settings file belongs (an earlier fault, a copy gone wrong) holds no
// settings: the first settings call takes it away, so the web's copy is written again.
TEST_F(Store, AFolderInThePlaceOfTheSettingsFileIsTakenAway) {
    const fs::path file = *roaming_app_dir(app) / "settings.json";
    fs::create_directories(file / "inside");
    std::ofstream(file / "inside" / "x") << "x";
    auto none = settings_get(app);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());
    fs::create_directories(file / "inside");
    auto set = settings_set(app, "{}");
    ASSERT_TRUE(set.ok()) << set.error();
    EXPECT_EQ(settings_get(app)->value(), "{}");
    EXPECT_TRUE(fs::is_regular_file(file));
}

// Holds an exclusive lock on `path`, as a write under way in another process does.
class HeldLock {
public:
    explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << path;
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
    }
    ~HeldLock() { ::close(fd_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

// Writes killed before their rename leave their temporaries: the first use in a run of the
// settings file and of the secrets folder removes every one in that folder that no write of any
// process holds locked; a write under way in another process keeps its own.
TEST_F(Store, TemporariesOfKilledWritesAreSweptAndLockedOnesKept) {
    const fs::path root = *roaming_app_dir(app), secrets = root / "secrets";
    fs::create_directories(secrets);
    struct Case {
        const char* name;
        fs::path target;
        std::function<void()> first_use;
    };
    const Case cases[] = {
        {"settings", root / "settings.json", [&] { EXPECT_TRUE(settings_get(app).ok()); }},
        {"secrets", secrets / "session", [&] { EXPECT_TRUE(secret_get(app, "session").ok()); }},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.target.parent_path());
        const fs::path stale = c.target.string() + "~00000000000000aa~tmp",
                       running = c.target.string() + "~00000000000000bb~tmp";
        const fs::path other = c.target.parent_path() / "other~00000000000000cc~tmp";
        for (const auto& p : {stale, running, other}) std::ofstream(p) << "left";
        {
            HeldLock writing(running);
            c.first_use();
            EXPECT_FALSE(fs::exists(stale)) << c.name;
            EXPECT_TRUE(fs::exists(running)) << c.name << ": another process's write lost its temporary";
        }
        EXPECT_FALSE(fs::exists(other)) << c.name;
    }
}

// What a second process does at its start: its first use of the secrets folder.
TEST(StoreStart, DISABLED_UsesTheSecretsFolder) {
    App app;
    EXPECT_TRUE(secrets_dir(app).ok());
}

// Two processes on one home: each start's first use of the secrets folder sweeps it while the
// other writes its entries, and no write loses its temporary to the sweep.
TEST_F(Store, ASecondProcessStartingNeverBreaksAWrite) {
    ASSERT_TRUE(secrets_dir(app).ok());
    std::atomic<bool> writing{true};
    std::atomic<int> starts{0};
    std::thread starter([&] {
        const std::string self = fs::read_symlink("/proc/self/exe");
        char* args[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--gtest_also_run_disabled_tests"),
                        const_cast<char*>("--gtest_filter=StoreStart.DISABLED_UsesTheSecretsFolder"), nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        while (writing) {
            pid_t pid = 0;
            if (posix_spawn(&pid, self.c_str(), &quiet, nullptr, args, environ) != 0) break;
            int status = 0;
            ::waitpid(pid, &status, 0);
            ++starts;
        }
        posix_spawn_file_actions_destroy(&quiet);
    });
    int failed = 0, i = 0;
    std::string first;
    // Writes on while at least 20 other starts swept the folder.
    for (; i < 4000 && (i < 200 || starts < 20); ++i) {
        auto w = secret_set(app, "session", std::string(4096, static_cast<char>('a' + i % 26)));
        if (!w && failed++ == 0) first = w.error();
    }
    writing = false;
    starter.join();
    EXPECT_GE(starts, 20);
    EXPECT_EQ(failed, 0) << "of " << i << " writes: " << first;
}

TEST_F(Store, SecretKeys) {
    for (std::string bad : {"", " ", "a b", "a/b", "a\\b", "ü", ".", "..", "..."}) {
        EXPECT_EQ(secret_get(app, bad).error(), "geçersiz anahtar") << bad;
        EXPECT_EQ(secret_set(app, bad, "v").error(), "geçersiz anahtar") << bad;
        EXPECT_EQ(secret_delete(app, bad).error(), "geçersiz anahtar") << bad;
    }
    EXPECT_FALSE(fs::exists(*roaming_app_dir(app)));  // nothing touched on disk
    for (std::string good : {".x", "a.b", "A-Z_09"}) {
        ASSERT_TRUE(secret_set(app, good, " v \n").ok()) << good;
        EXPECT_EQ(secret_get(app, good)->value(), " v \n");
        EXPECT_TRUE(fs::exists(*secrets_dir(app) / good));
    }
}

TEST_F(Store, SecretLifecycle) {
    auto missing = secret_get(app, "session");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
    EXPECT_TRUE(fs::is_empty(*secrets_dir(app)));
    EXPECT_FALSE(secret_stored(app, "session"));
    EXPECT_TRUE(secret_delete(app, "session").ok());
    ASSERT_TRUE(secret_set(app, "session", "{\"t\":1}").ok());
    EXPECT_EQ(secret_get(app, "session")->value(), "{\"t\":1}");
    EXPECT_TRUE(secret_stored(app, "session"));
    EXPECT_FALSE(secret_stored(app, "msgcache.key"));
    EXPECT_TRUE(secret_delete(app, "session").ok());
    EXPECT_FALSE(secret_get(app, "session")->has_value());
    EXPECT_FALSE(secret_stored(app, "session"));
}

// A write killed between its temporary and the rename leaves `<key>~<digits>~tmp` (or the
// `<key>~tmp` of earlier versions; plain text where no Secret Service exists): deleting the entry
// takes them too, and the first use of the folder in a run removes every one left over.
TEST_F(Store, ASecretsTemporaryGoesWithTheEntryAndStrayOnesAtStart) {
    const auto dir = *roaming_app_dir(app) / "secrets";
    fs::create_directories(dir);
    std::ofstream(dir / "keep") << "kept";
    const char* at_start[] = {"session~tmp", "keep~0123456789abcdef~tmp", "allowed_host~tmp"};
    for (const char* stray : at_start) std::ofstream(dir / stray) << "left by a kill";
    EXPECT_EQ(secret_get(app, "keep")->value(), "kept");
    EXPECT_TRUE(fs::exists(dir / "keep"));
    for (const char* stray : at_start) EXPECT_FALSE(fs::exists(dir / stray)) << stray;

    // Killed later in the run: the temporaries of writes that never finished go with the entry,
    // and with a delete of an entry that was never written; another key's stay.
    ASSERT_TRUE(secret_set(app, "session", "token").ok());
    const char* gone[] = {"session~tmp", "session~00000000deadbeef~tmp", "draft~tmp"};
    const char* kept[] = {"session.tmp~00000000deadbeef~tmp", "sessions~00000000deadbeef~tmp"};
    for (const char* stray : gone) std::ofstream(dir / stray) << "in plain text";
    for (const char* stray : kept) std::ofstream(dir / stray) << "in plain text";
    EXPECT_TRUE(secret_delete(app, "session").ok());
    EXPECT_TRUE(secret_delete(app, "draft").ok());
    EXPECT_FALSE(fs::exists(dir / "session"));
    for (const char* stray : gone) EXPECT_FALSE(fs::exists(dir / stray)) << stray;
    for (const char* stray : kept) EXPECT_TRUE(fs::exists(dir / stray)) << stray;
    EXPECT_TRUE(fs::exists(dir / "keep"));
}

TEST_F(Store, WithoutSecretServiceEntriesArePlainAndOwnerOnly) {
    // The test runs with no session bus.
    ASSERT_TRUE(secret_set(app, "token", "abc").ok());
    const auto file = *secrets_dir(app) / "token";
    EXPECT_EQ(varnela::testing::read_file(file), "abc");
    EXPECT_EQ(varnela::testing::mode_of(file), 0600u);
    std::ofstream(file, std::ios::binary) << "\xc3\x28";
    EXPECT_FALSE(secret_get(app, "token").ok());
}

TEST_F(Store, SecretKeysNeverReachTheStoresOwnFiles) {
    const auto dir = *secrets_dir(app);
    std::ofstream(dir / "msgcache.key") << "cache key";
    std::ofstream(dir / "allowed_host") << "acme.varnela.test";
    for (std::string reserved : {"msgcache.key", "allowed_host", "msgcache.tmp", "allowed_host.tmp"}) {
        EXPECT_EQ(secret_get(app, reserved).error(), "geçersiz anahtar") << reserved;
        EXPECT_EQ(secret_set(app, reserved, "x").error(), "geçersiz anahtar") << reserved;
        EXPECT_EQ(secret_delete(app, reserved).error(), "geçersiz anahtar") << reserved;
    }
    EXPECT_EQ(varnela::testing::read_file(dir / "msgcache.key"), "cache key");
    EXPECT_EQ(varnela::testing::read_file(dir / "allowed_host"), "acme.varnela.test");

    // A key and the key with ".tmp" behind it are two entries; writing one leaves the other.
    ASSERT_TRUE(secret_set(app, "session.tmp", "kept").ok());
    ASSERT_TRUE(secret_set(app, "session", "one").ok());
    ASSERT_TRUE(secret_set(app, "session", "two").ok());
    EXPECT_EQ(secret_get(app, "session.tmp")->value(), "kept");
    EXPECT_EQ(secret_get(app, "session")->value(), "two");
    ASSERT_TRUE(secret_set(app, "x.a", "a").ok());
    ASSERT_TRUE(secret_set(app, "x.b", "b").ok());
    EXPECT_EQ(secret_get(app, "x.a")->value(), "a");
}

TEST_F(Store, KilledWritesOfATmpKeyLeaveOldOrNewContent) {
    // Large values, so that kills land in the middle of writes.
    const std::string old_value(1 << 20, 'o'), new_value(1 << 20, 'n');
    ASSERT_TRUE(secret_set(app, "draft.tmp", old_value).ok());  // decides the keyring before forking
    const auto file = *secrets_dir(app) / "draft.tmp";
    std::mt19937 rng(7);
    for (int round = 0; round < 100; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                (void)secret_set(app, "draft.tmp", new_value);
                (void)secret_set(app, "draft.tmp", old_value);
            }
        }
        usleep(std::uniform_int_distribution<int>(2000, 30000)(rng));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string got = varnela::testing::read_file(file);
        ASSERT_TRUE(got == old_value || got == new_value) << "round " << round << ": " << got.size() << " bytes";
    }
}

TEST_F(Store, SealedEntryWithoutSecretServiceIsAbsentAndKept) {
    // The test runs with no session bus: an entry sealed in a run with a keyring cannot open.
    const auto file = *secrets_dir(app) / "session";
    std::string sealed = "VNSE1" + std::string(24, '\x01') + std::string(40, '\xee');
    std::ofstream(file, std::ios::binary) << sealed;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        auto got = secret_get(app, "session");
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_FALSE(got->has_value());
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("\"session\" is sealed and cannot be opened"), std::string::npos) << log;
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;  // one line
    EXPECT_EQ(varnela::testing::read_file(file), sealed);
    EXPECT_FALSE(secrets_in_memory_only());
}

TEST(DownloadNames, Cleaning) {
    const std::string a200(200, 'a');
    std::string u181, u180;
    for (int i = 0; i < 181; ++i) u181 += "ü";
    for (int i = 0; i < 127; ++i) u180 += "ü";  // 254 bytes: the byte cap wins over 180 characters
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.pdf", "report.pdf"},
        {"a/b:c\\d.txt", "a_b_c_d.txt"},
        {"what?.txt", "what_.txt"},
        {"x\ty\nz", "x_y_z"},
        {"<>|*\"", "_____"},
        {". . .", "dosya"},
        {"   ", "dosya"},
        {"", "dosya"},
        {"..", "dosya"},
        {"name. . .", "name"},
        {"\u00a0name\u00a0", "name"},
        {"con.txt", "_con.txt"},
        {"Lpt9", "_Lpt9"},
        {" aux", "_aux"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        {a200 + ".pdf", std::string(176, 'a') + ".pdf"},
        {a200 + "." + std::string(17, 'e'), (a200 + "." + std::string(17, 'e')).substr(0, 180)},
        {std::string(180, 'b'), std::string(180, 'b')},
        {u181, u180},
        {u181 + ".pdf", u180.substr(0, 250) + ".pdf"},
        // Stray lead bytes are no characters: what follows them is still cleaned.
        {"\xe2/x", "__x"},
        {std::string("a\xf0\0yz", 5), "a__yz"},
        {"\xc3/\xc3\xbc", "__ü"},
        {"\xff", "_"},
        {"..\u0085", "dosya"},
        {"a. \u00a0", "a"},
        // Direction controls would make the saved name read otherwise than it is: they go.
        {"Fatura\u202Egpj.exe", "Faturagpj.exe"},
        {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069a\u200E\u200F\u061C.txt", "a.txt"},
        {"\u2067 \u2069", "dosya"},
        {"\u200Dx\u2069", "\u200Dx"},
    };
    for (const auto& [in, out] : cases) {
        std::string got = clean_download_name(in);
        EXPECT_EQ(got, out) << in;
        EXPECT_LE(got.size(), 255u);
    }
}

TEST_F(Store, FreeNamesInTheDownloadsFolder) {
    auto d = home.downloads();
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"report.pdf", {"report.pdf", "report (1).pdf", "report (2).pdf"}},
        {"archive.tar.gz", {"archive.tar.gz", "archive.tar (1).gz"}},
        {".bashrc", {".bashrc", ".bashrc (1)"}},
        {"README", {"README", "README (1)"}},
    };
    for (const auto& [name, expected] : cases)
        for (const auto& want : expected) {
            auto p = unique_download_path(app, name);
            ASSERT_TRUE(p.ok());
            EXPECT_EQ(*p, d / want);
            std::ofstream(*p) << "x";
        }
    // A collision name of a long name still fits a file name.
    std::string longest(255, 'z');
    std::ofstream(d / clean_download_name(longest)) << "x";
    auto p = unique_download_path(app, longest);
    EXPECT_LE(p->filename().string().size(), 255u);
    EXPECT_TRUE(p->filename().string().ends_with(" (1)"));
}

// Another process's download in progress holds its temporary's lock, which a second open file
// description stands in for here (a lock belongs to the description, as it would to another
// process): a new download removes only the temporaries whose lock nobody holds, and its own
// stays locked from its creation until it is published, also once its descriptor is closed.
TEST_F(Store, DownloadTemporariesAreLockedAndOnlyUnlockedOnesAreRemoved) {
    auto d = home.downloads();
    fs::create_directories(d);
    const fs::path running = d / ".varnela-00000000000000aa.part", stale = d / ".varnela-00000000000000bb.part";
    std::ofstream(running) << "another instance is writing this";
    std::ofstream(stale) << "left by a killed run";
    const int others = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(others, 0);
    ASSERT_EQ(::flock(others, LOCK_EX | LOCK_NB), 0);

    auto mine = create_download_temp(app);
    ASSERT_TRUE(mine.ok()) << mine.error();
    EXPECT_TRUE(fs::exists(running)) << "another process's running download was removed";
    EXPECT_FALSE(fs::exists(stale));
    ::close(mine->fd);  // a download closes its file before publishing it
    auto locked_elsewhere = [](const fs::path& p) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    };
    EXPECT_TRUE(locked_elsewhere(mine->path)) << "another process would remove this download's temporary";

    auto published = publish_download_file(mine->path, "done.bin");
    ASSERT_TRUE(published.ok()) << published.error();
    EXPECT_FALSE(locked_elsewhere(*published));
    ::close(others);
    // Once its writer is gone, the other temporary goes with the next download.
    auto next = create_download_temp(app);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_FALSE(fs::exists(running));
    ::close(next->fd);
    ::unlink(next->path.c_str());
    release_download_temp(next->path);
}

TEST_F(Store, SaveToDownloadsNeverOverwrites) {
    auto first = save_to_downloads(app, "a.txt", Bytes{'1'});
    auto second = save_to_downloads(app, "a.txt", Bytes{'2'});
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, (home.downloads() / "a.txt").string());
    EXPECT_EQ(*second, (home.downloads() / "a (1).txt").string());
    EXPECT_EQ(varnela::testing::read_file(*first), "1");
    EXPECT_EQ(varnela::testing::read_file(*second), "2");
    // A dangling link in the way is skipped, not followed.
    fs::create_symlink(home.root() / "elsewhere", home.downloads() / "b.txt");
    auto third = save_to_downloads(app, "b.txt", Bytes{'3'});
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_EQ(*third, (home.downloads() / "b (1).txt").string());
    EXPECT_FALSE(fs::exists(home.root() / "elsewhere"));
}

// A save the disk cuts short (here the file size limit, in a child process of its own) fails
// and leaves nothing in the Downloads folder: no half file under the name the user would open.
TEST_F(Store, ASaveThatFailsLeavesNoFileBehind) {
    fs::create_directories(home.downloads());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &cap);
        auto saved = save_to_downloads(app, "clip.bin", Bytes(8192, 'x'));
        ::_exit(saved.ok() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not fail";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(home.downloads())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(Store, RevealScope) {
    auto d = home.downloads();
    fs::create_directories(d / "sub");
    fs::create_directories(home.root() / "Downloads2");
    std::ofstream(home.root() / "Downloads2/x.txt") << "x";
    std::ofstream(home.root() / "outside.txt") << "x";
    fs::create_symlink(home.root() / "outside.txt", d / "link.txt");
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {d / "missing.txt", "NOT_FOUND"}, {d, "NOT_FOUND"},
        {d / "sub", "NOT_FOUND"},         {home.root() / "Downloads2/x.txt", "OUT_OF_SCOPE"},
        {d / "link.txt", "OUT_OF_SCOPE"}, {d / ".." / "outside.txt", "OUT_OF_SCOPE"},
    };
    for (const auto& [path, error] : cases) EXPECT_EQ(reveal_in_folder(app, path).error(), error) << path;
}

TEST(ReadFileForUpload, CeilingAndKinds) {
    varnela::testing::TempHome home;
    const auto f = home.root() / "f.bin";
    std::ofstream(f) << "";
    EXPECT_TRUE(read_file_for_upload(f)->empty());
    EXPECT_EQ(read_file_for_upload(home.root()).error(), "klasörler gönderilemez");
    EXPECT_FALSE(read_file_for_upload(home.root() / "nope").ok());
    fs::resize_file(f, 536870913);
    EXPECT_EQ(read_file_for_upload(f).error(), "dosya çok büyük (512 MB tavanı)");
    // The boundary itself, with a small ceiling: exactly the ceiling is still read.
    fs::resize_file(f, 4096);
    EXPECT_EQ(read_file_capped(f, 4096)->size(), 4096u);
    EXPECT_EQ(read_file_capped(f, 4095).error(), "dosya çok büyük (512 MB tavanı)");
}

}  // namespace
}  // namespace varnela
