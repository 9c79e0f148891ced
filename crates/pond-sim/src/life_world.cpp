#include "pond_sim/life_world.hpp"

namespace pond_sim::life_world {

PondWorld PondWorld::default_() {
    PondWorld world;
    world.patches.reserve(kMaxPatches);
    world.schools.reserve(kMaxSchools);
    world.senses.reserve(kMaxSenses);
    return world;
}

WorldBuilder::WorldBuilder(const pond_settings::types::Settings& copy, double pond_width, double pond_height)
    : world(PondWorld::default_()), settings(copy), width(pond_width), height(pond_height) {}

} // namespace pond_sim::life_world
