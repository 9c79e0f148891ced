/*
 * Checks that a Pool runs tasks side by side on threads of its own and, with a single worker, in
 * the order they were spawned. Tasks record what they did in locals of the test under a mutex, and
 * the test waits for them on a condition variable before the block ends and the pool goes. Those
 * locals are declared before the pool so that they outlive its workers.
 */
#include "quorel_desktop_lib/pool.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace quorel_desktop_lib::pool {
namespace {

TEST(Pool, RunsEveryTaskOnceOnItsWorkersAtTheSameTime) {
    std::mutex mutex;
    std::condition_variable changed;
    int ran = 0;
    int waiting = 0;
    std::set<std::thread::id> threads;
    {
        Pool pool(3);
        // Three tasks that each wait for all three to run: only workers of
        // their own can do that.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(pool.spawn([&] {
                std::unique_lock lock(mutex);
                ++waiting;
                threads.insert(std::this_thread::get_id());
                changed.notify_all();
                // Waiting releases the mutex, which lets the other tasks in. The count stays at 3
                // once reached, so a late waker still sees it.
                changed.wait_for(lock, testing::patience, [&] { return waiting == 3; });
                ++ran;
                changed.notify_all();
            }));
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, testing::patience, [&] { return ran == 3; }));
    }
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(Pool, TasksTakenAfterEachOtherRunInOrderOnOneWorker) {
    std::vector<int> order;
    std::mutex mutex;
    std::condition_variable done;
    {
        Pool pool(1);
        for (int i = 0; i < 50; ++i) {
            // The number is captured by value because the loop moves on while the task is queued.
            pool.spawn([&, i] {
                const std::lock_guard lock(mutex);
                order.push_back(i);
                done.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, testing::patience, [&] { return order.size() == 50; }));
    }
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

} // namespace
} // namespace quorel_desktop_lib::pool
