#pragma once
// The butterfly pass: the butterflies fluttering over the pond, each with
// flapping two-tone wings carrying a spot on each side, a body with a
// disc-shaped head, two thin antennae, and a wing-shaped shadow on the water,
// facing its direction of flight.
//
// Built on the CPU every frame from the butterfly records of the view into
// three batches allocated once at their limits: the shadows, the butterflies
// (wings, bodies, heads, spots) and the antenna lines. A batch at its limit
// drops the rest of the frame's vertices; the butterfly batch holds 41 whole
// butterflies and only ever whole triangles. A frame allocates nothing.
// With no palette at all no butterfly is drawn, nor its shadow. Main thread
// only.

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_settings/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pond_render::passes::butterflies {

using pond_settings::types::Settings;
using Rgb = std::array<double, 3>;

// One palette of `butterflies.palettes` in linear colours.
struct Palette {
    Rgb wing{};
    Rgb wing_light{};
    Rgb accent{};
    Rgb body{};

    bool operator==(const Palette&) const = default;
};

// The draw items' payloads.
enum class Payload : std::uint32_t { Shadows = 0, Butterflies = 1, Antennae = 2 };

// Batch limits, in position floats. A butterfly takes 12 vertices of shadow,
// 66 of wings, body, head and spots, and 4 of antennae.
inline constexpr std::size_t shadow_limit = 4096;
inline constexpr std::size_t butterfly_limit = 8192;
inline constexpr std::size_t antenna_limit = 1024;

// The wing spread of a resting butterfly.
inline constexpr double rest_spread = 0.424;

class ButterflyPass final : public pass::Pass {
public:
    ButterflyPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // Rebuilds the palettes and the shadow colour.
    void configure(const gpu::Gpu& gpu, const Settings& settings) override;
    // Builds, uploads and schedules this frame's butterflies.
    void prepare(pass::FrameInputs& frame) override;
    // Payload 0 the shadows, 1 the butterflies, 2 the antennae; any other
    // stops the program.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
              const gpu::Upload& upload) override;

    std::span<const Palette> palettes() const { return palettes_; }
    const Rgb& shadow_color() const { return shadow_color_; }
    const batch::Batch& shadows() const { return shadows_; }
    const batch::Batch& butterflies() const { return butterflies_; }
    const batch::Batch& antennae() const { return antennae_; }
    const batch::Committed& committed(Payload payload) const { return committed_[static_cast<std::size_t>(payload)]; }
    std::uint32_t uniform_offset(Payload payload) const { return offsets_[static_cast<std::size_t>(payload)]; }

private:
    batch::Batch shadows_;
    batch::Batch butterflies_;
    batch::Batch antennae_;
    std::vector<Palette> palettes_;
    Rgb shadow_color_{1.0, 1.0, 1.0};

    gpu::RenderPipeline shadow_pipeline_;
    gpu::BindGroup shadow_group_;
    gpu::RenderPipeline butterfly_pipeline_;
    gpu::BindGroup butterfly_group_;
    gpu::RenderPipeline antenna_pipeline_;
    gpu::BindGroup antenna_group_;

    std::array<batch::Committed, 3> committed_{};
    std::array<std::uint32_t, 3> offsets_{};
};

} // namespace pond_render::passes::butterflies
