// Host timers on the real main loop and wall clock.

#include "pond_host/linux/dispatch.hpp"

#include "main_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pond_host::linux::dispatch {
namespace {

using namespace std::chrono_literals;
using testing::run_until;

// Stands in for the host a timer's closure holds a weak handle to.
struct Host {
    int fired = 0;
};

TEST(HostTimers, RunTheirClosureOnceOnTheMainThreadAfterTheDelay) {
    const auto armed = std::chrono::system_clock::now();
    int runs = 0;
    std::thread::id thread;
    std::chrono::system_clock::time_point ran;
    auto held = std::make_shared<int>(0); // freed with the closure
    // The locals are captured by reference and must outlive the timer; `held` is copied, so its
    // count tells whether the closure still exists.
    after(100ms, [&, held] {
        ++runs;
        thread = std::this_thread::get_id();
        ran = std::chrono::system_clock::now();
    });
    // One owner is this scope, the other the copy inside the pending closure. The count falls back
    // to 1 only when that closure is destroyed.
    EXPECT_EQ(held.use_count(), 2);
    ASSERT_TRUE(run_until([&] { return runs > 0; }, 20s));
    EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_GE(ran - armed, 100ms);
    EXPECT_EQ(held.use_count(), 1);

    // A later timer runs; the first does not again.
    bool later = false;
    after(50ms, [&] { later = true; });
    ASSERT_TRUE(run_until([&] { return later; }, 20s));
    EXPECT_EQ(runs, 1);
}

TEST(HostTimers, DoNothingWithTheHostGone) {
    auto host = std::make_shared<Host>();
    bool ran = false;
    bool acted = false;
    // Only the host is held weakly. `ran` shows that the closure was still called, so a false
    // `acted` cannot merely mean that the timer never fired.
    after(100ms, [weak = std::weak_ptr<Host>(host), &ran, &acted] {
        ran = true;
        if (const auto alive = weak.lock()) {
            ++alive->fired;
            acted = true;
        }
    });
    // The last strong reference goes before the loop turns, so `lock()` yields null when the timer
    // fires.
    host.reset();
    ASSERT_TRUE(run_until([&] { return ran; }, 20s));
    EXPECT_FALSE(acted);
}

TEST(HostTimers, RunInDeadlineOrderAndEqualDeadlinesInArmingOrder) {
    std::vector<std::string> order;
    // Armed as 120, 60, 90, 90 ms, so running in plain arming order would put "c" first and fail.
    after(120ms, [&] { order.push_back("c"); });
    after(60ms, [&] { order.push_back("a"); });
    const auto equal = 90ms;
    after(equal, [&] { order.push_back("b1"); });
    after(equal, [&] { order.push_back("b2"); });
    ASSERT_TRUE(run_until([&] { return order.size() == 4; }, 20s));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b1", "b2", "c"}));
}

TEST(HostTimers, ATimerArmedByAClosureRunsInALaterTurn) {
    std::vector<std::string> order;
    after(0ms, [&] {
        order.push_back("outer");
        // "beside" is already waiting when this is armed. Running the inner closure on the spot
        // would give outer, inner, beside.
        after(0ms, [&] { order.push_back("inner"); });
    });
    after(0ms, [&] { order.push_back("beside"); });
    ASSERT_TRUE(run_until([&] { return order.size() == 3; }, 20s));
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "beside", "inner"}));
}

TEST(HostTimers, ANegativeDelayCountsAsNone) {
    bool ran = false;
    after(-5s, [&] { ran = true; });
    // Even a timer already due waits for the loop: `after` does not call the closure itself.
    EXPECT_FALSE(ran);
    ASSERT_TRUE(run_until([&] { return ran; }, 20s));
}

TEST(HostTimers, RunOnceRunsAndFreesABoxedClosure) {
    int runs = 0;
    auto held = std::make_shared<int>(0);
    // Ownership of the raw pointer passes to `run_once`, which calls the closure before returning,
    // with no loop turn needed.
    run_once(new Closure([&runs, held] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(held.use_count(), 1);
}

} // namespace
} // namespace pond_host::linux::dispatch
