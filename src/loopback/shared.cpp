/*
 * Holds the state that outlives any one call: replies come in through post() from other threads,
 * wait in ready under mu, and wake the I/O thread through the eventfd. The invoke keys are read
 * under the same lock.
 */
#include "loopback/shared.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "loopback/log_budget.h"

namespace varnela {

LoopbackListener::Shared::~Shared() {
    // Jobs and reply callbacks hold shared ownership, so wake_fd stays open for a late post()
    // until the last of them is gone.
    for (int fd : {listen_fd, raw_fd, epoll_fd, wake_fd})
        if (fd >= 0) ::close(fd);
}

void LoopbackListener::Shared::post(std::uint64_t conn, loopback::WireReply reply) {
    {
        std::lock_guard lk(mu);
        if (stopping) return;
        ready.emplace_back(conn, std::move(reply));
    }
    // Woken after the lock is released, so the I/O thread does not wake only to wait for mu.
    wake();
}

void LoopbackListener::Shared::wake() const {
    std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
}

std::optional<std::string> LoopbackListener::Shared::label_of(const std::string& key) {
    std::lock_guard lk(mu);
    std::optional<std::string> label;
    // The loop runs on after a match, so its time does not tell which key matched.
    for (const auto& [k, l] : keys)
        if (loopback::equal_constant_time(k, key) && !label) label = l;
    return label;
}

namespace loopback {
namespace {

LogBudget& refusal_log() {
    static LogBudget budget(5, std::chrono::seconds(10));
    return budget;
}

}  // namespace

void log_ipc(const std::string& why) {
    const auto verdict = refusal_log().admit(LogBudget::Clock::now());
    if (!verdict.write) return;
    if (verdict.dropped_before > 0)
        std::fprintf(stderr, "[ipc] refused: %llu more not logged\n",
                     static_cast<unsigned long long>(verdict.dropped_before));
    std::fprintf(stderr, "[ipc] refused: %s\n", why.c_str());
    std::fflush(stderr);
}

std::string random_secret() {
    unsigned char raw[16];
    std::size_t got = 0;
    while (got < sizeof raw) {
        // getrandom may return fewer bytes than asked or be interrupted, so the rest is asked for
        // again.
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();  // no randomness: the secret would be guessable
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}  // namespace loopback
}  // namespace varnela
