#pragma once
// The koi's model of the pond: the pads, the duckweed patches where they
// drift now, where each tiny-fish school is and how fast it moves, the
// visitors the koi can sense, and when and where the user usually feeds
// them. The koi choose where to go from this model, not from the settings
// or the creatures themselves; `resolve_target` turns a visit target named
// by kind and id into a point in the pond.
//
// The world builder keeps the model with its own settings copy. The model
// starts empty and is complete after the first refresh; patches are rebuilt
// every 6th refresh, school means every 8th and the feeding signals every
// 4 s of simulation time, all at once when a rebuild is asked for.
//
// Single-threaded: it belongs to one pond's school.

#include "pond_settings/types.hpp"
#include "pond_sim/feeding_memory.hpp"
#include "pond_sim/food.hpp"
#include "pond_sim/life_activities.hpp"
#include "pond_sim/life_visitors.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/pads.hpp"
#include "pond_sim/calendar.hpp"
#include "pond_sim/tiny_fish.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace pond_sim::life_world {

struct WorldPatch {
    std::size_t index = 0;
    double x = 0;
    double y = 0;
    double radius = 0;
    bool operator==(const WorldPatch&) const = default;
};

struct WorldSchool {
    std::size_t index = 0;
    math::Vec2 mean;
    math::Vec2 velocity;
    double radius = 0;
    bool active = false;
    bool operator==(const WorldSchool&) const = default;
};

inline constexpr std::size_t kMaxPatches = 32;
inline constexpr std::size_t kMaxSchools = 64;
inline constexpr std::size_t kMaxSenses = 3;

struct PondWorld {
    // The empty world, with room for its patches, schools and senses.
    static PondWorld default_();

    std::optional<math::Vec2> feeding_spot; // pond points; none when unknown or the memory is off
    double spot_strength = 0;
    double usual_feeding_time = 0;          // 0 … 1
    std::vector<pads::Pad> pads;
    std::vector<WorldPatch> patches;
    std::vector<WorldSchool> schools;
    std::vector<life_visitors::VisitorSense> senses;
    double time = 0; // simulation time of the last refresh
    double now = 0;  // Unix milliseconds of the last refresh
    // The first two are the visitor director's ball and goose weights.
    std::array<double, 6> weights{1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
};

// The last mean of one tiny-fish school, for its smoothed velocity. A school
// not yet seen has no time, so its first sighting moves at (0, 0).
struct SchoolTrack {
    math::Vec2 mean;
    double taken_at = -std::numeric_limits<double>::infinity();
    math::Vec2 velocity;
};

struct WorldBuilder {
    WorldBuilder(const pond_settings::types::Settings& settings, double pond_width, double pond_height);

    // Brings the world up to simulation time t and wall time `now` (Unix
    // ms); called once per step after the visitors have moved. Reading the
    // feeding signals ages `memory`.
    void refresh(const sim::LocalTime& local, const std::vector<pads::Pad>& pad_list,
                 const tiny_fish::TinyFishSchools& tiny_fish, feeding_memory::FeedingMemory& memory, double t,
                 double now);

    PondWorld world;
    std::uint64_t refreshes = 0;
    bool rebuild = false; // set by a changed settings install and by a feed
    pond_settings::types::Settings settings;
    double width = 0;
    double height = 0;
    double feeding_refreshed_at = 0;
    std::array<SchoolTrack, kMaxSchools> tracks{};
};

// Turns `target` into a point: the anchor its kind and id name in `world`
// (or among `pellets`), plus its offset when `with_offset` is set (always,
// turned by `angle`, for an orbit), kept 4 points inside the pond. The
// target's velocity and heading are set to those of what it follows (zero
// for still things). False, leaving `position` and `anchor` as they were,
// when the anchor is gone.
bool resolve_target(life_activities::VisitTarget& target, const PondWorld& world,
                    const std::vector<food::FoodPellet>& pellets, math::Vec2& position, math::Vec2& anchor,
                    bool with_offset, double angle, double width, double height);

} // namespace pond_sim::life_world
