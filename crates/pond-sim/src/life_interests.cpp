/*
 * Picks a favourite interest for an index by shuffling the six interests with the seed, then
 * sometimes adds a different second one from a generator of its own. The same index and seed give
 * the same pair.
 */
#include "pond_sim/life_interests.hpp"

#include "pond_settings/convert.hpp"
#include "pond_sim/xorshift.hpp"

#include <array>

namespace pond_sim::life_interests {

namespace {

std::size_t whole(double value) { return pond_settings::convert::saturating_cast<std::size_t>(value); }

} // namespace

std::pair<Interest, Interest> favourites_for(std::size_t i, std::uint32_t seed) {
    const std::uint32_t shuffle_seed = seed == 0 ? kFavouritesSeed : seed;
    std::array<Interest, 6> order{Interest::HerdFish,     Interest::Graze,    Interest::RestUnderPad,
                                  Interest::WatchFrog,    Interest::PlayBall, Interest::FollowGoose};
    XorShift32 shuffle{shuffle_seed};
    // Swaps from the end down: with k = 5, a draw of 0.5 gives j = 3.
    for (std::size_t k = order.size() - 1; k >= 1; --k) {
        const std::size_t j = whole(shuffle.next_f64() * static_cast<double>(k + 1));
        std::swap(order[k], order[j]);
    }
    const Interest favourite = order[i % order.size()];

    // The product is taken before the xor. State 0 becomes 1, since xorshift never leaves zero.
    std::uint32_t state = static_cast<std::uint32_t>(i + 1) * 0x9E3779B1u ^ seed;
    XorShift32 second{state == 0 ? 1u : state};
    second.next_u32();
    second.next_u32();
    if (second.next_f64() >= 0.4) return {favourite, Interest::None};
    // Counts among the five others: a draw of 0.5 gives 2, the third non-favourite.
    const std::size_t pick = whole(5 * second.next_f64());
    std::size_t seen = 0;
    for (Interest interest : order) {
        if (interest == favourite) continue;
        if (seen++ == pick) return {favourite, interest};
    }
    return {favourite, Interest::None};
}

} // namespace pond_sim::life_interests
