/*
 * Drives update_depth_order with tables of starting lists and depths and compares the resulting
 * list of koi indices. One test covers the repair of the list and the sort; the other covers the
 * cap at max_koi and the reuse of the vector's storage.
 */
#include "pond_sim/draw_order.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pond_sim::draw_order {
namespace {

using Order = std::vector<std::size_t>;

struct Case {
    const char* name;
    Order before;
    std::size_t n;
    std::vector<double> depths;
    Order after;
};

// A koi passes its predecessor when it is deeper by more than 0.02. With depths 0.10, 0.11 and
// 0.50, koi 2 passes both others, but koi 1 stays behind koi 0 because 0.01 is too little.
TEST(UpdateDepthOrder, RepairsThenSortsDeepestFirstWithHysteresis) {
    const Case cases[] = {
        {"near depths keep their order", {0, 1}, 2, {1.00, 1.01}, {0, 1}},
        {"clearly deeper moves first", {0, 1}, 2, {1.00, 1.05}, {1, 0}},
        {"exactly the hysteresis does not swap", {0, 1}, 2, {0.0, 0.02}, {0, 1}},
        {"repeats and out-of-range entries dropped, missing appended", {3, 3, 9}, 4, {0, 0, 0, 0}, {3, 0, 1, 2}},
        {"cut to n first", {5, 4, 3, 2, 1, 0}, 3, {0, 0, 0}, {0, 1, 2}},
        {"empty list is filled and sorted", {}, 3, {0.1, 0.5, 0.3}, {1, 2, 0}},
        {"moves past every predecessor it beats", {0, 1, 2}, 3, {0.10, 0.11, 0.50}, {2, 0, 1}},
        {"stops at the first predecessor it does not beat", {0, 1, 2}, 3, {0.30, 0.00, 0.31}, {0, 2, 1}},
        {"no koi", {4, 2}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        Order order = c.before;
        update_depth_order(order, c.n, c.depths, 0.02);
        EXPECT_EQ(order, c.after) << c.name;
    }
}

TEST(UpdateDepthOrder, NeverExceedsTheSchoolAndKeepsCapacity) {
    Order order;
    order.reserve(max_koi);
    const std::vector<double> depths(60, 0.0);
    update_depth_order(order, 60, depths, 0.02);
    ASSERT_EQ(order.size(), max_koi);
    for (std::size_t i = 0; i < max_koi; ++i) EXPECT_EQ(order[i], i);
    const auto* data = order.data();
    // The same vector shrinks from max_koi entries to 5, so a changed data pointer afterwards
    // would mean that it had reallocated.
    update_depth_order(order, 5, depths, 0.02);
    EXPECT_EQ(order, (Order{0, 1, 2, 3, 4}));
    EXPECT_EQ(order.data(), data);
}

} // namespace
} // namespace pond_sim::draw_order
