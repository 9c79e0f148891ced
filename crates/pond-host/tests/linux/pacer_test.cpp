// The frame pacer on the real main loop and clock. Counts are checked against
// the pacer's own target times, not the wall clock; a stalled machine may skip
// a few frames, which the allowance takes.

#include "pond_host/linux/pacer.hpp"

#include "main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pond_host::linux::pacer {
namespace {

using namespace std::chrono_literals;
using testing::run_for;
using testing::run_until;

// Whether `later` lies a whole number of `period`s after `earlier`, within
// the microsecond the main loop's clock is read in.
::testing::AssertionResult whole_periods(double earlier, double later, double period) {
    const double periods = (later - earlier) / period;
    const double off = std::abs(periods - std::round(periods)) * period;
    if (std::round(periods) >= 1 && off < 2e-6) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << later - earlier << " s is not a whole number of " << period << " s";
}

void expect_increasing(const std::vector<double>& targets) {
    for (std::size_t i = 1; i < targets.size(); ++i) EXPECT_LT(targets[i - 1], targets[i]) << "frame " << i;
}

TEST(FramePacer, CallsTwentyTimesASecondAtStrictlyIncreasingTargetTimes) {
    std::vector<double> targets;
    FramePacer pacer(
        [&](double target) -> std::optional<std::uint32_t> {
            targets.push_back(target);
            return 20;
        },
        20);
    ASSERT_TRUE(run_until([&] { return !targets.empty() && targets.back() >= targets.front() + 3.0; }, 20s));

    std::size_t within = 0;
    for (const double target : targets) within += target < targets.front() + 3.0 ? 1 : 0;
    EXPECT_GE(within, 57U);
    EXPECT_LE(within, 63U);
    expect_increasing(targets);
    for (std::size_t i = 1; i < targets.size(); ++i) EXPECT_TRUE(whole_periods(targets[i - 1], targets[i], 1.0 / 20));
    EXPECT_EQ(pacer.rate(), 20U);
    EXPECT_EQ(pacer.rate_changes(), 0U);
}

TEST(FramePacer, AppliesAChangedRateOnce) {
    std::vector<double> targets;
    FramePacer pacer(
        [&](double target) -> std::optional<std::uint32_t> {
            targets.push_back(target);
            return targets.size() < 4 ? 20 : 30;
        },
        20);
    ASSERT_TRUE(run_until([&] { return targets.size() >= 12; }, 20s));
    EXPECT_EQ(pacer.rate(), 30U);
    EXPECT_EQ(pacer.rate_changes(), 1U);
    expect_increasing(targets);
    // The fourth frame asked for 30: from it on, the frames are 1/30 s apart.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(whole_periods(targets[i - 1], targets[i], 1.0 / 20));
    for (std::size_t i = 4; i < targets.size(); ++i) EXPECT_TRUE(whole_periods(targets[i - 1], targets[i], 1.0 / 30));
}

TEST(FramePacer, TakesARateOfZeroAsSixty) {
    std::vector<double> targets;
    FramePacer pacer(
        [&](double target) -> std::optional<std::uint32_t> {
            targets.push_back(target);
            return 0;
        },
        0);
    ASSERT_TRUE(run_until([&] { return targets.size() >= 6; }, 20s));
    for (std::size_t i = 1; i < targets.size(); ++i) EXPECT_TRUE(whole_periods(targets[i - 1], targets[i], 1.0 / 60));
}

TEST(FramePacer, NoRateStopsTheCallbacksAndAResumeRestartsThem) {
    std::vector<double> targets;
    bool stop = true;
    FramePacer pacer(
        [&](double target) -> std::optional<std::uint32_t> {
            targets.push_back(target);
            if (targets.size() == 3 && stop) return std::nullopt;
            return 50;
        },
        50);
    ASSERT_TRUE(run_until([&] { return targets.size() >= 3; }, 20s));
    EXPECT_TRUE(pacer.paused());
    run_for(300ms); // fifteen periods
    EXPECT_EQ(targets.size(), 3U);

    stop = false;
    pacer.set_paused(false);
    EXPECT_FALSE(pacer.paused());
    ASSERT_TRUE(run_until([&] { return targets.size() >= 6; }, 20s));
    expect_increasing(targets);
}

TEST(FramePacer, APausedPacerCallsNothing) {
    int calls = 0;
    FramePacer pacer(
        [&](double) -> std::optional<std::uint32_t> {
            ++calls;
            return 50;
        },
        50);
    pacer.set_paused(true);
    pacer.set_paused(true);
    run_for(300ms);
    EXPECT_EQ(calls, 0);
    pacer.set_paused(false);
    ASSERT_TRUE(run_until([&] { return calls >= 1; }, 20s));
}

TEST(FramePacer, CallsNothingAfterItIsDropped) {
    int calls = 0;
    std::optional<FramePacer> pacer(std::in_place,
                                    [&](double) -> std::optional<std::uint32_t> {
                                        ++calls;
                                        return 50;
                                    },
                                    50);
    ASSERT_TRUE(run_until([&] { return calls >= 2; }, 20s));
    pacer.reset();
    const int before = calls;
    run_for(300ms);
    EXPECT_EQ(calls, before);
}

TEST(FramePacer, CallsNothingAfterItsCallbackDropsIt) {
    int calls = 0;
    std::optional<FramePacer> pacer;
    pacer.emplace(
        [&](double) -> std::optional<std::uint32_t> {
            if (++calls == 2) pacer.reset();
            return 50;
        },
        50);
    ASSERT_TRUE(run_until([&] { return calls >= 2; }, 20s));
    run_for(300ms);
    EXPECT_EQ(calls, 2);
}

// Two ponds whose frames both outlast their period: one is always due when
// the other's frame ends. Each frame asks the toolkit for a redraw and arms
// a timer, as a pond's work can; both run before the next frame of either
// pond.
TEST(FramePacer, TheToolkitsRedrawAndTimersRunBetweenLateFrames) {
    std::vector<std::string> order;
    const auto frame = [&](double) -> std::optional<std::uint32_t> {
        order.emplace_back("frame");
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE + 20,
            +[](gpointer data) {
                static_cast<std::vector<std::string>*>(data)->emplace_back("redraw");
                return G_SOURCE_REMOVE;
            },
            &order, nullptr);
        g_timeout_add(
            0,
            +[](gpointer data) {
                static_cast<std::vector<std::string>*>(data)->emplace_back("timer");
                return G_SOURCE_REMOVE;
            },
            &order);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        return 100;
    };
    FramePacer first(frame, 100);
    FramePacer second(frame, 100);
    ASSERT_TRUE(run_until([&] { return order.size() >= 60; }, 20s));
    std::size_t frames = 0;
    for (std::size_t i = 0; i + 2 < order.size(); ++i) {
        if (order[i] != "frame") continue;
        ++frames;
        // The timer is due at once, the redraw is idle work of a higher
        // priority than the frames: both before the next frame, the timer
        // first.
        EXPECT_EQ(order[i + 1], "timer") << "after frame " << frames;
        EXPECT_EQ(order[i + 2], "redraw") << "after frame " << frames;
    }
    EXPECT_GE(frames, 19U);
}

TEST(FramePacer, AMovedPacerKeepsPacing) {
    int calls = 0;
    FramePacer first(
        [&](double) -> std::optional<std::uint32_t> {
            ++calls;
            return 50;
        },
        50);
    FramePacer second(std::move(first));
    ASSERT_TRUE(run_until([&] { return calls >= 2; }, 20s));
    EXPECT_EQ(second.rate(), 50U);
}

} // namespace
} // namespace pond_host::linux::pacer
