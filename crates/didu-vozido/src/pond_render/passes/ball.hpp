#pragma once
// The ball pass: the visiting ball as pixel art. Every frame it rasterises a
// small shaded sphere, striped by the ball's own orientation (cream panels,
// red and blue stripes, a yellow band and caps), into a grid of device pixels
// around the ball, and draws each row's runs as rectangles over a soft shadow
// of one rectangle per row.
//
// The grid and both batches are allocated for a render scale and kept while
// it holds; a frame clears and refills them. Main thread only.

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_render/passes/pixel_art_layers.hpp"
#include "pond_settings/types.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pond_render::passes::ball {

using Rgb = std::array<double, 3>;

enum class Payload : std::uint32_t { Body = 0, Shadow = 1 };

// The largest radius drawn, in points; a bigger setting is drawn at this.
inline constexpr double largest_radius = 11.0;

// Linear RGB of classes 1 … 12: four families (cream panels, red stripes,
// blue stripes, yellow band and caps) of three shades (shadowed, lit,
// highlight).
inline constexpr std::array<Rgb, 12> palette{{
    {0.594193, 0.544015, 0.437328},
    {0.904661, 0.822786, 0.644480},
    {0.940890, 0.890127, 0.779577},
    {0.381198, 0.033096, 0.034732},
    {0.577580, 0.038204, 0.026241},
    {0.738100, 0.403687, 0.396270},
    {0.023588, 0.052810, 0.183147},
    {0.028426, 0.068478, 0.254152},
    {0.397624, 0.422456, 0.537574},
    {0.500331, 0.294522, 0.047069},
    {0.760525, 0.439657, 0.045186},
    {0.851525, 0.652587, 0.408015},
}};

// The class of one cell of the sphere seen from above: `p`, `q` the cell's
// place on the squashed disc along and across heading `h` (p² + q² ≤ 1),
// `m` the ball's orientation (row by row). 1 … 12.
std::uint8_t sphere_class(double p, double q, double h, const std::array<double, 9>& m);

class BallPass final : public pass::Pass {
public:
    BallPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    void configure(const gpu::Gpu&, const pond_settings::types::Settings&) override {}
    // Rasterises this frame's ball; nothing without a ball or below 0.6
    // points of radius.
    void prepare(pass::FrameInputs& frame) override;
    // Payload 0 the ball, 1 its shadow; any other stops the program.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
              const gpu::Upload& upload) override;

    int half_size() const { return u_; }
    // The grid, (2u + 1)² classes row by row, the ball's centre in the middle.
    std::span<const std::uint8_t> classes() const { return classes_; }
    const batch::Batch& body() const { return layers_.colour(); }
    const batch::Batch& shadow() const { return layers_.flat(); }

private:
    void resize_for(double scale);

    pixel_art::Layers layers_;
    std::vector<std::uint8_t> classes_;
    double scale_ = 1.0;
    int u_ = 17;
};

} // namespace pond_render::passes::ball
