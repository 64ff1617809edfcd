#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>

#include "core/sys.h"
#include "net/client.h"
#include "net/hostpin.h"
#include "net/net.h"
#include "core/registry.h"
#include "net/url.h"
#include "store/download_names.h"

namespace varnela {
namespace {

constexpr std::uint64_t kProgressStep = 262144;
// Free space is looked at again after each this many bytes.
constexpr std::uint64_t kRoomStep = 8u << 20;
constexpr const char* kBadLength = "indirme başarısız: geçersiz Content-Length";
constexpr const char* kPastLength = "indirme başarısız: bildirilen boyut aşıldı";

void emit_progress(const App& app, const std::string& id, std::uint64_t loaded, std::optional<std::uint64_t> total) {
    nlohmann::json payload = {{"id", id}, {"loaded", loaded}, {"total", nullptr}};
    if (total) payload["total"] = *total;
    app.emit("download:progress", payload);
}

// One download's file and counters, fed from the transfer's callbacks. The file is written
// on the transfer thread: each write is one received piece (at most the client's 256 KiB
// buffer) going to the page cache, short and bounded, so handing it off would only add a copy.
struct Target {
    Target(const App& a, std::string i, std::string n, std::optional<std::uint64_t> e)
        : app(a), id(std::move(i)), name(std::move(n)), expected(e) {}
    App app;
    std::string id;
    std::string name;
    std::optional<std::uint64_t> expected;  // the size the file should have, when known
    long status = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> most;  // the Content-Length or the expected size, the smaller
    std::optional<CreatedFile> file;
    std::optional<std::string> error;  // creating or writing the file failed
    std::uint64_t loaded = 0;
    std::uint64_t reported = 0;

    std::uint64_t room_checked = 0;  // `loaded` when free space was last looked at

    // The body goes to a temporary file beside the target; a length that does not read as a
    // number, that is past the expected size, or that the disk cannot take, stops it before
    // anything is written.
    bool on_head(const ResponseHead& head) {
        status = head.status;
        if (status < 200 || status > 299) return false;
        total = head.content_length();
        if (head.content_length_unreadable()) return refuse(kBadLength);
        if (total && expected && *total > *expected) return refuse(kPastLength);
        most = total ? total : expected;
        auto created = create_download_temp(app);
        if (!created) return refuse(created.error());
        file = *created;
        if (auto room = check_disk_room(file->fd, most.value_or(0), kDownloadDiskMargin); !room)
            return refuse(room.error());
        return true;
    }

    bool on_data(std::string_view data) {
        if (most && loaded + data.size() > *most) return refuse(kPastLength);
        if (loaded + data.size() - room_checked >= kRoomStep) {
            room_checked = loaded;
            const std::uint64_t ahead = most ? *most - loaded : kRoomStep;
            if (auto room = check_disk_room(file->fd, ahead, kDownloadDiskMargin); !room) return refuse(room.error());
        }
        if (auto w = write_all(file->fd, data); !w) return refuse(w.error());
        loaded += data.size();
        if (loaded - reported >= kProgressStep) {
            reported = loaded;
            emit_progress(app, id, loaded, total);
        }
        return true;
    }

    // Closes the file; false with `error` set when the close reports a failed write.
    bool close_file() {
        if (!file || file->fd < 0) return true;
        int rc = ::close(file->fd);
        file->fd = -1;
        if (rc != 0) error = errno_text(errno);
        return rc == 0;
    }

    bool refuse(std::string why) {
        error = std::move(why);
        return false;
    }

    void discard_file() {
        close_file();
        if (!file) return;
        std::remove(file->path.c_str());
        release_download_temp(file->path);
    }
};

// One download under way: its registration and its file live until `done` has run.
struct DownloadCall {
    DownloadCall(const App& app, std::string id, std::string name, std::optional<std::uint64_t> expected)
        : target(app, std::move(id), std::move(name), expected) {}
    std::stop_source source;
    std::optional<Registration<Downloads>> registration;
    std::optional<StopLink> page_link;
    Target target;
    std::function<void(Result<std::optional<std::string>>)> done;

    // The answer for the transfer's end: the published path, none when cancelled, or the failure.
    Result<std::optional<std::string>> outcome(const FollowResult& r) {
        if (r.end == TransferEnd::Cancelled) {
            target.discard_file();
            return std::optional<std::string>{};
        }
        if (target.error) {
            target.discard_file();
            return fail(*target.error);
        }
        if (r.head_seen && (target.status < 200 || target.status > 299))
            return fail("indirme başarısız (HTTP " + std::to_string(target.status) + ")");
        if (r.end != TransferEnd::Complete || !target.file) {
            target.discard_file();
            return fail(r.error.empty() ? "indirme yarıda kesildi" : r.error);
        }
        if (!target.close_file()) {
            target.discard_file();
            return fail(*target.error);
        }
        // A body that ends short of its announced length is not a complete file.
        if (target.total && target.loaded != *target.total) {
            target.discard_file();
            return fail("indirme yarıda kesildi");
        }
        auto published = publish_download_file(target.file->path, target.name);
        if (!published) {
            target.discard_file();
            return fail(published.error());
        }
        emit_progress(target.app, target.id, target.loaded, target.total.value_or(target.loaded));
        return std::optional<std::string>(published->string());
    }

    void finish(const FollowResult& r) {
        auto answer = outcome(r);
        registration.reset();
        page_link.reset();
        auto reply = std::move(done);
        reply(std::move(answer));
    }
};

}  // namespace

void download_start(const App& app, Downloads& downloads, const std::string& id, const std::string& url,
                    const std::string& name, const HeaderMap& headers,
                    std::function<void(Result<std::optional<std::string>>)> done, std::stop_token page_gone,
                    std::optional<std::uint64_t> expected) {
    auto parsed = parse_url(url);
    if (!parsed) return done(fail("geçersiz URL: " + parsed.error()));
    if (!is_url_allowed(*parsed)) return done(fail("URL kapsam dışı: " + url));

    auto call = std::make_shared<DownloadCall>(app, id, name, expected);
    call->registration.emplace(&downloads, id, call->source);
    call->page_link.emplace(page_gone, call->source);
    call->done = std::move(done);
    Sink sink;
    sink.on_head = [call](const ResponseHead& h) { return call->target.on_head(h); };
    sink.on_data = [call](std::string_view d) { return call->target.on_data(d); };
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    start_with_redirects(download_client(), request, 5, std::move(sink), call->source.get_token(),
                         [call](FollowResult r) { call->finish(r); });
}

Result<std::optional<std::string>> download_to_file(const App& app, Downloads& downloads, const std::string& id,
                                                    const std::string& url, const std::string& name,
                                                    const HeaderMap& headers, std::optional<std::uint64_t> expected) {
    std::promise<Result<std::optional<std::string>>> answered;
    auto answer = answered.get_future();
    download_start(
        app, downloads, id, url, name, headers,
        [&answered](Result<std::optional<std::string>> r) { answered.set_value(std::move(r)); }, {}, expected);
    return answer.get();
}

Result<void> check_disk_room(int fd, std::uint64_t incoming, std::uint64_t margin) {
    struct statvfs st {};
    if (::fstatvfs(fd, &st) != 0) return fail("indirme başarısız: diskte yeterli boş alan yok");
    const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (incoming > free || free - incoming < margin) return fail("indirme başarısız: diskte yeterli boş alan yok");
    return {};
}

void download_cancel(Downloads& downloads, const std::string& id) { cancel_newest(downloads, id, false); }

}  // namespace varnela
