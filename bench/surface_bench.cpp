// One frame of the pond's surface at 1920 × 1080, drawn on the GPU and waited
// for: the pond bed, the cloud mask, the water (32 live ripples of 64 slots,
// the wind surface, the current lines) and the weather grade, with no scene
// pass. The default looks with clouds; the variants leave out the current
// lines, the wind surface or both, to show what each costs.
//
// Besides the time, `cpu_ms` counts the CPU time of the whole process per
// frame, the driver's threads included: on lavapipe every GPU pixel is CPU
// work, and for a wallpaper that share of the CPU is the cost that matters.
//
// Needs a Vulkan adapter, like the other GPU benchmarks: point
// VK_DRIVER_FILES at the private lavapipe (.cache/lavapipe/icd.json).
// Without one these benchmarks fail, and with them the run.

#include "bench_gpu.hpp"

#include "pond_render/renderer.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/looks.hpp"
#include "pond_sim/view.hpp"

#include "bench_settings.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

// Rain on half of the default 64 ripple slots, a touch among them.
pond_sim::view::SimView surface_view() {
    pond_sim::view::SimView view;
    view.size = {width, height};
    view.looks = pond_sim::looks::from_settings(default_settings(), pond_settings::types::Grade::neutral());
    view.looks.cloud_shadow_strength = 0.5;
    view.looks.cloud_shade_opacity = 0.4;
    view.looks.wind_clock = 30.0;
    view.ripples.resize(64);
    for (std::size_t r = 0; r < view.ripples.size(); r += 2) {
        auto& ripple = view.ripples[r];
        ripple.kind = r == 0 ? "touch" : "rain";
        ripple.x = static_cast<double>(r * 29 % 64) * 30.0;
        ripple.y = static_cast<double>(r * 17 % 64) * 16.875;
        ripple.age = 0.05 * static_cast<double>(r % 20);
        ripple.strength = 1.0;
        ripple.alive = true;
    }
    return view;
}

struct Bench {
    Renderer renderer;
    gpu::Target output;
};

// A renderer without scene passes drawing into a surface of the pond's size,
// built once for the run; none without a Vulkan adapter, which fails `state`
// and the run.
Bench* bench(benchmark::State& state) {
    static std::optional<Bench> built = []() -> std::optional<Bench> {
        auto gpu = gpu::Gpu::request();
        if (!gpu) return std::nullopt;
        Renderer renderer = Renderer::build(std::move(*gpu), WGPUTextureFormat_BGRA8Unorm);
        renderer.set_settings(default_settings());
        for (std::size_t id = 0; id < pond_render::pass::pass_count; ++id) {
            renderer.install(static_cast<pond_render::pass::PassId>(id), nullptr);
        }
        gpu::Target output(renderer.gpu().device(), "bench output", static_cast<std::uint32_t>(width),
                           static_cast<std::uint32_t>(height), WGPUTextureFormat_BGRA8Unorm);
        return Bench{std::move(renderer), std::move(output)};
    }();
    if (built) return &*built;
    bench_support::no_adapter(state, "surface benchmarks", "");
    return nullptr;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Arguments: current lines (0 or 1), wind surface (0 or 1).
void DrawSurfaceFrame(benchmark::State& state) {
    Bench* b = bench(state);
    if (b == nullptr) return;
    pond_sim::view::SimView view = surface_view();
    b->renderer.current_lines = state.range(0) != 0;
    if (state.range(1) == 0) view.looks.wind_surface_strength = 0.0;
    // The first frame of a setting: targets and the driver's pipeline work.
    double time = 100.0;
    if (b->renderer.prepare(view, RenderMode::Full, time, 0.5)) {
        b->renderer.submit_to(b->output.view.get());
        wait_for_queue(b->renderer.gpu());
    }
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        time += 1.0 / 60.0;
        auto prepared = b->renderer.prepare(view, RenderMode::Full, time, 0.5);
        benchmark::DoNotOptimize(prepared);
        b->renderer.submit_to(b->output.view.get());
        wait_for_queue(b->renderer.gpu());
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = (process_cpu_seconds() - cpu_start) * 1000.0 / frames;
    state.counters["ripples"] = static_cast<double>(b->renderer.current_parts().water.ripples().visible());
}
BENCHMARK(DrawSurfaceFrame)
    ->ArgNames({"lines", "wind"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
