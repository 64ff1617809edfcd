#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "net/client.h"
#include "net/hostpin.h"
#include "net/net.h"
#include "core/registry.h"
#include "net/url.h"

namespace varnela {
namespace {

constexpr std::size_t kPiece = 65536;

void emit_progress(const App& app, const std::string& id, std::uint64_t loaded, std::uint64_t total) {
    app.emit("upload:progress", nlohmann::json{{"id", id}, {"loaded", loaded}, {"total", total}});
}

// The JSON object of extra headers; every member must be a text.
Result<HeaderMap> read_extra_headers(const std::string& text) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
    if (!parsed.is_object()) return fail(std::string("invalid type: ") + parsed.type_name() + ", expected a map");
    HeaderMap out;
    for (auto& [k, v] : parsed.items()) {
        if (!v.is_string())
            return fail("invalid type: " + std::string(v.type_name()) + " for `" + k + "`, expected a string");
        out.emplace_back(k, v.get<std::string>());
    }
    return out;
}

// One upload under way: its body, the read position and the answer's status live until
// `done` has run. The body goes out in pieces of 64 KiB; each piece handed to the client that
// takes the upload further than reported before is reported, so a body sent again after a
// redirect does not move the progress back.
struct UploadCall {
    App app;
    std::string id;
    Bytes body;
    std::size_t offset = 0;
    std::size_t reported = 0;
    BodySource source;
    long status = 0;
    std::stop_source stop;
    std::optional<Registration<Uploads>> registration;
    std::optional<StopLink> page_link;
    std::function<void(Result<std::uint64_t>)> done;

    std::size_t read(char* dst, std::size_t max) {
        if (offset >= body.size()) return 0;
        std::size_t piece_end = std::min(body.size(), (offset / kPiece + 1) * kPiece);
        std::size_t n = std::min(max, piece_end - offset);
        std::copy_n(body.data() + offset, n, dst);
        offset += n;
        if (offset == piece_end && offset > reported) {
            reported = offset;
            emit_progress(app, id, offset, body.size());
        }
        return n;
    }

    void finish(const FollowResult& r) {
        page_link.reset();
        registration.reset();
        auto reply = std::move(done);
        if (r.end == TransferEnd::Cancelled) return reply(fail(kUploadCancelled));
        if (!r.head_seen) return reply(fail(r.error.empty() ? "yanıt alınamadı" : r.error));
        emit_progress(app, id, body.size(), body.size());
        reply(static_cast<std::uint64_t>(status));
    }
};

// Forgets the kept cancels past their time; `uploads.mu` is held.
void drop_stale_cancels(Uploads& uploads, std::chrono::steady_clock::time_point now) {
    auto& kept = uploads.early_cancels;
    while (!kept.empty() && now - kept.front().second > kEarlyCancelKept) kept.pop_front();
}

// Takes the cancel kept for `id`, if one came before the upload registered.
bool take_early_cancel(Uploads& uploads, const std::string& id) {
    std::lock_guard lk(uploads.mu);
    drop_stale_cancels(uploads, std::chrono::steady_clock::now());
    auto& kept = uploads.early_cancels;
    auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == id; });
    if (it == kept.end()) return false;
    kept.erase(it);
    return true;
}

}  // namespace

void upload_start(const App& app, Uploads& uploads, RawRequest request, std::function<void(Result<std::uint64_t>)> done,
                  std::stop_token page_gone) {
    auto id = request.headers.text("x-up-id");
    if (!id) return done(fail("x-up-id header yok"));
    auto url = request.headers.text("x-up-url");
    if (!url) return done(fail("x-up-url header yok"));
    const std::string method = request.headers.text("x-up-method").value_or("PUT");
    auto extra = read_extra_headers(request.headers.text("x-up-headers").value_or("{}"));
    if (!extra) return done(fail(extra.error()));
    if (!request.is_raw) return done(fail("yükleme gövdesi raw (ArrayBuffer) bekleniyor"));
    auto parsed = parse_url(*url);
    if (!parsed) return done(fail("geçersiz URL: " + parsed.error()));
    if (!is_url_allowed(*parsed)) return done(fail("URL kapsam dışı: " + *url));
    if (!is_valid_header(method, "")) return done(fail("invalid HTTP method"));

    auto call = std::make_shared<UploadCall>();
    call->app = app;
    call->id = *id;
    call->body = std::move(request.body);
    call->done = std::move(done);
    call->registration.emplace(&uploads, *id, call->stop);
    // Registered first, then the kept cancels looked at: a cancel either finds the upload
    // running or was kept before it registered.
    if (take_early_cancel(uploads, *id)) {
        FollowResult cancelled;
        cancelled.end = TransferEnd::Cancelled;
        return call->finish(cancelled);
    }
    call->page_link.emplace(page_gone, call->stop);
    call->source.length = call->body.size();
    UploadCall* raw = call.get();
    call->source.read = [raw](char* dst, std::size_t max) { return raw->read(dst, max); };
    call->source.rewind = [raw] { raw->offset = 0; };

    HttpRequest req;
    req.method = method;
    req.url = parsed->text();
    req.headers = std::move(*extra);
    req.stream = &call->source;
    Sink sink;
    sink.on_head = [call](const ResponseHead& head) {
        call->status = head.status;
        return false;  // the answer is not read
    };
    // Up to ten redirects, each hop held to the same scope as every other transfer's.
    start_with_redirects(upload_client(), req, 10, std::move(sink), call->stop.get_token(),
                         [call](FollowResult r) { call->finish(r); });
}

Result<std::uint64_t> upload_to_url(const App& app, Uploads& uploads, const RawRequest& request) {
    std::promise<Result<std::uint64_t>> answered;
    auto answer = answered.get_future();
    upload_start(app, uploads, request, [&answered](Result<std::uint64_t> r) { answered.set_value(std::move(r)); });
    return answer.get();
}

// Stops the newest running upload under the id: it sends nothing more and answers kUploadCancelled.
// When no upload runs under the id the cancel is kept, under the same lock, for the upload still
// on its way.
void upload_cancel(Uploads& uploads, const std::string& id) {
    std::lock_guard lk(uploads.mu);
    auto [b, e] = uploads.by_id.equal_range(id);
    if (b != e) {
        for (auto it = e; it != b;) {
            --it;
            if (it->second.stop_requested()) continue;
            it->second.request_stop();
            break;
        }
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    drop_stale_cancels(uploads, now);
    auto& kept = uploads.early_cancels;
    std::erase_if(kept, [&](const auto& entry) { return entry.first == id; });
    if (kept.size() >= kEarlyCancels) kept.pop_front();
    kept.emplace_back(id, now);
}

}  // namespace varnela
