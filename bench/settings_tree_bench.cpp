// Reading the whole default settings tree, comparing two trees (the check
// every consumer makes at each hand-over), copying one, and writing the koi
// school's motion tunings.

#include "pond_settings/types.hpp"

#include "fixture.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using pond_settings::Json;
using namespace pond_settings::types;

const Json& default_tree() {
    static const Json tree = pond_settings::test_support::load_fixture();
    return tree;
}

void ReadSettings(benchmark::State& state) {
    const Json& value = default_tree();
    for (auto _ : state) {
        auto tree = read_settings(value);
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(ReadSettings);

void ReadKoi(benchmark::State& state) {
    const Json& value = default_tree()["koi"];
    for (auto _ : state) {
        auto koi = read_koi(value);
        benchmark::DoNotOptimize(koi);
    }
}
BENCHMARK(ReadKoi);

// Two equal trees: the whole walk, as when nothing changed.
void CompareEqualSettings(benchmark::State& state) {
    Settings a = read_settings(default_tree()).value();
    Settings b = a;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        bool equal = a == b;
        benchmark::DoNotOptimize(equal);
    }
}
BENCHMARK(CompareEqualSettings);

// Trees that differ in the last section: nearly the whole walk.
void CompareSettingsDifferingLast(benchmark::State& state) {
    Settings a = read_settings(default_tree()).value();
    Settings b = a;
    b.sky_pool.enabled = !b.sky_pool.enabled;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        bool equal = a == b;
        benchmark::DoNotOptimize(equal);
    }
}
BENCHMARK(CompareSettingsDifferingLast);

void CopySettings(benchmark::State& state) {
    Settings a = read_settings(default_tree()).value();
    for (auto _ : state) {
        Settings copy = a;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(CopySettings);

// The three JSON values a koi school builds its tunings from.
void WriteMoodTunings(benchmark::State& state) {
    Koi koi = read_koi(default_tree()["koi"]).value();
    for (auto _ : state) {
        Json calm = write_calm_tuning(koi);
        Json playful = write_playful_overlay(koi.playful_mood);
        Json feeding = write_feeding_overlay(koi.feeding_mood);
        benchmark::DoNotOptimize(calm);
        benchmark::DoNotOptimize(playful);
        benchmark::DoNotOptimize(feeding);
    }
}
BENCHMARK(WriteMoodTunings);

} // namespace
