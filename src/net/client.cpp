#include "net/client.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/text.h"

namespace varnela {
namespace {

// Transfer threads may still be inside OpenSSL while the process exits; OpenSSL must then not
// free its state under them from an exit handler. This has to happen before anything else
// initialises OpenSSL, hence at static initialisation.
[[maybe_unused]] const bool openssl_without_exit_cleanup = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

// DNS answers and TLS sessions, shared by every client (connections stay within a client).
class Shared {
public:
    Shared() {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    CURLSH* handle() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->locks_[data % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->locks_[data % kLocks].unlock();
    }
    static constexpr int kLocks = 8;
    CURLSH* share_ = nullptr;
    std::mutex locks_[kLocks];
};

// The process's share handle; never destroyed, as transfer threads may outlive statics.
CURLSH* shared_handle() {
    static Shared* shared = new Shared();
    return shared->handle();
}

bool is_tchar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// The status of a status line ("HTTP/1.1 200 OK", "HTTP/2 404"), or -1.
long status_of_line(std::string_view line) {
    if (!line.starts_with("HTTP/")) return -1;
    auto sp = line.find(' ');
    if (sp == std::string_view::npos || sp + 4 > line.size()) return -1;
    long v = 0;
    for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        v = v * 10 + (line[i] - '0');
    }
    return v;
}

// Per-exchange state that libcurl's callbacks see.
struct Exchange {
    Sink* sink = nullptr;
    const BodySource* stream = nullptr;
    ResponseHead head;
    long block_status = -1;
    bool client_follows = false;  // libcurl follows redirects itself: a 3xx head is not final
    bool head_done = false;
    bool stopped = false;
    char error[CURL_ERROR_SIZE] = {};

    // Hands the completed head to the sink; false stops the transfer.
    bool finish_head() {
        head_done = true;
        head.status = block_status;
        if (sink->on_head && !sink->on_head(head)) {
            stopped = true;
            return false;
        }
        return true;
    }

    static size_t on_header(char* data, size_t size, size_t n, void* self) {
        auto* x = static_cast<Exchange*>(self);
        std::string_view line(data, size * n);
        if (x->head_done) return size * n;  // trailers
        if (long st = status_of_line(line); st >= 0) {
            x->block_status = st;
            x->head.headers.clear();
            return size * n;
        }
        if (line == "\r\n" || line == "\n") {
            if (x->block_status >= 100 && x->block_status < 200) return size * n;  // interim answer
            if (x->client_follows && x->block_status >= 300 && x->block_status < 400) return size * n;
            return x->finish_head() ? size * n : 0;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return size * n;
        x->head.headers.emplace_back(lower_ascii(std::string(line.substr(0, colon))),
                                     trim_blanks(line.substr(colon + 1)));
        return size * n;
    }

    static size_t on_body(char* data, size_t size, size_t n, void* self) {
        auto* x = static_cast<Exchange*>(self);
        if (x->client_follows && x->block_status >= 300 && x->block_status < 400) return size * n;
        if (!x->head_done && !x->finish_head()) return 0;
        if (x->sink->on_data && !x->sink->on_data(std::string_view(data, size * n))) {
            x->stopped = true;
            return 0;
        }
        return size * n;
    }

    static size_t on_read(char* dst, size_t size, size_t n, void* self) {
        auto* x = static_cast<Exchange*>(self);
        return x->stream->read(dst, size * n);
    }

    static int on_seek(void* self, curl_off_t offset, int origin) {
        auto* x = static_cast<Exchange*>(self);
        if (offset != 0 || origin != SEEK_SET || !x->stream->rewind) return CURL_SEEKFUNC_CANTSEEK;
        x->stream->rewind();
        return CURL_SEEKFUNC_OK;
    }
};

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

bool has_header(const HeaderMap& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (ascii_iequals(k, name)) return true;
    return false;
}

// The request headers as libcurl takes them; libcurl's own Content-Type and Expect for
// bodies are suppressed unless the caller sets them.
Result<Slist> header_list(const HttpRequest& r) {
    Slist list;
    auto add = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
    for (const auto& [name, value] : r.headers) {
        if (!is_valid_header(name, value)) return fail("invalid HTTP header: " + name);
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (r.range) {
        if (!is_valid_header("Range", *r.range)) return fail("invalid HTTP header: Range");
        add("Range: " + *r.range);
    }
    if (!has_header(r.headers, "Content-Type")) add("Content-Type:");
    if (!has_header(r.headers, "Expect")) add("Expect:");
    return list;
}

// libcurl opens its sockets without close-on-exec: a program started from this one (the
// updater's restart in place) would inherit every connection in flight.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* a) {
    const int fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

void apply_options(CURL* e, const Client::Options& o) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(e, CURLOPT_SHARE, shared_handle());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 262144L);
    // The system's CA bundle alone, without the CA folder: only then does libcurl keep the
    // parsed store for the whole multi handle, rather than parse the bundle again for every
    // connection (tens of milliseconds of the transfer thread each).
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    if (o.connect_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, o.connect_timeout_ms);
    if (o.overall_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, o.overall_timeout_ms);
    if (o.stall_timeout_s > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, o.low_speed_bytes_per_s));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, o.stall_timeout_s);
    }
    if (o.keepalive_idle_s > 0) {
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, o.keepalive_idle_s);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, o.keepalive_idle_s);
    }
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, o.max_redirects > 0 ? 1L : 0L);
    if (o.max_redirects > 0) curl_easy_setopt(e, CURLOPT_MAXREDIRS, o.max_redirects);
}

void apply_method(CURL* e, const HttpRequest& r) {
    if (r.stream) {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.stream->length));
        curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 65536L);
        if (r.method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        return;
    }
    // A HEAD has no body either way, and no answer to one carries a body.
    if (r.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        return;
    }
    if (r.body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->empty() ? "" : r.body->data());
        if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        return;
    }
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (r.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
}

// One transfer handed to a loop: the easy handle and everything its callbacks and options point
// at, alive until the transfer has ended and `done` has run.
struct Transfer {
    std::uint64_t id = 0;
    Easy easy;
    Slist headers;
    Sink sink;
    Exchange x;
    std::function<void(TransferResult)> done;
    std::atomic<bool> cancel_requested{false};
    std::optional<std::stop_callback<std::function<void()>>> on_stop;  // last: it goes first
};

// The outcome of an ended transfer, as its caller sees it.
TransferResult outcome_of(Transfer& t, CURLcode rc, bool cancelled) {
    Exchange& x = t.x;
    // A response without a body still has a head to hand over.
    if (rc == CURLE_OK && !cancelled && !x.head_done && x.block_status >= 200) {
        if (!x.finish_head()) return {TransferEnd::Stopped, {}, true};
    }
    if (cancelled) return {TransferEnd::Cancelled, {}, x.head_done};
    if (x.stopped) return {TransferEnd::Stopped, {}, x.head_done};
    if (rc != CURLE_OK) return {TransferEnd::Failed, x.error[0] ? x.error : curl_easy_strerror(rc), x.head_done};
    return {TransferEnd::Complete, {}, x.head_done};
}

}  // namespace

// A transfer thread: one multi handle, its connection pool, and every transfer handed to it,
// all driven by one event loop; a transfer waiting on a slow server costs a socket, no thread.
class Client::Loop {
public:
    Loop() : multi_(curl_multi_init()) {
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        thread_ = std::thread([this] { run(); });
    }
    // Only a client whose transfers have all ended is destroyed.
    ~Loop() {
        quit_ = true;
        curl_multi_wakeup(multi_);
        thread_.join();
        curl_multi_cleanup(multi_);
    }

    // Takes the transfer over; a fired token removes it at once.
    void add(std::unique_ptr<Transfer> t, std::stop_token stop) {
        {
            std::lock_guard lk(mu_);
            t->id = ++next_id_;
        }
        curl_easy_setopt(t->easy.get(), CURLOPT_PRIVATE, t.get());
        // The callback may run at once, before the loop knows the transfer: the flag covers that.
        t->on_stop.emplace(stop, std::function<void()>([this, raw = t.get(), id = t->id] {
                               raw->cancel_requested = true;
                               {
                                   std::lock_guard lk(mu_);
                                   cancels_.push_back(id);
                               }
                               curl_multi_wakeup(multi_);
                           }));
        {
            std::lock_guard lk(mu_);
            adds_.push_back(std::move(t));
        }
        curl_multi_wakeup(multi_);
    }

private:
    // Runs `done` on the loop thread, without any lock of the loop held (it may add the next
    // transfer), then frees the transfer.
    static void finish(std::unique_ptr<Transfer> t, CURLcode rc, bool cancelled) {
        TransferResult r = outcome_of(*t, rc, cancelled);
        auto done = std::move(t->done);
        t.reset();
        if (done) done(std::move(r));
    }

    void run() {
        while (!quit_) {
            std::vector<std::unique_ptr<Transfer>> adds;
            std::vector<std::uint64_t> cancels;
            {
                std::lock_guard lk(mu_);
                adds.swap(adds_);
                cancels.swap(cancels_);
            }
            for (auto& t : adds) {
                if (t->cancel_requested) {
                    finish(std::move(t), CURLE_ABORTED_BY_CALLBACK, true);
                    continue;
                }
                if (curl_multi_add_handle(multi_, t->easy.get()) != CURLM_OK) {
                    finish(std::move(t), CURLE_FAILED_INIT, false);
                    continue;
                }
                const std::uint64_t id = t->id;
                active_[id] = std::move(t);
            }
            for (auto id : cancels) {
                auto it = active_.find(id);
                if (it == active_.end()) continue;
                auto t = std::move(it->second);
                active_.erase(it);
                curl_multi_remove_handle(multi_, t->easy.get());
                finish(std::move(t), CURLE_ABORTED_BY_CALLBACK, true);
            }
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Transfer* raw = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
                const CURLcode rc = msg->data.result;
                auto it = raw ? active_.find(raw->id) : active_.end();
                if (it == active_.end()) continue;
                auto t = std::move(it->second);
                active_.erase(it);
                curl_multi_remove_handle(multi_, t->easy.get());
                finish(std::move(t), rc, false);
            }
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    CURLM* multi_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::mutex mu_;
    std::vector<std::unique_ptr<Transfer>> adds_;
    std::vector<std::uint64_t> cancels_;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::unique_ptr<Transfer>> active_;  // touched by the loop thread only
};

const std::string* ResponseHead::find(std::string_view lower_name) const {
    for (const auto& [k, v] : headers)
        if (k == lower_name) return &v;
    return nullptr;
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
    const std::string* v = find("content-length");
    if (!v || v->empty() || v->size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : *v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

Client::Client(Options options) : options_(options) {
    shared_handle();
    loop_ = std::make_unique<Loop>();
}

Client::~Client() = default;

void Client::start(const HttpRequest& request, Sink sink, std::stop_token stop,
                   std::function<void(TransferResult)> done) {
    if (stop.stop_requested()) return done({TransferEnd::Cancelled, {}, false});
    auto headers = header_list(request);
    if (!headers) return done({TransferEnd::Failed, headers.error(), false});
    auto t = std::make_unique<Transfer>();
    t->easy.reset(curl_easy_init());
    if (!t->easy) return done({TransferEnd::Failed, "out of memory", false});
    t->headers = std::move(*headers);
    t->sink = std::move(sink);
    t->done = std::move(done);
    CURL* e = t->easy.get();
    Exchange& x = t->x;
    x.sink = &t->sink;
    x.stream = request.stream;
    x.client_follows = options_.max_redirects > 0;
    apply_options(e, options_);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x.error);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    if (request.stream) {
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Exchange::on_read);
        curl_easy_setopt(e, CURLOPT_READDATA, &x);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Exchange::on_seek);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, &x);
    }
    apply_method(e, request);
    loop_->add(std::move(t), std::move(stop));
}

TransferResult Client::perform(const HttpRequest& request, Sink& sink, std::stop_token stop) {
    std::promise<TransferResult> ended;
    auto result = ended.get_future();
    Sink forward;
    if (sink.on_head) forward.on_head = [&sink](const ResponseHead& h) { return sink.on_head(h); };
    if (sink.on_data) forward.on_data = [&sink](std::string_view d) { return sink.on_data(d); };
    start(request, std::move(forward), std::move(stop), [&ended](TransferResult r) { ended.set_value(std::move(r)); });
    return result.get();
}

// The speed floor of requests and downloads: a server that sends less than 1 KiB a second on
// average over 5 minutes is given up on (a drip of bytes would otherwise hold the transfer open).
constexpr long kStallSeconds = 5 * 60;
constexpr long kSpeedFloor = 1024;

Client& api_client() {
    static Client* c = new Client({.connect_timeout_ms = 10000,
                                   .keepalive_idle_s = 30,
                                   .overall_timeout_ms = 15 * 60 * 1000,
                                   .stall_timeout_s = kStallSeconds,
                                   .low_speed_bytes_per_s = kSpeedFloor});
    return *c;
}

Client& download_client() {
    static Client* c = new Client({.stall_timeout_s = kStallSeconds, .low_speed_bytes_per_s = kSpeedFloor});
    return *c;
}

Client& upload_client() {
    static Client* c = new Client({.stall_timeout_s = 5 * 60});
    return *c;
}

bool is_valid_header(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!is_tchar(c)) return false;
    for (unsigned char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

}  // namespace varnela
