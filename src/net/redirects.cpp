/*
 * Follows HTTP redirects as a series of single transfers. start_with_redirects builds one shared
 * Chain; next() starts a hop, its sink callbacks sort the answer into redirect or final, and
 * after_hop() either ends the chain or works out the next target and calls next() again. The
 * callbacks write the per-hop fields that after_hop() reads, so next() clears them before a
 * transfer starts. The blocking functions run the same chain and wait for it on a future.
 */
#include <future>
#include <memory>

#include "net/client.h"
#include "net/hostpin.h"
#include "net/url.h"

namespace varnela {
namespace {

// A 304 answers a conditional request; it sends the client nowhere.
bool is_redirect(long status) { return status >= 300 && status <= 399 && status != 304; }

// Counted over the whole body of one hop: a total of 65536 bytes still passes, and the piece that
// brings it to 65537 stops the transfer.
constexpr std::size_t kMaxSkippedBody = 65536;

// Compares effective ports, so a URL without a port matches one that spells out its scheme's
// default. A move from http to https counts as another origin.
bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

}  // namespace

// The views point at string literals, so they never dangle. A status without an entry, such as
// 299, gives an empty view.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

namespace {

// One redirect chain under way: each hop is started from the end of the one before, on the
// client's transfer thread; the chain holds itself alive until `done` has run.
struct Chain : std::enable_shared_from_this<Chain> {
    Client* client = nullptr;
    HttpRequest first;
    HttpRequest request;
    int max_hops = 0;
    Sink sink;
    std::stop_token stop;
    std::function<void(FollowResult)> done;
    FollowResult out;
    std::string current;
    std::optional<Url> origin;
    // The caller's headers (credentials among them) go only to the original origin, and
    // never again once the chain has left it.
    bool at_origin = true;
    int hop = 0;
    // The hop under way: redirect answers stay here; the first other answer goes on to the sink.
    bool redirected = false;
    ResponseHead redirect_head;
    std::size_t skipped = 0;

    // Must run once per chain, since it moves `done` and `out` away. The local copy releases what
    // `done` captured when this call returns, even while callbacks still hold the chain.
    void end(TransferEnd how, std::string error) {
        out.end = how;
        out.error = std::move(error);
        auto finish = std::move(done);
        finish(std::move(out));
    }

    void next() {
        // The limit counts redirects, not requests: with 5, hops 0 to 5 may run, six requests in
        // all, and hop 6 is refused.
        if (hop > max_hops) return end(TransferEnd::Failed, "çok fazla yönlendirme");
        redirected = false;
        redirect_head = {};
        skipped = 0;
        // The callbacks copy this pointer; without it the chain would be gone once
        // start_with_redirects returned. It needs a chain already owned by a shared_ptr.
        auto self = shared_from_this();
        Sink hop_sink;
        hop_sink.on_head = [self](const ResponseHead& head) {
            if (is_redirect(head.status)) {
                self->redirected = true;
                self->redirect_head = head;
                return true;
            }
            self->out.outcome.head = head;
            self->out.outcome.head.url = self->current;
            self->out.outcome.final_url = self->current;
            // Stays set when the sink then stops the transfer: an upload returns false from its
            // on_head and still learns from this flag that an answer came.
            self->out.head_seen = true;
            return self->sink.on_head ? self->sink.on_head(self->out.outcome.head) : true;
        };
        hop_sink.on_data = [self](std::string_view data) {
            // A redirect's own body is skipped; a short one is read to its end so that the
            // connection can carry the next hop, a long one is cut off.
            if (self->redirected) return (self->skipped += data.size()) <= kMaxSkippedBody;
            return self->sink.on_data ? self->sink.on_data(data) : true;
        };
        auto parsed = parse_url(current);
        request.url = parsed ? parsed->text() : current;
        request.headers = at_origin ? first.headers : HeaderMap{};
        // The hop before may have read part or all of the stream; without the rewind the next one
        // would send only what is left.
        if (hop > 0 && request.stream && request.stream->rewind) request.stream->rewind();
        ++out.outcome.request_count;
        client->start(request, std::move(hop_sink), stop, [self](TransferResult r) { self->after_hop(std::move(r)); });
    }

    void after_hop(TransferResult r) {
        // For a redirect the transfer's own end is not looked at, because a body cut off past the
        // limit ends the hop early and the chain must still go on.
        if (!redirected) return end(r.end, std::move(r.error));
        const std::string* location = redirect_head.find("location");
        if (!location || !header_value_is_text(*location)) return end(TransferEnd::Failed, "yönlendirme Location'sız");
        // Resolved against the hop just answered, not the first URL: from the path "/a/b" the
        // reference "c" leads to "/a/c".
        auto joined = join_location(current, *location);
        if (!joined) return end(TransferEnd::Failed, joined.error());
        current = *joined;
        auto target = parse_url(current);
        if (!target) return end(TransferEnd::Failed, "geçersiz Location: " + target.error());
        if (!is_valid_redirect_target(*target))
            return end(TransferEnd::Failed, "yönlendirme hedefi kapsam dışı: " + current);
        at_origin = at_origin && origin && same_origin(*origin, *target);
        // Other redirects keep method and body, so a PUT answered with 307 goes out again as a
        // PUT. The change to GET lasts for later hops too, because `request` is carried along.
        if (redirect_head.status == 303 && request.method != "GET" && request.method != "HEAD") {
            request.method = "GET";
            request.body.reset();
            request.stream = nullptr;
        }
        ++hop;
        next();
    }
};

}  // namespace

// Does not wait for the chain to end. The client and the request's stream are held as plain
// pointers, so both must live until `done` has run.
void start_with_redirects(Client& client, const HttpRequest& first, int max_hops, Sink sink, std::stop_token stop,
                          std::function<void(FollowResult)> done) {
    auto chain = std::make_shared<Chain>();
    chain->client = &client;
    chain->first = first;
    chain->request = first;
    chain->max_hops = max_hops;
    chain->sink = std::move(sink);
    chain->stop = std::move(stop);
    chain->done = std::move(done);
    chain->current = first.url;
    if (auto parsed = parse_url(first.url)) chain->origin = *parsed;
    chain->next();
}

// Blocks until `done` delivers the result, so it must not be called on the client's transfer
// thread, which has to run the later hops. The lambdas' references hold because get() keeps this
// frame open until then.
FollowResult send_with_redirects(Client& client, const HttpRequest& first, int max_hops, Sink& sink,
                                 std::stop_token stop) {
    std::promise<FollowResult> ended;
    auto result = ended.get_future();
    Sink forward;
    // An unset handler stays unset, which the chain takes as "go on"; a wrapper around an empty
    // std::function would throw when called.
    if (sink.on_head) forward.on_head = [&sink](const ResponseHead& h) { return sink.on_head(h); };
    if (sink.on_data) forward.on_data = [&sink](std::string_view d) { return sink.on_data(d); };
    start_with_redirects(client, first, max_hops, std::move(forward), std::move(stop),
                         [&ended](FollowResult r) { ended.set_value(std::move(r)); });
    return result.get();
}

FollowResult get_with_redirects_on(Client& client, const std::string& url, const HeaderMap& headers,
                                   const std::optional<std::string>& range, Sink& sink, std::stop_token stop) {
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    request.range = range;
    return send_with_redirects(client, request, 5, sink, stop);
}

FollowResult get_with_redirects(const std::string& url, const HeaderMap& headers,
                                const std::optional<std::string>& range, Sink& sink, std::stop_token stop) {
    return get_with_redirects_on(download_client(), url, headers, range, sink, stop);
}

// Any final status counts as success once the transfer is complete: a 404 comes back as a value
// with its body, so the caller must look at the outcome's head. Redirect bodies are not included.
Result<BufferedResponse> get_buffered(const std::string& url, const HeaderMap& headers,
                                      const std::optional<std::string>& range, std::stop_token stop) {
    BufferedResponse out;
    Sink sink;
    sink.on_data = [&](std::string_view data) {
        out.body.append(data);
        return true;
    };
    FollowResult r = get_with_redirects(url, headers, range, sink, stop);
    if (r.end == TransferEnd::Cancelled) return fail("istek iptal edildi");
    if (r.end != TransferEnd::Complete) return fail(r.error);
    out.outcome = std::move(r.outcome);
    return out;
}

}  // namespace varnela
