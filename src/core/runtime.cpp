/*
 * Runs queued jobs on threads in two ways. ThreadPool keeps a fixed set of threads and joins them
 * on destruction; with a single thread it runs jobs strictly in the order posted, which the lanes
 * of Runtime rely on. WorkerPool starts detached threads on demand, and each shares ownership of
 * its State, so the state lives until the last of them ends. Both run a job with their mutex
 * released, so a job may post more work.
 */
#include "core/runtime.h"

#include <algorithm>

#include "core/runtime_state.h"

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
            // Stopping alone does not end a worker: it leaves once the queue is empty, so jobs
            // still queued at destruction are run before the join returns.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

namespace {

void work(std::shared_ptr<WorkerPool::State> s) {
    std::unique_lock lk(s->mu);
    for (;;) {
        ++s->idle;
        const bool woke = s->cv.wait_for(lk, s->idle_time, [&] { return s->stopping || !s->jobs.empty(); });
        --s->idle;
        // A thread ends only with an empty queue, when the pool is stopping or the idle time has
        // passed.
        if (s->jobs.empty()) {
            if (s->stopping || !woke) break;
            continue;
        }
        auto job = std::move(s->jobs.front());
        s->jobs.pop_front();
        lk.unlock();
        job();
        // Destroys what the job captured before the lock is taken again, so a destructor that
        // posts to this pool does not deadlock.
        job = nullptr;
        lk.lock();
    }
    --s->threads;
}

}  // namespace

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_time)
    : state_(std::make_shared<State>()) {
    // Zero counts as one, since otherwise no thread would ever start and jobs would wait forever.
    state_->max_threads = max_threads == 0 ? 1 : max_threads;
    state_->idle_time = idle_time;
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lk(state_->mu);
        state_->stopping = true;
    }
    state_->cv.notify_all();
}

void WorkerPool::post(std::function<void()> job) {
    std::unique_lock lk(state_->mu);
    // Queued before the comparison, so the size includes this job: with 2 idle workers, a queue of
    // 2 needs only a wake-up, while a queue of 3 asks for a new thread.
    state_->jobs.push_back(std::move(job));
    // A waiting worker takes it, unless the queue already holds more than the idle can take.
    if (state_->idle >= state_->jobs.size()) {
        lk.unlock();
        state_->cv.notify_one();
        return;
    }
    if (state_->threads >= state_->max_threads) return;
    // Counted under the lock, before the thread exists, so posts at the same time cannot pass the
    // maximum together.
    ++state_->threads;
    state_->peak = std::max(state_->peak, state_->threads);
    lk.unlock();
    std::thread(work, state_).detach();
}

Runtime::Runtime()
    : workers_(kMaxWorkers, std::chrono::seconds(30)),
      blocking_(2),
      media_cache_(1),
      message_cache_(1),
      secret_store_(1),
      settings_(1),
      host_pins_(1),
      desktop_(1) {}

void Runtime::spawn(std::function<void()> task) { workers_.post(std::move(task)); }

void Runtime::spawn_in_order(Lane lane, std::function<void()> task) {
    switch (lane) {
        case Lane::MediaCache: return media_cache_.post(std::move(task));
        case Lane::MessageCache: return message_cache_.post(std::move(task));
        case Lane::SecretStore: return secret_store_.post(std::move(task));
        case Lane::Settings: return settings_.post(std::move(task));
        case Lane::HostPins: return host_pins_.post(std::move(task));
        case Lane::Desktop: return desktop_.post(std::move(task));
    }
}

void Runtime::spawn_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

}  // namespace varnela
