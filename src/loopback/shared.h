#pragma once
// What the listener's API and its I/O thread share: the descriptors, the secret, the handler and
// the invoke keys, and the replies handed to the I/O thread. Internal to the listener.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopback/http.h"
#include "loopback/loopback.h"

namespace varnela {

struct LoopbackListener::Shared {
    App app;
    std::string secret;  // 32 lower-case hex digits
    std::string host;    // the only Host value served: "127.0.0.1:<port>"
    int listen_fd = -1;
    // The port of raw bodies, which serves their posts only: the engine pools its connections
    // apart from the media streams' (a page's own fetches of stream URLs among them), so six
    // stalled streams cannot hold every connection a raw body could take.
    std::string raw_host;  // "127.0.0.1:<raw port>"
    int raw_fd = -1;
    int epoll_fd = -1;
    int wake_fd = -1;  // an eventfd: replies are ready, or the listener stops
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> preflights{0};

    std::mutex mu;
    IpcHandler handler;
    std::vector<std::pair<std::string, std::string>> keys;            // invoke key, label
    std::deque<std::pair<std::uint64_t, loopback::WireReply>> ready;  // replies for the I/O thread to send

    ~Shared();

    // Hands a reply to the I/O thread; from any thread.
    void post(std::uint64_t conn, loopback::WireReply reply);
    // Wakes the I/O thread; from any thread.
    void wake() const;
    // The label of the registered key equal to `key` (compared in constant time); none when no
    // key matches.
    std::optional<std::string> label_of(const std::string& key);
};

namespace loopback {

using Shared = LoopbackListener::Shared;

// Writes why a request was refused, within a budget of a few lines every ten seconds: anyone
// on the machine can send refused requests.
void log_ipc(const std::string& why);

// 32 lower-case hex digits from the system's randomness; aborts when there is none.
std::string random_secret();

}  // namespace loopback
}  // namespace varnela
