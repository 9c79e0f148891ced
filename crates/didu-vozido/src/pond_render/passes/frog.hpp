#pragma once
// The frog pass: the visiting frog as crisp pixel art over its silhouette.
// Every frame it rasterises the frog's top view (body, head, eyes, dorsal
// stripe and spots, pale flanks, four legs) into a grid whose cells are one
// device pixel each, outlines it, and draws each row's runs of equal cells as
// one rectangle. The heading is shown in sixteen fixed directions, so the
// edges stay hard at any render scale. A swimming frog shows only as its
// shrinking silhouette.
//
// The grid and both batches are allocated for a render scale, sized so that
// no vertex can overflow them, and kept while it holds. Main thread only.

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_render/passes/pixel_art_layers.hpp"
#include "pond_settings/types.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pond_render::passes::frog {

using Rgb = std::array<double, 3>;

enum class Payload : std::uint32_t { Frog = 0, Silhouette = 1 };

// Cell materials: 0 empty, then these.
enum Material : std::uint8_t { Body = 1, Dark = 2, Belly = 3, Eye = 4, Outline = 5 };

class FrogPass final : public pass::Pass {
public:
    FrogPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // The palette's five colours and the shadow colour, made linear.
    void configure(const gpu::Gpu& gpu, const pond_settings::types::Settings& settings) override;
    // Rasterises this frame's frog; nothing without one.
    void prepare(pass::FrameInputs& frame) override;
    // Payload 0 the frog, 1 its silhouette; any other stops the program.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
              const gpu::Upload& upload) override;

    int half_size() const { return n_; }
    // The grid, (2n + 1)² materials row by row, the frog's anchor in the middle.
    std::span<const std::uint8_t> cells() const { return cells_; }
    const batch::Batch& frog() const { return layers_.colour(); }
    const batch::Batch& silhouette() const { return layers_.flat(); }
    const std::array<Rgb, 6>& colors() const { return colors_; }

private:
    void resize_for(double scale);

    pixel_art::Layers layers_;
    std::vector<std::uint8_t> cells_;
    int n_ = 18;
    double scale_ = 1.0;
    // By material; 0 is white and never drawn.
    std::array<Rgb, 6> colors_{};
    Rgb shadow_color_{1.0, 1.0, 1.0};
};

} // namespace pond_render::passes::frog
