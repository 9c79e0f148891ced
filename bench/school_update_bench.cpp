// One step of a full school: 48 koi on a 1920 × 1080 pond.

#include "pond_sim/school.hpp"

#include "fixture.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace pond_sim;

const pond_settings::types::Settings& step_settings() {
    static const pond_settings::types::Settings settings = [] {
        auto read = pond_settings::types::read_settings(pond_settings::test_support::load_fixture());
        if (!read) throw std::runtime_error(read.error());
        return *read;
    }();
    return settings;
}

constexpr double kDt = 1.0 / 30.0;
constexpr double kStepSeconds = 0.03333333333333333;

// The school first swims 10 s so that koi meet, school and turn as they do
// in a running pond; every iteration is one more step. With `turn_mood` the
// mood turns every 2.5 s, so that its weight never rests and the mood tree
// and every koi's tree are blended on every step.
void school_steps(benchmark::State& state, bool turn_mood) {
    using pond_settings::prefs::KoiMood;
    auto school = school::School::new_seeded(step_settings(), 20261217, 1920, 1080);
    school.core.koi_count = school_core::kKoiCapacity;
    int step = 0;
    for (; step < 300; ++step)
        school.update(kDt, step * kStepSeconds);
    for (auto _ : state) {
        if (turn_mood && step % 75 == 0) {
            school.core.mood = school.core.mood == KoiMood::Playful ? KoiMood::Calm : KoiMood::Playful;
        }
        school.update(kDt, step * kStepSeconds);
        ++step;
        benchmark::ClobberMemory();
    }
}

// A school at the food: handfuls of pellets land among the koi, and a new
// handful falls whenever fewer than a dozen pellets float, so that every
// step has koi noticing, chasing, crowding and biting. Hunger is off, so the
// koi never eat their fill.
void SchoolUpdate48KoiFeeding(benchmark::State& state) {
    auto settings = step_settings();
    settings.koi_life.hunger.enabled = false;
    auto school = school::School::new_seeded(settings, 20261217, 1920, 1080);
    school.core.koi_count = school_core::kKoiCapacity;
    const double start_ms = 1.7e12;
    int step = 0;
    auto advance = [&] {
        if (school.food.pellets.size() < 12) {
            const auto& near = school.core.koi[static_cast<std::size_t>(step) % school_core::kKoiCapacity];
            school.food.drop(school.core.settings.koi.food, 1920, 1080, near.position.x, near.position.y);
        }
        school.now_ms = start_ms + step * 1000.0 / 30;
        school.update(kDt, step * kStepSeconds);
        ++step;
    };
    while (step < 300) advance();
    for (auto _ : state) {
        advance();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SchoolUpdate48KoiFeeding)->Unit(benchmark::kMicrosecond);

void SchoolUpdate48Koi(benchmark::State& state) { school_steps(state, false); }
BENCHMARK(SchoolUpdate48Koi)->Unit(benchmark::kMicrosecond);

void SchoolUpdate48KoiMoodTurning(benchmark::State& state) { school_steps(state, true); }
BENCHMARK(SchoolUpdate48KoiMoodTurning)->Unit(benchmark::kMicrosecond);

} // namespace
