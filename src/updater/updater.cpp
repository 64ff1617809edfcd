// The updater's commands: check, download (verified in memory), install, and the restart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/client.h"
#include "net/hostpin.h"
#include "net/url.h"
#include "store/sys.h"
#include "updater/updater.h"

namespace varnela::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr std::uint64_t kProgressStep = 262144;

// A GET of an https URL in the request scope, its body kept in memory up to `limit` bytes.
// `what` names the thing fetched in the error texts.
Result<std::string> fetch(const std::string& url_text, std::uint64_t limit, const std::string& what,
                          const ProgressFn* progress) {
    auto url = parse_url(url_text);
    if (!url || url->scheme != "https" || !is_url_allowed(*url)) return fail("the " + what + " URL is not allowed: " + url_text);
    std::string body;
    long status = 0;
    bool too_large = false;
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
        if (progress) (*progress)(json{{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
        return true;
    };
    sink.on_data = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > limit) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        unreported += chunk.size();
        if (progress && unreported >= kProgressStep) {
            (*progress)(json{{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
            unreported = 0;
        }
        return true;
    };
    FollowResult r = get_with_redirects(url->text(), {}, std::nullopt, sink);
    if (too_large) return fail("the " + what + " is larger than allowed");
    if (status != 0 && status != 200) return fail("the " + what + " could not be fetched: HTTP status " + std::to_string(status));
    if (r.end != TransferEnd::Complete) return fail("the " + what + " could not be fetched: " + r.error);
    if (progress) {
        if (unreported) (*progress)(json{{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
        (*progress)(json{{"event", "Finished"}, {"data", json::object()}});
    }
    return body;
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

Result<json> check(Updates& updates, const Settings& settings) {
    auto current = parse_version(settings.current_version);
    if (!current) return fail(current.error());
    auto text = fetch(settings.endpoint, kMaxManifestBytes, "update manifest", nullptr);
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

Result<void> download(Updates& updates, const Settings& settings, std::int64_t rid, const ProgressFn& progress) {
    auto pending = pending_copy(updates, rid);
    if (!pending) return fail(pending.error());
    // The key is read before the download, so a build without one fails at once.
    auto key = parse_public_key(settings.pubkey);
    if (!key) return fail(key.error());
    auto artifact = fetch(pending->release.url, kMaxArtifactBytes, "update", &progress);
    if (!artifact) return fail(artifact.error());

    // The manifest carries the signature file as base64 text.
    auto sig_file = signature_file_text(pending->release.signature);
    if (!sig_file) return fail(sig_file.error());
    if (auto v = verify_signature(*key, *artifact, *sig_file); !v) return fail(v.error());

    std::lock_guard lk(updates.mu);
    auto it = updates.by_rid.find(rid);
    if (it == updates.by_rid.end()) return fail("no update is pending under this id");
    it->second.artifact = std::move(*artifact);
    return {};
}

Result<void> install(Updates& updates, const Settings& settings, std::int64_t rid) {
    std::unique_lock lk(updates.mu);
    auto it = updates.by_rid.find(rid);
    if (it == updates.by_rid.end()) return fail("no update is pending under this id");
    if (it->second.installed) return {};
    if (!it->second.artifact) return fail("the update has not been downloaded and verified");
    std::string bytes = std::move(*it->second.artifact);
    it->second.artifact.reset();
    lk.unlock();

    if (auto ok = may_replace(settings.executable); !ok) return ok;
    if (auto r = replace_executable(settings.executable, bytes); !r)
        return fail("the update could not be installed: " + r.error());
    lk.lock();
    if (auto again = updates.by_rid.find(rid); again != updates.by_rid.end()) again->second.installed = true;
    return {};
}

Result<void> download_and_install(Updates& updates, const Settings& settings, std::int64_t rid,
                                  const ProgressFn& progress) {
    // Checked first, so a file that may not be replaced is not downloaded for nothing.
    if (auto ok = may_replace(settings.executable); !ok) return ok;
    if (auto d = download(updates, settings, rid, progress); !d) return d;
    return install(updates, settings, rid);
}

Result<void> replace_executable(const fs::path& target, std::string_view bytes) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return fail(errno_text(errno));
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string tmpl = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail(errno_text(errno));
    auto discard = [&](int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmpl.c_str());
        return fail(errno_text(err));
    };
    if (auto w = write_all(fd, bytes); !w) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return w;
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) return discard(errno);
    if (::fsync(fd) != 0) return discard(errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return discard(errno);
    if (::rename(tmpl.c_str(), target.c_str()) != 0) return discard(errno);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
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

std::string restart_process(const char* argv0) {
    auto exe = start_executable();
    const char* path = exe ? exe->c_str() : "/proc/self/exe";
    ::execl(path, argv0, static_cast<char*>(nullptr));
    return errno_text(errno);
}

}  // namespace varnela::updater
