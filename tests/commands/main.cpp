// Runs the in-process tests with HOME and the XDG folders in a fresh temporary folder, so that
// command bodies never touch the user's own files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "varnela-commands-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 2;
    const fs::path home(tmpl);
    const std::pair<const char*, fs::path> dirs[] = {
        {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_CACHE_HOME", home / ".cache"},
        {"XDG_DATA_HOME", home / ".local/share"},
        {"XDG_RUNTIME_DIR", home / ".run"},
    };
    ::setenv("HOME", home.c_str(), 1);
    for (const auto& [name, dir] : dirs) {
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        ::setenv(name, dir.c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}
