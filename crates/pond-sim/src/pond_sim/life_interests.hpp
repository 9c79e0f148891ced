#pragma once
// The koi's favourite things: two per koi, dealt once when the school is
// built, so every pond deals the same favourites by koi number.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace pond_sim::life_interests {

enum class Interest : std::uint8_t {
    HerdFish = 0,
    Graze = 1,
    RestUnderPad = 2,
    WatchFrog = 3,
    PlayBall = 4,
    FollowGoose = 5,
    None = 6,
};

// The seed every school deals its favourites with.
inline constexpr std::uint32_t kFavouritesSeed = 525236789;

// (favourite, second favourite) of koi i: the six interests, shuffled once
// from the seed (525236789 for seed 0), are dealt round the koi in turn; a
// second favourite, different from the first, comes with a chance of 0.4.
std::pair<Interest, Interest> favourites_for(std::size_t i, std::uint32_t seed);

} // namespace pond_sim::life_interests
