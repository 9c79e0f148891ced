// The canopy painter's first painting of a scene at 1920 × 1080 pond points,
// detail 1, as it runs on the main thread when a scene changes: its water
// field and its composition (the steps without random draws, which spread
// their rows over several threads), then the whole painting. The budget for
// a scene change on the main thread is 20 ms.

#include "pond_render/passes/canopy_bake.hpp"
#include "pond_render/passes/fine.hpp"
#include "passes/canopy_stages.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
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

// The whole painting: at 1920 × 1080 and detail 1 on the main thread (the
// 20 ms budget), at detail 2 as the "scene paint" thread runs it, and across
// two displays side by side at detail 1. Arguments: width, detail × 10.
void BM_CanopyBake(benchmark::State& state) {
    canopy::Params params = full_hd(7);
    params.width = static_cast<std::uint32_t>(state.range(0));
    params.detail = static_cast<double>(state.range(1)) / 10.0;
    for (auto _ : state) benchmark::DoNotOptimize(canopy::bake(params));
}
BENCHMARK(BM_CanopyBake)
    ->Args({1920, 10})
    ->Args({1920, 20})
    ->Args({3840, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

namespace {

// Where the time of a painting goes: the stages run as bake runs them, each
// one's milliseconds a counter (per painting).
void BM_CanopyBakeStages(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    canopy::Params params = full_hd(7);
    params.width = static_cast<std::uint32_t>(state.range(0));
    params.detail = static_cast<double>(state.range(1)) / 10.0;
    std::array<double, 20> ms{};
    for (auto _ : state) {
        pond_render::passes::fine::Crew crew;
        auto t = Clock::now();
        const auto lap = [&](std::size_t stage) {
            const auto now = Clock::now();
            ms[stage] += std::chrono::duration<double, std::milli>(now - t).count();
            t = now;
        };
        canopy::Painter painter(params, crew);
        lap(0);
        const canopy::Sizes& s = painter.sizes;
        const canopy::Layout layout = canopy::open_water(params.seed, painter.rng, s);
        lap(1);
        painter.water = canopy::water_field(layout, s.w, s.h, painter.noise, params.cover, crew);
        lap(2);
        canopy::Placed placed;
        canopy::floor_colour_and_depth(painter, crew);
        lap(3);
        canopy::stone_clusters(painter, placed, crew);
        lap(4);
        canopy::shallows_around_clusters(painter, placed, crew);
        lap(5);
        canopy::pebbles(painter, crew);
        lap(6);
        canopy::tint_floor(painter, crew);
        lap(7);
        canopy::water_weeds(painter);
        lap(8);
        canopy::place_rocks(painter, placed);
        lap(9);
        canopy::boulders(painter, placed, crew);
        lap(10);
        canopy::floating_leaves(painter, placed);
        lap(11);
        canopy::place_raised_leaves(painter, placed, params.raised_leaves);
        lap(12);
        canopy::specks(painter, crew);
        lap(13);
        canopy::draw_items(painter, placed, crew);
        lap(14);
        canopy::flowers_on_leaves(painter, placed, params.flowers);
        lap(15);
        canopy::buds(painter, placed);
        lap(16);
        canopy::raised_leaves(painter, placed, crew);
        lap(17);
        canopy::free_flowers(painter);
        lap(18);
        benchmark::DoNotOptimize(canopy::compose(painter, placed, crew));
        lap(19);
    }
    const double n = static_cast<double>(state.iterations());
    static constexpr const char* names[] = {"0 start",   "1 layout",  "2 water",  "3 floor",  "4 clusters",
                                            "5 shallows", "6 pebbles", "7 tint",   "8 weeds",  "9 rocks",
                                            "10 boulders", "11 leaves", "12 raised", "13 specks", "14 items",
                                            "15 flowers", "16 buds",   "17 raised leaves", "18 free flowers",
                                            "19 compose"};
    for (std::size_t k = 0; k < ms.size(); ++k) state.counters[names[k]] = ms[k] / n;
}
BENCHMARK(BM_CanopyBakeStages)->Args({1920, 10})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
