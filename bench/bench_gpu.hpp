#pragma once
// The GPU device of a benchmark run, requested on first use and shared by
// every benchmark that needs one. Without a Vulkan adapter it fails the
// benchmark asking for it and the run (run_status.hpp), naming
// VK_DRIVER_FILES: on a machine without a GPU, point it at the private
// lavapipe (.cache/lavapipe/icd.json) as the tests do.

#include "run_status.hpp"

#include "pond_render/gpu.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>
#include <string>

namespace bench_support {

// Fails `state` and, once for each `what`, the run: `what` found no Vulkan
// adapter (`error` says why, when known).
inline void no_adapter(benchmark::State& state, const std::string& what, const std::string& error) {
    const char* drivers = std::getenv("VK_DRIVER_FILES");
    std::string reason = what + ": no Vulkan adapter (VK_DRIVER_FILES=" + (drivers != nullptr ? drivers : "unset") + ")";
    if (!error.empty()) reason += ": " + error;
    state.SkipWithError(reason.c_str());
    static std::set<std::string> reported;
    if (reported.insert(what).second) quorel_bench::fail_run(reason);
}

[[nodiscard]] inline const pond_render::gpu::Gpu* bench_gpu(benchmark::State& state) {
    static const auto gpu = pond_render::gpu::Gpu::request();
    if (gpu) return &*gpu;
    no_adapter(state, "GPU benchmarks", gpu.error());
    return nullptr;
}

// Waits until the GPU has done all the work submitted so far.
inline void wait_for_queue(const pond_render::gpu::Gpu& gpu) {
    gpu.wait(wgpuQueueOnSubmittedWorkDone(
        gpu.queue(), {.mode = WGPUCallbackMode_WaitAnyOnly,
                      .callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}}));
}

} // namespace bench_support
