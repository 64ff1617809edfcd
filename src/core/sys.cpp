/*
 * Wraps POSIX file calls and turns their errno into Result errors. Locks tie the temporaries
 * together: a writer holds a lock on its temporary, and remove_if_unlocked deletes one only after
 * taking that lock itself. The readers share read_fd: read_whole_file and read_text_file answer
 * none for a missing file, while read_file_capped reports it as an error and checks the size
 * before and after reading.
 */
#include "core/sys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace varnela {
namespace {

// A bijection of 64-bit numbers (the SplitMix64 finaliser): distinct counts give distinct names.
std::uint64_t mix(std::uint64_t z) {
    // Each step can be undone, the shift-and-xor as well as the multiplication by an odd number
    // modulo 2^64, so no two inputs meet in one output.
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
    // Seeded at random, so another process (a test, a second start) rarely meets the same names;
    // write_atomic creates its temporary exclusively in any case.
    static std::atomic<std::uint64_t> next{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()};
    char digits[17];
    // fetch_add gives each caller its own count, also across threads; the zero padding keeps the
    // length at 16 digits, which with the closing null fill the buffer.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(mix(next.fetch_add(1))));
    std::filesystem::path tmp = path;
    tmp += "~";
    tmp += digits;
    tmp += kTempFileSuffix;
    return tmp;
}

bool is_temp_name_of(std::string_view name, std::string_view target) {
    // Keeps the index below in range and the suffix from overlapping the target. For the target
    // "a", the name "a~tmp" just fits, its one tilde serving as both separator and start of the
    // suffix.
    if (name.size() < target.size() + kTempFileSuffix.size()) return false;
    return name.starts_with(target) && name[target.size()] == '~' && name.ends_with(kTempFileSuffix);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool lock_if_named(const std::filesystem::path& path, int fd) {
    // The lock comes before the comparison: a name checked first could still be removed or
    // replaced before the lock was held. Device and inode together identify the file, and lstat
    // keeps a link at the path from passing for its target.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct stat by_name {
    }, by_fd{};
    return ::lstat(path.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
           by_name.st_ino == by_fd.st_ino;
}

bool remove_if_unlocked(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lock_if_named(path, fd);
    // Unlinked while the lock is still held; closing the descriptor first would let a writer lock
    // the file in between.
    const bool removed = stale && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

Result<void> remove_entry(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
    return {};
}

Result<void> create_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path cur;
    for (const auto& part : dir) {
        cur /= part;
        // EEXIST also comes back for the root and for a part that is no folder. In the latter case
        // the next mkdir fails, or, for the last part, the check after the loop does.
        if (::mkdir(cur.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return fail(errno_text(errno));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return fail(errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return fail(errno_text(ENOTDIR));
    return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text(errno));
        // A write of zero sets no errno, so EIO stands in for it; going on would loop without
        // progress.
        if (n == 0) return fail(errno_text(EIO));
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(errno_text(errno));
    }
    std::string out;
    // read_fd stops only above its limit, so this value amounts to no ceiling.
    auto got = read_fd(fd, out, UINT64_MAX - 1);
    ::close(fd);
    if (!got) return fail(got.error());
    return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail(bytes.error());
    // None stays distinct from an empty file, which is valid text of no bytes.
    if (!*bytes) return std::optional<std::string>{};
    if (!is_valid_utf8(**bytes)) return fail("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(**bytes));
}

Result<Bytes> read_file_capped(const std::string& path, std::uint64_t ceiling, const char* too_big,
                               const std::stop_token& stop) {
    if (stop.stop_requested()) return fail(kReadCancelled);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
    // Devices and FIFOs get this text too; their st_size does not tell how much a read would give.
    if (!S_ISREG(st.st_mode)) return fail("klasörler gönderilemez");
    if (static_cast<std::uint64_t>(st.st_size) > ceiling) return fail(too_big);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    // Room for the announced size and the one byte that shows whether the file grew; a file
    // that grows meanwhile is still held to the ceiling.
    Bytes out;
    // For a file of 100 bytes this reserves 101: the first read brings 100, the second asks for
    // the one byte left and gets 0, so the end is found without growing the buffer.
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    auto got = read_fd(fd, out, ceiling, stop);
    ::close(fd);
    if (!got) return fail(got.error());
    // read_fd reports success when it stops above the limit, so a file that outgrew the ceiling
    // shows only here.
    if (out.size() > ceiling) return fail(too_big);
    return out;
}

}  // namespace varnela
