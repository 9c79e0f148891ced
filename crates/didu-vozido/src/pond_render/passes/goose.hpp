#pragma once
// The goose pass: the visiting goose as pixel art, seen from above: an
// egg-shaped body, a neck of three segments, a round head, a bill (two
// mandibles round a dark mouth when open) and two eyes. Every frame it
// rasterises the goose into a window of a grid of device pixels around it,
// shades the lower and right edges and the line where neck and body meet,
// and draws each row's runs as rectangles over a shadow of one rectangle per
// run of filled cells.
//
// The grid and both batches are allocated for a render scale and kept while
// it holds; a frame rewrites only the window, which follows the goose's
// drawing length and is clipped to the grid. Main thread only.

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_render/passes/pixel_art_layers.hpp"
#include "pond_settings/types.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pond_render::passes::goose {

using Rgb = std::array<double, 3>;

enum class Payload : std::uint32_t { Body = 0, Shadow = 1 };

// Cell classes: 0 empty, then these.
enum Class : std::uint8_t { Body = 1, Neck = 2, Shade = 3, Bill = 4, Eye = 5, Mouth = 6 };

// Linear RGB by class; 0 is never drawn. Body and neck share a colour but
// stay apart: the shading treats body cells beside the neck differently.
inline constexpr std::array<Rgb, 7> palette{{
    {0.0, 0.0, 0.0},
    {0.9646862478936612, 0.9559733532482866, 0.913098651791473},
    {0.9646862478936612, 0.9559733532482866, 0.913098651791473},
    {0.6653872982754769, 0.7011018919268015, 0.7454042095350284},
    {1.0, 0.34670405634441115, 0.011612245176281512},
    {0.011612245176281512, 0.011612245176281512, 0.015996293361446288},
    {0.55201140150344, 0.09305896283800832, 0.004391442035325718},
}};

// The drawn length: a goose's length clamped to these, in points.
inline constexpr double shortest = 12.0;
inline constexpr double longest = 90.0;

class GoosePass final : public pass::Pass {
public:
    GoosePass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    void configure(const gpu::Gpu&, const pond_settings::types::Settings&) override {}
    // Rasterises this frame's goose; nothing without one.
    void prepare(pass::FrameInputs& frame) override;
    // Payload 0 the goose, 1 its shadow; any other stops the program.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
              const gpu::Upload& upload) override;

    int half_size() const { return u_; }
    // The grid, 2u × 2u classes row by row; cell (u, u) holds the goose's
    // position. Only the last frame's window is current.
    std::span<const std::uint8_t> classes() const { return classes_; }
    // The last frame's window: its first and last row and column, inclusive.
    std::array<int, 2> window() const { return {window_first_, window_last_}; }
    // The device pixel of cell (u, u) in the last frame.
    std::array<int, 2> centre() const { return {cx_, cy_}; }
    const batch::Batch& body() const { return layers_.colour(); }
    const batch::Batch& shadow() const { return layers_.flat(); }

private:
    void resize_for(double scale);

    pixel_art::Layers layers_;
    std::vector<std::uint8_t> classes_;
    double scale_ = 1.0;
    int u_ = 74;
    int window_first_ = 0;
    int window_last_ = -1;
    int cx_ = 0;
    int cy_ = 0;
};

} // namespace pond_render::passes::goose
