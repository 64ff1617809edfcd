#include "core/runtime_testing.h"

#include "core/runtime_state.h"

namespace varnela {

// Reads a pool's private state for the counters below.
struct PoolCounters {
    static WorkerPool::State& of(const WorkerPool& pool) { return *pool.state_; }
};

std::size_t threads_for_testing(const WorkerPool& pool) {
    auto& state = PoolCounters::of(pool);
    std::lock_guard lk(state.mu);
    return state.threads;
}

std::size_t peak_threads_for_testing(const WorkerPool& pool) {
    auto& state = PoolCounters::of(pool);
    std::lock_guard lk(state.mu);
    return state.peak;
}

}  // namespace varnela
