// Blending motion tuning trees and building a school.

#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/school.hpp"
#include "pond_sim/school_core.hpp"

#include "bench_settings.hpp"

#include <benchmark/benchmark.h>


namespace {

using bench_support::default_settings;

using namespace pond_sim;

// The scene editor's default settings.
// One blend of the full tree (85 leaves), as the step runs it up to 97
// times: the mood tree between calm and playful, or a koi's tree toward the
// feeding tree. The weight alternates: a blend that repeats the one that
// wrote its target is skipped.
void BlendTuningFullTree(benchmark::State& state) {
    auto trees = school_core::mood_tunings(default_settings());
    auto target = motion_tuning::create_tuning(trees.calm);
    double t = 0.37;
    for (auto _ : state) {
        motion_tuning::blend_tuning(target, trees.calm, trees.playful, t);
        t = 1 - t;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BlendTuningFullTree);

// A koi's refresh while it is excited by food, as the step runs it: first to
// the mood tree's values, then toward the feeding tree.
void BlendTuningKoiRefresh(benchmark::State& state) {
    auto trees = school_core::mood_tunings(default_settings());
    auto mood = motion_tuning::create_tuning(trees.calm);
    motion_tuning::blend_tuning(mood, trees.calm, trees.playful, 1.0);
    auto koi = motion_tuning::create_tuning(mood);
    for (auto _ : state) {
        motion_tuning::blend_tuning(koi, mood, mood, 0.0);
        motion_tuning::blend_tuning(koi, mood, trees.feeding, 0.6);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BlendTuningKoiRefresh);

// The same blend between trees whose keys stand in another order, which
// takes the key-by-key path.
void BlendTuningFullTreeByKey(benchmark::State& state) {
    auto trees = school_core::mood_tunings(default_settings());
    auto json = trees.playful.to_json();
    auto swimming = json["swimming"];
    json.erase("swimming");
    json["swimming"] = swimming;
    auto reordered = motion_tuning::Tuning::from_json(json);
    auto target = motion_tuning::create_tuning(trees.calm);
    double t = 0.37;
    for (auto _ : state) {
        motion_tuning::blend_tuning(target, trees.calm, reordered, t);
        t = 1 - t;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BlendTuningFullTreeByKey);

// The 48 koi with their trees, drawn from the settings.
void BuildSchoolCore48(benchmark::State& state) {
    const auto& settings = default_settings();
    for (auto _ : state) {
        school_core::SchoolCore core(settings, 12345, 1920, 1080);
        benchmark::DoNotOptimize(core.koi.data());
    }
}
BENCHMARK(BuildSchoolCore48)->Unit(benchmark::kMicrosecond);

// The whole school of 48 koi with its small fish, butterflies, frog and world.
void BuildSchool48(benchmark::State& state) {
    auto settings = default_settings();
    settings.koi.initial_count = 48;
    for (auto _ : state) {
        auto school = school::School::new_seeded(settings, 12345, 1920, 1080);
        benchmark::DoNotOptimize(school.core.koi.data());
    }
}
BENCHMARK(BuildSchool48)->Unit(benchmark::kMicrosecond);

} // namespace
