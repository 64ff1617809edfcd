/*
 * Passes accepted calls to the handler held in Shared and decides which thread does it. A small
 * call runs on the calling thread, a large one on a runtime worker if there is a runtime.
 * CallOrder also queues whatever arrives behind a waiting call, so order survives the change of
 * thread.
 */
#include "loopback/calls.h"

#include "core/runtime.h"

namespace varnela::loopback {

void hand_over(const std::shared_ptr<Shared>& s, std::string label, IpcCall call, std::function<void(Reply)> answer,
               std::function<void(Bytes)> piece, std::stop_token page_gone) {
    LoopbackIpcCall accepted;
    accepted.label = std::move(label);
    accepted.call = std::move(call);
    accepted.responder = std::make_shared<Responder>(std::move(answer), std::move(piece), std::move(page_gone));
    IpcHandler handler;
    {
        // Copied under the lock but called outside it, so a slow handler does not hold up others
        // that need `mu`.
        std::lock_guard lk(s->mu);
        handler = s->handler;
    }
    if (!handler) return accepted.responder->respond(Reply::error("IPC is not ready"));
    handler(std::move(accepted));
}

std::function<void(Bytes)> socket_pieces(const std::shared_ptr<Shared>& s, std::uint64_t conn, std::uint64_t call_id) {
    return [s, conn, call_id](Bytes bytes) { s->post(conn, socket_piece(call_id, std::move(bytes))); };
}

std::stop_token gone_already() {
    std::stop_source gone;
    gone.request_stop();
    return gone.get_token();
}

void CallOrder::submit(const Shared& s, bool large, std::function<void()> job) {
    bool queued = false;
    {
        std::lock_guard lk(mu_);
        if (busy_ || (large && s.app.runtime)) {
            queue_.push_back(std::move(job));
            queued = true;
            // A worker is already draining and will reach this job; a second one could run two
            // jobs at once.
            if (busy_) return;
            busy_ = true;
        }
    }
    // Nothing waits and the call is small: it is handed over here, before any later one.
    if (!queued) return job();
    s.app.runtime->spawn([self = shared_from_this()] { self->drain(); });
}

void CallOrder::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lk(mu_);
            // The empty test and the clearing of `busy_` share one lock, so a job submitted
            // meanwhile is either seen here or finds `busy_` false.
            if (queue_.empty()) {
                busy_ = false;
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

void read_call(const Shared& s, bool large, std::function<void()> job) {
    if (large && s.app.runtime)
        s.app.runtime->spawn(std::move(job));
    else
        job();
}

}  // namespace varnela::loopback
