#pragma once
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
// Small file-system helpers shared by the store, the network code, the caches and the shell.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/request.h"
#include "core/result.h"
#include "core/text.h"  // is_valid_utf8 and friends

namespace varnela {

// How every temporary of a write_atomic ends, so a sweep at start can find the ones a kill left.
inline constexpr std::string_view kTempFileSuffix = "~tmp";

// The system's text for an errno value.
std::string errno_text(int err);
// A fresh temporary for a write_atomic to `path`, beside it: `<name>~<16 hex digits>~tmp`. Each
// call of the process gives another name, so two writes of one file at once never share one,
// and the names hold a character that no secret key holds, so a key can neither name a
// temporary nor be replaced through one.
std::filesystem::path temp_path_for(const std::filesystem::path& path);
// True when `name` is a temporary of a write_atomic to a file named `target` (also the single
// `<target>~tmp` that earlier versions used).
bool is_temp_name_of(std::string_view name, std::string_view target);
// Locks the file open as `fd` exclusively, without waiting, and checks that `path` still names
// it. A temporary so locked is one whose writer is at work: no sweep of any process removes it,
// and a sweep that came between its creation and the lock took the name away (false then: the
// writer makes another). The lock lasts while any descriptor of that opening stays open.
bool lock_if_named(const std::filesystem::path& path, int fd);
// Removes `path` when it is a regular file (not followed through a link) that no process holds
// locked: the temporary of a writer that was killed. True when it was removed.
bool remove_if_unlocked(const std::filesystem::path& path);
// Removes whatever stands at `path`: a file, a link, or a folder with everything in it. Nothing
// there is no failure.
Result<void> remove_entry(const std::filesystem::path& path);
// Creates the folder and every missing parent with owner-only modes; an existing folder is fine.
Result<void> create_private_dirs(const std::filesystem::path& dir);
// Writes every byte, retrying interrupted writes; a write that takes nothing is a failure.
Result<void> write_all(int fd, std::string_view bytes);
inline constexpr const char* kReadCancelled = "dosya okuması iptal edildi";
inline constexpr const char* kFileTooBig = "dosya çok büyük (512 MB tavanı)";

// Reads the descriptor to its end, appending to `out` (std::string or Bytes); stops once more
// than `limit` bytes are in, so a caller can tell "too long" from "just fitting". A cancelled
// `stop` ends the read between two pieces of at most 8 MiB with kReadCancelled.
template <class Buffer>
Result<void> read_fd(int fd, Buffer& out, std::uint64_t limit, const std::stop_token& stop = {}) {
    constexpr std::size_t kStep = 1 << 16;
    constexpr std::size_t kMostAtOnce = 8u << 20;
    for (;;) {
        if (stop.stop_requested()) return fail(kReadCancelled);
        std::size_t have = out.size();
        if (have > limit) return {};
        std::size_t room = out.capacity() > have ? std::min(out.capacity() - have, kMostAtOnce) : kStep;
        out.resize(have + room);
        ssize_t n = ::read(fd, out.data() + have, room);
        int err = errno;
        out.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0 && err == EINTR) continue;
        if (n < 0) return fail(errno_text(err));
        if (n == 0) return {};
    }
}

// The whole file, or none when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);
// A regular file read whole, refused with the upload texts when it is a folder or larger
// than `ceiling` bytes; a cancelled `stop` ends it with kReadCancelled.
Result<Bytes> read_file_capped(const std::string& path, std::uint64_t ceiling, const char* too_big = kFileTooBig,
                               const std::stop_token& stop = {});
// The whole file as UTF-8 text, or none when it does not exist.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path);

}  // namespace varnela
