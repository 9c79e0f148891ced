/*
 * Keeps a snapshot of the pond that targets are resolved against. WorldBuilder::refresh copies
 * time and pads on every call, but renews patches, schools and the feeding spot at slower paces of
 * their own unless rebuild is set. resolve_target then turns a target's kind and id into a
 * position from that snapshot, the pellets or the visitor senses, and returns false when the thing
 * aimed at is gone.
 */
#include "pond_sim/life_world.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>

namespace pond_sim::life_world {

namespace {

using math::Vec2;
using pond_settings::convert::saturating_cast;

// These two count refresh calls, while kFeedingEvery is measured in the units of t.
constexpr std::uint64_t kPatchEvery = 6;
constexpr std::uint64_t kSchoolEvery = 8;
constexpr double kFeedingEvery = 4.0;
// Velocities of school means taken further apart than this are not trusted.
constexpr double kTrackGap = 2.0;
constexpr double kEdge = 4.0;

// Running sums for one school, enough to get its mean and spread in a single pass over the fish.
struct SchoolSum {
    Vec2 position;
    double squares = 0;
    std::size_t count = 0;
};

} // namespace

PondWorld PondWorld::default_() {
    PondWorld world;
    world.patches.reserve(kMaxPatches);
    world.schools.reserve(kMaxSchools);
    world.senses.reserve(kMaxSenses);
    return world;
}

WorldBuilder::WorldBuilder(const pond_settings::types::Settings& copy, double pond_width, double pond_height)
    : world(PondWorld::default_()), settings(copy), width(pond_width), height(pond_height) {}

void WorldBuilder::refresh(const sim::LocalTime& local, const std::vector<pads::Pad>& pad_list,
                           const tiny_fish::TinyFishSchools& tiny_fish, feeding_memory::FeedingMemory& memory,
                           double t, double now) {
    world.time = t;
    world.now = now;
    world.pads = pad_list;

    if (rebuild || refreshes % kPatchEvery == 0) {
        world.patches.clear();
        const auto& patches = settings.duckweed_patches;
        const auto& duckweed = settings.duckweed;
        // The smallest of the three limits wins, so patches[i] stays in range even if the settings
        // ask for more patches than they list.
        const std::size_t n = std::min(
            {kMaxPatches, patches.size(), saturating_cast<std::size_t>(duckweed.visible_patch_count)});
        for (std::size_t i = 0; i < n; ++i) {
            const auto& patch = patches[i];
            // Stored places are on a 480 by 270 grid: x = 120 in a pond 960 wide gives 240, before
            // the drift that the patch's phase sets apart from its neighbours'.
            const double x = patch.x / 480 * width + std::sin(patch.phase + 0.1 * t) * duckweed.drift_x;
            const double y = patch.y / 270 * height + std::cos(1.4 * patch.phase + 0.13 * t) * duckweed.drift_y;
            world.patches.push_back({i, x, y, 0.8 * patch.radius});
        }
    }

    if (rebuild || refreshes % kSchoolEvery == 0) {
        const std::size_t visible =
            std::min(saturating_cast<std::size_t>(settings.tiny_fish.visible_school_count), kMaxSchools);
        std::array<SchoolSum, kMaxSchools> sums{};
        for (const auto& fish : tiny_fish.fish) {
            // Also keeps the index inside sums, as visible is at most kMaxSchools.
            if (fish.school >= visible) continue;
            auto& sum = sums[fish.school];
            sum.position.x += fish.pos.x;
            sum.position.y += fish.pos.y;
            sum.squares += fish.pos.x * fish.pos.x + fish.pos.y * fish.pos.y;
            sum.count += 1;
        }
        world.schools.clear();
        for (std::size_t j = 0; j < visible; ++j) {
            const auto& sum = sums[j];
            // An empty school is left out, so a school's place in world.schools can differ from
            // its index; look it up by index.
            if (sum.count == 0) continue;
            const double n = static_cast<double>(sum.count);
            const Vec2 mean{sum.position.x / n, sum.position.y / n};
            auto& track = tracks[j];
            const double gap = t - track.taken_at;
            Vec2 velocity;
            // A first look, a repeat at the same t, a clock gone back or a gap of 2 or more leaves
            // the velocity at zero.
            if (gap > 0 && gap < kTrackGap) {
                // Goes half way from the old velocity to the measured one: a mean that moved 3 in
                // 1.5 measures 2, and with an old velocity of 1 gives 1.5.
                velocity = {track.velocity.x + 0.5 * ((mean.x - track.mean.x) / gap - track.velocity.x),
                            track.velocity.y + 0.5 * ((mean.y - track.mean.y) / gap - track.velocity.y)};
            }
            track = {mean, t, velocity};
            // Mean square minus squared mean, over both axes. Fish at (0, 0) and (20, 0) give 200
            // - 100 = 100 and a radius of 15. Rounding can take it just below zero, hence the max
            // before the root.
            const double spread = sum.squares / n - mean.x * mean.x - mean.y * mean.y;
            const double radius = std::max(1.5 * std::sqrt(std::max(spread, 0.0)), 8.0);
            const bool active = j < tiny_fish.schools.size() && tiny_fish.schools[j].active;
            world.schools.push_back({j, mean, velocity, radius, active});
        }
    }

    // The middle test catches a clock that went back, which would otherwise hold off the refresh
    // until t caught up.
    if (rebuild || t < feeding_refreshed_at || t >= feeding_refreshed_at + kFeedingEvery) {
        feeding_refreshed_at = t;
        const auto& memory_settings = settings.koi_life.memory;
        if (memory_settings.enabled) {
            const auto spot = memory.spot(memory_settings, now);
            if (spot) {
                // The spot comes as fractions of the pond and is scaled to its size here.
                world.feeding_spot = Vec2{spot->x * width, spot->y * height};
                world.spot_strength = spot->weight;
            } else {
                world.feeding_spot.reset();
                world.spot_strength = 0;
            }
            world.usual_feeding_time = memory.usual_time_near(local, memory_settings, now);
        } else {
            world.feeding_spot.reset();
            world.spot_strength = 0;
            world.usual_feeding_time = 0;
        }
    }

    rebuild = false;
    refreshes += 1;
}

// On success position is the clamped place to go and anchor the unclamped base without offset. On
// failure both keep their old values, but the target's velocity and heading have already been
// zeroed.
bool resolve_target(life_activities::VisitTarget& target, const PondWorld& world,
                    const std::vector<food::FoodPellet>& pellets, Vec2& position, Vec2& anchor, bool with_offset,
                    double angle, double width, double height) {
    using life_activities::TargetKind;
    target.velocity = {};
    target.heading = 0;

    Vec2 base;
    Vec2 offset = target.offset;
    switch (target.kind) {
    case TargetKind::Point:
        base = target.point;
        break;
    case TargetKind::FeedingSpot:
        if (!world.feeding_spot) return false;
        base = *world.feeding_spot;
        break;
    case TargetKind::DuckweedPatch: {
        // A patch id is its place in the list, unlike a school's, because refresh adds patches
        // without gaps.
        if (target.id < 0 || static_cast<std::uint64_t>(target.id) >= world.patches.size()) return false;
        const auto& patch = world.patches[static_cast<std::size_t>(target.id)];
        base = {patch.x, patch.y};
        break;
    }
    case TargetKind::Pellet: {
        if (target.id < 0) return false;
        const auto found = std::find_if(pellets.begin(), pellets.end(), [&](const food::FoodPellet& pellet) {
            return pellet.id == static_cast<std::uint64_t>(target.id);
        });
        if (found == pellets.end()) return false;
        base = found->position;
        break;
    }
    case TargetKind::FishSchool: {
        const auto found = std::find_if(world.schools.begin(), world.schools.end(), [&](const WorldSchool& school) {
            return target.id >= 0 && school.index == static_cast<std::uint64_t>(target.id);
        });
        if (found == world.schools.end()) return false;
        base = found->mean;
        target.velocity = found->velocity;
        // A school slower than 1.5 has no steady direction, so the heading points from the offset
        // back to the school: offset (10, 0) gives a heading of pi.
        target.heading = math::length(found->velocity.x, found->velocity.y) > 1.5
                             ? std::atan2(found->velocity.y, found->velocity.x)
                             : std::atan2(-target.offset.y, -target.offset.x);
        break;
    }
    case TargetKind::Visitor:
    case TargetKind::VisitorSlot: {
        const auto found =
            std::find_if(world.senses.begin(), world.senses.end(),
                         [&](const life_visitors::VisitorSense& sense) { return sense.id == target.id; });
        if (found == world.senses.end()) return false;
        base = found->position;
        target.velocity = found->velocity;
        target.heading = found->heading;
        if (target.kind == TargetKind::VisitorSlot) {
            // The slot turns with the visitor, or with the angle given.
            const double turn = std::isnan(angle) ? found->heading : angle;
            const double c = std::cos(turn);
            const double s = std::sin(turn);
            // Turned in a local copy, so target.offset stays in the visitor's own frame and can be
            // turned afresh next time. Offset (10, 0) at a quarter turn gives (0, 10).
            offset = {target.offset.x * c - target.offset.y * s, target.offset.x * s + target.offset.y * c};
            target.heading = turn;
            // A slot is nothing without its offset, so the caller's flag is overridden.
            with_offset = true;
        }
        break;
    }
    default:
        return false;
    }

    anchor = base;
    Vec2 point = base;
    if (with_offset) point = {base.x + offset.x, base.y + offset.y};
    // Held 4 points inside the pond; NaN lands on the near side.
    position = {std::fmin(std::fmax(point.x, kEdge), width - kEdge),
                std::fmin(std::fmax(point.y, kEdge), height - kEdge)};
    return true;
}

} // namespace pond_sim::life_world
