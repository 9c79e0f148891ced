/*
 * Sets up the school's state and adapts it when the settings or the pond change. The constructor
 * derives the calm, playful and feeding trees, blends the mood tree from them and then gives each
 * koi a tree made from that, so this order matters. set_settings later replaces the three source
 * trees alone. The two functions for a changed pond move a koi as a whole, shifting its body along
 * with its head.
 */
#include "pond_sim/school_core.hpp"

#include "pond_settings/convert.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pond_sim::school_core {

using motion_tuning::Tuning;

MoodTunings mood_tunings(const pond_settings::types::Settings& settings) {
    MoodTunings trees{motion_tuning::calm_tuning(settings), {}, {}};
    trees.playful = motion_tuning::create_tuning(trees.calm);
    const auto playful = pond_settings::types::write_playful_overlay(settings.koi.playful_mood);
    // Both overlays are merged against the calm tree, so feeding takes nothing from playful.
    motion_tuning::merge_tuning(trees.playful, trees.calm, Tuning::from_json(playful));
    trees.feeding = motion_tuning::create_tuning(trees.calm);
    const auto feeding = pond_settings::types::write_feeding_overlay(settings.koi.feeding_mood);
    motion_tuning::merge_tuning(trees.feeding, trees.calm, Tuning::from_json(feeding));
    return trees;
}

std::size_t koi_count_for(double initial_count) {
    // Halves round away from zero, so 12.5 becomes 13; -3 ends up as 0.
    const auto rounded = pond_settings::convert::saturating_cast<std::int64_t>(std::round(initial_count));
    return static_cast<std::size_t>(std::clamp<std::int64_t>(rounded, 0, kKoiCapacity));
}

SchoolCore::SchoolCore(const pond_settings::types::Settings& new_settings, std::uint32_t core_seed, double pond_width,
                       double pond_height)
    : settings(new_settings), area({area::Rect{0, 0, pond_width, pond_height}}) {
    auto trees = mood_tunings(settings);
    calm_tree = std::move(trees.calm);
    playful_tree = std::move(trees.playful);
    feeding_tree = std::move(trees.feeding);
    // The full blend towards playful must agree with the mood_weight and mood set below.
    mood_tree = motion_tuning::create_tuning(calm_tree);
    motion_tuning::blend_tuning(mood_tree, calm_tree, playful_tree, 1.0);

    koi_count = koi_count_for(settings.koi.initial_count);
    mood_weight = 1.0;
    mood = pond_settings::prefs::KoiMood::Playful;
    call_active = false;
    call_point = {pond_width / 2, pond_height / 2};
    call_count = 0;
    // No call has happened yet, so the time since one counts as endless.
    since_call = std::numeric_limits<double>::infinity();
    last_call_point = {};
    width = pond_width;
    height = pond_height;
    rng = XorShift32{core_seed};
    seed = core_seed;

    koi.reserve(kKoiCapacity);
    // Koi are created up to the capacity, whatever koi_count says, so those beyond the count exist
    // too.
    for (std::size_t i = 0; i < kKoiCapacity; ++i) {
        auto& fish = koi.emplace_back();
        fish.tuning = motion_tuning::create_tuning(mood_tree);
        fish.reset(i, rng, settings.koi, pond_width, pond_height);
    }
}

void SchoolCore::set_settings(const pond_settings::types::Settings& new_settings) {
    // Must be compared before settings is overwritten. koi_count, the mood tree and the koi's own
    // trees stay as they are here.
    const bool koi_changed = !(new_settings.koi == settings.koi);
    settings = new_settings;
    if (!koi_changed) return;
    auto trees = mood_tunings(settings);
    calm_tree = std::move(trees.calm);
    playful_tree = std::move(trees.playful);
    feeding_tree = std::move(trees.feeding);
}

void SchoolCore::keep_koi_in_area() {
    if (area.rects.size() == 1) return;
    for (auto& fish : koi) {
        // A koi already 40 inside comes back unchanged and is skipped, along with its chase
        // target.
        const math::Vec2 inside = area.clamp_inside(fish.position.x, fish.position.y, 40);
        if (inside == fish.position) continue;
        const double dx = inside.x - fish.position.x;
        const double dy = inside.y - fish.position.y;
        fish.position = inside;
        for (auto* spine : {&fish.spine, &fish.previous_spine}) {
            for (auto& point : *spine) point = {point.x + dx, point.y + dy};
        }
        fish.chase_target = area.clamp_inside(fish.chase_target.x, fish.chase_target.y, 20);
    }
}

void SchoolCore::resize_koi_poses(double scale_x, double scale_y) {
    auto scaled = [&](math::Vec2 p) { return math::Vec2{p.x * scale_x, p.y * scale_y}; };
    call_point = scaled(call_point);
    last_call_point = scaled(last_call_point);
    for (auto& fish : koi) {
        const math::Vec2 head = scaled(fish.position);
        // Taken before the position is overwritten. The body is shifted, not scaled: with a scale
        // of 2, a head at 100 and a spine point at 90 go to 200 and 190, which keeps the koi's
        // length.
        const double dx = head.x - fish.position.x;
        const double dy = head.y - fish.position.y;
        fish.position = head;
        for (auto* spine : {&fish.spine, &fish.previous_spine}) {
            for (auto& point : *spine) point = {point.x + dx, point.y + dy};
        }
        fish.call_point = scaled(fish.call_point);
        fish.chase_target = scaled(fish.chase_target);
    }
}

} // namespace pond_sim::school_core
