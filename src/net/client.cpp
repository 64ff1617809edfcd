#include "net/client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "store/text.h"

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

void apply_options(CURL* e, const Client::Options& o) {
    curl_easy_setopt(e, CURLOPT_SHARE, shared_handle());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 262144L);
    if (o.connect_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, o.connect_timeout_ms);
    if (o.overall_timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, o.overall_timeout_ms);
    if (o.stall_timeout_s > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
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

}  // namespace

// A transfer thread: one multi handle, its connection pool, and the transfers handed to it.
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

    // Runs the easy handle to its end; a fired token removes it at once.
    CURLcode run_one(CURL* easy, std::stop_token stop, bool& cancelled) {
        Job job;
        job.easy = easy;
        {
            std::lock_guard lk(mu_);
            job.id = ++next_id_;
            adds_.push_back(&job);
        }
        curl_multi_wakeup(multi_);
        {
            std::stop_callback on_stop(stop, [this, id = job.id] {
                {
                    std::lock_guard lk(mu_);
                    cancels_.push_back(id);
                }
                curl_multi_wakeup(multi_);
            });
            std::unique_lock lk(job.mu);
            job.cv.wait(lk, [&] { return job.done; });
        }
        cancelled = job.cancelled;
        return job.rc;
    }

private:
    struct Job {
        std::uint64_t id = 0;
        CURL* easy = nullptr;
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        bool cancelled = false;
        CURLcode rc = CURLE_OK;
    };

    static void finish(Job* job, CURLcode rc, bool cancelled) {
        std::lock_guard lk(job->mu);
        job->rc = rc;
        job->cancelled = cancelled;
        job->done = true;
        job->cv.notify_all();
    }

    void run() {
        while (!quit_) {
            std::vector<Job*> adds;
            std::vector<std::uint64_t> cancels;
            {
                std::lock_guard lk(mu_);
                adds.swap(adds_);
                cancels.swap(cancels_);
            }
            for (Job* job : adds) {
                if (curl_multi_add_handle(multi_, job->easy) != CURLM_OK) {
                    finish(job, CURLE_FAILED_INIT, false);
                    continue;
                }
                active_[job->id] = job;
            }
            for (auto id : cancels) {
                auto it = active_.find(id);
                if (it == active_.end()) continue;
                curl_multi_remove_handle(multi_, it->second->easy);
                Job* job = it->second;
                active_.erase(it);
                finish(job, CURLE_ABORTED_BY_CALLBACK, true);
            }
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                for (auto it = active_.begin(); it != active_.end(); ++it) {
                    if (it->second->easy != msg->easy_handle) continue;
                    Job* job = it->second;
                    CURLcode rc = msg->data.result;
                    curl_multi_remove_handle(multi_, job->easy);
                    active_.erase(it);
                    finish(job, rc, false);
                    break;
                }
            }
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    CURLM* multi_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::mutex mu_;
    std::vector<Job*> adds_;
    std::vector<std::uint64_t> cancels_;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, Job*> active_;  // touched by the loop thread only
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

TransferResult Client::perform(const HttpRequest& request, Sink& sink, std::stop_token stop) {
    if (stop.stop_requested()) return {TransferEnd::Cancelled, {}, false};
    auto headers = header_list(request);
    if (!headers) return {TransferEnd::Failed, headers.error(), false};
    Easy easy(curl_easy_init());
    if (!easy) return {TransferEnd::Failed, "out of memory", false};
    CURL* e = easy.get();
    Exchange x;
    x.sink = &sink;
    x.stream = request.stream;
    x.client_follows = options_.max_redirects > 0;
    apply_options(e, options_);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers->get());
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

    bool cancelled = false;
    CURLcode rc = loop_->run_one(e, stop, cancelled);
    // A response without a body still has a head to hand over.
    if (rc == CURLE_OK && !x.head_done && x.block_status >= 200) {
        if (!x.finish_head()) return {TransferEnd::Stopped, {}, true};
    }
    if (cancelled) return {TransferEnd::Cancelled, {}, x.head_done};
    if (x.stopped) return {TransferEnd::Stopped, {}, x.head_done};
    if (rc != CURLE_OK) return {TransferEnd::Failed, x.error[0] ? x.error : curl_easy_strerror(rc), x.head_done};
    return {TransferEnd::Complete, {}, x.head_done};
}

Client& api_client() {
    static Client* c = new Client({.connect_timeout_ms = 10000,
                                   .keepalive_idle_s = 30,
                                   .overall_timeout_ms = 15 * 60 * 1000,
                                   .stall_timeout_s = 5 * 60});
    return *c;
}

Client& download_client() {
    static Client* c = new Client({.stall_timeout_s = 5 * 60});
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
