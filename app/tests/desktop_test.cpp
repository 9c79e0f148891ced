/*
 * Checks that open_link writes nothing to stderr for text that is not a valid URL; the captured
 * stderr is the one thing observed here.
 */
#include "quorel_desktop_lib/desktop.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorel_desktop_lib::platform::linux::desktop {
namespace {

TEST(OpenLink, TextThatIsNotAUrlOpensNothingAndSaysNothing) {
    for (const char* text : {"", "not a url", "://missing-scheme", "https://exa mple.com/"}) {
        ::testing::internal::CaptureStderr();
        open_link(text);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << text;
    }
}

} // namespace
} // namespace quorel_desktop_lib::platform::linux::desktop
