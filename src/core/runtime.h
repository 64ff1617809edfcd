#pragma once
// The asynchronous runtime: a bounded pool of workers for tasks that answer invocations, one
// thread each for the calls that must run in the order they came (the media cache's, the
// message cache's, the secret store's, the settings file's, the host pins'), and a separate blocking pool for disk
// writes nobody waits for. Tasks are detached.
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

    struct State;

private:
    // The tests' thread counters (core/runtime_testing.h) read the state.
    friend struct PoolCounters;
    std::shared_ptr<State> state_;
};

class Runtime {
public:
    // The most workers at one time; tasks beyond it wait in order. Requests, downloads, uploads
    // and media block fetches do not wait on the network here but on the clients' event loops: a
    // worker only starts them and carries on with what their answers need.
    static constexpr std::size_t kMaxWorkers = 128;

    // The queues whose tasks run one after another, in the order they were queued, each on a
    // thread of its own: a slow call of one holds only the calls behind it.
    // Desktop: files, links and settings pages handed to the desktop (the file manager, the
    // default handlers, the settings program), shown in the order asked.
    enum class Lane { MediaCache, MessageCache, SecretStore, Settings, HostPins, Desktop };

    Runtime();
    // Runs a task on a worker thread of the pool.
    void spawn(std::function<void()> task);
    // Runs a task on the lane's thread, after every task queued there before it.
    void spawn_in_order(Lane lane, std::function<void()> task);
    // Runs a disk write on the blocking pool; failures are the job's to ignore.
    void spawn_blocking(std::function<void()> job);

private:
    WorkerPool workers_;
    ThreadPool blocking_;
    // After the blocking pool, so they finish what they hold (which may queue disk writes there)
    // before it goes.
    ThreadPool media_cache_;
    ThreadPool message_cache_;
    ThreadPool secret_store_;
    ThreadPool settings_;
    ThreadPool host_pins_;
    ThreadPool desktop_;
};

}  // namespace varnela
