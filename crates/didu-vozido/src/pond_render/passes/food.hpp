#pragma once
// The food pass: the pellets floating on the water, each a small disc in the
// pellet colour that bobs gently and carries a light highlight, dimming and
// losing the highlight as it fades at the end of its life, over a larger
// translucent shadow offset down and to the right.
//
// Built on the CPU every frame from the pellet records of the view into two
// batches allocated once, sized for the most pellets the food system keeps
// (96, all with highlights), so a frame allocates nothing and never reaches
// the limit in practice. The pellet and highlight colours are read from the
// settings every frame; configure sets only the shadow colour. Main thread
// only.

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_settings/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pond_render::passes::food {

using pond_settings::types::Settings;
using Rgb = std::array<double, 3>;

// The draw items' payloads.
enum class Payload : std::uint32_t { Pellets = 0, Shadows = 1 };

// Both batches' limit in position floats: 96 pellets of 54 vertices each
// (a 10-triangle disc and an 8-triangle highlight).
inline constexpr std::size_t batch_limit = 15552;
static_assert(batch_limit == 96 * 54 * 3);

// The shadows' fixed opacity.
inline constexpr double shadow_opacity = 0.32;

class FoodPass final : public pass::Pass {
public:
    FoodPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // The shadow colour becomes `koi.shadow.color`; nothing else.
    void configure(const gpu::Gpu& gpu, const Settings& settings) override;
    // Builds, uploads and schedules this frame's pellets and shadows.
    void prepare(pass::FrameInputs& frame) override;
    // Payload 0 the pellets, 1 the shadows; any other stops the program.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
              const gpu::Upload& upload) override;

    const Rgb& shadow_color() const { return shadow_color_; }
    const batch::Batch& pellets() const { return pellets_; }
    const batch::Batch& shadows() const { return shadows_; }
    const batch::Committed& committed(Payload payload) const { return committed_[static_cast<std::size_t>(payload)]; }
    std::uint32_t uniform_offset(Payload payload) const { return offsets_[static_cast<std::size_t>(payload)]; }

private:
    batch::Batch pellets_;
    batch::Batch shadows_;
    Rgb shadow_color_{1.0, 1.0, 1.0};

    gpu::RenderPipeline pellet_pipeline_;
    gpu::BindGroup pellet_group_;
    gpu::RenderPipeline shadow_pipeline_;
    gpu::BindGroup shadow_group_;

    std::array<batch::Committed, 2> committed_{};
    std::array<std::uint32_t, 2> offsets_{};
};

} // namespace pond_render::passes::food
