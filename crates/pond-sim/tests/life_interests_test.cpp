// The favourites dealt to the koi.

#include "pond_sim/life_interests.hpp"

#include <gtest/gtest.h>

namespace pond_sim::life_interests {
namespace {

// Koi take their first favourite from the shuffled order by index modulo six: koi 7 gives 7 % 6 =
// 1, RestUnderPad. The second may be None, as for koi 0, so callers must accept a single
// favourite, but it never repeats the first for the 48 koi checked.
TEST(FavouritesFor, DealsTheShuffledOrderRoundTheKoi) {
    const Interest order[] = {Interest::WatchFrog, Interest::RestUnderPad, Interest::Graze,
                              Interest::PlayBall,  Interest::FollowGoose,  Interest::HerdFish};
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(favourites_for(i, 525236789).first, order[i % 6]) << i;
    EXPECT_EQ(favourites_for(0, 525236789), std::pair(Interest::WatchFrog, Interest::None));
    EXPECT_EQ(favourites_for(1, 525236789), std::pair(Interest::RestUnderPad, Interest::HerdFish));
    EXPECT_EQ(favourites_for(4, 525236789), std::pair(Interest::FollowGoose, Interest::Graze));
    for (std::size_t i = 0; i < 48; ++i) {
        auto [first, second] = favourites_for(i, 525236789);
        EXPECT_NE(first, second);
    }
}

// Seed 0 deals the same first favourites as kFavouritesSeed.
TEST(FavouritesFor, SeedZeroShufflesWithTheFixedSeed) {
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(favourites_for(i, 0).first, favourites_for(i, kFavouritesSeed).first);
}

} // namespace
} // namespace pond_sim::life_interests
