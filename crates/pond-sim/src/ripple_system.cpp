/*
 * Keeps a bounded pool of ripples: starts them, ages them and makes the rain's drops. Every new
 * ripple passes through emit, which asks choose_slot for a free, recycled or stolen slot and gives
 * up when there is none. update retires old ripples before it lets rain emit, so slots freed in a
 * step serve that step's drops. The ambient budget is not enforced by emit; callers ask
 * ambient_fits first.
 */
#include "pond_sim/ripple_system.hpp"

#include "pond_settings/convert.hpp"
#include "pond_settings/types_world.hpp"

#include <cmath>
#include <optional>

namespace pond_sim::ripple_system {
namespace {

using pond_settings::types::Ripples;
using pond_settings::types::RippleType;

// Which alive slots a new ripple may take when the pool is full: lower
// classes go first, none means never.
std::optional<int> steal_class(RippleKind emitting, RippleKind slot) {
    // Rain gives way to every kind, other rain included. A touch can take any slot, another touch
    // only as its last choice.
    const bool small = slot == RippleKind::Nibble || slot == RippleKind::Goose;
    if (slot == RippleKind::Rain) return 0;
    switch (emitting) {
    case RippleKind::Touch:
        if (small) return 1;
        if (slot == RippleKind::Mouth) return 2;
        return 3;
    case RippleKind::Rain:
        return std::nullopt;
    case RippleKind::Mouth:
        if (small) return 1;
        if (slot == RippleKind::Mouth) return 2;
        return std::nullopt;
    case RippleKind::Nibble:
    case RippleKind::Goose:
        if (small) return 1;
        return std::nullopt;
    }
    return std::nullopt;
}

// The slot a new ripple of `kind` takes, or none.
std::optional<std::size_t> choose_slot(const std::vector<Ripple>& slots, RippleKind kind, double maximum_active) {
    // A kind at its maximum recycles its own oldest ripple even while free slots remain. With a
    // maximum of 3 and touches aged 0.2, 0.9 and 0.5 s, the one at 0.9 s is replaced.
    std::size_t count = 0;
    std::optional<std::size_t> oldest;
    std::optional<std::size_t> free;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Ripple& r = slots[i];
        if (!r.alive) {
            if (!free) free = i;
            continue;
        }
        if (r.kind != kind) continue;
        ++count;
        if (!oldest || r.age > slots[*oldest].age) oldest = i;
    }
    // Written as "not below" so that a NaN maximum makes no ripple at all:
    // it finds no oldest ripple of a kind that never had any.
    if (!(static_cast<double>(count) < maximum_active)) return oldest;
    if (free) return free;

    // No slot is free here, so each one is alive. The lowest class wins, then the greatest age.
    // Ripples still waiting in a burst have negative ages and so go last within their class.
    std::optional<std::size_t> victim;
    int victim_class = 0;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Ripple& r = slots[i];
        const std::optional<int> cls = steal_class(kind, r.kind);
        if (!cls) continue;
        if (!victim || *cls < victim_class || (*cls == victim_class && r.age > slots[*victim].age)) {
            victim = i;
            victim_class = *cls;
        }
    }
    return victim;
}

} // namespace

std::string_view kind_name(RippleKind kind) {
    switch (kind) {
    case RippleKind::Touch: return "touch";
    case RippleKind::Rain: return "rain";
    case RippleKind::Mouth: return "mouth";
    case RippleKind::Nibble: return "nibble";
    case RippleKind::Goose: return "goose";
    }
    return "touch";
}

const RippleType& type_of(const Ripples& ripples, RippleKind kind) {
    switch (kind) {
    case RippleKind::Touch: return ripples.types.touch;
    case RippleKind::Rain: return ripples.types.rain;
    case RippleKind::Mouth: return ripples.types.mouth;
    case RippleKind::Nibble: return ripples.types.nibble;
    case RippleKind::Goose: return ripples.types.goose;
    }
    return ripples.types.touch;
}

std::size_t pool_size(const Ripples& ripples) {
    // fmax passes over a NaN operand, so a NaN maximum becomes 1 here.
    const double wanted = std::fmin(std::fmax(ripples.maximum_instances, 1.0), static_cast<double>(max_pool_size));
    return pond_settings::convert::saturating_cast<std::size_t>(wanted);
}

RippleSystem::RippleSystem(const Ripples& ripples, std::uint32_t seed) : rng{seed} { fit(ripples); }

void RippleSystem::fit(const Ripples& ripples) {
    const std::size_t size = pool_size(ripples);
    // Shrinking drops the slots at the end, with any live ripples in them.
    if (slots.size() != size) slots.resize(size);
}

void RippleSystem::emit(const Ripples& ripples, RippleKind kind, bool ambient, double x, double y, double strength) {
    fit(ripples);
    const RippleType& t = type_of(ripples, kind);
    double n = std::isnan(t.ripples_per_event) ? t.maximum_active : std::fmin(t.maximum_active, t.ripples_per_event);
    if (!(n > 0.0)) return;
    n = std::fmin(n, max_burst);
    // A fractional n rounds up: 2.5 makes ripples 0, 1 and 2. With an interval of 0.2 s they start
    // at ages 0, -0.2 and -0.4.
    for (std::size_t i = 0; static_cast<double>(i) < n; ++i) {
        const std::optional<std::size_t> slot = choose_slot(slots, kind, t.maximum_active);
        if (!slot) return;
        const double step = static_cast<double>(i);
        slots[*slot] = Ripple{
            .x = x,
            .y = y,
            .age = -step * t.interval_seconds,
            .strength = strength * t.initial_strength * std::pow(t.strength_falloff, step),
            .kind = kind,
            .alive = true,
            .ambient = ambient,
        };
    }
}

std::size_t RippleSystem::live_ambient() const {
    std::size_t live = 0;
    for (const Ripple& r : slots) live += r.alive && r.ambient ? 1 : 0;
    return live;
}

bool RippleSystem::ambient_fits(const Ripples& ripples, RippleKind kind, double ambient_slots) const {
    const RippleType& t = type_of(ripples, kind);
    const double n = std::fmin(t.maximum_active, t.ripples_per_event);
    // The whole burst must fit beside the live ambient ripples: with 12 slots, 3 more fit beside 9
    // but not beside 10.
    return !(n + static_cast<double>(live_ambient()) > ambient_slots);
}

void RippleSystem::update(const Ripples& ripples, double width, double height, double dt) {
    fit(ripples);
    for (Ripple& r : slots) {
        if (!r.alive) continue;
        r.age += dt;
        if (r.age > type_of(ripples, r.kind).lifetime) r.alive = false;
    }

    if (!(rain_level > 0.0)) return;
    drop_timer -= dt;
    if (drop_timer > 0.0) return;

    const auto& rain = ripples.rain_emitter;
    const double v = std::fmax(rain.frequency_variation, 0.0);
    // The gap between drops is scaled by a factor in [low, 1 + v): v = 0.5 gives 0.5 to 1.5, and v
    // = 2 gives 0.05 to 3. The floor keeps the factor positive.
    const double low = std::fmax(1.0 - v, 0.05);
    const double span = v + 1.0 - low;
    const double m = rain.edge_margin;
    // A NaN limit stays NaN and makes no drop.
    const double most =
        rain.maximum_drops_per_frame > max_drops_per_step ? max_drops_per_step : rain.maximum_drops_per_frame;
    for (std::size_t made = 0; static_cast<double>(made) < most; ++made) {
        const double x = rng.next_f64() * (width - 2.0 * m) + m;
        const double y = rng.next_f64() * (height - 2.0 * m) + m;
        emit(ripples, RippleKind::Rain, false, x, y, 1.0);
        // Adding to the timer carries lateness over, so a long step makes several drops, and what
        // the limit cuts off waits for the next step. At 4 drops per second, level 0.5 and factor
        // 1 the gap is 0.25 / 0.5 = 0.5 s. The order of the x, y and gap draws is part of what a
        // seed reproduces.
        drop_timer += (1.0 / std::fmax(rain.drops_per_second, 0.1)) * (low + rng.next_f64() * span) /
                      std::fmax(rain_level, 0.12);
        if (drop_timer > 0.0) break;
    }
}

} // namespace pond_sim::ripple_system
