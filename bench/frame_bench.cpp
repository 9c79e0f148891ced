// One frame of a full pond through the renderer at 1920 × 1080: 48 koi, 96
// ripple slots, the default looks with clouds. The CPU half alone (prepare:
// blocks, one spine per koi, the upload), that plus the recording of the
// render passes (prepare + encode), and a whole frame drawn on the GPU and
// waited for.
//
// Needs a Vulkan adapter, like the render benchmarks: point VK_DRIVER_FILES at
// the private lavapipe (.cache/lavapipe/icd.json). Without one these
// benchmarks fail, and with them the run.

#include "bench_gpu.hpp"

#include "pond_render/renderer.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/looks.hpp"
#include "pond_sim/view.hpp"

#include "bench_settings.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

namespace {

using bench_support::default_settings;
using bench_support::wait_for_queue;

namespace gpu = pond_render::gpu;
using pond_render::pass::RenderMode;
using pond_render::renderer::Renderer;

constexpr double width = 1920.0;
constexpr double height = 1080.0;

// 48 koi spread over the pond, each mid-stroke; half the ripple slots alive.
pond_sim::view::SimView full_pond() {
    pond_sim::view::SimView view;
    view.size = {width, height};
    view.looks = pond_sim::looks::from_settings(default_settings(), pond_settings::types::Grade::neutral());
    view.looks.cloud_shadow_strength = 0.5;
    for (std::size_t k = 0; k < 48; ++k) {
        pond_sim::view::KoiView koi;
        const double heading = 0.37 * static_cast<double>(k);
        const double x = 100.0 + static_cast<double>(k % 8) * 220.0;
        const double y = 120.0 + static_cast<double>(k / 8) * 160.0;
        for (std::size_t i = 0; i < koi.spine.size(); ++i) {
            const double back = 4.0 * static_cast<double>(i);
            koi.spine[i] = {x - back * std::cos(heading), y - back * std::sin(heading)};
            koi.previous_spine[i] = {koi.spine[i].x - 2.0, koi.spine[i].y - 1.0};
        }
        koi.id = k;
        koi.previous_heading = heading - 0.02;
        koi.heading = heading;
        koi.previous_swim_phase = static_cast<double>(k);
        koi.swim_phase = static_cast<double>(k) + 0.3;
        koi.wavelength = 40.0;
        koi.wave_amplitude = 0.25;
        koi.idle_amplitude = 0.3;
        koi.envelope_exponent = 1.6;
        koi.turn_damping = 0.4;
        koi.width = 12.0;
        koi.length = 52.0;
        koi.effort = 0.6;
        koi.turn = 0.1;
        koi.depth = 0.2 + 0.01 * static_cast<double>(k);
        view.koi.push_back(koi);
        view.koi_order.push_back(k);
    }
    view.ripples.resize(96);
    for (std::size_t r = 0; r < view.ripples.size(); r += 2) {
        auto& ripple = view.ripples[r];
        ripple.kind = "rain";
        ripple.x = static_cast<double>(r) * 19.0;
        ripple.y = static_cast<double>(r) * 11.0;
        ripple.age = 0.5;
        ripple.strength = 0.8;
        ripple.alive = true;
    }
    return view;
}

// A renderer drawing into a surface of the pond's size, built once for the
// run; none without a Vulkan adapter, which fails `state` and the run.
struct Bench {
    Renderer renderer;
    gpu::Target output;
    pond_sim::view::SimView view;
};

Bench* bench(benchmark::State& state) {
    static std::optional<Bench> built = []() -> std::optional<Bench> {
        auto gpu = gpu::Gpu::request();
        if (!gpu) return std::nullopt;
        Renderer renderer = Renderer::build(std::move(*gpu), WGPUTextureFormat_BGRA8Unorm);
        renderer.set_settings(default_settings());
        gpu::Target output(renderer.gpu().device(), "bench output", static_cast<std::uint32_t>(width),
                           static_cast<std::uint32_t>(height), WGPUTextureFormat_BGRA8Unorm);
        Bench made{std::move(renderer), std::move(output), full_pond()};
        // The first frame makes the targets and lets the driver finish its
        // pipelines: not a frame of a pond that runs all day.
        if (made.renderer.prepare(made.view, RenderMode::Full, 0.0, 0.0)) {
            made.renderer.submit_to(made.output.view.get());
            wait_for_queue(made.renderer.gpu());
        }
        return made;
    }();
    if (built) return &*built;
    bench_support::no_adapter(state, "frame benchmarks", "");
    return nullptr;
}

void PrepareFullPond(benchmark::State& state) {
    Bench* b = bench(state);
    if (b == nullptr) return;
    double time = 100.0;
    for (auto _ : state) {
        auto prepared = b->renderer.prepare(b->view, RenderMode::Full, time, 0.5);
        benchmark::DoNotOptimize(prepared);
        time += 1.0 / 60.0;
    }
    state.counters["upload_bytes"] = static_cast<double>(b->renderer.frame_upload().size());
}
BENCHMARK(PrepareFullPond)->Unit(benchmark::kMicrosecond);

// Prepare and record the render passes; the command buffer is finished and
// dropped, never submitted.
void PrepareAndEncodeFullPond(benchmark::State& state) {
    Bench* b = bench(state);
    if (b == nullptr) return;
    const WGPUDevice device = b->renderer.gpu().device();
    double time = 100.0;
    for (auto _ : state) {
        auto prepared = b->renderer.prepare(b->view, RenderMode::Full, time, 0.5);
        benchmark::DoNotOptimize(prepared);
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
        b->renderer.encode(encoder.get(), b->output.view.get());
        gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
        benchmark::DoNotOptimize(commands.get());
        time += 1.0 / 60.0;
    }
}
BENCHMARK(PrepareAndEncodeFullPond)->Unit(benchmark::kMicrosecond);

// The whole frame as the host draws it, and the wait until the GPU is done.
void DrawFullPondFrame(benchmark::State& state) {
    Bench* b = bench(state);
    if (b == nullptr) return;
    double time = 100.0;
    for (auto _ : state) {
        auto prepared = b->renderer.prepare(b->view, RenderMode::Full, time, 0.5);
        benchmark::DoNotOptimize(prepared);
        b->renderer.submit_to(b->output.view.get());
        wait_for_queue(b->renderer.gpu());
        time += 1.0 / 60.0;
    }
}
BENCHMARK(DrawFullPondFrame)->Unit(benchmark::kMillisecond);

} // namespace
