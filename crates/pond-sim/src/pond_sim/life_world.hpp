#pragma once
// The koi's model of the pond: the pads, the drifting duckweed patches, the
// tiny-fish schools, the visitors the koi can sense and the feeding signals.
// The world builder keeps it, with its own settings copy; it starts empty and
// is complete after its first refresh.
//
// Single-threaded: it belongs to one pond's school.

#include "pond_settings/types.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/life_visitors.hpp"
#include "pond_sim/pads.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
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

    std::optional<math::Vec2> feeding_spot;
    double spot_strength = 0;
    double usual_feeding_time = 0;
    std::vector<pads::Pad> pads;
    std::vector<WorldPatch> patches;
    std::vector<WorldSchool> schools;
    std::vector<life_visitors::VisitorSense> senses;
    double time = 0;
    double now = 0;
    std::array<double, 6> weights{1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
};

// The previous mean of one tiny-fish school, for its smoothed velocity.
struct SchoolTrack {
    math::Vec2 mean;
    double taken_at = 0;
    math::Vec2 velocity;
};

struct WorldBuilder {
    WorldBuilder(const pond_settings::types::Settings& settings, double pond_width, double pond_height);

    PondWorld world;
    std::uint64_t refreshes = 0;
    bool rebuild = false;
    pond_settings::types::Settings settings;
    double width = 0;
    double height = 0;
    double feeding_refreshed_at = 0;
    std::array<SchoolTrack, kMaxSchools> tracks{};
};

} // namespace pond_sim::life_world
