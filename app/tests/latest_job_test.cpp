/*
 * Checks that a LatestJob runs one job at a time on its own thread and keeps just the newest of
 * those handed in meanwhile. The tests hold a job at a gate, hand in more while it is stuck, then
 * open the gate and look at what ran. A gate must be opened before wait() or the end of the
 * LatestJob, since both wait for the held job.
 */
#include "quorel_desktop_lib/latest_job.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorel_desktop_lib::latest_job {
namespace {

// Jobs that record their number once a gate opens; the first one also says
// that it started.
struct Bench {
    std::mutex mutex;
    std::vector<int> ran;
    std::promise<void> started;
    std::promise<void> gate;
    // Declared after the gate because members are initialised in that order. A promise gives out
    // its future once, so the jobs share this one.
    std::shared_future<void> open = gate.get_future().share();

    LatestJob::Job job(int number) {
        return [this, number, open = open] {
            // A promise can be set once, so a second job doing this would throw.
            if (number == 1) started.set_value();
            open.wait();
            const std::lock_guard lock(mutex);
            ran.push_back(number);
        };
    }
    std::vector<int> seen() {
        const std::lock_guard lock(mutex);
        return ran;
    }
};

TEST(LatestJob, JobsHandedWhileOneRunsCollapseIntoTheNewest) {
    Bench bench;
    LatestJob jobs;
    jobs.hand(bench.job(1));
    ASSERT_EQ(bench.started.get_future().wait_for(testing::patience), std::future_status::ready);
    // The handing thread never waits for the running job.
    auto dropped = std::make_shared<int>(0);
    // The lambda holds a second reference to the counter. Once job 2 replaces it the count falls
    // back to one, which shows the job was destroyed and not just postponed.
    jobs.hand([dropped] { ++*dropped; });
    for (int number = 2; number <= 5; ++number) jobs.hand(bench.job(number));
    EXPECT_EQ(dropped.use_count(), 1) << "a replaced job is dropped unrun";
    EXPECT_TRUE(bench.seen().empty());
    bench.gate.set_value();
    jobs.wait();
    // Job 1 was already running and could not be replaced; of 2 to 5 each took the place of the
    // one before.
    EXPECT_EQ(bench.seen(), (std::vector<int>{1, 5}));
    EXPECT_EQ(*dropped, 0);
}

TEST(LatestJob, RunsOnItsOwnThreadAndWaitReturnsOnlyOnceTheLastJobEnded) {
    LatestJob jobs;
    jobs.wait(); // nothing handed: nothing to wait for
    std::atomic<bool> ended = false;
    std::thread::id ran_on;
    std::promise<void> go;
    std::shared_future<void> open = go.get_future().share();
    jobs.hand([&, open] {
        ran_on = std::this_thread::get_id();
        open.wait();
        ended = true;
    });
    std::thread opener([&go] {
        std::this_thread::yield();
        go.set_value();
    });
    jobs.wait();
    EXPECT_TRUE(ended);
    // The plain thread id can be read here because wait() has returned after the job that wrote
    // it.
    EXPECT_NE(ran_on, std::this_thread::get_id());
    opener.join();
}

TEST(LatestJob, DroppingItRunsTheWaitingJobFirst) {
    std::atomic<int> ran = 0;
    {
        // The bench comes before the jobs so that it is destroyed after them: job 1 still uses its
        // mutex and list while the LatestJob finishes.
        Bench bench;
        LatestJob jobs;
        jobs.hand(bench.job(1));
        ASSERT_EQ(bench.started.get_future().wait_for(testing::patience), std::future_status::ready);
        jobs.hand([&ran] { ++ran; });
        bench.gate.set_value();
    }
    EXPECT_EQ(ran, 1);
}

} // namespace
} // namespace quorel_desktop_lib::latest_job
