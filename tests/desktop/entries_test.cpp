/*
 * Checks how the application enters itself into the user's desktop: the Exec text of desktop
 * entries, the handler entry and default for its URL scheme, the icon, and the repair of the
 * autostart entry. Writing and reading Exec are tested against each other, because the repair
 * relies on reading back the program that an entry names. Tests that touch files use a fixture
 * that points the XDG data and config folders at a folder of its own, while the repair runs on a
 * fake entry that logs the calls it gets.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "desktop/entries.h"
#ifdef VARNELA_WITH_SHELL_LOGIC
#include "shellcore/autostart.h"
#endif

namespace varnela {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as "", so a comparison with expected content
// fails plainly instead of throwing.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Quotes, dollar signs, backquotes, backslashes, percent signs and blanks all mean something in an
// Exec line, so each must be escaped on writing and restored on reading. The `%u` added behind the
// path must not become part of the program.
TEST(ExecKey, ProgramPathsSurviveTheQuoting) {
    for (std::string path : {"/usr/bin/varnela", "/opt/Varnela Uygulama/varnela", "/a/\"q\"/b", "/a/$HOME/`x`",
                             "/a\\b/c", "/a/%u/100%", "/ç/ş/varnela"}) {
        std::string entry = "[Desktop Entry]\nExec=" + exec_arg(path) + " %u\n";
        EXPECT_EQ(exec_program(entry), path) << entry;
    }
}

// Reading is lenient: blanks around the program are skipped, a quote that is never closed runs to
// the end of the line, `\s` stands for a blank, and Windows line ends are dropped. Without an Exec
// key there is no program.
TEST(ExecKey, ReadingEntriesWrittenByHand) {
    struct Case {
        const char* text;
        std::optional<std::string> program;
    } cases[] = {
        {"[Desktop Entry]\nExec=\"/opt/v/varnela\" --hidden\n", "/opt/v/varnela"},
        {"[Desktop Entry]\nExec=/opt/v/varnela \n", "/opt/v/varnela"},
        {"[Desktop Entry]\nExec=  /opt/v/varnela --x\n", "/opt/v/varnela"},
        {"[Desktop Entry]\nExec=\"/opt/v/var nela\n", "/opt/v/var nela"},
        {"[Desktop Entry]\nExec=\"/opt/v\\svarnela\"\n", "/opt/v varnela"},
        {"[Desktop Entry]\r\nExec=/opt/v/varnela\r\n", "/opt/v/varnela"},
        {"[Desktop Entry]\nName=Varnela\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(exec_program(c.text), c.program) << c.text;
}

#ifdef VARNELA_WITH_SHELL_LOGIC
// The autostart text is written by separate code, so this ties it to the reader that the repair
// uses. If they disagreed, a correct entry would look outdated at each check.
TEST(ExecKey, TheAutostartEntryNamesItsExecutable) {
    for (std::string exe : {"/usr/bin/varnela", "/home/ayşe/Uygulamalar/Varnela 2/varnela"})
        EXPECT_EQ(exec_program(shell::autostart_entry("Varnela", exe)), exe);
}
#endif

// Openers that split Exec on blanks take a quoted program literally, so a path is quoted only
// when the desktop-entry rules need it.
TEST(ExecKey, APathIsQuotedOnlyWhenItHoldsAReservedCharacter) {
    // Two rules are at work. A percent sign is doubled but needs no quotes, while a dollar sign
    // needs quotes and a backslash, and that backslash is doubled again by the escaping of entry
    // values, so the file holds `\\$HOME`.
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/varnela", "/usr/bin/varnela"},
        {"/home/ayşe/bin/varnela-1.5", "/home/ayşe/bin/varnela-1.5"},
        {"/a/100%/varnela", "/a/100%%/varnela"},
        {"/opt/Varnela Uygulama/varnela", "\"/opt/Varnela Uygulama/varnela\""},
        {"/a/$HOME/varnela", "\"/a/\\\\$HOME/varnela\""},
        {"/a/~x/varnela", "\"/a/~x/varnela\""},
        {"/a/b;c/varnela", "\"/a/b;c/varnela\""},
    };
    for (const auto& c : cases) EXPECT_EQ(exec_arg(c.path), c.exec) << c.path;
}

// The program is followed by `%u`, which the opener replaces with the link, and NoDisplay keeps
// this entry out of the menus.
TEST(SchemeEntries, HandlerEntryText) {
    EXPECT_EQ(scheme_handler_entry("Varnela", "/opt/v/varnela", {"varnela"}),
              "[Desktop Entry]\nType=Application\nName=Varnela\nIcon=varnela\nExec=/opt/v/varnela %u\n"
              "MimeType=x-scheme-handler/varnela;\nNoDisplay=true\nTerminal=false\n");
}

// The list belongs to the user and other programs write to it, so the whole text is compared: just
// one line may be added or replaced, and other groups, comments and blank lines stay as they were.
TEST(SchemeEntries, MimeappsDefault) {
    const std::string line = "x-scheme-handler/varnela=varnela.desktop";
    struct Case {
        const char* name;
        std::string in, want;
    } cases[] = {
        {"empty file", "", "[Default Applications]\n" + line + "\n"},
        {"group added after others", "[Added Associations]\ntext/plain=a.desktop\n",
         "[Added Associations]\ntext/plain=a.desktop\n\n[Default Applications]\n" + line + "\n"},
        {"key replaced in place",
         "[Default Applications]\nx-scheme-handler/varnela=old.desktop\ntext/plain=a.desktop\n",
         "[Default Applications]\n" + line + "\ntext/plain=a.desktop\n"},
        {"key added to the group, before the blank line",
         "[Default Applications]\ntext/plain=a.desktop\n\n[Removed Associations]\nx=y\n",
         "[Default Applications]\ntext/plain=a.desktop\n" + line + "\n\n[Removed Associations]\nx=y\n"},
        {"a key of another group is left", "[Added Associations]\nx-scheme-handler/varnela=other.desktop;\n",
         "[Added Associations]\nx-scheme-handler/varnela=other.desktop;\n\n[Default Applications]\n" + line + "\n"},
        {"comments kept", "# mine\n[Default Applications]\n# note\n",
         "# mine\n[Default Applications]\n# note\n" + line + "\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mimeapps_with_default(c.in, "x-scheme-handler/varnela", "varnela.desktop"), c.want) << c.name;
}

// Gives each test an empty folder and directs the XDG lookups there. The process id in the name
// keeps test processes running at the same time apart.
class XdgDirs : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("varnela-entries-" + std::to_string(::getpid()));
        // An earlier process with the same id may have ended before its cleanup and left files
        // behind.
        fs::remove_all(root);
        fs::create_directories(root);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

// What the desktop's own tools make of the entry: it validates, and the generic opener (no desktop
// named) starts the registered program with the link.
TEST_F(XdgDirs, TheGenericOpenerStartsTheRegisteredProgramWithTheLink) {
    const fs::path exe = root / "bin" / "varnela";
    const fs::path seen = root / "seen";
    fs::create_directories(exe.parent_path());
    // The script writes to `seen.part` and then renames it, so once `seen` exists its content is
    // complete. The stream is a temporary that closes at the end of the statement, which matters
    // because a file still open for writing cannot be executed.
    std::ofstream(exe) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (root / "seen.part").string() << "'\nmv '"
                       << (root / "seen.part").string() << "' '" << seen.string() << "'\n";
    fs::permissions(exe, fs::perms::owner_all);
    ASSERT_TRUE(register_url_schemes({"varnela"}, "Varnela", exe).ok());
    const fs::path entry = root / "data" / "applications" / "varnela.desktop";
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0) << slurp(entry);

    // Clearing the desktop variables makes xdg-open take its generic path, whichever desktop the
    // test runs under, and clearing BROWSER removes a fallback that could take the link.
    const std::string open =
        "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID "
        "-u BROWSER DISPLAY=${DISPLAY:-:987} xdg-open 'varnela://chat/c1/7' >/dev/null 2>&1";
    ASSERT_EQ(std::system(open.c_str()), 0);
    // The generic opener consults the scheme handlers only when a display is named; it need not be
    // reachable. It may leave the program running in the background: wait for what it wrote.
    for (int i = 0; i < 3000 && !fs::exists(seen); ++i) ::usleep(10'000);
    // The wait lasts up to 3000 times 10 ms, about 30 seconds. If the program never ran, the file
    // reads as empty and the comparison fails here.
    EXPECT_EQ(slurp(seen), "varnela://chat/c1/7");
}

TEST_F(XdgDirs, RegisteringWritesTheEntryAndTheDefault) {
    fs::create_directories(root / "config");
    // The list already holds a default for another type, which has to survive the registration.
    std::ofstream(root / "config" / "mimeapps.list") << "[Default Applications]\ntext/plain=a.desktop\n";
    ASSERT_TRUE(register_url_schemes({"varnela"}, "Varnela", "/opt/yeni/varnela").ok());
    EXPECT_EQ(exec_program(slurp(root / "data" / "applications" / "varnela.desktop")), "/opt/yeni/varnela");
    EXPECT_EQ(slurp(root / "config" / "mimeapps.list"),
              "[Default Applications]\ntext/plain=a.desktop\nx-scheme-handler/varnela=varnela.desktop\n");
    // A later start from elsewhere names the new place.
    ASSERT_TRUE(register_url_schemes({"varnela"}, "Varnela", "/opt/baska/varnela").ok());
    EXPECT_EQ(exec_program(slurp(root / "data" / "applications" / "varnela.desktop")), "/opt/baska/varnela");
}

// The entry names the application's icon, and the icon lies under that name in the user's part
// of the icon theme, where menus, docks and notification servers look it up.
TEST_F(XdgDirs, TheEntryNamesTheIconThatIsInstalled) {
    ::umask(022);
    // The bytes only need to arrive unchanged; the text is no real picture, so the installer must
    // store it without decoding it.
    const std::string png = "\x89PNG\r\n\x1a\n stands for the picture";
    auto icon = install_app_icon(png);
    ASSERT_TRUE(icon.ok()) << icon.error();
    EXPECT_EQ(*icon, root / "data" / "icons" / "hicolor" / "256x256" / "apps" / "varnela.png");
    EXPECT_EQ(slurp(*icon), png);
    struct stat st {};
    ASSERT_EQ(::stat(icon->c_str(), &st), 0);
    // With the umask set above, 0644 lets other programs read the icon. A temporary file created
    // for its owner alone and then renamed would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_TRUE(register_url_schemes({"varnela"}, "Varnela", "/opt/v/varnela").ok());
    const fs::path entry = root / "data" / "applications" / "varnela.desktop";
    // The newline on each side makes this match a whole line, not part of a longer icon name.
    EXPECT_NE(slurp(entry).find("\nIcon=varnela\n"), std::string::npos) << slurp(entry);
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0) << slurp(entry);
}

// The inode tells whether a file was replaced: writing a new file and renaming it over the old one
// gives a different number even when the content is equal.
struct FileState {
    ino_t inode;
    mode_t mode;
};
FileState state_of(const fs::path& p) {
    struct stat st {};
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return {st.st_ino, st.st_mode & 07777};
}

TEST_F(XdgDirs, RegisteringWritesOnlyChangesAndKeepsModesAndLinks) {
    const fs::path entry = root / "data" / "applications" / "varnela.desktop";
    const fs::path list = root / "config" / "mimeapps.list";
    ::umask(022);
    ASSERT_TRUE(register_url_schemes({"varnela"}, "Varnela", "/opt/v/varnela").ok());
    // New files are readable by the desktop's other programs.
    EXPECT_EQ(state_of(entry).mode, 0644u);
    EXPECT_EQ(state_of(list).mode, 0644u);
    // The same content again: neither file is replaced.
    FileState entry_before = state_of(entry), list_before = state_of(list);
    ASSERT_TRUE(register_url_schemes({"varnela"}, "Varnela", "/opt/v/varnela").ok());
    // An unchanged inode shows that no new file was put in place for content that was already
    // right.
    EXPECT_EQ(state_of(entry).inode, entry_before.inode);
    EXPECT_EQ(state_of(list).inode, list_before.inode);

    // A changed file keeps the mode its owner gave it.
    ::chmod(list.c_str(), 0640);
    ::chmod(entry.c_str(), 0600);
    ASSERT_TRUE(register_url_schemes({"varnela"}, "Varnela", "/opt/baska/varnela").ok());
    // Checked together with the mode below, so that the kept mode belongs to a file whose content
    // really changed. 0600 differs from the 0644 given to new files, so it cannot come from the
    // umask.
    EXPECT_EQ(exec_program(slurp(entry)), "/opt/baska/varnela");
    EXPECT_EQ(state_of(entry).mode, 0600u);

    // A list that is a link (a dotfiles folder) stays a link; its target gets the default.
    fs::create_directories(root / "dotfiles");
    std::ofstream(root / "dotfiles" / "mimeapps.list") << "[Default Applications]\ntext/plain=a.desktop\n";
    ::chmod((root / "dotfiles" / "mimeapps.list").c_str(), 0640);
    fs::remove(list);
    // The target is relative to the folder that holds the link, so from `config` it leads to
    // `dotfiles` beside it. The old list is removed first because a link cannot be created over an
    // existing file.
    fs::create_symlink("../dotfiles/mimeapps.list", list);
    ASSERT_TRUE(register_url_schemes({"varnela"}, "Varnela", "/opt/baska/varnela").ok());
    EXPECT_TRUE(fs::is_symlink(list));
    // The default arrived in the link's target. Renaming a new file over the link itself would
    // have left this text as it was.
    EXPECT_EQ(slurp(root / "dotfiles" / "mimeapps.list"),
              "[Default Applications]\ntext/plain=a.desktop\nx-scheme-handler/varnela=varnela.desktop\n");
    EXPECT_EQ(state_of(root / "dotfiles" / "mimeapps.list").mode, 0640u);
}

TEST_F(XdgDirs, RegisteringFailsWhenTheFolderCannotBeMade) {
    fs::create_directories(root / "data");
    // A regular file takes the place of the `applications` folder, so creating the folder fails
    // whatever rights the test runs with.
    std::ofstream(root / "data" / "applications") << "x";
    auto r = register_url_schemes({"varnela"}, "Varnela", "/opt/v/varnela");
    ASSERT_FALSE(r.ok());
    // After the failure there must be no default either, since it would name an entry that does
    // not exist.
    EXPECT_FALSE(fs::exists(root / "config" / "mimeapps.list"));
}

// Trailing slashes on the temporary folder are ignored. When nothing is left of it, as with "" and
// "///", no path is taken to be inside, whereas an unknown executable is never stable.
TEST(StableExe, TheTemporaryFolderIsComparedByWholeComponents) {
    struct Case {
        std::optional<fs::path> exe;
        std::string temp;
        bool stable;
    } cases[] = {
        {fs::path("/opt/v/varnela"), "/tmp", true},
        {fs::path("/tmp/x/varnela"), "/tmp", false},
        {fs::path("/tmp/x/varnela"), "/tmp///", false},
        {fs::path("/tmpfoo/varnela"), "/tmp", true},  // a sibling whose name begins with the folder's
        {fs::path("/tmp"), "/tmp", false},
        {fs::path("/TMP/x/varnela"), "/tmp", true},  // paths here are case-sensitive
        {fs::path("/tmp/x/varnela"), "", true},
        {fs::path("/tmp/x/varnela"), "///", true},
        {std::nullopt, "/tmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(stable_exe_path(c.exe, c.temp).has_value(), c.stable) << c.exe.value_or("-");
}

// Stands in for the autostart entry on disk and logs the calls in order, so a test can check both
// what the repair decided and what it left alone.
class FakeEntry : public AutostartEntry {
public:
    Result<bool> enabled() override {
        calls.push_back("enabled");
        return on;
    }
    Result<std::optional<std::string>> read() override {
        calls.push_back("read");
        return text;
    }
    // Switching off drops the text, as deleting the entry would. A failing switch-on returns
    // before it sets any text, so after "off" and a failed "on" the entry is gone unless the
    // repair writes it back.
    Result<void> set(bool v) override {
        calls.push_back(v ? "on" : "off");
        if (v && !enable_error.empty()) return fail(enable_error);
        text = v ? std::optional<std::string>("[Desktop Entry]\nExec=\"/opt/yeni/varnela\"\n") : std::nullopt;
        return {};
    }
    Result<void> write(const std::string& t) override {
        calls.push_back("write");
        text = t;
        return {};
    }
    bool on = true;
    std::optional<std::string> text;
    std::string enable_error;
    std::vector<std::string> calls;
};

// The expected call list is the decision. The repair asks whether autostart is on before it reads
// the entry, compares only the program and ignores its arguments, and renews a wrong entry by
// switching it off and on again. The comparison is case-sensitive, so `/opt/Yeni` counts as
// another folder.
TEST(AutostartRepair, Decisions) {
    const std::string exe = "/opt/yeni/varnela";
    struct Case {
        const char* name;
        bool on;
        std::optional<std::string> text;
        std::optional<std::string> exe;
        std::vector<std::string> calls;
    } cases[] = {
        {"off: nothing read or written", false, "[Desktop Entry]\nExec=/opt/eski/varnela\n", exe, {"enabled"}},
        {"temporary executable: nothing at all", true, "[Desktop Entry]\nExec=/opt/eski/varnela\n", std::nullopt, {}},
        {"right entry with arguments",
         true,
         "[Desktop Entry]\nExec=\"/opt/yeni/varnela\" --x\n",
         exe,
         {"enabled", "read"}},
        {"right bare entry with a trailing blank",
         true,
         "[Desktop Entry]\nExec=/opt/yeni/varnela \n",
         exe,
         {"enabled", "read"}},
        {"another folder",
         true,
         "[Desktop Entry]\nExec=\"/opt/eski/varnela\"\n",
         exe,
         {"enabled", "read", "off", "on"}},
        {"another letter case",
         true,
         "[Desktop Entry]\nExec=\"/opt/Yeni/varnela\"\n",
         exe,
         {"enabled", "read", "off", "on"}},
        {"no Exec key", true, "[Desktop Entry]\nName=Varnela\n", exe, {"enabled", "read", "off", "on"}},
    };
    for (const auto& c : cases) {
        FakeEntry e;
        e.on = c.on;
        e.text = c.text;
        // Without a stable executable the repair does not even ask whether autostart is on, so the
        // call list stays empty.
        repair_autostart(e, c.exe);
        EXPECT_EQ(e.calls, c.calls) << c.name;
    }
}

TEST(AutostartRepair, FailedReEnableWritesTheOldTextBack) {
    FakeEntry e;
    // The two blanks at the end of the line show that the old text is written back exactly as
    // read, not rebuilt from the program it names.
    e.text = "[Desktop Entry]\nExec=\"/opt/eski/varnela\"  \n";
    e.enable_error = "permission denied";
    ::testing::internal::CaptureStderr();
    repair_autostart(e, std::string("/opt/yeni/varnela"));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[autostart] yol tazeleme düştü (permission denied); eski kayıt geri yazılıyor\n");
    // The write comes last, after the failed switch-on, and takes the text that was read before
    // switching off. By then the entry no longer holds it.
    EXPECT_EQ(e.calls, (std::vector<std::string>{"enabled", "read", "off", "on", "write"}));
    EXPECT_EQ(e.text, "[Desktop Entry]\nExec=\"/opt/eski/varnela\"  \n");
}

}  // namespace
}  // namespace varnela
