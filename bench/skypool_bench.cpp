// The sky-pool painter's painting of a scene: at 1920 × 1080 pond points and
// detail 1, as it runs on the main thread when a scene changes (the budget
// for a scene change on the main thread is 20 ms); at detail 2, as the
// "scene paint" thread runs it for a larger render scale; and on a pond of
// two screens side by side.

#include "pond_render/passes/skypool_bake.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

namespace skypool = pond_render::passes::skypool_bake;

void BM_SkyPoolBake(benchmark::State& state) {
    skypool::Params params;
    params.seed = 7;
    params.cover = 0.8;
    params.absorption = 1.2;
    params.width = static_cast<std::uint32_t>(state.range(0));
    params.height = static_cast<std::uint32_t>(state.range(1));
    params.detail = static_cast<double>(state.range(2));
    for (auto _ : state) benchmark::DoNotOptimize(skypool::bake(params));
}
BENCHMARK(BM_SkyPoolBake)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({3840, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
