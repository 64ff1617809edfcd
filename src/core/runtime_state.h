#pragma once
// The worker pool's shared state: read by the pool's own file and by the test build's counters
// (runtime_testing.cpp), which the release executable never links.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "core/runtime.h"

namespace varnela {

struct WorkerPool::State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t peak = 0;
    std::size_t max_threads = 1;
    std::chrono::milliseconds idle_time{0};
    bool stopping = false;
};

}  // namespace varnela
