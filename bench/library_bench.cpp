// Composing a scene from the library of bench_library.hpp.

#include "bench_library.hpp"

#include <benchmark/benchmark.h>

#include <string>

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

// A user's scene of 21 KB of files that import each other ten times over,
// eight deep (ten million copies of the last): refused from the parsed
// files before anything is copied.
void RefuseAFannedOutScene(benchmark::State& state) {
    const BenchLibrary bench;
    for (int level = 0; level < 8; ++level) {
        std::string text = R"({"parts": [)";
        for (int i = 0; level < 7 && i < 10; ++i)
            text += (i ? ", " : "") + std::string(R"({"$import": "fan/f)") + std::to_string(level + 1) + R"(.json"})";
        text += R"(], "pad": ")" + std::string(2'300, 'x') + "\"}";
        bench_support::write(bench.user() / ("fan/f" + std::to_string(level) + ".json"), text);
    }
    bench_support::write(bench.user() / "scenes/fan.json", R"({"settings": {"extra": {"$import": "fan/f0.json"}}})");
    for (auto _ : state) {
        auto composed = bench.library().compose("fan", "dusk");
        if (composed) {
            state.SkipWithError("composed");
            break;
        }
        benchmark::DoNotOptimize(composed);
    }
}
BENCHMARK(RefuseAFannedOutScene)->Unit(benchmark::kMicrosecond);

} // namespace
