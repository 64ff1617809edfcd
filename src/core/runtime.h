#pragma once
// The asynchronous runtime: worker threads for tasks that answer invocations, and a
// separate blocking pool for disk writes nobody waits for. Tasks are detached.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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

class Runtime {
public:
    Runtime();
    // Runs a task on a worker thread. There is no limit on tasks in flight: a worker that
    // blocks on network I/O does not hold back others, because each task gets a thread
    // when all workers are busy.
    void spawn(std::function<void()> task);
    // Runs a disk write on the blocking pool; failures are the job's to ignore.
    void spawn_blocking(std::function<void()> job);

private:
    ThreadPool blocking_;
};

}  // namespace varnela
