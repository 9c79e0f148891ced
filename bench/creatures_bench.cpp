// The CPU half of the small-creature passes at their fullest: 400 tiny fish
// (more than the batches hold, so the limits are reached), 96 pellets with
// highlights, 41 butterflies, and 32 duckweed patches under 40 live ripples,
// each built and pushed into the frame upload as a frame does. Also the
// duckweed leaf bake of the default scene, which runs on every settings
// change.
//
// Building the passes needs a Vulkan adapter (their pipelines): point
// VK_DRIVER_FILES at the private lavapipe (.cache/lavapipe/icd.json). Without
// one these benchmarks fail, and with them the run.

#include "bench_gpu.hpp"

#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_render/passes/butterflies.hpp"
#include "pond_render/passes/duckweed.hpp"
#include "pond_render/passes/food.hpp"
#include "pond_render/passes/tiny_fish.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/looks.hpp"
#include "pond_sim/view.hpp"

#include "fixture.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

namespace gpu = pond_render::gpu;
namespace passes = pond_render::passes;
using bench_support::bench_gpu;
using pond_settings::types::Settings;

// Built on first call and shared by every benchmark here. It starts from the fixture and raises
// the school and patch counts; a fixture that does not read throws, and the next call would try
// again.
const Settings& default_settings() {
    static const Settings settings = [] {
        auto read = pond_settings::types::read_settings(pond_settings::test_support::load_fixture());
        if (!read) throw std::runtime_error(read.error());
        Settings s = *read;
        s.tiny_fish.visible_school_count = 8.0;
        s.duckweed.visible_patch_count = 32.0;
        // The index stays below 8, so every added patch derives from one of the first eight, which
        // the fixture must already hold. With 13 patches, the next is a copy of patch 5 moved by
        // 37 × 13 = 481, which wraps at 480 to a shift of 1, so copies of one patch land apart.
        while (s.duckweed_patches.size() < 32) {
            auto patch = s.duckweed_patches[s.duckweed_patches.size() % 8];
            patch.x = std::fmod(patch.x + 37.0 * static_cast<double>(s.duckweed_patches.size()), 480.0);
            s.duckweed_patches.push_back(patch);
        }
        return s;
    }();
    return settings;
}

// The creatures of a busy 1920 × 1080 pond.
pond_sim::view::SimView busy_pond() {
    pond_sim::view::SimView view;
    view.size = {1920.0, 1080.0};
    view.looks = pond_sim::looks::from_settings(default_settings(), pond_settings::types::Grade::neutral());
    // A grid of 40 columns by 10 rows: the last fish, i = 399, starts at (1660, 820). Each heading
    // is 0.13 rad on from the one before, and the position step of 1 along it is a thirtieth of
    // the speed of 30.
    for (std::size_t i = 0; i < 400; ++i) {
        pond_sim::view::TinyFishView f;
        const double a = 0.13 * static_cast<double>(i);
        f.prev_pos = {100.0 + static_cast<double>(i % 40) * 40.0, 100.0 + static_cast<double>(i / 40) * 80.0};
        f.pos = {f.prev_pos.x + std::cos(a), f.prev_pos.y + std::sin(a)};
        f.prev_vel = {30.0 * std::cos(a - 0.1), 30.0 * std::sin(a - 0.1)};
        f.vel = {30.0 * std::cos(a), 30.0 * std::sin(a)};
        // Stays within the eight visible schools set in default_settings.
        f.school = i % 8;
        f.palette = i % 5;
        f.prev_tail_phase = a;
        f.tail_phase = a + 0.4;
        f.length = 9.0 + static_cast<double>(i % 4);
        f.width = 3.0;
        view.tiny_fish.push_back(f);
    }
    // Twelve columns by eight rows, 9 apart, so the pellets lie in one dense cluster.
    for (std::size_t i = 0; i < 96; ++i) {
        pond_sim::view::PelletView p;
        p.position = {900.0 + static_cast<double>(i % 12) * 9.0, 500.0 + static_cast<double>(i / 12) * 9.0};
        p.spin = 0.07 * static_cast<double>(i);
        p.radius = 2.5;
        p.fade = 1.0;
        view.pellets.push_back(p);
    }
    for (std::size_t i = 0; i < 41; ++i) {
        pond_sim::view::ButterflyView b;
        // Every fourth butterfly rests, 11 of the 41, so both modes are in the measured work.
        b.mode = i % 4 == 0 ? "rest" : "wander";
        b.prev_pos = {200.0 + 40.0 * static_cast<double>(i), 300.0};
        b.pos = {b.prev_pos.x + 1.5, b.prev_pos.y - 0.5};
        b.vel = {45.0, -15.0};
        b.flap_speed = 14.0;
        b.phase = 0.3 * static_cast<double>(i);
        b.palette = i;
        view.butterflies.push_back(b);
    }
    // 64 slots, of which the first 40 are filled in below; the other 24 keep their defaults.
    view.ripples.resize(64);
    for (std::size_t i = 0; i < 40; ++i) {
        auto& r = view.ripples[i];
        r.kind = i % 3 == 0 ? "rain" : i % 3 == 1 ? "touch" : "mouth";
        r.x = 50.0 * static_cast<double>(i);
        r.y = 400.0;
        // Ages run from 0 to 0.45 and repeat every ten ripples, so the ripples are at different
        // stages.
        r.age = 0.05 * static_cast<double>(i % 10);
        r.strength = 0.8;
        r.alive = true;
    }
    return view;
}

// One pass with what it needs to prepare a frame repeatedly. The member order matters: `shared` is
// built from `upload`, and `pass` from both.
template <class P>
struct Bench {
    gpu::Upload upload;
    gpu::Shared shared;
    P pass;
    pond_sim::view::SimView view = busy_pond();
    std::vector<pond_render::pass::DrawItem> items;

    explicit Bench(const gpu::Gpu& gpu) : upload(gpu.device()), shared(gpu.device(), upload, 1), pass(gpu, shared, upload) {
        // Room reserved ahead, so that up to eight draw items cause no allocation in the timed
        // loop.
        items.reserve(8);
        pass.configure(gpu, default_settings());
    }

    void prepare() {
        // Without this, each iteration would append to the last one's data, and both the cost and
        // the upload_bytes counter would grow with the iteration count.
        upload.clear();
        gpu::push_block(upload, gpu::Globals{});
        items.clear();
        pond_render::pass::FrameInputs frame{view, default_settings(), {}, upload, items, 10.0, 0.5, 1920.0, 1080.0,
                                             1.0};
        pass.prepare(frame);
    }
};

template <class P>
void Prepare(benchmark::State& state) {
    const gpu::Gpu* gpu = bench_gpu(state);
    if (gpu == nullptr) return;
    // One instance for each pass type, kept because the library may call this function several
    // times while it settles the iteration count; pipelines and configuration are then built once,
    // outside the timed loop. It is initialised after the device in bench_gpu, so it is destroyed
    // before it.
    static std::unique_ptr<Bench<P>> bench;
    if (!bench) bench = std::make_unique<Bench<P>>(*gpu);
    for (auto _ : state) {
        bench->prepare();
        benchmark::DoNotOptimize(bench->upload.staging().data());
    }
    // The bytes of a single frame, since every prepare starts from an empty upload.
    state.counters["upload_bytes"] = static_cast<double>(bench->upload.staging().size());
}

void PrepareFourHundredTinyFish(benchmark::State& state) { Prepare<passes::tiny_fish::TinyFishPass>(state); }
void PrepareNinetySixPellets(benchmark::State& state) { Prepare<passes::food::FoodPass>(state); }
void PrepareFortyOneButterflies(benchmark::State& state) { Prepare<passes::butterflies::ButterflyPass>(state); }
void PrepareDuckweedUnderFortyRipples(benchmark::State& state) { Prepare<passes::duckweed::DuckweedPass>(state); }

// Works on the CPU alone, without asking for a device, and rebuilds into the same Bake each time.
void BakeDuckweed(benchmark::State& state) {
    passes::duckweed::Bake bake;
    for (auto _ : state) {
        bake.build(default_settings());
        benchmark::DoNotOptimize(bake.leaves.data());
    }
    state.counters["leaf_vertices"] = static_cast<double>(bake.leaves.size());
}

BENCHMARK(PrepareFourHundredTinyFish)->Unit(benchmark::kMicrosecond);
BENCHMARK(PrepareNinetySixPellets)->Unit(benchmark::kMicrosecond);
BENCHMARK(PrepareFortyOneButterflies)->Unit(benchmark::kMicrosecond);
BENCHMARK(PrepareDuckweedUnderFortyRipples)->Unit(benchmark::kMicrosecond);
BENCHMARK(BakeDuckweed)->Unit(benchmark::kMicrosecond);

} // namespace
