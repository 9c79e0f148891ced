#pragma once
// What the facade's tests, the soak test and the soak program share: a
// calendar on UTC that needs no time zone, the shipped koi-pond scene with
// every creature and visitor on, a byte image of a view, and a scripted
// pond life of clicks, feeds, rain, visitors and settings changes.

#include "pond_settings/lib.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/sim.hpp"
#include "pond_sim/xorshift.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace pond_sim::test {

// Days since 1970-01-01 of a proleptic Gregorian date (month from 0). Any
// day, also 0 or below, counts on from the month's first day, the way the
// C library normalises it; months outside 0 … 11 move the year.
inline std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    year += month >= 0 ? month / 12 : -((11 - month) / 12);
    month = ((month % 12) + 12) % 12 + 1;
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (day - 1);
}

inline life_greeting::LocalDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    return {static_cast<std::int32_t>(year), static_cast<std::int32_t>(month - 1), static_cast<std::int32_t>(day)};
}

// A calendar whose local time is UTC. Every `at` it is asked is written to
// `asked` (shared, so a test keeps it after the calendar moved into a Sim).
class UtcCalendar final : public sim::Calendar {
public:
    struct At {
        std::int32_t year = 0;
        std::int32_t month = 0;
        std::int32_t day = 0;
        std::int32_t hour = 0;
        bool operator==(const At&) const = default;
    };

    life_greeting::LocalDate date(double ms) const override {
        const double seconds = std::floor(ms / 1000);
        return civil_from_days(static_cast<std::int64_t>(std::floor(seconds / 86400)));
    }
    double at(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour) const override {
        asked->push_back({year, month, day, hour});
        return static_cast<double>((days_from_civil(year, month, day) * 24 + hour) * 3'600'000);
    }
    sim::LocalTime local_time(double ms) const override {
        const double of_day = ms - std::floor(ms / 86'400'000) * 86'400'000;
        const double minutes = std::floor(of_day / 60'000);
        return {(of_day - minutes * 60'000) / 1000, static_cast<std::uint8_t>(minutes / 60),
                static_cast<std::uint8_t>(std::fmod(minutes, 60))};
    }

    std::shared_ptr<std::vector<At>> asked = std::make_shared<std::vector<At>>();
};

// The shipped koi-pond scene at day, as a pond starts it.
inline const pond_settings::Composed& koi_pond() {
    static const pond_settings::Composed composed = [] {
        auto library = pond_settings::Library::open(std::nullopt, QUOREL_LIBRARY);
        if (!library) throw std::runtime_error(library.error());
        auto scene = library->compose("koi-pond", "day");
        if (!scene) throw std::runtime_error(scene.error());
        return *scene;
    }();
    return composed;
}

// The koi-pond scene with all 48 koi and every creature and visitor on; the
// visitors come every half minute.
inline pond_settings::types::Settings lively_settings() {
    auto settings = koi_pond().settings;
    settings.koi.initial_count = 48;
    settings.frog.enabled = true;
    settings.frog.visit_minutes = {0.2, 0.5};
    settings.visitors.enabled = true;
    settings.visitors.minutes_between = 0.5;
    settings.visitors.ball.enabled = true;
    settings.visitors.goose.enabled = true;
    settings.visitors.ball.stay_minutes = {0.5, 1};
    settings.visitors.goose.stay_minutes = {0.5, 1};
    settings.koi_life.greeting.enabled = true;
    settings.koi_life.memory.enabled = true;
    return settings;
}

inline constexpr double kStartMs = 1'781'000'000'000.0; // a Thursday in June 2026, 10:13 UTC

inline sim::Sim make_sim(const pond_settings::types::Settings& settings, std::uint32_t seed,
                         std::vector<area::Rect> displays = {{0, 0, 1920, 1080}}, double start_ms = kStartMs) {
    sim::SimOptions options;
    const double width = displays.empty() ? 480 : displays.front().width;
    const double height = displays.empty() ? 270 : displays.front().height;
    options.size = {width, height};
    options.start_ms = start_ms;
    options.seed = seed;
    return sim::Sim::with_area(settings, koi_pond().grade, options, std::make_unique<UtcCalendar>(),
                               area::Area(std::move(displays)));
}

// The bytes of every number, flag and name of a view, in field order: two
// views with equal bytes draw the same picture bit for bit.
class ViewBytes {
public:
    static std::vector<std::uint8_t> of(const view::SimView& view) {
        ViewBytes out;
        out.put(view.ball.has_value());
        if (view.ball) {
            const auto& b = *view.ball;
            out.put(b.position, b.previous_position, b.previous_heading, b.heading, b.radius, b.scale, b.wobble,
                    b.bob_phase, b.roll_axis, b.roll_angle);
            for (double o : b.orientation) out.put(o);
        }
        out.put(view.goose.has_value());
        if (view.goose) {
            const auto& g = *view.goose;
            out.put(g.position, g.previous_position, g.previous_heading, g.heading, g.length,
                    g.previous_neck_stretch, g.neck_stretch, g.previous_head_size, g.head_size, g.bill_open);
            for (std::size_t i = 0; i < 3; ++i) out.put(g.previous_neck_bends[i], g.neck_bends[i]);
        }
        out.put(view.koi.size());
        for (const auto& k : view.koi) {
            for (std::size_t i = 0; i < view::spine_points; ++i) out.put(k.previous_spine[i], k.spine[i]);
            out.put(k.position, k.id, k.previous_heading, k.heading, k.previous_swim_phase, k.swim_phase, k.seed,
                    k.wavelength, k.wave_amplitude, k.idle_amplitude, k.envelope_exponent, k.turn_damping);
            out.put(k.width, k.length, k.effort, k.turn, k.depth, k.gulp_time, k.chase_phase, k.swim_state);
        }
        out.put(view.tiny_fish.size());
        for (const auto& f : view.tiny_fish)
            out.put(f.prev_pos, f.pos, f.prev_vel, f.vel, f.school, f.palette, f.prev_tail_phase, f.tail_phase,
                    f.length, f.width);
        out.put(view.pellets.size());
        for (const auto& p : view.pellets) out.put(p.position, p.spin, p.radius, p.fade);
        out.put(view.ripples.size());
        for (const auto& r : view.ripples) out.put(r.kind, r.x, r.y, r.age, r.strength, r.alive);
        out.put(view.butterflies.size());
        for (const auto& b : view.butterflies) out.put(b.mode, b.prev_pos, b.pos, b.vel, b.flap_speed, b.phase, b.palette);
        out.put(view.koi_order.size());
        for (std::size_t i : view.koi_order) out.put(i);
        out.put(view.frog.has_value());
        if (view.frog) {
            const auto& f = *view.frog;
            out.put(f.state, f.prev_pos, f.pos, f.lift, f.heading, f.clock, f.state_time, f.jump_elapsed,
                    f.jump_duration, f.state_duration, f.blink_until, f.bump_time, f.wobble_duration,
                    f.bump_strength);
        }
        out.put(view.size.width, view.size.height);
        return std::move(out.bytes_);
    }

private:
    template <class T>
        requires std::is_arithmetic_v<T>
    void put_one(T value) {
        const auto at = bytes_.size();
        bytes_.resize(at + sizeof value);
        std::memcpy(bytes_.data() + at, &value, sizeof value);
    }
    void put_one(math::Vec2 v) { put(v.x, v.y); }
    void put_one(const std::string& text) {
        put_one(text.size());
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    template <class... T>
    void put(const T&... values) {
        (put_one(values), ...);
    }

    std::vector<std::uint8_t> bytes_;
};

// Whether any number of the view is NaN (the looks included).
inline bool view_has_nan(const view::SimView& view) {
    bool nan = false;
    auto check = [&](double v) { nan = nan || std::isnan(v); };
    auto check_look = [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, double>) {
            check(value);
        } else if constexpr (std::is_same_v<T, math::Vec2>) {
            check(value.x);
            check(value.y);
        } else {
            for (double channel : value) check(channel);
        }
    };
    if (view.ball) {
        check(view.ball->position.x);
        check(view.ball->position.y);
    }
    if (view.goose) {
        check(view.goose->position.x);
        check(view.goose->position.y);
    }
    for (const auto& k : view.koi) {
        for (const auto& p : k.spine) {
            check(p.x);
            check(p.y);
        }
        check(k.heading);
        check(k.swim_phase);
        check(k.depth);
        check(k.effort);
        check(k.turn);
    }
    for (const auto& f : view.tiny_fish) {
        check(f.pos.x);
        check(f.pos.y);
        check(f.vel.x);
        check(f.vel.y);
        check(f.tail_phase);
    }
    for (const auto& p : view.pellets) {
        check(p.position.x);
        check(p.position.y);
        check(p.radius);
        check(p.fade);
    }
    for (const auto& r : view.ripples) {
        check(r.x);
        check(r.y);
        check(r.age);
        check(r.strength);
    }
    for (const auto& b : view.butterflies) {
        check(b.pos.x);
        check(b.pos.y);
        check(b.flap_speed);
    }
    if (view.frog) {
        check(view.frog->pos.x);
        check(view.frog->pos.y);
        check(view.frog->lift);
    }
#define POND_CHECK_LOOK(type, name, kind) check_look(view.looks.name);
    POND_LOOK_VALUES(POND_CHECK_LOOK)
#undef POND_CHECK_LOOK
    return nan;
}

// A scripted pond life: every few seconds a click, a feed, rain coming and
// going, a visitor brought or sent away, the frog, the mood, the koi count
// and settings changes, at points and times drawn from a fixed seed. The
// same script gives the same inputs.
class SoakScript {
public:
    explicit SoakScript(const pond_settings::types::Settings& base) : base_(base), rng_{0x50A4u} {
        auto changed = base;
        changed.koi.food.pellets_per_drop = {base.koi.food.pellets_per_drop[0] + 2, base.koi.food.pellets_per_drop[1] + 2};
        changed.butterflies.visible_count = 2;
        changed.tiny_fish.visible_school_count = 2;
        variant_ = std::make_shared<sim::StageChange>(sim::StageChange{3.0, changed, koi_pond().grade});
        auto rainy_grade = koi_pond().grade;
        rainy_grade.rain_strength = 0.6;
        back_ = std::make_shared<sim::StageChange>(sim::StageChange{std::nullopt, base, rainy_grade});
    }

    // The inputs of step `step` (counted from 1) of a pond of width × height.
    const std::vector<sim::Input>& inputs(std::uint64_t step, double width, double height) {
        inputs_.clear();
        if (step % 45 == 0) inputs_.push_back(sim::Input::Call{x(width), y(height)});
        if (step % 300 == 7) inputs_.push_back(sim::Input::Feed{x(width), y(height)});
        if (step % 900 == 11) inputs_.push_back(sim::Input::Rain{rng_.next_f64() * 1.4 - 0.2});
        if (step % 1200 == 13) {
            inputs_.push_back(sim::Input::BringVisitor{(step / 1200) % 2 == 0 ? sim::VisitorKind::Ball
                                                                                : sim::VisitorKind::Goose});
        }
        if (step % 4000 == 17) inputs_.push_back(sim::Input::VisitorsLeave{});
        if (step % 1500 == 19) inputs_.push_back(sim::Input::BringFrog{});
        if (step % 700 == 23) inputs_.push_back(sim::Input::DisturbFrog{x(width), y(height)});
        if (step % 2500 == 29) {
            inputs_.push_back(sim::Input::Mood{(step / 2500) % 2 == 0 ? pond_settings::prefs::KoiMood::Calm
                                                                         : pond_settings::prefs::KoiMood::Playful});
        }
        if (step % 3300 == 31) inputs_.push_back(sim::Input::KoiCount{std::floor(rng_.next_f64() * 60)});
        if (step % 5000 == 37) inputs_.push_back(sim::Input::Scatter{});
        if (step % 6000 == 41) inputs_.push_back(sim::Input::Stage{(step / 6000) % 2 == 0 ? variant_ : back_});
        if (step % 8000 == 43) inputs_.push_back(sim::Input::HungryNow{});
        if (step % 9000 == 47) inputs_.push_back(sim::Input::Greet{sim::GreetingKind::Mini});
        if (step % 10000 == 53) inputs_.push_back(sim::Input::SkipTime{60});
        return inputs_;
    }

private:
    double x(double width) { return rng_.next_f64() * width; }
    double y(double height) { return rng_.next_f64() * height; }

    pond_settings::types::Settings base_;
    std::shared_ptr<const sim::StageChange> variant_;
    std::shared_ptr<const sim::StageChange> back_;
    std::vector<sim::Input> inputs_;
    XorShift32 rng_;
};

} // namespace pond_sim::test
