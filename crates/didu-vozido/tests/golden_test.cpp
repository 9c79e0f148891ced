// The pond's surface against golden images kept in tests/golden: a frame
// matches when every channel of every pixel lies within 2 of its golden
// image, but for at most 130 pixels (0.1 % of a 480 × 270 frame) anywhere.
// lavapipe draws the same frame bit for bit from run to run; the slack is
// for a driver update that rounds a filtered sample or a hashed cell border
// the other way. A frame that does not match is left for
// tests/golden/review beside a comparison.

#include "gpu_support.hpp"
#include "png_support.hpp"

#include "pond_render/renderer.hpp"
#include "pond_settings/lib.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#ifndef QUOREL_LIBRARY_DIR
#error "QUOREL_LIBRARY_DIR must name the shipped scene library"
#endif

namespace pond_render::testing {
namespace {

using pass::RenderMode;
using renderer::Renderer;

constexpr Tolerance surface_tolerance{.channel = 2, .pixels = 130};

// The library's koi pond in its day theme, as a pond starts with it.
pond_settings::Composed koi_pond() {
    auto library = pond_settings::Library::open(std::nullopt, QUOREL_LIBRARY_DIR);
    if (!library) throw std::runtime_error(library.error());
    auto composed = library->compose("koi-pond", "day");
    if (!composed) throw std::runtime_error(composed.error());
    return std::move(*composed);
}

pond_sim::view::RippleView ripple(std::string kind, double x, double y, double age, double strength) {
    pond_sim::view::RippleView view;
    view.kind = std::move(kind);
    view.x = x;
    view.y = y;
    view.age = age;
    view.strength = strength;
    view.alive = true;
    return view;
}

class SurfaceGolden : public GpuTest {};

TEST_F(SurfaceGolden, KoiPondBedAndWater) {
    const pond_settings::Composed pond = koi_pond();
    auto gpu = gpu::Gpu::request();
    ASSERT_TRUE(gpu.has_value()) << gpu.error();
    Renderer renderer = Renderer::build(std::move(*gpu), WGPUTextureFormat_BGRA8Unorm);
    renderer.set_settings(pond.settings);

    // A touch, two rain drops and a free slot on the default water, wind and
    // current lines.
    pond_sim::view::SimView view;
    view.size = {480, 270};
    view.looks = pond_sim::looks::from_settings(pond.settings, pond.grade);
    view.ripples = {ripple("touch", 150, 120, 0.5, 1.0), ripple("rain", 330, 80, 0.3, 1.55),
                    ripple("rain", 390, 210, 0.15, 1.55), pond_sim::view::RippleView{}};

    gpu::Target output(renderer.gpu().device(), "golden output", 480, 270, WGPUTextureFormat_BGRA8Unorm);
    // The bed, the water and the grade only.
    ASSERT_TRUE(renderer.prepare(view, RenderMode::Surface, 10.0, 0.5).has_value());
    renderer.submit_to(output.view.get());
    Pixels pixels = read_back(renderer.gpu(), output);
    EXPECT_EQ(renderer.gpu().error_count(), 0U);
    for (std::size_t i = 0; i < pixels.bytes.size(); i += 4) std::swap(pixels.bytes[i], pixels.bytes[i + 2]);
    EXPECT_TRUE(matches_golden("koi_pond_bed_and_water", pixels, surface_tolerance));
}

} // namespace
} // namespace pond_render::testing
