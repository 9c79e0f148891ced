// Composing a scene from the library of bench_library.hpp.

#include "bench_library.hpp"

#include <benchmark/benchmark.h>

namespace {

using bench_support::BenchLibrary;

void ComposeSceneWithThemeAndOverrides(benchmark::State& state) {
    const BenchLibrary bench;
    for (auto _ : state) {
        auto composed = bench.library().compose("koi-pond", "dusk");
        if (!composed || !composed->warnings.empty()) {
            state.SkipWithError(composed ? composed->warnings.front().c_str() : composed.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(composed);
    }
}
BENCHMARK(ComposeSceneWithThemeAndOverrides)->Unit(benchmark::kMicrosecond);

} // namespace
