#pragma once
// Native HTTP requests for the web interface, host pins and URL scope, downloads, uploads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/request.h"
#include "core/result.h"

namespace varnela {

// Managed state: running api_fetch requests by cancel id. Several requests may run under one
// id; each removes only its own entry when it ends, and a cancel reaches the newest.
class ApiInflight {
public:
    std::mutex mu;
    std::multimap<std::string, std::stop_source> by_id;
};

// Managed state: running downloads by download id (same rules as ApiInflight; a cancel
// fires the newest download under the id that is not cancelled yet).
class Downloads {
public:
    std::mutex mu;
    std::multimap<std::string, std::stop_source> by_id;
};

// Managed state: running uploads by upload id (same rules as Downloads), and the cancels that
// came before their upload (while its body was still on its way): by id, with when they came,
// oldest first, at most kEarlyCancels of them and each for kEarlyCancelKept.
class Uploads {
public:
    std::mutex mu;
    std::multimap<std::string, std::stop_source> by_id;
    std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> early_cancels;
};
inline constexpr std::size_t kEarlyCancels = 64;
inline constexpr std::chrono::minutes kEarlyCancelKept{2};

// Reads the stored session pin into memory once at setup; failures are ignored.
void load_host_pin(const App& app);

// The api_fetch answer: u32 LE length of the metadata JSON, the metadata
// {status, statusText, headers, url}, then the body.
Bytes encode_api_frame(long status, std::string_view status_text,
                       const std::vector<std::pair<std::string, std::string>>& headers, const std::string& url,
                       std::string_view body);

// The most an api_fetch answer's body may hold; a longer one, announced or arriving, fails
// with kApiBodyTooLarge before it is read whole.
inline constexpr std::uint64_t kMaxApiBody = 256u << 20;
inline constexpr const char* kApiBodyTooLarge = "yanıt gövdesi 256 MiB sınırını aşıyor";
// An answer whose body does not fit beside those of every other answer being read
// (kHeldAnswersCap in all) fails with this.
inline constexpr const char* kApiBodiesOverSharedCap = "yanıt gövdeleri birlikte 512 MiB sınırını aşıyor";

// Free space a download leaves on its file system; it stops before taking more.
inline constexpr std::uint64_t kDownloadDiskMargin = 256u << 20;
// Whether `incoming` more bytes fit on the file system of `fd` with `margin` bytes to spare;
// else "indirme başarısız: diskte yeterli boş alan yok" (also when the space cannot be read).
Result<void> check_disk_room(int fd, std::uint64_t incoming, std::uint64_t margin);

// Pieces of an answer sent while its body arrives hold at least this many bytes (the last
// ends the answer and may be shorter); one piece is what other replies may wait behind. The
// page's reader reads a streamed answer no faster than it comes and starts on it with the first
// piece, so a small piece starts it sooner and leaves it less to read once the download ends.
inline constexpr std::size_t kApiPiece = 256u << 10;

// Starts an api_fetch; `done` runs once with the answer, on the request's transfer thread (or
// here, when nothing could be sent). A stalled server holds a connection, never a thread.
// With `piece`, the answer goes out in pieces as the body arrives (on the transfer thread, before
// `done`), and `done` gets the rest; the pieces and the rest together are the answer.
// A fired `page_gone` (the calling page has gone) cancels the request as its cancel id would.
void api_fetch_start(const App& app, ApiInflight& inflight, const std::string& method, const std::string& url,
                     const HeaderMap& headers, std::optional<std::string> body, bool follow_redirects,
                     const std::optional<std::string>& cancel_id, std::function<void(Result<Bytes>)> done,
                     std::function<void(Bytes)> piece = {}, std::stop_token page_gone = {});

// Starts a download; `done` runs once with what download_to_file answers, on the transfer
// thread (or here, when nothing could be sent). A stalled server holds a connection, never a thread.
// A fired `page_gone` cancels it as download_cancel would. With `expected` (the size the file
// should have), a body past it stops the download, as one past its Content-Length does.
void download_start(const App& app, Downloads& downloads, const std::string& id, const std::string& url,
                    const std::string& name, const HeaderMap& headers,
                    std::function<void(Result<std::optional<std::string>>)> done, std::stop_token page_gone = {},
                    std::optional<std::uint64_t> expected = std::nullopt);
// Starts an upload the same way; `done` runs once with what upload_to_url answers. A fired
// `page_gone` cancels it as upload_cancel would.
void upload_start(const App& app, Uploads& uploads, RawRequest request, std::function<void(Result<std::uint64_t>)> done,
                  std::stop_token page_gone = {});
// What a cancelled upload answers: it sends no more of its body.
inline constexpr const char* kUploadCancelled = "yükleme iptal edildi";

// Command bodies.
Result<Bytes> api_fetch(const App& app, ApiInflight& inflight, const std::string& method, const std::string& url,
                        const HeaderMap& headers, const std::optional<std::string>& body, bool follow_redirects,
                        const std::optional<std::string>& cancel_id);
void api_fetch_cancel(ApiInflight& inflight, const std::string& cancel_id);
Result<std::string> host_pin_login_target(const std::string& host);
Result<std::string> host_pin_session_set(const App& app, const std::string& host);
void host_pin_clear(const App& app);
Result<std::optional<std::string>> download_to_file(const App& app, Downloads& downloads, const std::string& id,
                                                    const std::string& url, const std::string& name,
                                                    const HeaderMap& headers,
                                                    std::optional<std::uint64_t> expected = std::nullopt);
void download_cancel(Downloads& downloads, const std::string& id);
Result<std::uint64_t> upload_to_url(const App& app, Uploads& uploads, const RawRequest& request);
// Stops the newest running upload under the id; with none, keeps the cancel for the upload that
// registers under the id next (its body may still be on its way), which then fails at once.
void upload_cancel(Uploads& uploads, const std::string& id);

}  // namespace varnela
