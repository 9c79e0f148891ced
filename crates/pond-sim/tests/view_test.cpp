#include "pond_sim/view.hpp"

#include <gtest/gtest.h>

namespace pond_sim::view {
namespace {

TEST(PelletView, FadesOverTheLastFourSeconds) {
    struct Case {
        double lifetime, age, fade;
    };
    for (const Case c : {Case{20.0, 0.0, 1.0}, Case{20.0, 16.0, 1.0}, Case{20.0, 18.0, 0.5}, Case{20.0, 25.0, 0.0}})
        EXPECT_DOUBLE_EQ(pellet_fade(c.lifetime, c.age), c.fade) << c.age;
}

TEST(PelletView, ShrinksAsItIsEatenAndFaded) {
    struct Case {
        double bites_left, bites_at_start, fade, radius;
    };
    const Case cases[] = {
        {4.0, 4.0, 1.0, 10.0},
        {0.0, 4.0, 1.0, 4.5},              // eaten: 0.45 of its size
        {-1.0, 4.0, 1.0, 4.5},             // overeaten counts as eaten
        {1.0, 4.0, 1.0, 10.0 * (0.45 + 0.55 * 0.5)},
        {4.0, 4.0, 0.0, 3.5},              // faded out: 0.35 of its size
        {0.0, 4.0, 0.5, 10.0 * 0.45 * (0.35 + 0.65 * 0.5)},
        {0.0, 0.0, 1.0, 4.5},              // a pellet with no bites at all
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(pellet_radius(10.0, c.bites_left, c.bites_at_start, c.fade), c.radius)
            << c.bites_left << "/" << c.bites_at_start << " fade " << c.fade;
}

// Every name fits in the room a new record starts with: naming a slot never
// allocates.
TEST(SimViewRecords, NamesHaveRoomBeforeTheirFirstUse) {
    for (const char* kind : {"touch", "rain", "mouth", "nibble", "goose"}) {
        RippleView ripple;
        const char* room = ripple.kind.data();
        ripple.kind = kind;
        EXPECT_EQ(ripple.kind.data(), room) << kind;
    }
    for (const char* state : {"arrive", "sit", "windup", "hop", "leap", "swim"}) {
        FrogView frog;
        const char* room = frog.state.data();
        frog.state = state;
        EXPECT_EQ(frog.state.data(), room) << state;
    }
    EXPECT_FALSE(RippleView{}.alive);
}

} // namespace
} // namespace pond_sim::view
