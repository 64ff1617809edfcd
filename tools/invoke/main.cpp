// varnela-invoke: runs the real command dispatch without windows. One JSON request per stdin
// line, one JSON answer (or event) per stdout line.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "commands/states.h"
#include "core/json_limits.h"
#include "wire.h"

namespace {

using nlohmann::json;
using varnela::Bytes;
using varnela::Invocation;
using varnela::Reply;

std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Every stdout line goes through here, whole and flushed, whichever thread writes it.
class Output {
public:
    void line(const std::string& text) {
        std::lock_guard lk(mu_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    void answer(const json& id, const Reply& reply) {
        std::string out = "{\"id\":" + dump(id);
        switch (reply.kind) {
            case Reply::Kind::Json:
                out += ",\"ok\":" + reply.text;  // already JSON text; kept as produced
                break;
            case Reply::Kind::Raw:
                out += ",\"raw\":\"" +
                       varnela::invoke::base64_encode(
                           std::string_view(reinterpret_cast<const char*>(reply.raw.data()), reply.raw.size())) +
                       "\"";
                break;
            case Reply::Kind::Error: out += ",\"err\":" + dump(reply.text); break;
        }
        line(out + "}");
    }

private:
    std::mutex mu_;
};

// Invocations answered or dropped vs. handed out, so that the end of input can wait for tasks.
class Pending {
public:
    void add() {
        std::lock_guard lk(mu_);
        ++n_;
    }
    // Notifies under the lock: the waiter may destroy this object as soon as it sees zero.
    void done() {
        std::lock_guard lk(mu_);
        --n_;
        cv_.notify_all();
    }
    int count() {
        std::lock_guard lk(mu_);
        return n_;
    }
    void wait_idle() {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return n_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int n_ = 0;
};

// Decrements the pending count when the last copy of a responder's callback goes away, that is
// once the invocation has been answered or dropped without an answer.
struct PendingGuard {
    Pending* pending;
    explicit PendingGuard(Pending* p) : pending(p) { pending->add(); }
    ~PendingGuard() { pending->done(); }
};

class HeadlessPlatform final : public varnela::Platform {
public:
    HeadlessPlatform(Output& out, int wake_fd) : out_(out), wake_fd_(wake_fd) {}

    void emit(const std::string& event, const json& payload) override {
        out_.line(dump(json{{"event", event}, {"payload", payload}}));
    }
    // The exit happens in the input loop once the current answer is out.
    void request_exit(int code) override {
        exit_code_.store(code);
        char c = 1;
        (void)!::write(wake_fd_, &c, 1);
    }
    std::optional<int> exit_code() const {
        int c = exit_code_.load();
        return c < 0 ? std::nullopt : std::optional<int>(c);
    }

private:
    Output& out_;
    int wake_fd_;
    std::atomic<int> exit_code_{-1};
};

// The invocation a request line describes, or the reason it is malformed.
struct Parsed {
    json id;
    std::optional<Invocation> inv;
    std::string error;
};

Parsed parse_request(const std::string& line) {
    Parsed p;
    // Bounded: a line nested too deep is refused before anything recurses into it.
    auto read = varnela::parse_json_bounded(line);
    if (!read) return p.error = read.error() == "invalid JSON" ? "request is not valid JSON" : read.error(), p;
    json req = std::move(*read);
    if (!req.is_object()) return p.error = "request is not a JSON object", p;
    auto id = req.find("id");
    if (id == req.end() || id->is_null()) return p.error = "request has no id", p;
    auto cmd = req.find("cmd");
    if (cmd == req.end() || !cmd->is_string()) {
        p.id = *id;
        return p.error = "request has no cmd string", p;
    }
    Invocation inv;
    inv.name = cmd->get<std::string>();
    inv.window_label = "main";
    auto args = req.find("args");
    auto raw = req.find("raw");
    if (args != req.end() && raw != req.end()) {
        p.id = *id;
        return p.error = "request has both args and raw", p;
    }
    if (raw != req.end()) {
        std::optional<std::string> bytes;
        if (raw->is_string()) bytes = varnela::invoke::base64_decode(raw->get_ref<const std::string&>());
        if (!bytes) {
            p.id = *id;
            return p.error = "raw is not a base64 string", p;
        }
        inv.payload = Bytes(bytes->begin(), bytes->end());
    } else if (args != req.end()) {
        inv.payload = std::move(*args);
    }
    if (auto h = req.find("headers"); h != req.end()) {
        bool ok = h->is_object();
        if (ok)
            for (auto& [k, v] : h->items()) {
                if (!v.is_string())
                    ok = false;
                else
                    inv.headers.items.emplace_back(k, v.get<std::string>());
            }
        if (!ok) {
            p.id = *id;
            return p.error = "headers is not an object of strings", p;
        }
    }
    p.id = *id;
    p.inv = std::move(inv);
    return p;
}

// Reads whole lines from stdin, waking early when an exit is requested. None at end of input.
class LineReader {
public:
    explicit LineReader(int wake_fd) : wake_fd_(wake_fd) {}
    // Returns a line, or none at end of input or when `stop` says so after a wake-up.
    template <class Stop>
    std::optional<std::string> next(Stop stop) {
        for (;;) {
            if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                scanned_ = 0;
                return line;
            }
            scanned_ = buf_.size();  // a long line (a large raw body) is not searched again
            if (eof_) {
                if (buf_.empty()) return std::nullopt;
                return std::exchange(buf_, {});
            }
            pollfd fds[2] = {{0, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                char c[16];
                (void)!::read(wake_fd_, c, sizeof c);
                if (stop()) return std::nullopt;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[65536];
                ssize_t n = ::read(0, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    eof_ = true;
                else
                    buf_.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }

private:
    int wake_fd_;
    std::string buf_;
    std::size_t scanned_ = 0;
    bool eof_ = false;
};

}  // namespace

int main() {
    int wake[2];
    if (::pipe(wake) != 0) return 70;

    Output out;
    Pending pending;
    varnela::ManagedStates states;
    HeadlessPlatform platform(out, wake[1]);
    varnela::Runtime runtime;
    const varnela::App app = varnela::make_app(states, platform, runtime);
    // What the shell's setup step does before any window can invoke a command.
    varnela::load_host_pin(app);

    LineReader reader(wake[0]);
    while (auto line = reader.next([&] { return platform.exit_code().has_value(); })) {
        if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
        Parsed p = parse_request(*line);
        if (!p.inv) {
            out.answer(p.id, Reply::error(p.error));
            continue;
        }
        auto guard = std::make_shared<PendingGuard>(&pending);
        auto responder = std::make_shared<varnela::Responder>([&out, id = p.id, guard](Reply r) { out.answer(id, r); });
        p.inv->app = app;
        p.inv->responder = responder;
        std::string name = p.inv->name;
        guard.reset();
        if (!varnela::dispatch_command(std::move(*p.inv)))
            responder->respond(Reply::error("Command " + name + " not found"));
        responder.reset();
        if (platform.exit_code()) break;
    }

    if (auto code = platform.exit_code()) {
        // Tasks still running hold the states; leave without tearing them down.
        if (pending.count() > 0) {
            std::fflush(stdout);
            std::_Exit(*code);
        }
        return *code;
    }
    pending.wait_idle();
    // Every call is answered, but background work of the commands (a media stream's warm-up,
    // prefetches) may still run on workers and use the states: leave as the shell does, without
    // tearing them down under it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
