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

// The whole answer of one exchange, head and body.
struct Collected {
    ResponseHead head;
    std::string body;
    Sink sink() {
        Sink s;
        s.on_head = [this](const ResponseHead& h) {
            head = h;
            if (auto n = h.content_length(); n && *n <= kMaxReserve) body.reserve(static_cast<std::size_t>(*n));
            return true;
        };
        s.on_data = [this](std::string_view d) {
            body.append(d);
            return true;
        };
        return s;
    }
};

Result<Bytes> send_api_request(const std::string& method_arg, const std::string& url, const HeaderMap& headers,
                               const std::optional<std::string>& body, bool follow_redirects,
                               std::stop_token stop) {
    auto parsed = parse_url(url);
    if (!parsed) return fail("geçersiz URL: " + parsed.error());
    if (!is_url_allowed(*parsed)) return fail("URL kapsam dışı: " + url);
    std::string method = method_arg;
    for (char& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);

    Collected got;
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
        if (body && method != "HEAD") request.body = *body;
        else if (method != "GET" && method != "HEAD") request.body = std::string_view();
        TransferResult r = api_client().perform(request, sink, stop);
        if (r.end == TransferEnd::Cancelled) return fail("istek iptal edildi");
        if (r.end != TransferEnd::Complete) return fail(r.error);
        final_url = parsed->text();
    }
    return encode_api_frame(got.head.status, reason_phrase(got.head.status), got.head.headers, final_url,
                            got.body);
}

}  // namespace

Bytes encode_api_frame(long status, std::string_view status_text,
                       const std::vector<std::pair<std::string, std::string>>& headers, const std::string& url,
                       std::string_view body) {
    nlohmann::ordered_json meta;
    meta["status"] = status;
    meta["statusText"] = std::string(status_text);
    auto pairs = nlohmann::ordered_json::array();
    for (const auto& [name, value] : headers)
        if (header_value_is_text(value)) pairs.push_back({name, value});
    meta["headers"] = std::move(pairs);
    meta["url"] = url;
    const std::string json = meta.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const auto n = static_cast<std::uint32_t>(json.size());
    Bytes frame(4 + json.size() + body.size());
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    std::copy(json.begin(), json.end(), frame.begin() + 4);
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

void api_fetch_cancel(ApiInflight& inflight, const std::string& cancel_id) {
    cancel_newest(inflight, cancel_id, true);
}

}  // namespace varnela
