// A rebake of the default lotus at 1920 × 1080 pond points, render scales 1
// and 2, as it runs on the main thread when the settings, the pond size or
// the render scale change: the geometry, the buffers and targets, the two
// bake passes and their submission. Once as the call costs the main thread,
// once waited for until the GPU has drawn the bake. The budget for a scene
// change on the main thread is 20 ms.
//
// Building the pass needs a Vulkan adapter: point VK_DRIVER_FILES at the
// private lavapipe (.cache/lavapipe/icd.json). Without one these benchmarks
// fail, and with them the run.

#include "bench_gpu.hpp"

#include "pond_render/gpu.hpp"
#include "pond_render/passes/lotus.hpp"
#include "pond_settings/types.hpp"

#include "bench_settings.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using bench_support::default_settings;
using bench_support::wait_for_queue;

namespace gpu = pond_render::gpu;
using bench_support::bench_gpu;
using pond_render::passes::lotus::LotusPass;
using pond_settings::types::Settings;

struct Bench {
    gpu::Upload upload;
    gpu::Shared shared;
    LotusPass lotus;

    explicit Bench(const gpu::Gpu& gpu)
        : upload(gpu.device()), shared(gpu.device(), upload, 1), lotus(gpu, shared, upload) {
        lotus.configure(gpu, default_settings());
    }
};

void RebakeDefaultLotus(benchmark::State& state, bool wait) {
    const gpu::Gpu* device = bench_gpu(state);
    if (device == nullptr) return;
    Bench bench(*device);
    const double scale = static_cast<double>(state.range(0));
    wait_for_queue(*device);
    for (auto _ : state) {
        bench.lotus.rebake(1920, 1080, scale);
        if (wait) wait_for_queue(*device);
    }
    wait_for_queue(*device);
    if (device->error_count() != 0) state.SkipWithError("GPU errors during the rebake");
}

void RebakeDefaultLotusCall(benchmark::State& state) { RebakeDefaultLotus(state, false); }
void RebakeDefaultLotusDrawn(benchmark::State& state) { RebakeDefaultLotus(state, true); }

} // namespace

BENCHMARK(RebakeDefaultLotusCall)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(RebakeDefaultLotusDrawn)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
