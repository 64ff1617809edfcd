#include "store/download_names.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <string_view>
#include <vector>

#include "core/sys.h"
#include "core/text.h"
#include "store/store.h"

namespace varnela {
namespace {

constexpr std::size_t kMaxChars = 180;
constexpr std::size_t kMaxExtChars = 12;
constexpr std::size_t kMaxBytes = 255;  // a Linux file name

// One decoded character with its UTF-8 bytes.
struct Ch {
    char32_t cp;
    std::string bytes;
};

// Whole characters; a byte that starts no valid character becomes "_".
std::vector<Ch> decode(std::string_view s) {
    std::vector<Ch> out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t at = i;
        char32_t cp = next_utf8_char(s, i);
        std::string_view bytes = s.substr(at, i - at);
        if (is_valid_utf8(bytes))
            out.push_back({cp, std::string(bytes)});
        else
            out.push_back({U'_', "_"});
    }
    return out;
}

std::string encode(const std::vector<Ch>& chars, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    std::string out;
    for (std::size_t i = from; i < chars.size() && i < to; ++i) out += chars[i].bytes;
    return out;
}

bool is_device_name(std::string_view stem) {
    std::string up;
    for (char c : stem) up += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
    return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9';
}

// Index of the dot that starts the extension, or npos (none, or only a leading dot).
std::size_t ext_dot(const std::vector<Ch>& chars) {
    for (std::size_t i = chars.size(); i-- > 1;)
        if (chars[i].cp == '.') return i;
    return std::string::npos;
}

// The first characters of `chars[0, end)` that fit both caps.
std::size_t fit(const std::vector<Ch>& chars, std::size_t end, std::size_t max_chars, std::size_t max_bytes) {
    std::size_t n = 0, bytes = 0;
    while (n < end && n < max_chars && bytes + chars[n].bytes.size() <= max_bytes) bytes += chars[n++].bytes.size();
    return n;
}

// The name for collision number n (0 = the name itself), cut in its stem to stay a valid
// file name.
std::string numbered_name(const std::string& name, std::uint64_t n) {
    if (n == 0) return name;
    auto chars = decode(name);
    std::size_t dot = ext_dot(chars);
    std::size_t stem_end = dot == std::string::npos ? chars.size() : dot;
    std::string suffix = " (" + std::to_string(n) + ")";
    std::string ext = dot == std::string::npos ? "" : encode(chars, dot);
    std::size_t budget = kMaxBytes > suffix.size() + ext.size() ? kMaxBytes - suffix.size() - ext.size() : 0;
    std::size_t keep = fit(chars, stem_end, SIZE_MAX, budget);
    return encode(chars, 0, keep) + suffix + ext;
}

bool entry_exists(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The marks and overrides of text direction: in a file name they only make it read otherwise
// than it is ("Fatura\u202Egpj.exe" shows as "Faturaexe.jpg").
bool is_direction_control(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
           cp == 0x061C;
}

}  // namespace

std::string clean_download_name(const std::string& suggested) {
    auto chars = decode(suggested);
    std::erase_if(chars, [](const Ch& c) { return is_direction_control(c.cp); });
    for (auto& c : chars) {
        bool bad = c.cp == '/' || c.cp == ':' || c.cp == '\\' || c.cp == '"' || c.cp == '*' || c.cp == '<' ||
                   c.cp == '>' || c.cp == '?' || c.cp == '|' || c.cp < 0x20;
        if (bad) c = {U'_', "_"};
    }
    // Trailing dots and spaces, then white space at both ends, until neither is left (a name
    // such as "..\u0085" must not come out as "..").
    for (std::size_t before = SIZE_MAX; before != chars.size();) {
        before = chars.size();
        while (!chars.empty() && (chars.back().cp == '.' || chars.back().cp == ' ')) chars.pop_back();
        std::size_t b = 0, e = chars.size();
        while (b < e && is_unicode_space(chars[b].cp)) ++b;
        while (e > b && is_unicode_space(chars[e - 1].cp)) --e;
        chars = std::vector<Ch>(chars.begin() + static_cast<std::ptrdiff_t>(b),
                                chars.begin() + static_cast<std::ptrdiff_t>(e));
    }
    if (chars.empty()) return "dosya";

    std::string name = encode(chars);
    if (is_device_name(name.substr(0, name.find('.')))) {
        chars.insert(chars.begin(), Ch{U'_', "_"});
        name = "_" + name;
    }
    if (chars.size() <= kMaxChars && name.size() <= kMaxBytes) return name;

    std::size_t dot = ext_dot(chars);
    if (dot != std::string::npos && chars.size() - dot - 1 <= kMaxExtChars) {
        std::string ext = encode(chars, dot);
        std::size_t ext_chars = chars.size() - dot;  // with the dot
        std::size_t keep = fit(chars, dot, kMaxChars - ext_chars, kMaxBytes - ext.size());
        return encode(chars, 0, keep) + ext;
    }
    return encode(chars, 0, fit(chars, chars.size(), kMaxChars, kMaxBytes));
}

Result<std::filesystem::path> unique_download_path(const App& app, const std::string& suggested) {
    auto dir = downloads_dir(app);
    if (!dir) return dir;
    const std::string name = clean_download_name(suggested);
    for (std::uint64_t n = 0;; ++n) {
        auto path = *dir / numbered_name(name, n);
        if (!entry_exists(path)) return path;
    }
}

namespace {

// The Downloads folder, made when missing: a fresh account may have none yet.
Result<std::filesystem::path> made_downloads_dir(const App& app) {
    auto dir = downloads_dir(app);
    if (!dir) return fail(dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail(ec.message());
    return dir;
}

// The temporary files of this process's running downloads, each with a descriptor that holds
// its lock until the download is published or given up (the download closes its own before).
std::mutex live_temps_mu;
std::map<std::filesystem::path, int> live_temps;

// ".varnela-" then 16 lower-case hex digits then ".part": the names create_download_temp makes.
bool is_download_temp_name(std::string_view n) {
    constexpr std::string_view head = ".varnela-", tail = ".part";
    if (n.size() != head.size() + 16 + tail.size() || !n.starts_with(head) || !n.ends_with(tail)) return false;
    for (char c : n.substr(head.size(), 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the temporary files in `dir` whose lock no running download holds, in this process
// or another one on the same folder: what a run that was killed in the middle of a download
// left behind.
void remove_stale_temps(const std::filesystem::path& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_download_temp_name(it->path().filename().string())) remove_if_unlocked(it->path());
    }
}

}  // namespace

void release_download_temp(const std::filesystem::path& temp) {
    std::lock_guard lk(live_temps_mu);
    auto it = live_temps.find(temp);
    if (it == live_temps.end()) return;
    ::close(it->second);
    live_temps.erase(it);
}

Result<CreatedFile> create_download_temp(const App& app) {
    auto dir = made_downloads_dir(app);
    if (!dir) return fail(dir.error());
    std::lock_guard lk(live_temps_mu);
    remove_stale_temps(*dir);
    for (;;) {
        std::uint64_t r = 0;
        if (::getrandom(&r, sizeof r, 0) != sizeof r) return fail(errno_text(errno));
        char name[48];
        std::snprintf(name, sizeof name, ".varnela-%016llx.part", static_cast<unsigned long long>(r));
        auto path = *dir / name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno != EEXIST) return fail(errno_text(errno));
            continue;
        }
        // Locked at once; another process's cleaning that came between the creation and the
        // lock has unlinked the name, and a new name is taken then.
        const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lock < 0 || !lock_if_named(path, lock)) {
            const int err = lock < 0 ? errno : 0;
            if (lock >= 0) ::close(lock);
            ::close(fd);
            if (err) return fail(errno_text(err));
            continue;
        }
        live_temps[path] = lock;
        return CreatedFile{path, fd};
    }
}

Result<std::filesystem::path> publish_download_file(const std::filesystem::path& temp, const std::string& suggested) {
    const auto dir = temp.parent_path();
    const std::string name = clean_download_name(suggested);
    for (std::uint64_t n = 0;; ++n) {
        auto path = dir / numbered_name(name, n);
        if (entry_exists(path)) continue;
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            release_download_temp(temp);
            return path;
        }
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return fail(errno_text(errno));
        // A file system without the no-replace rename: a hard link takes the name exclusively.
        if (::link(temp.c_str(), path.c_str()) == 0) {
            ::unlink(temp.c_str());
            release_download_temp(temp);
            return path;
        }
        if (errno != EEXIST) return fail(errno_text(errno));
    }
}

}  // namespace varnela
