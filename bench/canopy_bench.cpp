// The canopy painter's first painting of a scene at 1920 × 1080 pond points,
// detail 1, as it runs on the main thread when a scene changes: its water
// field and its composition (the steps without random draws, which spread
// their rows over several threads), then the whole painting. The budget for
// a scene change on the main thread is 20 ms.

#include "pond_render/passes/canopy_bake.hpp"
#include "pond_render/passes/fine.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace {

namespace canopy = pond_render::passes::canopy_bake;

canopy::Params full_hd(std::uint32_t seed) {
    canopy::Params params;
    params.seed = seed;
    params.cover = 0.8;
    params.raised_leaves = 6;
    params.flowers = 10;
    params.width = 1920;
    params.height = 1080;
    params.detail = 1.0;
    return params;
}

void BM_CanopyWaterField(benchmark::State& state) {
    const canopy::Params params = full_hd(static_cast<std::uint32_t>(state.range(0)));
    const canopy::Sizes sizes = canopy::Sizes::of(params.width, params.height);
    pond_render::passes::fine::Rng rng = params.seed == 0 ? pond_render::passes::fine::Rng{12345}
                                                          : pond_render::passes::fine::Rng::seeded(params.seed);
    const canopy::Layout layout = canopy::open_water(params.seed, rng, sizes);
    const double noise = pond_render::passes::fine::noise_offset(params.seed);
    for (auto _ : state) {
        benchmark::DoNotOptimize(canopy::water_field(layout, sizes.w, sizes.h, noise, params.cover));
    }
}
BENCHMARK(BM_CanopyWaterField)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// A painter whose layers have something on them: every other row of the
// floating layer, a block of the raised one.
canopy::Painter painted(const canopy::Params& params) {
    canopy::Painter painter(params);
    const auto& grid = painter.grid;
    for (std::size_t r = 0; r < grid.ph; r += 2) {
        for (std::size_t c = 0; c < grid.pw; ++c) painter.floating.pixels[4 * (r * grid.pw + c) + 3] = 255;
    }
    for (std::size_t r = 100; r < 400; ++r) {
        for (std::size_t c = 100; c < 700; ++c) painter.raised.pixels[4 * (r * grid.pw + c) + 3] = 200;
    }
    return painter;
}

void BM_CanopyComposition(benchmark::State& state) {
    const canopy::Painter painter = painted(full_hd(7));
    const canopy::Placed placed;
    for (auto _ : state) benchmark::DoNotOptimize(canopy::compose(painter, placed));
}
BENCHMARK(BM_CanopyComposition)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two together on one crew, as a painting runs them: the figure for the
// 20 ms budget.
void BM_CanopyWaterFieldAndComposition(benchmark::State& state) {
    const canopy::Params params = full_hd(7);
    canopy::Painter painter = painted(params);
    const canopy::Layout layout = canopy::open_water(params.seed, painter.rng, painter.sizes);
    const canopy::Placed placed;
    for (auto _ : state) {
        pond_render::passes::fine::Crew crew;
        painter.water = canopy::water_field(layout, painter.sizes.w, painter.sizes.h, painter.noise, params.cover, crew);
        benchmark::DoNotOptimize(canopy::compose(painter, placed, crew));
    }
}
BENCHMARK(BM_CanopyWaterFieldAndComposition)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole painting as it stands: the frame, layout to composition.
void BM_CanopyBake(benchmark::State& state) {
    const canopy::Params params = full_hd(7);
    for (auto _ : state) benchmark::DoNotOptimize(canopy::bake(params));
}
BENCHMARK(BM_CanopyBake)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
