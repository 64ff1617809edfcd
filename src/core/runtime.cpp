#include "runtime.h"

namespace varnela {

ThreadPool::ThreadPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::post(std::function<void()> job) {
    {
        std::lock_guard lk(mu_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

Runtime::Runtime() : blocking_(2) {}

void Runtime::spawn(std::function<void()> task) {
    // Tasks wait on the network for long stretches (downloads, stalled requests), so each
    // one gets its own detached thread rather than a slot in a bounded pool.
    std::thread(std::move(task)).detach();
}

void Runtime::spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

}  // namespace varnela
