#pragma once
// The ripple pool: every ring on the water is one slot of it.
//
// A click, a koi's mouth at the surface, a nibble, the goose paddling and a
// rain drop all ask the pool for ripples of their kind at a point; the pool
// decides which slot each new ripple takes, stealing from less important
// kinds when it is full (a click may take any slot, rain only replaces
// rain, and the koi's small ripples never displace a click). It also ages
// the ripples and runs the rain emitter. The renderer sees every slot, alive
// or not.
//
// Owned by the school; used on the simulation's thread only. No allocation
// during a step once the pool has its size.

#include "pond_sim/xorshift.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pond_settings::types {
struct Ripples;
struct RippleType;
} // namespace pond_settings::types

namespace pond_sim::ripple_system {

enum class RippleKind : std::uint8_t { Touch = 0, Rain = 1, Mouth = 2, Nibble = 3, Goose = 4 };

// "touch", "rain", "mouth", "nibble" or "goose".
std::string_view kind_name(RippleKind kind);

// The settings block of a kind (ripples.types.touch and so on).
const pond_settings::types::RippleType& type_of(const pond_settings::types::Ripples& ripples, RippleKind kind);

// Whatever the settings say, a pool has at least one slot and no more than
// the editor allows.
inline constexpr std::size_t max_pool_size = 1024;
// Held to the editor's bounds too, so that no setting can make one step
// endless: the ripples of one event and the rain drops of one step.
inline constexpr double max_burst = 1024.0;
inline constexpr double max_drops_per_step = 200.0;

// max(ripples.maximumInstances, 1) as a whole count, at most max_pool_size.
std::size_t pool_size(const pond_settings::types::Ripples& ripples);

// One slot.
struct Ripple {
    double x = 0.0;
    double y = 0.0;
    // Seconds since it started; negative while it waits for its turn in a
    // burst (such a ripple is alive and counts toward its kind's maximum).
    double age = 0.0;
    double strength = 0.0;
    RippleKind kind = RippleKind::Touch;
    bool alive = false;
    // Made by the pond's own life; the school's emitters keep a budget of
    // these.
    bool ambient = false;

    bool operator==(const Ripple&) const = default;
};

struct RippleSystem {
    // Kept at exactly the pool size by every operation.
    std::vector<Ripple> slots;
    // 0..1; rain falls while above 0.
    double rain_level = 0.0;
    // Seconds until the next drop.
    double drop_timer = 0.0;
    XorShift32 rng;

    // The pool of the settings, every slot free.
    RippleSystem(const pond_settings::types::Ripples& ripples, std::uint32_t seed);

    // Up to min(maximumActive, ripplesPerEvent) ripples of the kind at
    // (x, y): the i-th starts i × intervalSeconds late with strength ×
    // initialStrength × strengthFalloff^i. Each takes the oldest ripple of
    // its kind once the kind has maximumActive alive, else a free slot, else
    // the least important alive slot it may steal; with none, the rest of
    // the event is dropped.
    void emit(const pond_settings::types::Ripples& ripples, RippleKind kind, bool ambient, double x, double y,
              double strength);

    // One fixed step: ripples age by dt and end past their kind's lifetime;
    // while it rains, drops fall at random points inside the pond, at most
    // maximumDropsPerFrame of them, spaced by the drop rate, a random
    // variation and the rain level.
    void update(const pond_settings::types::Ripples& ripples, double width, double height, double dt);

    // Grows the pool with free slots or cuts it to the settings' size.
    void fit(const pond_settings::types::Ripples& ripples);

    // The slots that are alive and ambient.
    std::size_t live_ambient() const;

    // Whether one more ambient event of the kind keeps within `ambient_slots`
    // (`koi-life.ripples.ambientSlots`): min(maximumActive, ripplesPerEvent)
    // of the kind (a NaN ripplesPerEvent counts as maximumActive) plus the
    // live ambient ripples may not exceed it.
    bool ambient_fits(const pond_settings::types::Ripples& ripples, RippleKind kind, double ambient_slots) const;
};

} // namespace pond_sim::ripple_system
