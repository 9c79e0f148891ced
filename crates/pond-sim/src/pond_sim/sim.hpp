#pragma once
// The simulation facade: the one object through which the host drives a
// pond. It owns the school (and through it every creature, the ripples, the
// surface map and the looks), the view that the renderer reads, the pond's
// area, the host's calendar, the theme grade last installed and the clock.
//
// The pond advances only in fixed steps of 1/30 s. The host hands the inputs
// it queued with the first step of a display frame; they are applied in
// queue order before the step's clock moves. Simulation time is the step
// count times the double nearest 1/30 (never a division by 30), and the
// wall clock is (1000 t + start ms) + skipped ms, in that order, so that a
// replay gives the same bits.
//
// Does not: read a clock, draw a random number of its own, perform I/O or
// report errors (bad values are clamped as each operation says). The same
// seed, settings, inputs and calendar answers give the same pond.
// Single-threaded: every call comes from the host's main thread, and the
// renderer reads the view between steps on that thread.

#include "pond_settings/effects.hpp"
#include "pond_settings/prefs.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/area.hpp"
#include "pond_sim/calendar.hpp"
#include "pond_sim/life_director.hpp"
#include "pond_sim/life_pond_life.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/school.hpp"
#include "pond_sim/surface.hpp"
#include "pond_sim/view.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

namespace pond_sim::sim {

// The fixed step: both the dt of every step and the factor from step count
// to simulation time.
inline constexpr double kStep = 0.03333333333333333;

using VisitorKind = life_director::VisitorKind;
using GreetingKind = life_pond_life::GreetingKind;

// What the host passes to construction.
struct SimOptions {
    // When present the looks start from this grade and blend to the real
    // one at the normal rate; the host passes none.
    std::optional<pond_settings::types::Grade> start_grade;
    // Pond width and height in points, used when the area has one display.
    math::Size size;
    // Unix milliseconds at construction.
    double start_ms = 0;
    // 0 selects the school's fixed default seeds.
    std::uint32_t seed = 0;
    pond_settings::prefs::KoiMood mood = pond_settings::prefs::KoiMood::Playful;
};

// A theme or settings change arriving through the input queue.
struct StageChange {
    // Seconds in which the looks are to make 99 % of the change; none keeps
    // the current blend rate.
    std::optional<double> blend_seconds;
    pond_settings::types::Settings settings;
    pond_settings::types::Grade grade;
};

// Everything that reaches a running pond from outside, apart from settings
// changes. The tag (`tag()`, the index of the alternative) is fixed: the
// host's scripted actions and queues use it. Boxed payloads are shared and
// read only, so a queue of inputs can be copied and replayed.
struct Input {
    struct Call { // 0: the user's call at a pond point
        double x = 0;
        double y = 0;
    };
    struct Feed { // 1: a handful of food at a pond point
        double x = 0;
        double y = 0;
    };
    struct Scatter {}; // 2: every koi startles
    struct Mood {      // 3
        pond_settings::prefs::KoiMood mood = pond_settings::prefs::KoiMood::Playful;
    };
    struct Rain { // 4: rain level, held to 0 … 1 (NaN is 1)
        double level = 0;
    };
    struct Surface { // 5: the painted scene's obstacles
        std::shared_ptr<const surface::SceneSurface> surface;
    };
    struct KoiCount { // 6: the wanted number of koi
        double count = 0;
    };
    struct Resize { // 7
        double width = 0;
        double height = 0;
    };
    struct Stage { // 8: new settings and grade from a theme change
        std::shared_ptr<const StageChange> change;
    };
    struct BringVisitor { // 9
        VisitorKind kind = VisitorKind::Ball;
    };
    struct VisitorsLeave {}; // 10
    struct Greet {           // 11
        GreetingKind kind = GreetingKind::Full;
    };
    struct HungryNow {};  // 12: every koi is hungry from now on
    struct BringFrog {};  // 13
    struct DisturbFrog {  // 14: a disturbance of the frog at a pond point
        double x = 0;
        double y = 0;
    };
    struct SkipTime { // 15: wall-clock seconds that passed while paused
        double seconds = 0;
    };

    using Value = std::variant<Call, Feed, Scatter, Mood, Rain, Surface, KoiCount, Resize, Stage, BringVisitor,
                               VisitorsLeave, Greet, HungryNow, BringFrog, DisturbFrog, SkipTime>;

    template <class T>
        requires std::is_constructible_v<Value, T&&>
    Input(T&& alternative) : value(std::forward<T>(alternative)) {}

    std::size_t tag() const { return value.index(); }

    Value value;
};

// A settings change on a running pond, all borrowed: the newly composed
// settings and grade and the difference from the composition in use.
struct Plan {
    const pond_settings::types::Settings& settings;
    const pond_settings::types::Grade& grade;
    const pond_settings::effects::Changes& changes;
};

class Sim {
public:
    // Builds the pond: over several displays the settings are laid out over
    // the area first; the looks start from the options' start grade when
    // given, else from `grade`; the pond starts fully in the options' mood.
    static Sim with_area(const pond_settings::types::Settings& settings, const pond_settings::types::Grade& grade,
                         const SimOptions& options, std::unique_ptr<Calendar> calendar, area::Area area);

    // One fixed step: the inputs in order (only read), the clock, the
    // school's step, the stage at t + alpha / 30, and the view.
    void step_with_alpha(std::span<const Input> inputs, double alpha);
    // Applies one input at once (also while the pond is paused).
    void apply_input(const Input& input);
    // Installs newly composed settings without rebuilding the pond and
    // reacts to the change effects that concern it; rewrites the view.
    void apply(const Plan& plan);
    // Whether a greeting starts now (forced: a full one), and which; none
    // when greetings are off, none is due or the school refuses.
    std::optional<GreetingKind> check_greeting(bool force);
    // Installs settings already laid out over the area; nothing when they
    // equal the installed ones.
    void install_laid_out(const pond_settings::types::Settings& settings);
    // Rewrites the view from the school.
    void write_view();

    // Fields, in the design's order. Open for the host (which reads the view
    // and tends the school's memory and world model) and for tests.
    school::School school;
    pond_sim::view::SimView view;
    pond_sim::area::Area area;
    // Kept while no frog is in the pond, so that its name buffer is reused.
    pond_sim::view::FrogView spare_frog_view;
    std::unique_ptr<Calendar> calendar;
    pond_settings::types::Grade grade;
    std::uint64_t step_count = 0;
    double start_ms = 0;
    double skipped_ms = 0;
    double wall_ms = 0;
    double stage_time = 0;

private:
    Sim(school::School&& school, pond_sim::area::Area&& area, std::unique_ptr<Calendar> calendar,
        const pond_settings::types::Grade& grade, double start_ms);
    // Moves the small-fish schools that the scene editor moved.
    void shift_tiny_fish(const pond_settings::effects::Changes& changes);
};

} // namespace pond_sim::sim
