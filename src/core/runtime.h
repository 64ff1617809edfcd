#pragma once
// The asynchronous runtime: a bounded pool of workers for tasks that answer invocations, the
// secret store's queue, and a separate blocking pool for disk writes nobody waits for. Tasks
// are detached.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varnela {

class ThreadPool {
public:
    explicit ThreadPool(std::size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the job; it runs on one of the pool's threads.
    void post(std::function<void()> job);

private:
    void work();
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// A pool of workers that grows while every worker is busy, up to a fixed number of threads,
// and queues what comes beyond; a worker idle for a while ends. Its threads are detached and
// finish their job even when the pool is gone.
class WorkerPool {
public:
    WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_time);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> job);
    // Threads alive now, and the most that were ever alive at once.
    std::size_t threads_for_testing() const;
    std::size_t peak_threads_for_testing() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

class Runtime {
public:
    // The most workers at one time; tasks beyond it wait in order. Requests, downloads, uploads
    // and media block fetches do not wait on the network here but on the clients' event loops: a
    // worker only starts them and carries on with what their answers need.
    static constexpr std::size_t kMaxWorkers = 128;

    Runtime();
    // Runs a task on a worker thread of the pool.
    void spawn(std::function<void()> task);
    // Runs a task of the secret store on its queue's one thread, after every task queued there
    // before it: the store's commands take effect in the order they arrive, and a keyring
    // prompt holds up only the store.
    void spawn_on_secret_queue(std::function<void()> task);
    // Runs a disk write on the blocking pool; failures are the job's to ignore.
    void spawn_blocking(std::function<void()> job);

private:
    WorkerPool workers_;
    ThreadPool secret_queue_;
    ThreadPool blocking_;
};

}  // namespace varnela
