#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/held_bytes.h"
#include "net/client.h"
#include "net/hostpin.h"
#include "net/net.h"
#include "core/registry.h"
#include "net/url.h"

namespace varnela {
namespace {

bool is_method_token(const std::string& m) {
    if (m.empty()) return false;
    return is_valid_header(m, "");
}

// The metadata JSON of a frame.
std::string frame_meta(long status, std::string_view status_text,
                       const std::vector<std::pair<std::string, std::string>>& headers, const std::string& url) {
    nlohmann::ordered_json meta;
    meta["status"] = status;
    meta["statusText"] = std::string(status_text);
    auto pairs = nlohmann::ordered_json::array();
    for (const auto& [name, value] : headers)
        if (header_value_is_text(value)) pairs.push_back({name, value});
    meta["headers"] = std::move(pairs);
    meta["url"] = url;
    return meta.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Writes the length and the metadata at the front of the frame, which has room for exactly them.
void put_meta(Bytes& frame, const std::string& json) {
    const auto n = static_cast<std::uint32_t>(json.size());
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    std::copy(json.begin(), json.end(), frame.begin() + 4);
}

// The answer of one exchange written into its frame as it arrives: the metadata goes in front
// when the head is known, and each piece of the body is copied once, to where it stays.
// With `piece` set, the frame goes out in pieces of at least kApiPiece bytes as it fills, so
// that the page reads the body while the rest downloads.
// A body past kMaxApiBody, announced or arriving, stops the exchange with `too_large` set; one
// whose frame does not fit in what all answers may hold together, with `over_shared_cap` set.
struct FrameBuilder {
    std::string url;  // the URL the metadata names when the head does not name one
    std::function<void(Bytes)> piece;
    ResponseHead head;
    Bytes frame;
    std::size_t meta_room = 0;  // 4 + the metadata's length, once the head is known
    std::uint64_t body_got = 0;
    bool sent_piece = false;
    bool too_large = false;
    bool over_shared_cap = false;
    HeldBytes held;  // the frame's room

    Sink sink() {
        Sink s;
        s.on_head = [this](const ResponseHead& h) {
            head = h;
            const auto n = h.content_length();
            if ((n && *n > kMaxApiBody) || h.content_length_unreadable()) return !(too_large = true);
            const std::string meta =
                frame_meta(h.status, reason_phrase(h.status), h.headers, h.url.empty() ? url : h.url);
            meta_room = 4 + meta.size();
            frame = Bytes();
            // In pieces, a piece ends with the chunk that fills it: room for two is room enough.
            const std::size_t body_room =
                n ? static_cast<std::size_t>(piece ? std::min<std::uint64_t>(*n, 2 * kApiPiece) : *n) : 0;
            if (!held.make_room(frame, meta_room + body_room, most())) return !(over_shared_cap = true);
            frame.resize(meta_room);
            put_meta(frame, meta);
            return true;
        };
        s.on_data = [this](std::string_view d) {
            if (body_got + d.size() > kMaxApiBody) return !(too_large = true);
            if (!held.make_room(frame, d.size(), most())) return !(over_shared_cap = true);
            body_got += d.size();
            frame.insert(frame.end(), d.begin(), d.end());
            if (piece && frame.size() >= kApiPiece) {
                piece(std::exchange(frame, Bytes()));
                held.hold(0);
                sent_piece = true;
                if (held.hold(2 * kApiPiece)) frame.reserve(2 * kApiPiece);
            }
            return true;
        };
        return s;
    }

    // The most room the frame needs: the metadata and the largest body.
    std::size_t most() const { return meta_room + static_cast<std::size_t>(kMaxApiBody); }

    // The frame naming `final_url` (after pieces, what is left of it: the metadata went out
    // with the first, naming the URL that answered); it is moved out whole unless a redirect
    // changed the metadata's length.
    Bytes finish(const std::string& final_url) {
        if (sent_piece || (meta_room > 0 && final_url == url)) return std::move(frame);
        const std::string meta = frame_meta(head.status, reason_phrase(head.status), head.headers, final_url);
        if (meta_room == 4 + meta.size()) {
            put_meta(frame, meta);
            return std::move(frame);
        }
        const std::size_t body = frame.size() - meta_room;
        Bytes out(4 + meta.size() + body);
        put_meta(out, meta);
        std::copy(frame.begin() + static_cast<std::ptrdiff_t>(meta_room), frame.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(4 + meta.size()));
        return out;
    }
};

// One api_fetch under way: its registration, its body and its frame live until `done` has run.
struct ApiCall {
    std::stop_source source;
    std::optional<Registration<ApiInflight>> registration;
    std::optional<StopLink> page_link;
    std::optional<std::string> body;
    FrameBuilder got;
    std::string final_url;
    std::function<void(Result<Bytes>)> done;

    Result<Bytes> outcome(TransferEnd end, const std::string& error) {
        if (end == TransferEnd::Cancelled) return fail("istek iptal edildi");
        if (got.too_large) return fail(kApiBodyTooLarge);
        if (got.over_shared_cap) return fail(kApiBodiesOverSharedCap);
        if (end != TransferEnd::Complete) return fail(error);
        return got.finish(final_url);
    }

    void finish(TransferEnd end, const std::string& error) {
        registration.reset();
        page_link.reset();
        auto answer = std::move(done);
        auto out = outcome(end, error);
        // What the answer carries is the reply's from here on, which the page's socket bounds.
        got.frame = Bytes();
        got.held.hold(0);
        answer(std::move(out));
    }
};

void send_api_request(std::shared_ptr<ApiCall> call, const std::string& method_arg, const std::string& url,
                      const HeaderMap& headers, bool follow_redirects) {
    auto parsed = parse_url(url);
    if (!parsed) return call->done(fail("geçersiz URL: " + parsed.error()));
    if (!is_url_allowed(*parsed)) return call->done(fail("URL kapsam dışı: " + url));
    std::string method = method_arg;
    for (char& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);

    const bool follow = method == "GET" && follow_redirects;
    call->got.url = follow ? url : parsed->text();
    Sink sink = call->got.sink();
    if (follow) {
        HttpRequest request;
        request.url = url;
        request.headers = headers;
        return start_with_redirects(api_client(), request, 5, std::move(sink), call->source.get_token(),
                                    [call](FollowResult r) {
                                        call->final_url = r.outcome.final_url;
                                        call->finish(r.end, r.error);
                                    });
    }
    if (!is_method_token(method)) return call->done(fail("invalid HTTP method"));
    HttpRequest request;
    request.method = method;
    request.url = parsed->text();
    request.headers = headers;
    // A HEAD never sends a body (and would wait for an answer to one).
    if (call->body && method != "HEAD")
        request.body = *call->body;
    else if (method != "GET" && method != "HEAD")
        request.body = std::string_view();
    call->final_url = parsed->text();
    api_client().start(request, std::move(sink), call->source.get_token(),
                       [call](TransferResult r) { call->finish(r.end, r.error); });
}

}  // namespace

Bytes encode_api_frame(long status, std::string_view status_text,
                       const std::vector<std::pair<std::string, std::string>>& headers, const std::string& url,
                       std::string_view body) {
    const std::string json = frame_meta(status, status_text, headers, url);
    Bytes frame(4 + json.size() + body.size());
    put_meta(frame, json);
    std::copy(body.begin(), body.end(), frame.begin() + 4 + static_cast<std::ptrdiff_t>(json.size()));
    return frame;
}

void api_fetch_start(const App&, ApiInflight& inflight, const std::string& method, const std::string& url,
                     const HeaderMap& headers, std::optional<std::string> body, bool follow_redirects,
                     const std::optional<std::string>& cancel_id, std::function<void(Result<Bytes>)> done,
                     std::function<void(Bytes)> piece, std::stop_token page_gone) {
    auto call = std::make_shared<ApiCall>();
    call->got.piece = std::move(piece);
    if (cancel_id) call->registration.emplace(&inflight, *cancel_id, call->source);
    call->page_link.emplace(page_gone, call->source);
    call->body = std::move(body);
    call->done = std::move(done);
    send_api_request(std::move(call), method, url, headers, follow_redirects);
}

Result<Bytes> api_fetch(const App& app, ApiInflight& inflight, const std::string& method, const std::string& url,
                        const HeaderMap& headers, const std::optional<std::string>& body, bool follow_redirects,
                        const std::optional<std::string>& cancel_id) {
    std::promise<Result<Bytes>> answered;
    auto answer = answered.get_future();
    api_fetch_start(app, inflight, method, url, headers, body, follow_redirects, cancel_id,
                    [&answered](Result<Bytes> r) { answered.set_value(std::move(r)); });
    return answer.get();
}

void api_fetch_cancel(ApiInflight& inflight, const std::string& cancel_id) { cancel_newest(inflight, cancel_id, true); }

}  // namespace varnela
