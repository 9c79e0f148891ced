#pragma once
// The small schooling fish of the pond. This holds their records and their
// spawning: every school of `tiny-fish-schools` is laid out as a loose,
// slowly turning formation in which each fish circles its own slot, drawn
// from the fixed seed 0x51A7F15C, so the same settings always spawn the same
// fish. The school of koi owns the one `TinyFishSchools` and steps it.
//
// Single-threaded: the fish belong to one pond's school.

#include "pond_settings/types.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/xorshift.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pond_sim::tiny_fish {

// The state every spawn starts from.
inline constexpr std::uint32_t kSpawnSeed = 0x51A7F15C;
// Neighbour lists hold 16-bit fish indices read back as signed values.
inline constexpr std::size_t kMaxFish = 32767;
inline constexpr std::size_t kNeighbours = 7;

struct SchoolFish {
    math::Vec2 pos;
    math::Vec2 vel;
    math::Vec2 prev_pos;
    math::Vec2 prev_vel;
    math::Vec2 flee_source;
    double prev_tail_phase = 0;
    double length = 0;
    double width = 0;
    double tail_phase = 0;
    double own_phase = 0;
    std::size_t palette = 0;
    std::size_t school = 0;
    double cruise_speed = 0;
    double flee_delay = -1;
    double flee_left = 0;
    double flee_duration = 0;
    double flee_speed = 0;
    std::int64_t target_pellet = -1;
    double food_timer = 0;
    double startle_cooldown = 0;
    double slot_angle = 0;
    double slot_radius = 0;
    double orbit_angle = 0;
    double orbit_radius = 0;
    double orbit_spin = 0;
};

struct LiveSchool {
    pond_settings::types::TinyFishSchool placement;
    std::size_t first_fish = 0;
    std::size_t fish_count = 0;
    double phase = 0;
    double calm_time = 0;
    math::Vec2 centre;
    math::Vec2 velocity;
    double heading = 0;
    double mean_cruise = 0;
    double radius = 0;
    double outer_radius = 0;
    bool active = false;
    bool regroup = false;
    bool food_near = false;
};

// A koi as the small fish see it.
struct FishThreat {
    double x = 0;
    double y = 0;
    double speed = 0;
    double length = 0;
};

struct TinyFishSchools {
    // Copies the small-fish settings, the school list and the koi food
    // settings, and spawns every school.
    TinyFishSchools(const pond_settings::types::Settings& settings, double pond_width, double pond_height);

    // Spawns every school afresh from the fixed seed.
    void reset();

    std::vector<SchoolFish> fish;
    std::vector<LiveSchool> schools;
    pond_settings::types::TinyFish config;
    std::vector<pond_settings::types::TinyFishSchool> placements;
    std::vector<std::uint16_t> neighbours;
    std::vector<std::uint8_t> neighbour_count;
    std::vector<double> heading_x;
    std::vector<double> heading_y;
    std::uint64_t step = 0;
    double width = 0;
    double height = 0;
    pond_settings::types::KoiFood food;
    std::array<double, kNeighbours> nearest{};
    XorShift32 rng{kSpawnSeed};
};

} // namespace pond_sim::tiny_fish
