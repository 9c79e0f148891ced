// One frame's per-frame GPU data through the frame upload: every basic-material
// batch filled to its limit (a worst case: 48 koi of 400 triangles, a goose
// and a ball of pixel-art rectangles, 600 sparkles, ...), committed, with one
// uniform block per batch, then written to the GPU.
//
// Needs a Vulkan adapter; on a machine without a GPU point VK_DRIVER_FILES at
// the private lavapipe (.cache/lavapipe/icd.json) as the tests do. Without one
// these benchmarks fail, and with them the run: the program exits non-zero.

#include "bench_gpu.hpp"

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/passes/basic.hpp"

#include <benchmark/benchmark.h>

#include <span>
#include <utility>
#include <vector>

namespace {

using pond_render::batch::Batch;
using pond_render::batch::Colors;
namespace gpu = pond_render::gpu;
using bench_support::bench_gpu;

struct Frame {
    std::vector<Batch> batches;

    Frame() {
        const std::pair<std::size_t, Colors> limits[] = {
            {48 * 400 * 9, Colors::Rgba}, // koi
            {48 * 64 * 9, Colors::Rgb},   // koi glows
            {240 * 8 * 9, Colors::Rgb},   // tiny fish
            {240 * 8 * 9, Colors::None},  // tiny fish shadows
            {64 * 12 * 9, Colors::Rgb},   // food pellets
            {64 * 12 * 9, Colors::None},  // food pellet shadows
            {2000 * 9, Colors::Rgb},      // frog
            {200 * 9, Colors::None},      // frog shadow
            {12 * 40 * 9, Colors::Rgb},   // butterflies
            {12 * 40 * 9, Colors::None},  // butterfly shadows
            {12 * 4 * 6, Colors::Rgb},    // butterfly antennae (lines)
            {600 * 2 * 9, Colors::Rgb},   // sparkles
            {1500 * 9, Colors::Rgb},      // ball
            {100 * 9, Colors::None},      // ball shadow
            {3000 * 9, Colors::Rgb},      // goose
            {200 * 9, Colors::None},      // goose shadow
        };
        for (const auto& [limit, colors] : limits) batches.emplace_back(limit, colors);
    }

    // Refills every batch to its limit and pushes the frame into `upload`.
    void push(gpu::Upload& upload) {
        upload.clear();
        const gpu::Globals globals{};
        upload.push_bytes(std::as_bytes(std::span(&globals, 1)), upload.uniform_alignment());
        const pond_render::passes::basic::Block block{{1, 1, 1, 1}};
        for (Batch& batch : batches) {
            batch.clear();
            const std::size_t vertices = batch.limit / 3;
            for (std::size_t i = 0; i < vertices; ++i) {
                const auto x = static_cast<double>(i * 7 % 1920);
                const auto y = static_cast<double>(i * 3 % 1080);
                batch.point_alpha({0.9, 0.5, 0.2}, x + 0.25, y + 0.5, 0.8);
            }
            benchmark::DoNotOptimize(batch.commit(upload));
            upload.push_bytes(std::as_bytes(std::span(&block, 1)), upload.uniform_alignment());
        }
    }
};

void FillAndCommitFrame(benchmark::State& state) {
    const gpu::Gpu* gpu = bench_gpu(state);
    if (gpu == nullptr) return;
    gpu::Upload upload(gpu->device());
    Frame frame;
    for (auto _ : state) {
        frame.push(upload);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(upload.staging().size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(upload.staging().size()));
}
BENCHMARK(FillAndCommitFrame)->Unit(benchmark::kMicrosecond);

// The same, plus the one queue write of the frame and a wait until the GPU has
// taken it (an empty submission flushes the write).
void FillCommitAndWriteFrame(benchmark::State& state) {
    const gpu::Gpu* gpu = bench_gpu(state);
    if (gpu == nullptr) return;
    gpu::Upload upload(gpu->device());
    Frame frame;
    for (auto _ : state) {
        frame.push(upload);
        upload.write(gpu->queue());
        wgpuQueueSubmit(gpu->queue(), 0, nullptr);
        gpu->wait(wgpuQueueOnSubmittedWorkDone(
            gpu->queue(), {.mode = WGPUCallbackMode_WaitAnyOnly,
                           .callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}}));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(upload.staging().size()));
}
BENCHMARK(FillCommitAndWriteFrame)->Unit(benchmark::kMicrosecond);

} // namespace
