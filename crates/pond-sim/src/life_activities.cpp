#include "pond_sim/life_activities.hpp"

namespace pond_sim::life_activities {

LifeRecord::LifeRecord(std::size_t i) : phase(static_cast<double>(i) * 2.399963) {
    const auto [first, second] = life_interests::favourites_for(i, life_interests::kFavouritesSeed);
    favourite = first;
    second_favourite = second;
}

} // namespace pond_sim::life_activities
