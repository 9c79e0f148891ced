#pragma once
// The core of the school: the 48 koi, the settings copy, the motion tuning
// trees, the mood, the call state and the core random state.
//
// Built once from the composed settings, a core seed and the pond size; the
// school step and the facade change it afterwards. Every koi is drawn at
// construction from the core random state in koi order (19 draws each), so
// a school is reproducible from its seed.
//
// Single-threaded: it belongs to one pond's school.

#include "pond_settings/prefs.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/area.hpp"
#include "pond_sim/koi.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/xorshift.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pond_sim::school_core {

inline constexpr std::size_t kKoiCapacity = 48;

// The three source trees of the school's tunings.
struct MoodTunings {
    motion_tuning::Tuning calm;
    motion_tuning::Tuning playful;
    motion_tuning::Tuning feeding;
};

// The calm tree, and the calm tree with the playful and the feeding overlay
// merged.
MoodTunings mood_tunings(const pond_settings::types::Settings& settings);

// `koi.initialCount` rounded half away from zero and held to 0..48 (NaN: 0).
std::size_t koi_count_for(double initial_count);

struct SchoolCore {
    SchoolCore(const pond_settings::types::Settings& settings, std::uint32_t core_seed, double pond_width,
               double pond_height);

    // Installs new settings; the trees are rebuilt only when the koi section
    // differs. The koi, `koi_count` and the area are left as they are.
    void set_settings(const pond_settings::types::Settings& new_settings);

    // Moves koi that lie outside a pond of several displays back in, each
    // body with its head; nothing with one display.
    void keep_koi_in_area();

    // Scales the koi poses and the call points to a resized pond: each body
    // moves with its head and keeps its shape.
    void resize_koi_poses(double scale_x, double scale_y);

    std::vector<koi::Koi> koi;
    pond_settings::types::Settings settings;
    area::Area area;
    motion_tuning::Tuning calm_tree;
    motion_tuning::Tuning playful_tree;
    motion_tuning::Tuning feeding_tree;
    motion_tuning::Tuning mood_tree;
    std::size_t koi_count = 0;
    double mood_weight = 1.0;
    math::Vec2 call_point;
    std::uint64_t call_count = 0;
    double since_call = 0;
    math::Vec2 last_call_point;
    double width = 0;
    double height = 0;
    XorShift32 rng;
    std::uint32_t seed = 0;
    pond_settings::prefs::KoiMood mood = pond_settings::prefs::KoiMood::Playful;
    bool call_active = false;
};

} // namespace pond_sim::school_core
