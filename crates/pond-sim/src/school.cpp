/*
 * Builds the pond's inhabitants from one seed and keeps them in agreement when the pond's size,
 * area, painted surface or koi proportions change. Visitors work in coordinates relative to the
 * corner of the area's first rectangle: set_area stores that corner as visitors.offset, sync_pads
 * shifts the pads by it, and PondEnv adds it back whenever a visitor asks about the surface or
 * makes a ripple. sync_pads reads the size held in core, so a resize has to come before the
 * set_area that belongs to it.
 */
#include "pond_sim/school.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>

namespace pond_sim::school {

std::uint32_t seed_for(std::uint32_t seed, std::uint32_t salt) {
    // Seed 0 hands each part its bare salt. Other seeds are mixed with the salt, so parts sharing
    // a seed still draw different sequences. A result of 0 is swapped for the salt because an
    // xorshift state of 0 would stay 0 for good.
    if (seed == 0) return salt;
    std::uint64_t z = (static_cast<std::uint64_t>(salt) << 32) | seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const auto r = static_cast<std::uint32_t>(z ^ (z >> 31));
    return r == 0 ? salt : r;
}

School School::new_seeded(const pond_settings::types::Settings& settings, std::uint32_t seed, double pond_width,
                          double pond_height) {
    return School(settings, seed, pond_width, pond_height);
}

School::School(const pond_settings::types::Settings& settings, std::uint32_t seed, double pond_width,
               double pond_height)
    : world(settings, pond_width, pond_height),
      frog(seed_for(seed, kFrogSalt), settings.frog),
      visitors(seed_for(seed, kVisitorSystemSalt)),
      core(settings, seed_for(seed, kCoreSalt), pond_width, pond_height),
      ripples(settings.ripples, seed_for(seed, kRippleSalt)),
      tiny_fish(settings, pond_width, pond_height),
      butterflies(pond_width, pond_height),
      play_centre{pond_width / 2, pond_height / 2},
      visitor_rng{seed_for(seed, kVisitorDirectorSalt)},
      life_rng{seed_for(seed, kLifeSalt)} {
    // One life record per possible koi, each made with its own index, whatever number of koi is
    // active. The small fish take no seed from here, since they spawn from their own fixed one.
    life.reserve(school_core::kKoiCapacity);
    for (std::size_t i = 0; i < school_core::kKoiCapacity; ++i) life.emplace_back(i);
    butterflies.refresh_config(settings, false);
    pad_bumps.reserve(kPadNumbers);
    frog_disturbances.reserve(4);
    fish_threats.reserve(school_core::kKoiCapacity);
    greet_candidates.reserve(school_core::kKoiCapacity);
    greet_temperaments.reserve(school_core::kKoiCapacity);
    greet_plan.reserve(school_core::kKoiCapacity);
}

// Copies the values that update_body_proportions later compares with, so it must be taken before
// the koi settings are replaced.
BodyProportions BodyProportions::of(const pond_settings::types::Koi& koi) {
    return {koi.regular_length, koi.tiny_length, koi.regular_width_ratio, koi.tiny_width_ratio, koi.tiny_every};
}

PondEnv::PondEnv(std::span<const life_types::PadEllipse> pads, const surface::SurfaceMap& surface_map,
                 ripple_system::RippleSystem& ripples, const pond_settings::types::Settings& settings, double width,
                 double height, math::Vec2 origin, std::array<bool, 4> walls)
    : pads_(pads),
      surface_map_(surface_map),
      ripples_(ripples),
      settings_(settings),
      width_(width),
      height_(height),
      origin_(origin),
      walls_(walls) {}

void PondEnv::ripple(life_types::VisitorRipple code, double x, double y, double strength) {
    using ripple_system::RippleKind;
    RippleKind kind = RippleKind::Nibble;
    switch (code) {
    case life_types::VisitorRipple::Nibble: kind = RippleKind::Nibble; break;
    case life_types::VisitorRipple::Goose: kind = RippleKind::Goose; break;
    case life_types::VisitorRipple::Touch: kind = RippleKind::Touch; break;
    case life_types::VisitorRipple::Mouth: kind = RippleKind::Mouth; break;
    }
    // A burst that would overrun the ambient budget is dropped whole, not shortened. What passes
    // is emitted as ambient and so counts against the next request.
    if (!ripples_.ambient_fits(settings_.ripples, kind, settings_.koi_life.ripples.ambient_slots)) return;
    ripples_.emit(settings_.ripples, kind, true, x + origin_.x, y + origin_.y, strength);
}

std::optional<surface::Sample> PondEnv::surface(bool full, double x, double y) const {
    return surface_map_.at(full, x + origin_.x, y + origin_.y);
}

bool PondEnv::in_main_water(double x, double y) const {
    // This test also guards the lookup below: an empty map has no cells, and cells - 1 would wrap
    // around.
    if (surface_map_.empty()) return true;
    // The nearest cell of the 2-point grid, held to the grid (a negative or
    // NaN coordinate takes the first).
    auto cell = [](double p, std::size_t cells) {
        return std::min(pond_settings::convert::saturating_cast<std::size_t>(std::round(p * 0.5)), cells - 1);
    };
    // With no offset, x = 7 gives 3.5, which rounds to column 4, the cell standing for x = 8.
    const std::size_t column = cell(x + origin_.x, surface_map_.gw);
    const std::size_t row = cell(y + origin_.y, surface_map_.gh);
    return surface_map_.main_water[row * surface_map_.gw + column] != 0;
}

namespace {

bool usable_size(double width, double height) {
    return std::isfinite(width) && width > 0 && std::isfinite(height) && height > 0;
}

double middle(const pond_settings::types::Pair& range) { return (range[0] + range[1]) / 2; }

} // namespace

void School::resize(double new_width, double new_height) {
    // A size that is not positive and finite is not a pond size: it would
    // spread NaN or infinity through every position.
    if (!usable_size(new_width, new_height)) return;
    // The ratios must be taken before core's size is overwritten below. Going from 800 × 600 to
    // 1200 × 600 gives 1.5 and 1, so (400, 300) moves to (600, 300). If the old size was unusable,
    // positions stay as they are.
    const bool from_usable = usable_size(core.width, core.height);
    const double sx = from_usable ? new_width / core.width : 1.0;
    const double sy = from_usable ? new_height / core.height : 1.0;
    auto scaled = [&](math::Vec2 p) { return math::Vec2{p.x * sx, p.y * sy}; };

    core.resize_koi_poses(sx, sy);
    for (auto& record : life) {
        record.target.point = scaled(record.target.point);
        record.target.offset = scaled(record.target.offset);
    }

    core.width = new_width;
    core.height = new_height;
    world.width = new_width;
    world.height = new_height;
    world.rebuild = true;

    // The visitors are kept in pond coordinates, so they scale with the
    // pond; a gone visitor still in its slot is scaled too. The goose
    // scales itself; the ball has no resize of its own.
    auto& visitor_ball = visitors.ball;
    if (visitor_ball) {
        visitor_ball->sense.position = scaled(visitor_ball->sense.position);
        visitor_ball->sense.velocity = scaled(visitor_ball->sense.velocity);
        // The previous position scales along with the current one; otherwise the renderer would
        // interpolate between points of two different pond sizes.
        visitor_ball->previous_position = scaled(visitor_ball->previous_position);
        visitor_ball->frame_width *= sx;
        visitor_ball->frame_height *= sy;
        visitor_ball->exit_target = scaled(visitor_ball->exit_target);
    }
    if (visitors.goose) visitors.goose->resize(sx, sy);
    // Runs after the ball and the goose are scaled, so that the senses are gathered from their new
    // state.
    visitors.collect_senses();
    greeting_point = scaled(greeting_point);

    for (auto& pellet : food.pellets) pellet.position = scaled(pellet.position);
    tiny_fish.rescale(sx, sy);
    for (auto& ripple : ripples.slots) {
        ripple.x *= sx;
        ripple.y *= sy;
    }

    if (creatures_on) {
        for (auto& one : butterflies.butterflies) {
            one.pos = scaled(one.pos);
            one.prev_pos = scaled(one.prev_pos);
            one.wander_target = scaled(one.wander_target);
        }
        butterflies.width = new_width;
        butterflies.height = new_height;
    }
}

// Scales each koi by the change in the middle of its range, which keeps its individual deviation
// from that middle. If the middle length goes from 100 to 120 and the width ratio from 0.25 to
// 0.2, a koi of length 105 becomes 126 and its width is multiplied by 0.2 × 1.2 / 0.25 = 0.96. The
// new settings must already be in core. A changed tiny_every can also move a koi between the tiny
// and regular ranges.
void School::update_body_proportions(const BodyProportions& previous) {
    const auto& now = core.settings.koi;
    for (auto& fish : core.koi) {
        const bool was_tiny = koi::is_tiny(fish.index, previous.tiny_every);
        const bool is_tiny = koi::is_tiny(fish.index, now.tiny_every);
        // The floor of 0.001 keeps the divisions below from dividing by zero.
        const double old_length = std::fmax(middle(was_tiny ? previous.tiny_length : previous.regular_length), 0.001);
        const double new_length = middle(is_tiny ? now.tiny_length : now.regular_length);
        const double old_ratio =
            std::fmax(middle(was_tiny ? previous.tiny_width_ratio : previous.regular_width_ratio), 0.001);
        const double new_ratio = middle(is_tiny ? now.tiny_width_ratio : now.regular_width_ratio);
        fish.length *= new_length / old_length;
        fish.width *= (new_ratio * new_length / old_length) / old_ratio;
    }
}

void School::set_area(const area::Area& area) {
    // The area needs at least one rectangle; the first is the visitors' home. The offset is set
    // before sync_pads, which reads it.
    const area::Rect& home = area.rects.front();
    visitors.offset = {home.x, home.y};
    frog.home = area.rects.size() > 1 ? std::optional<area::Rect>(home) : std::nullopt;
    butterflies.set_homes(area);

    // The rocks come from set_surface, not from the new area, so they are carried across the
    // assignment and are back in place before the koi are fitted to the area.
    auto rocks = std::move(core.area.rocks);
    core.area = area;
    core.area.rocks = std::move(rocks);

    core.keep_koi_in_area();
    sync_pads();
    surface_map = surface::SurfaceMap(surface, core.area.size.width, core.area.size.height);
}

void School::set_surface(const surface::SceneSurface& new_surface) {
    core.area.rocks = new_surface.rocks;
    // The surface is kept so that set_area can rebuild the map at another size without a new
    // painting.
    surface = new_surface;
    surface_map = surface::SurfaceMap(surface, core.area.size.width, core.area.size.height);
}

void School::sync_pads() {
    pad_cache.sync(core.settings.lotus_leaves, core.settings.lotus, core.width, core.height);
    const auto& cached = pad_cache.pads;
    // The list is refilled only when the cache's key or pad count has changed.
    if (!(pad_cache.key == pad_list_key) || cached.size() != pad_list.size()) {
        pad_list_key = pad_cache.key;
        pad_list.clear();
        for (const auto& pad : cached) pad_list.push_back({pad.x, pad.y, pad.rx, pad.ry});
    }
    const math::Vec2 origin = visitors.offset;
    if (origin == math::Vec2{}) return;
    // Refilled on each call, because the offset can change while the pads do not. With a zero
    // offset the list is left as it was, and visitor_env uses pad_list instead.
    visitor_pads.clear();
    for (const auto& pad : pad_list) visitor_pads.push_back({pad.x - origin.x, pad.y - origin.y, pad.rx, pad.ry});
}

// The pads are passed as a view of the school's own list, so the result should not be kept across
// a sync_pads, which may refill that list.
PondEnv School::visitor_env() {
    const math::Vec2 origin = visitors.offset;
    const std::span<const life_types::PadEllipse> pads =
        origin == math::Vec2{} ? std::span<const life_types::PadEllipse>(pad_list) : visitor_pads;
    const auto& area = core.area;
    if (area.rects.size() == 1) {
        return PondEnv(pads, surface_map, ripples, core.settings, core.width, core.height, origin,
                       {true, true, true, true});
    }
    const auto& home = area.rects.front();
    const auto& open = area.spans.front();
    // The walls run left, right, top, bottom. A side counts as a wall only if it has no open span,
    // so a single opening on the right gives true, false, true, true.
    return PondEnv(pads, surface_map, ripples, core.settings, home.width, home.height, origin,
                   {open.left.empty(), open.right.empty(), open.top.empty(), open.bottom.empty()});
}

} // namespace pond_sim::school
