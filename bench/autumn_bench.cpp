// The autumn painter's painting of a scene at 1920 × 1080 pond points: at
// detail 1, as it runs on the main thread when a scene changes (the budget
// for a scene change there is 20 ms), and at detail 2, as the "scene paint"
// thread runs it for a render scale of 2.

#include "pond_render/passes/autumn_bake.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

namespace autumn = pond_render::passes::autumn_bake;

void BM_AutumnBake(benchmark::State& state) {
    autumn::Params params;
    params.seed = 7;
    params.cover = 0.5;
    params.width = 1920;
    params.height = 1080;
    params.detail = static_cast<double>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(autumn::bake(params));
}
BENCHMARK(BM_AutumnBake)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
