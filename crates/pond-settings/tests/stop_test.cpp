/*
 * Checks that stop ends the process with exactly its text and a newline on standard error.
 */
#include "pond_settings/stop.hpp"

#include <gtest/gtest.h>

namespace pond_settings {
namespace {

TEST(StopDeathTest, WritesTheTextOnItsOwnLineAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(stop("a broken invariant"), "^a broken invariant\n$");
}

} // namespace
} // namespace pond_settings
