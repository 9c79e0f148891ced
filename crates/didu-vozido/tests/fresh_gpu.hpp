#pragma once
// A device of its own for a test that builds a whole renderer (a renderer
// takes its Gpu). Aborts the test binary, naming the driver setting, when
// there is no Vulkan adapter: such tests must fail, never skip.

#include "pond_render/gpu.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

namespace pond_render::testing {

inline gpu::Gpu fresh_gpu() {
    auto gpu = gpu::Gpu::request();
    if (!gpu) {
        const char* drivers = std::getenv("VK_DRIVER_FILES");
        ADD_FAILURE() << "no Vulkan adapter (VK_DRIVER_FILES=" << (drivers != nullptr ? drivers : "unset")
                      << "): " << gpu.error();
        std::abort();
    }
    return std::move(*gpu);
}

} // namespace pond_render::testing
