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
#include <string>
#include <utility>

namespace bench_support {

[[nodiscard]] inline const pond_render::gpu::Gpu* bench_gpu(benchmark::State& state) {
    static const auto gpu = pond_render::gpu::Gpu::request();
    if (gpu) return &*gpu;
    const char* drivers = std::getenv("VK_DRIVER_FILES");
    const std::string reason = std::string("GPU benchmarks: no Vulkan adapter (VK_DRIVER_FILES=") +
                               (drivers != nullptr ? drivers : "unset") + "): " + gpu.error();
    state.SkipWithError(reason.c_str());
    static bool reported = false;
    if (!std::exchange(reported, true)) quorel_bench::fail_run(reason);
    return nullptr;
}

} // namespace bench_support
