// Giving memory back off the calling thread.

#include "pond_render/memory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace pond_render::memory {
namespace {

// Hands a 32 MiB vector to a background release, whose closure drops it and then reports its
// thread id through a promise.
TEST(ReleaseInBackground, DropsWhatItHoldsOnAnotherThread) {
    std::promise<std::thread::id> ran;
    std::future<std::thread::id> where = ran.get_future();
    std::vector<char> large(32 << 20, 'x');
    release_in_background([large = std::move(large), &ran]() mutable {
        large = {};
        ran.set_value(std::this_thread::get_id());
    });
    // The wait is bounded and asserted first because get would block forever if the closure never
    // ran.
    ASSERT_EQ(where.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(where.get(), std::this_thread::get_id());
}

} // namespace
} // namespace pond_render::memory
