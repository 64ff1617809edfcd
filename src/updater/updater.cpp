// The updater's commands: check, download (streamed to a file beside the executable and verified),
// install (a rename), and the restart.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/own_env.h"
#include "core/sys.h"
#include "net/client.h"
#include "net/hostpin.h"
#include "net/url.h"
#include "updater/updater.h"

namespace varnela::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr std::uint64_t kProgressStep = 262144;

// Takes each piece of a body as it arrives; a failure stops the transfer with its text.
using ConsumeFn = std::function<Result<void>(std::string_view piece)>;

// A GET of an https URL in the request scope, its body handed to `consume` piece by piece, up to
// `limit` bytes, until `stop` fires. `what` names the thing fetched in the error texts.
Result<void> fetch_into(const std::string& url_text, std::uint64_t limit, const std::string& what,
                        const ProgressFn* progress, const ConsumeFn& consume, const std::stop_token& stop) {
    auto url = parse_url(url_text);
    if (!url || url->scheme != "https" || !is_url_allowed(*url))
        return fail("the " + what + " URL is not allowed: " + url_text);
    std::uint64_t received = 0;
    long status = 0;
    bool too_large = false;
    std::optional<std::string> consume_error;
    std::uint64_t unreported = 0;
    Sink sink;
    sink.on_head = [&](const ResponseHead& head) {
        status = head.status;
        if (status != 200) return false;
        auto length = head.content_length();
        if (length && *length > limit) {
            too_large = true;
            return false;
        }
        if (progress)
            (*progress)(
                json{{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
        return true;
    };
    sink.on_data = [&](std::string_view chunk) {
        if (received + chunk.size() > limit) {
            too_large = true;
            return false;
        }
        if (auto r = consume(chunk); !r) {
            consume_error = r.error();
            return false;
        }
        received += chunk.size();
        unreported += chunk.size();
        if (progress && unreported >= kProgressStep) {
            (*progress)(json{{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
            unreported = 0;
        }
        return true;
    };
    FollowResult r = get_with_redirects(url->text(), {}, std::nullopt, sink, stop);
    if (r.end == TransferEnd::Cancelled || stop.stop_requested()) return fail(kUpdateCancelled);
    if (too_large) return fail("the " + what + " is larger than allowed");
    if (consume_error) return fail("the " + what + " could not be saved: " + *consume_error);
    if (status != 0 && status != 200)
        return fail("the " + what + " could not be fetched: HTTP status " + std::to_string(status));
    if (r.end != TransferEnd::Complete) return fail("the " + what + " could not be fetched: " + r.error);
    if (progress) {
        if (unreported) (*progress)(json{{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
        (*progress)(json{{"event", "Finished"}, {"data", json::object()}});
    }
    return {};
}

// A small body kept in memory.
Result<std::string> fetch(const std::string& url_text, std::uint64_t limit, const std::string& what,
                          const std::stop_token& stop) {
    std::string body;
    auto r = fetch_into(
        url_text, limit, what, nullptr,
        [&](std::string_view piece) -> Result<void> {
            body.append(piece);
            return {};
        },
        stop);
    if (!r) return fail(r.error());
    return body;
}

fs::path folder_of(const fs::path& target) {
    return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// The name every temporary of an update of `target` starts with, so a later start finds them.
std::string temp_prefix(const fs::path& target) { return "." + target.filename().string() + ".update-"; }

// A new temporary file beside `target`, open for writing and locked while it is open.
using TempFile = Updates::Artifact;

Result<TempFile> temp_beside(const fs::path& target) {
    for (int tries = 0;; ++tries) {
        std::string tmpl = (folder_of(target) / (temp_prefix(target) + "XXXXXX")).string();
        int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) return fail(errno_text(errno));
        // Another start's sweep that came before the lock takes the file; a new one is made then.
        if (lock_if_named(tmpl, fd)) return TempFile{tmpl, fd};
        const int err = errno;
        ::close(fd);
        if (tries == 7) return fail(errno_text(err ? err : ENOENT));
    }
}

// Closes and removes the temporary; returns the failure given.
Err discard(TempFile& tmp, Err why) {
    if (tmp.fd >= 0) ::close(tmp.fd);
    tmp.fd = -1;
    ::unlink(tmp.path.c_str());
    return why;
}

// Flushes the temporary's data to disk.
Result<void> finish_writing(TempFile& tmp) {
    if (::fsync(tmp.fd) != 0) return discard(tmp, fail(errno_text(errno)));
    return {};
}

// Gives the written temporary the target's mode, renames it over the target and closes it, then
// flushes the folder. The temporary is gone on any failure, and the target as it was.
Result<void> put_in_place(const fs::path& target, TempFile tmp) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return discard(tmp, fail(errno_text(errno)));
    if (::fchmod(tmp.fd, st.st_mode & 07777) != 0) return discard(tmp, fail(errno_text(errno)));
    if (::rename(tmp.path.c_str(), target.c_str()) != 0) return discard(tmp, fail(errno_text(errno)));
    ::close(tmp.fd);
    int dfd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

// Checks a signature of the legacy form over the whole file, mapped rather than read into memory.
Result<void> verify_file(const PublicKey& key, const Signature& sig, const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(errno_text(err));
    }
    auto size = static_cast<std::size_t>(st.st_size);
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    ::close(fd);
    if (map == MAP_FAILED) return fail(errno_text(errno));
    auto verified = verify_data(key, sig, std::string_view(static_cast<const char*>(map), size));
    if (map) ::munmap(map, size);
    return verified;
}

Result<Updates::Pending> pending_copy(Updates& updates, std::int64_t rid) {
    std::lock_guard lk(updates.mu);
    auto it = updates.by_rid.find(rid);
    if (it == updates.by_rid.end()) return fail("no update is pending under this id");
    return it->second;
}

// The user may replace the file: it exists and both it and its folder are writable.
Result<void> may_replace(const fs::path& target) {
    std::error_code ec;
    if (target.empty() || !fs::is_regular_file(target, ec))
        return fail("the application file to update was not found: " + target.string());
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (::access(target.c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK) != 0)
        return fail("the update cannot be installed: " + target.string() +
                    " may not be written by this user; install it with the system's package manager or ask an "
                    "administrator");
    return {};
}

}  // namespace

Result<json> check(Updates& updates, const Settings& settings, std::stop_token stop) {
    auto current = parse_version(settings.current_version);
    if (!current) return fail(current.error());
    auto text = fetch(settings.endpoint, kMaxManifestBytes, "update manifest", stop);
    if (!text) return fail(text.error());
    auto release = parse_manifest(*text, settings.platform);
    if (!release) return fail(release.error());
    auto offered = parse_version(release->version);
    if (compare_versions(*offered, *current) <= 0) return json(nullptr);

    std::lock_guard lk(updates.mu);
    std::int64_t rid = updates.next_rid++;
    updates.by_rid[rid] = Updates::Pending{*release, std::nullopt, false};
    json raw = json::parse(*text, nullptr, false);
    return json{{"rid", rid},
                {"currentVersion", settings.current_version},
                {"version", release->version},
                {"date", release->pub_date.empty() ? json(nullptr) : json(release->pub_date)},
                {"body", release->notes.empty() ? json(nullptr) : json(release->notes)},
                {"rawJson", raw.is_discarded() ? json(nullptr) : raw}};
}

Result<void> download(Updates& updates, const Settings& settings, std::int64_t rid, const ProgressFn& progress,
                      std::stop_token stop) {
    auto pending = pending_copy(updates, rid);
    if (!pending) return fail(pending.error());
    // The key and the signature are read before the download, so a build without a key, or a
    // release signed as another version or platform, fails at once.
    auto key = parse_public_key(settings.pubkey);
    if (!key) return fail(key.error());
    // The manifest carries the signature file as base64 text.
    auto sig_file = signature_file_text(pending->release.signature);
    if (!sig_file) return fail(sig_file.error());
    auto sig = read_signature(*key, *sig_file);
    if (!sig) return fail(sig.error());
    if (auto v = verify_trusted_comment(*key, *sig); !v) return v;
    // The signed comment ties the artifact to its version: an older signed build offered under a
    // newer version is refused.
    const std::string offered = release_comment(pending->release.version, settings.platform);
    if (sig->trusted_comment != offered)
        return fail("the update is signed as \"" + sig->trusted_comment + "\", not as the offered \"" + offered + "\"");
    if (auto ok = may_replace(settings.executable); !ok) return ok;

    // Written beside the executable as it arrives and hashed on the way; never held whole.
    auto tmp = temp_beside(settings.executable);
    if (!tmp) return fail("the update could not be saved: " + tmp.error());
    DataHash hash;
    auto got = fetch_into(
        pending->release.url, kMaxArtifactBytes, "update", &progress,
        [&](std::string_view piece) -> Result<void> {
            if (sig->prehashed) hash.update(piece);
            return write_all(tmp->fd, piece);
        },
        stop);
    if (!got) return discard(*tmp, fail(got.error()));
    if (auto w = finish_writing(*tmp); !w) return fail("the update could not be saved: " + w.error());
    auto verified = sig->prehashed ? verify_digest(*key, *sig, hash.finish()) : verify_file(*key, *sig, tmp->path);
    if (!verified) return discard(*tmp, fail(verified.error()));

    std::lock_guard lk(updates.mu);
    auto it = updates.by_rid.find(rid);
    if (it == updates.by_rid.end()) return discard(*tmp, fail("no update is pending under this id"));
    if (it->second.artifact) discard(*it->second.artifact, fail(""));
    it->second.artifact = *tmp;
    return {};
}

Result<void> install(Updates& updates, const Settings& settings, std::int64_t rid) {
    std::unique_lock lk(updates.mu);
    auto it = updates.by_rid.find(rid);
    if (it == updates.by_rid.end()) return fail("no update is pending under this id");
    if (it->second.installed) return {};
    if (!it->second.artifact) return fail("the update has not been downloaded and verified");
    Updates::Artifact artifact = std::move(*it->second.artifact);
    it->second.artifact.reset();
    lk.unlock();

    if (auto ok = may_replace(settings.executable); !ok) return discard(artifact, fail(ok.error()));
    if (auto r = put_in_place(settings.executable, artifact); !r)
        return fail("the update could not be installed: " + r.error());
    lk.lock();
    if (auto again = updates.by_rid.find(rid); again != updates.by_rid.end()) again->second.installed = true;
    return {};
}

Result<void> download_and_install(Updates& updates, const Settings& settings, std::int64_t rid,
                                  const ProgressFn& progress, std::stop_token stop) {
    // Checked first, so a file that may not be replaced is not downloaded for nothing.
    if (auto ok = may_replace(settings.executable); !ok) return ok;
    if (auto d = download(updates, settings, rid, progress, stop); !d) return d;
    if (stop.stop_requested()) return fail(kUpdateCancelled);
    return install(updates, settings, rid);
}

Result<void> replace_executable(const fs::path& target, std::string_view bytes) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return fail(errno_text(errno));
    auto tmp = temp_beside(target);
    if (!tmp) return fail(tmp.error());
    if (auto w = write_all(tmp->fd, bytes); !w) return discard(*tmp, fail(w.error()));
    if (auto f = finish_writing(*tmp); !f) return f;
    return put_in_place(target, *tmp);
}

void remove_stale_update_files(const fs::path& executable) {
    if (executable.empty()) return;
    const std::string prefix = temp_prefix(executable);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_of(executable), ec)) {
        // A download or install in progress holds its file's lock.
        if (entry.path().filename().string().starts_with(prefix)) remove_if_unlocked(entry.path());
    }
}

namespace {
std::optional<fs::path>& start_exe_slot() {
    static std::optional<fs::path> slot;
    return slot;
}
}  // namespace

void remember_start_executable() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !p.empty()) start_exe_slot() = p;
}

std::optional<fs::path> start_executable() { return start_exe_slot(); }

namespace {

// Marks every descriptor above the standard three close-on-exec. Libraries open some without
// the flag (libcurl's wake-up sockets, the CA bundle while a transfer reads it), and a program
// started in this one's place must not inherit them; the process keeps them until the exec.
void close_on_exec_above_stdio() {
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: one descriptor at a time.
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return;
    while (const dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != ::dirfd(dir)) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    ::closedir(dir);
}

}  // namespace

std::string restart_process(const char* argv0) {
    auto exe = start_executable();
    const char* path = exe ? exe->c_str() : "/proc/self/exe";
    // The new process decides its own settings again, from the environment this one was given.
    StartEnvironment env;
    char* argv[] = {const_cast<char*>(argv0), nullptr};
    close_on_exec_above_stdio();
    ::execve(path, argv, env.envp());
    return errno_text(errno);
}

}  // namespace varnela::updater
