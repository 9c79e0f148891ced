#include "pond_sim/food.hpp"

namespace pond_sim::food {

FoodSystem::FoodSystem() { pellets.reserve(kMaxPellets); }

} // namespace pond_sim::food
