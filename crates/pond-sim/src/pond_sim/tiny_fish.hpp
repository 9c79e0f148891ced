#pragma once
// The small schooling fish of the pond. Every school of `tiny-fish-schools`
// is spawned as a loose, slowly turning formation in which each fish circles
// its own slot, drawn from the fixed seed 0x51A7F15C, so the same settings
// always spawn the same fish. A school that nothing disturbs glides on in
// formation; a fast koi, the goose, food nearby or the user's call wakes it
// into per-fish schooling, with fleeing waves that spread from the
// disturbance at a finite speed and fish that dart in to nibble pellets, and
// it falls back into formation after 3.5 s without excitement.
//
// The pond holds at most 32,767 small fish in all (neighbour lists keep
// 16-bit indices): schools beyond that spawn only what is left, or nothing.
// A step allocates nothing; only a respawn sizes the per-fish lists.
//
// Single-threaded: the school of koi owns the one `TinyFishSchools` and
// steps it.

#include "pond_settings/types.hpp"
#include "pond_sim/food.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/xorshift.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
    bool operator==(const SchoolFish&) const = default;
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
    bool operator==(const LiveSchool&) const = default;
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

    // Respawns from new settings and carries the motion of the old schools
    // and fish over to the new ones at the same indices.
    void refresh_config(const pond_settings::types::Settings& settings);

    // Takes new small-fish, school and food settings without respawning:
    // each existing school takes the new entry at its index, of which only
    // `heading` and `swirlDirection` act before the next respawn.
    void set_settings(const pond_settings::types::Settings& settings);

    // One fixed step of the first `visibleSchoolCount` schools: koi moving
    // at 25 pt/s or more startle them, fish may bite and remove `food`'s
    // pellets.
    void update(food::FoodSystem& food_system, std::span<const FishThreat> threats, double dt, double t);

    // The user's call at (x, y): every fish of a visible school within
    // `flee.reactionRadius` flees after its delay, whatever it was doing.
    void flee_from(double x, double y);

    // Something large moving near school `index`: an inactive school within
    // its outer radius + `reach` wakes (an active one is left alone beyond
    // `active_reach`, when given), and its free fish within `reach` flee
    // after their delays.
    void startle(std::size_t index, double x, double y, double reach, std::optional<double> active_reach);

    // Pushes school `index` and its fish away from (x, y) by `strength`
    // points, unless the push would carry it further out at an edge it is
    // already near. Whether it moved.
    bool nudge(std::size_t index, double x, double y, double strength);

    // Moves school `index` and its fish by (dx, dy), without an edge test.
    void shift(std::size_t index, double dx, double dy);

    // Scales positions and centres by the ratios of a pond resize and keeps
    // the new pond size; speeds, radii and sizes stay.
    void rescale(double sx, double sy);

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

private:
    void move_in_formation(std::size_t index, double dt, double t);
    void move_schooling(std::size_t index, food::FoodSystem& food_system, double dt, double t,
                        std::uint64_t refresh_every);
    // Fish f's seven nearest school-mates within the neighbour radius.
    void rebuild_neighbours(std::size_t index, std::size_t f);
};

} // namespace pond_sim::tiny_fish
