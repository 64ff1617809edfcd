#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "core/sys.h"
#include "core/text.h"
#include "store/store.h"

namespace varnela {
namespace {

constexpr const char* kAppId = "com.tiskaro.varnela.desktop";

// An absolute folder from the environment variable, else HOME joined with the fallback.
Result<std::filesystem::path> xdg_base(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v && *v && v[0] == '/') return std::filesystem::path(v);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("unknown path");
    return std::filesystem::path(home) / fallback;
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs with $HOME expanded, when it names an
// absolute folder.
std::optional<std::filesystem::path> user_dirs_download(const std::filesystem::path& config, const std::string& home) {
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::string_view rest(line);
        rest.remove_prefix(start);
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
        if (!rest.starts_with(key)) continue;
        rest.remove_prefix(key.size());
        if (rest.size() < 2 || rest.front() != '"') return std::nullopt;
        auto close = rest.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string value(rest.substr(1, close - 1));
        if (value.starts_with("$HOME")) value = home + value.substr(5);
        if (value.empty() || value[0] != '/') return std::nullopt;
        return std::filesystem::path(value);
    }
    return std::nullopt;
}

// Removes the temporaries of writes that a kill cut short, once per folder and run: the first
// use of the folder in a run comes before any write of that run, and every later caller waits
// until the sweep is done. A temporary another process is writing holds its lock and stays.
void sweep_stray_temporaries(const std::filesystem::path& dir) {
    static std::mutex mu;
    static std::set<std::string> swept;
    std::lock_guard lk(mu);
    if (!swept.insert(dir.string()).second) return;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().ends_with(kTempFileSuffix)) remove_if_unlocked(it->path());
    }
}

}  // namespace

Result<void> remove_temporaries_of(const std::filesystem::path& path) {
    const std::string target = path.filename().string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (is_temp_name_of(it->path().filename().string(), target)) remove_if_unlocked(it->path());
    }
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
    return {};
}

Result<std::filesystem::path> roaming_app_dir(const App&) {
    auto base = xdg_base("XDG_CONFIG_HOME", ".config");
    if (!base) return base;
    return *base / kAppId;
}

Result<std::filesystem::path> local_app_dir(const App&) {
    auto base = xdg_base("XDG_CACHE_HOME", ".cache");
    if (!base) return base;
    return *base / kAppId;
}

Result<std::filesystem::path> settings_path(const App& app) {
    auto root = roaming_app_dir(app);
    if (!root) return root;
    auto made = create_private_dirs(*root);
    if (!made) return fail(made.error());
    sweep_stray_temporaries(*root);
    auto path = *root / "settings.json";
    // A folder standing at the file's name holds no settings, and no write could ever replace it.
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
        if (auto r = remove_entry(path); !r) return fail(r.error());
    }
    return path;
}

Result<std::filesystem::path> secrets_dir(const App& app) {
    auto root = roaming_app_dir(app);
    if (!root) return root;
    auto dir = *root / "secrets";
    auto made = create_private_dirs(dir);
    if (!made) return fail(made.error());
    sweep_stray_temporaries(dir);
    return dir;
}

Result<std::filesystem::path> downloads_dir(const App&) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("unknown path");
    auto config = xdg_base("XDG_CONFIG_HOME", ".config");
    if (config) {
        if (auto dir = user_dirs_download(*config, home)) return *dir;
    }
    return std::filesystem::path(home) / "Downloads";
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
    // Created exclusively under a fresh name: no other write shares it, and nothing that already
    // stands there (a leftover, a link) is taken over.
    // It is locked from its creation to its rename, so another process's sweep of temporaries
    // left by kills passes it by; one that took it before the lock makes the write take another.
    std::filesystem::path tmp;
    int fd = -1;
    for (int tries = 0; fd < 0; ++tries) {
        tmp = temp_path_for(path);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || tries == 3)) return fail(errno_text(errno));
        if (fd < 0 || lock_if_named(tmp, fd)) continue;
        const int err = errno ? errno : ENOENT;
        ::close(fd);
        fd = -1;
        if (tries == 3) return fail(errno_text(err));
    }
    // A failed write takes its temporary with it.
    auto discard = [&tmp](int err) -> Result<void> {
        ::unlink(tmp.c_str());
        return fail(errno_text(err));
    };
    if (auto w = write_all(fd, bytes); !w) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return w;
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return discard(err);
    }
    // Renamed while still open: closing lets its lock go.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::close(fd);
        return discard(err);
    }
    if (::close(fd) != 0) return fail(errno_text(errno));
    // Make the rename itself durable; a folder that cannot be synced leaves the data in place.
    int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace varnela
