// The measurement options read from the environment.

#include "pond_host/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace pond_host::environment {
namespace {

// The text is a C string because setenv takes one; an empty value means the text is refused.
struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
};

// The whole text must be digits after at most one plus. A minus is refused even before zero, and
// 4294967295 is the largest value accepted; one more is refused, not wrapped or clamped.
constexpr Case numbers[] = {
    {"+30", 30},       {"30", 30},          {"0", 0},          {"007", 7},    {"4294967295", 4'294'967'295u},
    {"+0", 0},         {"30fps", {}},       {"-30", {}},       {"-0", {}},    {"4294967296", {}},
    {"", {}},          {"+", {}},           {"++1", {}},       {" 30", {}},   {"30 ", {}},
    {"3_0", {}},       {"99999999999999999999", {}}, {"0x1E", {}}, {"30.0", {}}, {"\xEF\xBC\x93", {}},
};

TEST(EnvironmentNumbers, AreUnsigned32BitDecimalsWithAnOptionalPlus) {
    for (const auto& c : numbers) EXPECT_EQ(parse_unsigned(c.text), c.value) << '"' << c.text << '"';
}

TEST(EnvironmentNumbers, FixedFpsComesFromPondFixedFps) {
    ::unsetenv("POND_FIXED_FPS");
    // The variable is removed first because the shell running the tests may have set it.
    EXPECT_EQ(fixed_fps(), std::nullopt);
    for (const auto& c : numbers) {
        ::setenv("POND_FIXED_FPS", c.text, 1);
        // The variable is read afresh at each call; a value cached from the first would fail here.
        EXPECT_EQ(fixed_fps(), c.value) << '"' << c.text << '"';
    }
    ::unsetenv("POND_FIXED_FPS");
}

TEST(EnvironmentNumbers, TheReportPeriodComesFromPondStatsEveryAndZeroLeavesTheMinute) {
    ::unsetenv("POND_STATS_EVERY");
    EXPECT_EQ(stats_every(), std::nullopt);
    for (const auto& c : numbers) {
        ::setenv("POND_STATS_EVERY", c.text, 1);
        // "0" and "+0" parse but give no period. A refused text is already empty, so it passes
        // through the comparison unchanged.
        EXPECT_EQ(stats_every(), c.value == 0u ? std::nullopt : c.value) << '"' << c.text << '"';
    }
    ::unsetenv("POND_STATS_EVERY");
}

TEST(EnvironmentNumbers, UntaggedOnlyAsksWhetherTheVariableExists) {
    ::unsetenv("POND_UNTAGGED");
    EXPECT_FALSE(untagged());
    // An empty value still counts as set, and so do "0" and "no".
    for (const char* value : {"", "0", "no", "1"}) {
        ::setenv("POND_UNTAGGED", value, 1);
        EXPECT_TRUE(untagged()) << '"' << value << '"';
    }
    ::unsetenv("POND_UNTAGGED");
}

TEST(EnvironmentNumbers, AScreenshotBurstIsOneUnlessANumberIsGiven) {
    ::unsetenv("POND_SCREENSHOT_BURST");
    EXPECT_EQ(screenshot_burst(), 1u);
    struct Burst {
        const char* text;
        std::uint32_t burst;
    };
    // The fallback of one is for texts that do not parse. "0" does parse, so it stays 0.
    for (const auto& b : {Burst{"3", 3}, Burst{"+2", 2}, Burst{"-2", 1}, Burst{"2x", 1}, Burst{"", 1}, Burst{"0", 0},
                          Burst{"4294967296", 1}}) {
        ::setenv("POND_SCREENSHOT_BURST", b.text, 1);
        EXPECT_EQ(screenshot_burst(), b.burst) << '"' << b.text << '"';
    }
    ::unsetenv("POND_SCREENSHOT_BURST");
}

TEST(DriverSubmitThread, IsAskedForUnlessTheUserChose) {
    ::unsetenv("MESA_VK_ENABLE_SUBMIT_THREAD");
    prefer_driver_submit_thread();
    // EXPECT_STREQ accepts a null pointer, so a variable left unset fails the test without
    // crashing it.
    EXPECT_STREQ(std::getenv("MESA_VK_ENABLE_SUBMIT_THREAD"), "1");
    ::setenv("MESA_VK_ENABLE_SUBMIT_THREAD", "0", 1);
    // The second call finds a value already there and must leave it, even though it says the
    // opposite.
    prefer_driver_submit_thread();
    EXPECT_STREQ(std::getenv("MESA_VK_ENABLE_SUBMIT_THREAD"), "0");
    ::unsetenv("MESA_VK_ENABLE_SUBMIT_THREAD");
}

} // namespace
} // namespace pond_host::environment
