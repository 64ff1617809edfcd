// The whole-file media cache on disk: one plain file per entry, a 512 MiB cap held by
// deleting the least recently modified files.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <ctime>

#include "core/sys.h"
#include "media/internal.h"
#include "store/store.h"

namespace varnela::media {
namespace {

struct Listed {
    std::string name;
    std::uint64_t size = 0;
    timespec mtime{};
};

// The process that writes the temporary named `name` (`<entry>~<pid>.<n>`, which no entry
// name can be); none when `name` is not a temporary's.
std::optional<pid_t> temporary_writer(std::string_view name) {
    const auto tilde = name.find('~');
    if (tilde == std::string_view::npos) return std::nullopt;
    const auto dot = name.find('.', tilde);
    if (dot == std::string_view::npos || dot == tilde + 1 || dot - tilde > 11) return std::nullopt;
    std::int64_t pid = 0;
    for (char c : name.substr(tilde + 1, dot - tilde - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0 || pid > INT32_MAX) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The entries directly in `dir` (plain files; symbolic links, folders and the temporaries of
// puts left out), with the total of their sizes; none when the folder cannot be listed. A
// temporary whose writer has ended (a put that was killed) is removed.
std::optional<std::vector<Listed>> list_plain_files(const std::filesystem::path& dir, std::uint64_t& total) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::vector<Listed> out;
    total = 0;
    int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        if (auto writer = temporary_writer(e->d_name)) {
            if (::kill(*writer, 0) != 0 && errno == ESRCH) ::unlinkat(dfd, e->d_name, 0);
            continue;
        }
        out.push_back({e->d_name, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
        total += static_cast<std::uint64_t>(st.st_size);
    }
    ::closedir(d);
    return out;
}

bool older(const Listed& a, const Listed& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
    return a.mtime.tv_nsec < b.mtime.tv_nsec;
}

// Writes the bytes as the whole file at `path`, creating or truncating it.
Result<void> write_file(const std::filesystem::path& path, const Bytes& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_text(errno));
    auto w = write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (::close(fd) != 0 && w) return fail(errno_text(errno));
    return w;
}

// Writes the bytes as the entry at `path`: under a name no entry can have, then renamed over
// it, so that neither a reader nor a crash ever leaves a half-written entry under its name.
// Answers the size of the entry it replaced (0 for a new one).
Result<std::uint64_t> write_entry(const std::filesystem::path& path, const Bytes& bytes) {
    static std::atomic<std::uint64_t> serial{0};
    auto tmp = path;
    tmp += "~" + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1));
    if (auto w = write_file(tmp, bytes); !w) {
        ::unlink(tmp.c_str());
        return fail(w.error());
    }
    struct stat st {};
    const std::uint64_t replaced =
        ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(errno_text(err));
    }
    return replaced;
}

// Writes the entry, touches it and holds the cap on the running total: the folder is listed
// only to count it once, and when the total goes past the cap.
Result<void> store_entry(const App& app, const std::filesystem::path& path, const Bytes& bytes) {
    auto replaced = write_entry(path, bytes);
    if (!replaced) return fail(replaced.error());
    touch_file(path);
    MediaBlocks& b = *app.media_blocks;
    std::lock_guard lk(b.folder_mu);
    if (b.folder_bytes) {
        *b.folder_bytes -= std::min(*b.folder_bytes, *replaced);
        *b.folder_bytes += bytes.size();
    }
    if (b.folder_bytes && *b.folder_bytes <= kMediaCacheCap) return {};
    b.folder_bytes = evict_media_cache(path.parent_path());
    return {};
}

// The whole file, read once into a buffer of its size; none when it does not exist.
Result<std::optional<Bytes>> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Bytes>{};
        return fail(errno_text(errno));
    }
    struct stat st {};
    Bytes out;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    auto got = read_fd(fd, out, UINT64_MAX - 1);
    ::close(fd);
    if (!got) return fail(got.error());
    return std::optional<Bytes>(std::move(out));
}

// The folder serves `owner`, when the caller names one: its marker names exactly that owner.
Result<void> check_owner(const App& app, const std::optional<std::string>& owner) {
    if (!owner) return {};
    auto marker = media_owner_path(app);
    if (!marker) return fail(marker.error());
    auto current = read_text_file(*marker);
    if (current && *current && **current == *owner) return {};
    return fail(kMediaOtherOwner);
}

}  // namespace

bool is_valid_entry_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<std::filesystem::path> media_dir(const App& app) {
    auto base = local_app_dir(app);
    if (!base) return fail(base.error());
    auto dir = *base / "media";
    if (auto made = create_private_dirs(dir); !made) return fail(made.error());
    return dir;
}

Result<std::filesystem::path> media_file_path(const App& app, std::string_view name) {
    if (!is_valid_entry_name(name)) return fail("geçersiz fileId");
    auto dir = media_dir(app);
    if (!dir) return dir;
    return *dir / std::string(name);
}

Result<std::filesystem::path> media_owner_path(const App& app) {
    auto base = local_app_dir(app);
    if (!base) return fail(base.error());
    if (auto made = create_private_dirs(*base); !made) return fail(made.error());
    return *base / "media.owner";
}

void touch_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, times);
    ::close(fd);
}

std::optional<std::uint64_t> evict_media_cache(const std::filesystem::path& dir, std::uint64_t cap) {
    std::uint64_t total = 0;
    auto files = list_plain_files(dir, total);
    if (!files) return std::nullopt;
    if (total <= cap) return total;
    std::stable_sort(files->begin(), files->end(), older);
    for (const auto& f : *files) {
        if (total <= cap) break;
        if (::unlink((dir / f.name).c_str()) != 0) continue;
        total -= std::min(total, f.size);
    }
    return total;
}

void forget_media_folder_total(const App& app) {
    MediaBlocks& b = *app.media_blocks;
    std::lock_guard lk(b.folder_mu);
    b.folder_bytes.reset();
}

std::optional<Bytes> media_read(const App& app, std::string_view name) {
    auto path = media_file_path(app, name);
    if (!path) return std::nullopt;
    auto bytes = read_file(*path);
    if (!bytes || !*bytes || (*bytes)->empty()) return std::nullopt;
    touch_file(*path);
    return std::move(**bytes);
}

void media_store_best_effort(const App& app, std::string_view name, const Bytes& bytes) {
    auto path = media_file_path(app, name);
    if (!path) return;
    (void)store_entry(app, *path, bytes);
}

}  // namespace varnela::media

namespace varnela {

Result<Bytes> media_cache_get(const App& app, const std::string& file_id, const std::optional<std::string>& owner) {
    auto path = media::media_file_path(app, file_id);
    if (!path) return fail(path.error());
    if (auto mine = media::check_owner(app, owner); !mine) return fail(mine.error());
    auto bytes = media::read_file(*path);
    if (!bytes) return fail(bytes.error());
    if (!*bytes) return Bytes{};
    media::touch_file(*path);
    return std::move(**bytes);
}

Result<void> media_cache_put(const App& app, const RawRequest& request) {
    const std::string* raw_id = request.headers.find("fileId");
    if (!raw_id) return fail("fileId header yok");
    if (!header_value_is_text(*raw_id)) return fail("failed to convert header to a str");
    std::optional<std::string> owner;
    if (const std::string* raw_owner = request.headers.find("owner")) {
        if (!header_value_is_text(*raw_owner)) return fail("failed to convert header to a str");
        owner = *raw_owner;
    }
    if (!request.is_raw) return fail("gövde raw değil");
    auto path = media::media_file_path(app, *raw_id);
    if (!path) return fail(path.error());
    if (auto mine = media::check_owner(app, owner); !mine) return fail(mine.error());
    return media::store_entry(app, *path, request.body);
}

Result<nlohmann::ordered_json> media_cache_stats(const App& app, const std::optional<std::string>& owner) {
    auto dir = media::media_dir(app);
    if (!dir) return fail(dir.error());
    if (auto mine = media::check_owner(app, owner); !mine) return fail(mine.error());
    std::uint64_t total = 0;
    auto files = media::list_plain_files(*dir, total);
    nlohmann::ordered_json out;
    out["bytes"] = files ? total : 0;
    out["files"] = files ? static_cast<std::uint64_t>(files->size()) : 0;
    return out;
}

}  // namespace varnela
