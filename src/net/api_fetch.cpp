#include <nlohmann/json.hpp>

#include "net/client.h"
#include "net/hostpin.h"
#include "net/net.h"
#include "net/registry.h"
#include "net/url.h"

namespace varnela {
namespace {

bool is_method_token(const std::string& m) {
    if (m.empty()) return false;
    return is_valid_header(m, "");
}

// Bodies up to this size get their buffer at once when their length is announced.
constexpr std::uint64_t kMaxReserve = 256u << 20;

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
struct FrameBuilder {
    std::string url;  // the URL the metadata names when no redirect changes it
    ResponseHead head;
    Bytes frame;
    std::size_t meta_room = 0;  // 4 + the metadata's length, once the head is known

    Sink sink() {
        Sink s;
        s.on_head = [this](const ResponseHead& h) {
            head = h;
            const std::string meta = frame_meta(h.status, reason_phrase(h.status), h.headers, url);
            meta_room = 4 + meta.size();
            frame.clear();
            if (auto n = h.content_length(); n && *n <= kMaxReserve)
                frame.reserve(meta_room + static_cast<std::size_t>(*n));
            frame.resize(meta_room);
            put_meta(frame, meta);
            return true;
        };
        s.on_data = [this](std::string_view d) {
            frame.insert(frame.end(), d.begin(), d.end());
            return true;
        };
        return s;
    }

    // The frame naming `final_url`; it is moved out whole unless a redirect changed the
    // metadata's length.
    Bytes finish(const std::string& final_url) {
        if (meta_room > 0 && final_url == url) return std::move(frame);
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

Result<Bytes> send_api_request(const std::string& method_arg, const std::string& url, const HeaderMap& headers,
                               const std::optional<std::string>& body, bool follow_redirects, std::stop_token stop) {
    auto parsed = parse_url(url);
    if (!parsed) return fail("geçersiz URL: " + parsed.error());
    if (!is_url_allowed(*parsed)) return fail("URL kapsam dışı: " + url);
    std::string method = method_arg;
    for (char& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);

    FrameBuilder got;
    got.url = method == "GET" && follow_redirects ? url : parsed->text();
    Sink sink = got.sink();
    std::string final_url;
    if (method == "GET" && follow_redirects) {
        FollowResult r = get_with_redirects_on(api_client(), url, headers, std::nullopt, sink, stop);
        if (r.end == TransferEnd::Cancelled) return fail("istek iptal edildi");
        if (r.end != TransferEnd::Complete) return fail(r.error);
        final_url = r.outcome.final_url;
    } else {
        if (!is_method_token(method)) return fail("invalid HTTP method");
        HttpRequest request;
        request.method = method;
        request.url = parsed->text();
        request.headers = headers;
        // A HEAD never sends a body (and would wait for an answer to one).
        if (body && method != "HEAD")
            request.body = *body;
        else if (method != "GET" && method != "HEAD")
            request.body = std::string_view();
        TransferResult r = api_client().perform(request, sink, stop);
        if (r.end == TransferEnd::Cancelled) return fail("istek iptal edildi");
        if (r.end != TransferEnd::Complete) return fail(r.error);
        final_url = parsed->text();
    }
    return got.finish(final_url);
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

Result<Bytes> api_fetch(const App&, ApiInflight& inflight, const std::string& method, const std::string& url,
                        const HeaderMap& headers, const std::optional<std::string>& body, bool follow_redirects,
                        const std::optional<std::string>& cancel_id) {
    std::stop_source source;
    Registration<ApiInflight> reg(cancel_id ? &inflight : nullptr, cancel_id.value_or(""), source);
    return send_api_request(method, url, headers, body, follow_redirects, source.get_token());
}

void api_fetch_cancel(ApiInflight& inflight, const std::string& cancel_id) { cancel_newest(inflight, cancel_id, true); }

}  // namespace varnela
