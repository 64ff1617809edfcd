/*
 * Drives a harness process as a child over lines of JSON: requests go to its standard input
 * through a socket pair, and answers and events come back from its standard output through a pipe.
 * Each request carries a fresh id; a reader thread files every answer under its id and appends
 * events to a list, and callers block on a condition variable until theirs is there or the output
 * ends. Closing the request socket gives the child end of input, after which it is reaped and the
 * reader joined. Homes are counted across clients, so a temporary one outlives the client that
 * made it while another still uses it.
 */
#include "invoke_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "wire.h"

extern char** environ;

namespace varnela::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Bytes that are not UTF-8 become replacement characters instead of an exception. Indent -1 keeps
// the result on one line, which the line protocol relies on.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The message takes its reason from errno, so the failing call must be the last thing to have set
// it.
[[noreturn]] void die(const std::string& what) {
    throw std::runtime_error("InvokeClient: " + what + ": " + std::strerror(errno));
}

void make_private_dir(const fs::path& dir) {
    fs::create_directories(dir);
    // The umask limits the mode a new folder gets, and an existing folder keeps its own, so 0700
    // is set explicitly.
    if (::chmod(dir.c_str(), 0700) != 0) die("chmod " + dir.string());
}

std::string fresh_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "varnela-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) die("mkdtemp");
    return tmpl;
}

// The inherited environment with our entries replacing any of the same name.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& ours) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& entry : ours) {
        const std::string prefix = entry.first + "=";
        // The "=" in the prefix keeps HOME from also removing a name such as HOME_X. When a name
        // occurs twice in `ours`, the later entry wins, which lets a caller override even HOME.
        std::erase_if(env, [&prefix](const std::string& e) { return e.starts_with(prefix); });
        env.push_back(prefix + entry.second);
    }
    return env;
}

InvokeReply reply_from(const nlohmann::ordered_json& line) {
    InvokeReply r;
    // Only presence counts: {"ok": null} is a success too.
    if (auto ok = line.find("ok"); ok != line.end()) {
        r.ok = true;
        // The text is taken from the ordered value and so keeps the harness's key order; the value
        // parsed from it sorts its keys.
        r.text = ok->dump();
        r.value = json::parse(r.text);
    } else if (auto raw = line.find("raw"); raw != line.end() && raw->is_string()) {
        auto bytes = invoke::base64_decode(raw->get_ref<const std::string&>());
        r.ok = bytes.has_value();
        r.raw = true;
        if (bytes)
            r.bytes = std::move(*bytes);
        else
            r.err = "harness sent malformed base64";
    } else if (auto err = line.find("err"); err != line.end() && err->is_string()) {
        r.err = err->get<std::string>();
    } else {
        r.err = "harness sent an answer without ok, raw or err: " + line.dump();
    }
    return r;
}

// Homes in use by live clients of this process. A fresh home goes away with the last client
// that uses it, so a test may start a second harness on the first one's home and then drop the
// first.
struct HomeUse {
    int clients = 0;
    bool fresh = false;
};
std::mutex homes_mu;
std::map<std::string, HomeUse> homes;

void use_home(const std::string& home, bool fresh) {
    std::lock_guard lk(homes_mu);
    HomeUse& u = homes[home];
    ++u.clients;
    // Once fresh, a home stays fresh, even when later clients pass it by name.
    u.fresh = u.fresh || fresh;
}

void release_home(const std::string& home) {
    bool remove = false;
    {
        std::lock_guard lk(homes_mu);
        auto it = homes.find(home);
        // With two clients on a fresh home, the first release leaves a count of 1 and returns; the
        // second reaches 0 and removes the folder.
        if (it == homes.end() || --it->second.clients > 0) return;
        remove = it->second.fresh;
        homes.erase(it);
    }
    // Removal runs outside the lock, and its failure is ignored because this is called from a
    // destructor.
    std::error_code ec;
    if (remove) fs::remove_all(home, ec);
}

}  // namespace

InvokeClient::InvokeClient(std::string home, std::vector<std::pair<std::string, std::string>> env)
    : home_(std::move(home)) {
    const bool fresh = home_.empty();
    if (fresh) home_ = fresh_temp_dir();
    const fs::path h(home_);
    make_private_dir(h);
    const fs::path config = h / ".config", cache = h / ".cache", data = h / ".local" / "share", run = h / ".run";
    for (const auto& d : {config, cache, data, run}) make_private_dir(d);

    std::vector<std::pair<std::string, std::string>> ours = {
        {"HOME", h.string()},
        {"XDG_CONFIG_HOME", config.string()},
        {"XDG_CACHE_HOME", cache.string()},
        {"XDG_DATA_HOME", data.string()},
        {"XDG_RUNTIME_DIR", run.string()},
    };
    for (auto& e : env) ours.push_back(std::move(e));
    std::vector<std::string> env_strings = child_environment(ours);
    std::vector<char*> envp;
    // These pointers reach into env_strings, which must stay unchanged until the spawn.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    // A socket rather than a pipe, since send() with MSG_NOSIGNAL needs one. Close-on-exec keeps
    // these ends out of other children, where a copy would hold back the end of input; the dup2
    // copies at 0 and 1 do not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) die("socketpair");
    if (::pipe2(out, O_CLOEXEC) != 0) die("pipe2");

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[1], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char path[] = VARNELA_INVOKE_PATH;
    char* argv[] = {path, nullptr};
    int rc = ::posix_spawn(&pid_, path, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[1]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[0]);
        ::close(out[0]);
        // posix_spawn returns its error instead of setting errno, where die() looks for it.
        errno = rc;
        die(std::string("cannot start ") + path);
    }
    in_fd_ = in[0];
    out_fd_ = out[0];
    // Counted only once the child runs: a constructor that throws runs no destructor to release
    // the home.
    use_home(home_, fresh);
    reader_ = std::thread([this] { read_loop(); });
}

InvokeClient::~InvokeClient() {
    // The child must be gone before its home may be deleted.
    close();
    release_home(home_);
}

const std::string& InvokeClient::home() const { return home_; }

void InvokeClient::read_loop() {
    std::string buf;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Only the new bytes can end the pending line (a large raw answer spans many reads).
        std::size_t start = 0, scan = buf.size();
        buf.append(chunk, static_cast<std::size_t>(n));
        // `start` is where the pending line begins, `scan` where the search does. With 4 bytes
        // pending and "1}\n{" read, the search starts at 4, finds the newline at 6 and leaves "{"
        // for the next read.
        for (std::size_t nl; (nl = buf.find('\n', scan)) != std::string::npos; start = scan = nl + 1) {
            auto line = nlohmann::ordered_json::parse(std::string_view(buf).substr(start, nl - start), nullptr, false);
            // Output that is not a JSON object is skipped.
            if (!line.is_object()) continue;
            std::lock_guard lk(mu_);
            if (line.contains("event")) {
                events_.push_back(json(line));
            } else if (auto id = line.find("id"); id != line.end() && id->is_number_unsigned()) {
                replies_[id->get<std::uint64_t>()] = reply_from(line);
            }
            cv_.notify_all();
        }
        buf.erase(0, start);
    }
    std::lock_guard lk(mu_);
    eof_ = true;
    cv_.notify_all();
}

std::uint64_t InvokeClient::send_line(json request) {
    // Held for the whole line, so that requests from several threads cannot mix.
    std::lock_guard lk(write_mu_);
    const std::uint64_t id = next_id_++;
    request["id"] = id;
    std::string line = dump(request) + "\n";
    std::size_t off = 0;
    // After close() nothing is sent, but an id is still returned; waiting for it reports the
    // missing answer.
    while (in_fd_ >= 0 && off < line.size()) {
        ssize_t n = ::send(in_fd_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the harness is gone; wait() reports it
        off += static_cast<std::size_t>(n);
    }
    return id;
}

std::uint64_t InvokeClient::send(const std::string& cmd, const json& args) {
    return send_line(json{{"cmd", cmd}, {"args", args}});
}

InvokeReply InvokeClient::call(const std::string& cmd, const json& args, int timeout_ms) {
    return wait(send(cmd, args), timeout_ms);
}

std::uint64_t InvokeClient::send_raw(const std::string& cmd, const std::string& bytes,
                                     const std::map<std::string, std::string>& headers) {
    json h = json::object();
    for (const auto& [k, v] : headers) h[k] = v;
    return send_line(json{{"cmd", cmd}, {"raw", invoke::base64_encode(bytes)}, {"headers", h}});
}

InvokeReply InvokeClient::call_raw(const std::string& cmd, const std::string& bytes,
                                   const std::map<std::string, std::string>& headers, int timeout_ms) {
    return wait(send_raw(cmd, bytes, headers), timeout_ms);
}

InvokeReply InvokeClient::wait(std::uint64_t id, int timeout_ms) {
    std::unique_lock lk(mu_);
    bool got = cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return replies_.count(id) > 0 || eof_; });
    // An answer is looked for even after a timeout or the end of output, and is handed out once.
    // One that arrives too late stays for another wait on the same id.
    if (auto it = replies_.find(id); it != replies_.end()) {
        InvokeReply r = std::move(it->second);
        replies_.erase(it);
        return r;
    }
    InvokeReply r;
    r.err = got ? "harness ended without answering" : "timeout";
    return r;
}

std::vector<json> InvokeClient::events(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::vector<json> out;
    for (const auto& e : events_)
        if (name.empty() || e["event"] == name) out.push_back(e);
    return out;
}

// Events are never consumed, so one that came before this call matches at once. `pred` runs with
// mu_ held and must not call methods that lock it.
bool InvokeClient::wait_event(const std::string& name, const std::function<bool(const json&)>& pred, int timeout_ms) {
    std::unique_lock lk(mu_);
    auto seen = [&] {
        for (const auto& e : events_)
            if (e["event"] == name && (!pred || pred(e.value("payload", json())))) return true;
        return false;
    };
    // The end of output also ends the wait, so the second look decides whether the event really
    // came.
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return seen() || eof_; }) && seen();
}

int InvokeClient::close(int timeout_ms) {
    {
        std::lock_guard lk(write_mu_);
        // A repeated call, such as the destructor's after an explicit close, returns the stored
        // code.
        if (closed_) return exit_code_;
        closed_ = true;
        if (in_fd_ >= 0) ::close(in_fd_);
        in_fd_ = -1;
    }
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    bool killed = false;
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        killed = true;
    }
    // The reader still uses out_fd_, so it is joined before that descriptor is closed.
    if (reader_.joinable()) reader_.join();
    ::close(out_fd_);
    out_fd_ = -1;
    // Exit code 3 gives 3, death by signal 11 gives 139, and a child killed here at the deadline
    // gives -1.
    exit_code_ = killed                ? -1
                 : WIFEXITED(status)   ? WEXITSTATUS(status)
                 : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                       : -1;
    return exit_code_;
}

}  // namespace varnela::testing
