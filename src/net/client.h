#pragma once
// The native side's HTTP clients (libcurl). `api_client` and `download_client` are shared by
// the whole process: each runs all its transfers on one event-loop thread of its own over one
// connection pool (keep-alive, HTTP/2 multiplexing when the server offers it), so a transfer
// waiting on a server costs a connection, never a thread; DNS answers and TLS
// sessions are shared by every client. Proxies come from the environment (http_proxy,
// https_proxy, no_proxy) and certificates are checked against the system CA store. Only
// https is spoken.
//
// Callbacks of a transfer (Sink) run on the client's transfer thread: keep them short and
// never block in them on other transfers.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/request.h"
#include "core/result.h"

namespace varnela {

// The head of a response: status and header lines (names lower case, values as sent,
// surrounding blanks trimmed, in arrival order).
struct ResponseHead {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string url;  // the URL that answered, when a followed redirect may have changed it
    // The first value under the lower-case name.
    const std::string* find(std::string_view lower_name) const;
    // Content-Length when the response announces it exactly.
    std::optional<std::uint64_t> content_length() const;
    // Whether the response has a Content-Length that does not read as a number (one too long for
    // 64 bits among them): the client then reads the body to the connection's end, so a body cut
    // short would pass for whole.
    bool content_length_unreadable() const { return !content_length() && find("content-length"); }
};

// What a transfer does with the response. A callback that answers false stops the transfer.
struct Sink {
    std::function<bool(const ResponseHead&)> on_head;
    std::function<bool(std::string_view)> on_data;
};

// A streamed request body: `read` fills up to `max` bytes at `dst` and answers the count
// (0 at the end); `rewind` starts it again (a redirect or a retried request).
struct BodySource {
    std::uint64_t length = 0;
    std::function<std::size_t(char* dst, std::size_t max)> read;
    std::function<void()> rewind;
};

struct HttpRequest {
    std::string method = "GET";  // sent as given; HEAD asks for no body
    std::string url;             // the text form of a parsed URL
    HeaderMap headers;
    std::optional<std::string> range;      // a Range value
    std::optional<std::string_view> body;  // a body held in memory, sent with its length
    const BodySource* stream = nullptr;    // or a streamed body with a fixed length
};

enum class TransferEnd { Complete, Failed, Cancelled, Stopped };
struct TransferResult {
    TransferEnd end = TransferEnd::Complete;
    std::string error;       // the client's text, when Failed
    bool head_seen = false;  // the response head reached the sink
};

class Client {
public:
    struct Options {
        long connect_timeout_ms = 0;  // 0: the library's default
        long keepalive_idle_s = 0;    // 0: no TCP keep-alive probes
        long max_redirects = 0;       // redirects the client follows by itself (0: none)
        // Backstops, so that no transfer can hang forever: an overall limit (0: none), and a
        // stall limit for a transfer through which no byte has moved for that long.
        long overall_timeout_ms = 0;
        long stall_timeout_s = 0;
        // The floor of the stall limit: a transfer that moves fewer bytes a second than this
        // (at least 1), on average over stall_timeout_s, ends.
        long low_speed_bytes_per_s = 0;
    };
    explicit Client(Options options);
    // Ends the client's transfer thread; every transfer must have ended.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts one exchange and returns at once; `done` runs once with its end, on the client's
    // transfer thread (or here, when the exchange cannot start). The request's body and stream
    // must stay alive until then. A fired token abandons it where it stands (also while it
    // waits for the first byte of the response).
    void start(const HttpRequest& request, Sink sink, std::stop_token stop, std::function<void(TransferResult)> done);
    // Runs one exchange and waits for its end, with the same rules.
    TransferResult perform(const HttpRequest& request, Sink& sink, std::stop_token stop = {});

    class Loop;

private:
    Options options_;
    std::unique_ptr<Loop> loop_;
};

// The client of api_fetch: no redirects, connect time-out 10 s, TCP keep-alive 30 s, and the
// backstops: 15 minutes in all, and the downloads' speed floor (under 1 KiB a second on average
// over 5 minutes ends a transfer).
Client& api_client();
// The client of downloads and media blocks: no redirects, no overall time-out; a transfer
// that moves less than 1 KiB a second on average over 5 minutes ends.
Client& download_client();
// The client of uploads (which follow their redirects through send_with_redirects). Its pool
// is shared by uploads only, so the CA store is loaded once rather than once per upload.
Client& upload_client();

// Checks a header name (an HTTP token) and value (no CR, LF or NUL) before they go out.
bool is_valid_header(std::string_view name, std::string_view value);
// The registered reason phrase of a status code, or an empty text.
std::string_view reason_phrase(long status);

// The outcome of a GET that followed redirects.
struct RedirectOutcome {
    ResponseHead head;      // the first answer that is not a redirect
    std::string final_url;  // the URL that gave it
    std::uint32_t request_count = 0;
};
struct FollowResult {
    TransferEnd end = TransferEnd::Complete;
    std::string error;        // when Failed: the redirect routine's or the client's text
    bool head_seen = false;   // the final head reached the sink (a failure after it is a body failure)
    RedirectOutcome outcome;  // valid when head_seen
};

// Sends `first` and follows up to `max_hops` redirects itself, each hop checked with the
// redirect-target rule (a 304 is an answer, not a redirect). The request's headers go only to
// its original origin, until the chain first leaves it; a 303 turns it into a GET without
// body, any other redirect sends the same method and body again (a streamed body rewound).
// The final answer (any status) goes to the sink: its head, then its body.
FollowResult send_with_redirects(Client& client, const HttpRequest& first, int max_hops, Sink& sink,
                                 std::stop_token stop = {});
// The same without waiting: `done` runs once with the outcome, on the client's transfer thread
// (or here, when nothing could be sent). The first request's body must stay alive until then.
void start_with_redirects(Client& client, const HttpRequest& first, int max_hops, Sink sink, std::stop_token stop,
                          std::function<void(FollowResult)> done);

// A GET that follows up to five redirects itself, each hop checked with the redirect-target
// rule (a 304 is an answer, not a redirect). The caller's headers go with every request to
// the original origin until the chain first leaves it, never elsewhere; `range` goes with
// every request.
// The final answer (any status) goes to the sink: its head, then its body.
FollowResult get_with_redirects_on(Client& client, const std::string& url, const HeaderMap& headers,
                                   const std::optional<std::string>& range, Sink& sink, std::stop_token stop = {});
// The same with download_client.
FollowResult get_with_redirects(const std::string& url, const HeaderMap& headers,
                                const std::optional<std::string>& range, Sink& sink, std::stop_token stop = {});

// A whole response held in memory.
struct BufferedResponse {
    RedirectOutcome outcome;
    std::string body;
};
// get_with_redirects with the body collected; a cancel answers "istek iptal edildi".
Result<BufferedResponse> get_buffered(const std::string& url, const HeaderMap& headers,
                                      const std::optional<std::string>& range, std::stop_token stop = {});

}  // namespace varnela
