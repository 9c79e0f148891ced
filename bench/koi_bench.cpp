// The koi pass's CPU half for a full school: 48 koi mid-stroke, each with
// its palette's patches (the default palettes and patterns), built into the
// three batches and pushed into the frame upload, as every frame of a
// wallpaper does all day. Once without glow (the default) and once with the
// most glow rings, five.
//
// Building the pass needs a Vulkan adapter (its pipelines): point
// VK_DRIVER_FILES at the private lavapipe (.cache/lavapipe/icd.json). Without
// one these benchmarks fail, and with them the run.

#include "bench_gpu.hpp"

#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_render/passes/koi.hpp"
#include "pond_render/spine.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/looks.hpp"
#include "pond_sim/view.hpp"

#include "bench_settings.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using bench_support::default_settings;

namespace gpu = pond_render::gpu;
using bench_support::bench_gpu;
using pond_render::passes::koi::KoiPass;
using pond_settings::types::Settings;

// 48 koi spread over a 1920 × 1080 pond, bending with their swimming wave,
// in all their states and at all depths.
pond_sim::view::SimView school() {
    pond_sim::view::SimView view;
    view.size = {1920.0, 1080.0};
    view.looks = pond_sim::looks::from_settings(default_settings(), pond_settings::types::Grade::neutral());
    for (std::size_t k = 0; k < 48; ++k) {
        pond_sim::view::KoiView koi;
        const double heading = 0.37 * static_cast<double>(k);
        const double x = 100.0 + static_cast<double>(k % 8) * 220.0;
        const double y = 120.0 + static_cast<double>(k / 8) * 160.0;
        for (std::size_t i = 0; i < koi.spine.size(); ++i) {
            const double back = 3.0 * static_cast<double>(i);
            koi.spine[i] = {x - back * std::cos(heading), y - back * std::sin(heading)};
            koi.previous_spine[i] = {koi.spine[i].x - 2.0, koi.spine[i].y - 1.0};
        }
        koi.id = k;
        koi.previous_heading = heading - 0.02;
        koi.heading = heading;
        koi.previous_swim_phase = static_cast<double>(k);
        koi.swim_phase = static_cast<double>(k) + 0.3;
        koi.seed = static_cast<double>(k) * 2.0;
        koi.wavelength = 1.35;
        koi.wave_amplitude = 0.6;
        koi.idle_amplitude = 0.08;
        koi.envelope_exponent = 1.72;
        koi.turn_damping = 0.7;
        koi.width = 7.0;
        koi.length = 39.0;
        koi.effort = 0.6;
        koi.turn = 0.1;
        koi.depth = 0.02 * static_cast<double>(k);
        koi.gulp_time = k % 5 == 0 ? 0.1 : 0.0;
        koi.chase_phase = static_cast<std::uint8_t>(k % 5);
        koi.swim_state = static_cast<std::uint8_t>(k % 5);
        view.koi.push_back(koi);
        view.koi_order.push_back(47 - k);
    }
    return view;
}

struct Bench {
    gpu::Upload upload;
    gpu::Shared shared;
    KoiPass koi;
    pond_sim::view::SimView view = school();
    std::vector<pond_render::spine::KoiSpine> spines;
    std::vector<pond_render::pass::DrawItem> items;

    explicit Bench(const gpu::Gpu& gpu)
        : upload(gpu.device()), shared(gpu.device(), upload, 1), koi(gpu, shared, upload) {
        for (const auto& k : view.koi) spines.push_back(pond_render::spine::build(k, 0.5));
        items.reserve(8);
    }

    void prepare(const Settings& settings) {
        upload.clear();
        gpu::push_block(upload, gpu::Globals{});
        items.clear();
        pond_render::pass::FrameInputs frame{view, settings, spines, upload, items, 10.0, 0.5, 1920.0, 1080.0, 1.0};
        koi.prepare(frame);
    }
};

void PrepareKoi(benchmark::State& state, double glow_strength, double rings) {
    const gpu::Gpu* gpu = bench_gpu(state);
    if (gpu == nullptr) return;
    static std::unique_ptr<Bench> bench;
    if (!bench) bench = std::make_unique<Bench>(*gpu);
    Settings settings = default_settings();
    settings.koi.glow.strength = glow_strength;
    settings.koi.glow.rings = rings;
    bench->koi.configure(*gpu, settings);
    for (auto _ : state) {
        bench->prepare(settings);
        benchmark::DoNotOptimize(bench->upload.staging().data());
    }
    state.counters["vertices"] = static_cast<double>(bench->koi.shadows().vertex_count() +
                                                     bench->koi.bodies().vertex_count() +
                                                     bench->koi.glows().vertex_count());
    state.counters["upload_bytes"] = static_cast<double>(bench->upload.staging().size());
}

void PrepareFortyEightKoi(benchmark::State& state) { PrepareKoi(state, 0.0, 2.0); }
void PrepareFortyEightGlowingKoi(benchmark::State& state) { PrepareKoi(state, 0.5, 5.0); }

BENCHMARK(PrepareFortyEightKoi)->Unit(benchmark::kMicrosecond);
BENCHMARK(PrepareFortyEightGlowingKoi)->Unit(benchmark::kMicrosecond);

} // namespace
