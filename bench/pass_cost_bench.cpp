// What each pass of a 1920 × 1080 frame costs: the processor time of the
// whole process per frame (the driver's threads included: on a CPU Vulkan
// driver every GPU pixel is CPU work, and for a wallpaper that share of the
// CPU is the cost that matters), for the whole frame and with one pass left
// out. Each iteration draws the two frames one after the other, so that a
// load that changes during the run touches both alike; `pass_ms` is what
// leaving the pass out saves.
//
// The ponds are the shipped scenes in the "day" theme: the koi pond and the
// painted lotus canopy, autumn pond and sky pool, each as the wallpaper
// draws it in the detail that fills a 1080p display (a 480 × 270-point pond
// at render scale 4) and as a 1920 × 1080-point pond at render scale 1 (a
// pond window of that size). Each is simulated for four seconds from a fixed
// seed and then held, so that every frame draws the same things at a later
// time. What is left out: a render pass of the frame by its label, the
// draws of one scene pass, or one part of the water (its current lines, its
// wind surface, its ripples) or the fireflies.
//
// Needs a Vulkan adapter, like the other GPU benchmarks: point
// VK_DRIVER_FILES at the private lavapipe (.cache/lavapipe/icd.json).
// Without one these benchmarks fail, and with them the run. LP_NUM_THREADS
// changes how the driver spreads a frame over threads, hardly its CPU time.

#include "bench_gpu.hpp"

#include "pond_host/calendar.hpp"
#include "pond_render/renderer.hpp"
#include "pond_settings/lib.hpp"
#include "pond_sim/sim.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

using bench_support::wait_for_queue;

namespace gpu = pond_render::gpu;
using pond_render::pass::PassId;
using pond_render::pass::RenderMode;
using pond_render::renderer::Renderer;

constexpr std::array<std::string_view, 4> scenes{"koi-pond", "lotus-canopy", "autumn-pond", "sky-pool"};

// A pond size in points and its render scale: 1920 × 1080 pixels each.
struct Detail {
    std::string_view name;
    std::uint32_t width;
    std::uint32_t height;
    double scale;
};
constexpr std::array<Detail, 2> details{{{"fit-full", 480, 270, 4.0}, {"1:1", 1920, 1080, 1.0}}};

// One thing a frame can leave out.
struct Part {
    std::string_view name;
    std::string_view render_pass; // a render pass by its label
    std::optional<PassId> scene_pass;
    std::string_view feature; // "current lines", "wind surface", "ripples" or "fireflies"
};

constexpr Part render_pass(std::string_view label) { return {label, label, std::nullopt, {}}; }
constexpr Part scene_pass(std::string_view name, PassId id) { return {name, {}, id, {}}; }
constexpr Part feature(std::string_view name) { return {name, {}, std::nullopt, name}; }

constexpr std::array<Part, 25> parts{{
    {"nothing", {}, std::nullopt, {}},
    render_pass("disturbance"),
    render_pass("cloud shadows"),
    render_pass("current cells"),
    render_pass("water motion"),
    render_pass("current borders"),
    render_pass("current lines"),
    render_pass("underwater"),
    render_pass("composite"),
    render_pass("weather"),
    feature("current lines"),
    feature("wind surface"),
    feature("ripples"),
    feature("fireflies"),
    scene_pass("koi", PassId::Koi),
    scene_pass("tiny fish", PassId::TinyFish),
    scene_pass("lotus", PassId::Lotus),
    scene_pass("duckweed", PassId::Duckweed),
    scene_pass("food", PassId::Food),
    scene_pass("butterflies", PassId::Butterfly),
    scene_pass("frog", PassId::Frog),
    scene_pass("ball", PassId::Ball),
    scene_pass("goose", PassId::Goose),
    scene_pass("sparkles", PassId::Sparkles),
    scene_pass("painted scene", PassId::Canopy),
}};

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Pond {
    Renderer renderer;
    gpu::Target output;
    pond_sim::view::SimView view;
    double time = 0.0;

    // Draws one frame, waits for it and returns the process's CPU seconds.
    double draw() {
        time += 1.0 / 30.0;
        const double start = process_cpu_seconds();
        if (renderer.prepare(view, RenderMode::Full, time, 0.5)) {
            renderer.submit_to(output.view.get());
            wait_for_queue(renderer.gpu());
        }
        return process_cpu_seconds() - start;
    }
};

// The pond of scene `scene` in `detail`, made on first use; none (and
// `state` failed) when the library does not compose or there is no Vulkan
// adapter.
Pond* pond(benchmark::State& state, std::size_t scene, const Detail& detail) {
    static std::array<std::unique_ptr<Pond>, scenes.size() * details.size()> made;
    const std::size_t index = scene * details.size() + static_cast<std::size_t>(&detail - details.data());
    if (made.at(index)) return made[index].get();
    const std::uint32_t width = detail.width;
    const std::uint32_t height = detail.height;
    auto library = pond_settings::Library::open(std::nullopt, QUOREL_LIBRARY);
    if (!library) {
        state.SkipWithError(library.error().c_str());
        return nullptr;
    }
    auto composed = library->compose(scenes.at(scene), "day");
    if (!composed) {
        state.SkipWithError(composed.error().c_str());
        return nullptr;
    }
    auto device = gpu::Gpu::request();
    if (!device) {
        bench_support::no_adapter(state, "pass cost benchmarks", device.error());
        return nullptr;
    }
    const pond_sim::sim::SimOptions options{
        .start_grade = std::nullopt,
        .size = {static_cast<double>(width), static_cast<double>(height)},
        .start_ms = 1.7e12, .seed = 7, .mood = pond_settings::prefs::KoiMood::Playful};
    pond_sim::sim::Sim sim = pond_sim::sim::Sim::with_area(
        composed->settings, composed->grade, options, std::make_unique<pond_host::calendar::SystemCalendar>(),
        pond_sim::area::Area({{0.0, 0.0, static_cast<double>(width), static_cast<double>(height)}}));
    for (int step = 0; step < 120; ++step) sim.step_with_alpha({}, 0.0);

    Renderer renderer = Renderer::build(std::move(*device), WGPUTextureFormat_BGRA8Unorm);
    renderer.set_settings(sim.school.core.settings);
    renderer.set_area(sim.area);
    renderer.render_scale = detail.scale;
    const auto pixels = [&](std::uint32_t points) { return static_cast<std::uint32_t>(points * detail.scale); };
    gpu::Target output(renderer.gpu().device(), "bench output", pixels(width), pixels(height),
                       WGPUTextureFormat_BGRA8Unorm);
    made[index] = std::make_unique<Pond>(Pond{std::move(renderer), std::move(output), sim.view, 4.0});
    // The first frame makes the targets, paints the scene and lets the
    // driver finish its pipelines: not a frame of a pond that runs all day.
    made[index]->draw();
    return made[index].get();
}

// Leaves `part` out of the frames of `pond` while it lives.
class LeftOut {
public:
    LeftOut(Pond& pond, const Part& part) : pond_(pond), ripples_(pond.view.ripples) {
        Renderer& r = pond.renderer;
        r.left_out_render_pass = part.render_pass;
        r.left_out_scene_pass = part.scene_pass;
        if (part.feature == "current lines") r.current_lines = false;
        if (part.feature == "fireflies") r.fireflies = false;
        if (part.feature == "wind surface") pond.view.looks.wind_surface_strength = 0.0;
        if (part.feature == "ripples") pond.view.ripples.clear();
    }
    ~LeftOut() {
        Renderer& r = pond_.renderer;
        r.left_out_render_pass = {};
        r.left_out_scene_pass.reset();
        r.current_lines = true;
        r.fireflies = true;
        pond_.view.looks.wind_surface_strength = wind_;
        pond_.view.ripples = ripples_;
    }
    LeftOut(const LeftOut&) = delete;
    LeftOut& operator=(const LeftOut&) = delete;

private:
    Pond& pond_;
    double wind_ = pond_.view.looks.wind_surface_strength;
    std::vector<pond_sim::view::RippleView> ripples_;
};

// Arguments: the scene, the detail, the part left out.
void PassCost(benchmark::State& state) {
    const auto scene = static_cast<std::size_t>(state.range(0));
    const Detail& detail = details.at(static_cast<std::size_t>(state.range(1)));
    const Part& part = parts.at(static_cast<std::size_t>(state.range(2)));
    Pond* p = pond(state, scene, detail);
    if (p == nullptr) return;
    state.SetLabel(std::string(scenes[scene]) + " " + std::string(detail.name) + " without " +
                   std::string(part.name));
    double whole = 0.0;
    double without = 0.0;
    for (auto _ : state) {
        whole += p->draw();
        const LeftOut left(*p, part);
        without += p->draw();
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["frame_ms"] = whole * 1000.0 / frames;
    state.counters["without_ms"] = without * 1000.0 / frames;
    state.counters["pass_ms"] = (whole - without) * 1000.0 / frames;
    if (p->renderer.gpu().error_count() != 0) state.SkipWithError("GPU errors");
}
BENCHMARK(PassCost)
    ->ArgNames({"scene", "detail", "left_out"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, benchmark::CreateDenseRange(0, static_cast<int>(parts.size()) - 1, 1)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
