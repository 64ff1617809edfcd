// The runtime's worker pool: threads are reused, never more than the cap, and what comes beyond
// the cap waits and then runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/runtime.h"
#include "core/runtime_testing.h"

namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& cond) {
    for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(5ms);
    return cond();
}

TEST(WorkerPool, ReusesItsThreadsForTaskAfterTask) {
    varnela::WorkerPool pool(64, 10s);
    std::atomic<int> done{0};
    for (int i = 0; i < 1000; ++i) {
        pool.post([&] { done += 1; });
        if (i % 10 == 9) {
            ASSERT_TRUE(wait_until([&] { return done == i + 1; }));
        }
    }
    ASSERT_TRUE(wait_until([&] { return done == 1000; }));
    // Ten tasks at a time at most were waiting, so a handful of threads did all the work. A
    // thread that has run its task may not be back waiting when the next ten come, so up to ten
    // more may start beside it; a pool that did not reuse its threads would have started 64.
    EXPECT_LE(peak_threads_for_testing(pool), 20u);
}

TEST(WorkerPool, WaitingTasksHoldNoMoreThanTheCapAndTheRestRunLater) {
    varnela::WorkerPool pool(4, 10s);
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> started{0}, done{0};
    for (int i = 0; i < 20; ++i)
        pool.post([&] {
            started += 1;
            std::unique_lock lk(mu);
            cv.wait(lk, [&] { return open; });
            done += 1;
        });
    ASSERT_TRUE(wait_until([&] { return started == 4; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(started.load(), 4);
    EXPECT_EQ(threads_for_testing(pool), 4u);
    {
        std::lock_guard lk(mu);
        open = true;
    }
    cv.notify_all();
    EXPECT_TRUE(wait_until([&] { return done == 20; }));
    EXPECT_EQ(peak_threads_for_testing(pool), 4u);
}

TEST(WorkerPool, IdleWorkersEnd) {
    varnela::WorkerPool pool(8, 50ms);
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i)
        pool.post([&] {
            std::this_thread::sleep_for(20ms);
            done += 1;
        });
    ASSERT_TRUE(wait_until([&] { return done == 8; }));
    EXPECT_TRUE(wait_until([&] { return threads_for_testing(pool) == 0; }));
    pool.post([&] { done += 1; });
    EXPECT_TRUE(wait_until([&] { return done == 9; }));
}

}  // namespace
