#pragma once
// A client of the headless command harness for integration tests: starts `varnela-invoke` in an
// isolated home folder, sends requests and collects answers and events.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnela::testing {

// One answer: ok with `value` (JSON answer), ok and raw with `bytes` (raw answer), or not ok
// with `err` (the rejection text; "timeout" when no answer came in time). `value` sorts object
// keys; `text` and ordered() keep them in the order the command produced them.
struct InvokeReply {
    bool ok = false;
    bool raw = false;
    nlohmann::json value;
    std::string bytes;
    std::string err;
    std::string text;  // the JSON answer as text

    nlohmann::ordered_json ordered() const {
        return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(text);
    }
};

class InvokeClient {
public:
    // Starts varnela-invoke with HOME and XDG_CONFIG_HOME/XDG_CACHE_HOME/XDG_DATA_HOME/
    // XDG_RUNTIME_DIR under `home` (when empty, a fresh temp folder, removed when the last live
    // client using it is destroyed), plus extra environment entries (which win over the rest).
    // The folders are .config, .cache, .local/share and .run below `home`, mode 0700.
    explicit InvokeClient(std::string home = "", std::vector<std::pair<std::string, std::string>> env = {});
    ~InvokeClient();
    InvokeClient(const InvokeClient&) = delete;
    InvokeClient& operator=(const InvokeClient&) = delete;

    const std::string& home() const;
    InvokeReply call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                     int timeout_ms = 10000);
    InvokeReply call_raw(const std::string& cmd, const std::string& bytes,
                         const std::map<std::string, std::string>& headers, int timeout_ms = 10000);
    // Sends without waiting; collect the answer with wait().
    std::uint64_t send(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
    std::uint64_t send_raw(const std::string& cmd, const std::string& bytes,
                           const std::map<std::string, std::string>& headers);
    InvokeReply wait(std::uint64_t id, int timeout_ms = 10000);
    // Events ({"event","payload"}) seen so far, all or those with this name.
    std::vector<nlohmann::json> events(const std::string& name = "") const;
    // True once an event of this name whose payload satisfies `pred` has been seen (earlier
    // events count too).
    bool wait_event(const std::string& name, const std::function<bool(const nlohmann::json& payload)>& pred,
                    int timeout_ms = 10000);
    // Closes the harness's stdin and waits for it to end; returns its exit code (128 + signal
    // when killed, -1 when it had to be killed after the timeout). Later calls return the same.
    int close(int timeout_ms = 10000);

private:
    std::uint64_t send_line(nlohmann::json request);
    void read_loop();

    std::string home_;
    pid_t pid_ = -1;
    int in_fd_ = -1;   // the harness's stdin (a socket, so writes never raise SIGPIPE)
    int out_fd_ = -1;  // the harness's stdout
    std::thread reader_;

    std::mutex write_mu_;
    std::uint64_t next_id_ = 1;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::uint64_t, InvokeReply> replies_;
    std::vector<nlohmann::json> events_;
    bool eof_ = false;
    bool closed_ = false;
    int exit_code_ = -1;
};

}  // namespace varnela::testing
