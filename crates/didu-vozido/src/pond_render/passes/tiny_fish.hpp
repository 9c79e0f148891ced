#pragma once
// The tiny-fish pass: every small schooling fish as a flat three-coloured
// body with a forked tail that sways with its tail beat, two side fins, a band
// of accent colour across the back, two triangular eyes, and a soft shadow of
// the body outline on the pond bed.
//
// Everything is rebuilt on the CPU every frame from the fish records of the
// view, interpolated with the frame's alpha, into three batches allocated
// once at their limits and uploaded with one push each: three draw items,
// whatever the number of fish. A batch at its limit drops the rest of the
// frame's vertices one by one, so the fish drawn last lose their geometry
// first and the last one kept may keep part of it. A frame allocates nothing.
// Main thread only.

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_settings/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pond_render::passes::tiny_fish {

using pond_settings::types::Settings;
using Rgb = std::array<double, 3>;

// One palette of `tiny-fish.palettes` in linear colours.
struct Palette {
    Rgb body{};
    Rgb light{};
    Rgb accent{};
    Rgb fin{};
    Rgb eye{};

    bool operator==(const Palette&) const = default;
};

// The draw items' payloads.
enum class Payload : std::uint32_t { Shadows = 0, Bodies = 1, Details = 2 };

// Batch limits, in position floats. Per fish the shadows take 72 floats, the
// bodies 90 and the details 18, or 36 with eyes: 227 whole shadows and 364
// whole bodies.
inline constexpr std::size_t shadow_limit = 16384;
inline constexpr std::size_t body_limit = 32768;
inline constexpr std::size_t detail_limit = 24576;

class TinyFishPass final : public pass::Pass {
public:
    TinyFishPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // Rebuilds the palettes from `tiny-fish.palettes`; nothing else.
    void configure(const gpu::Gpu& gpu, const Settings& settings) override;
    // Builds, uploads and schedules this frame's fish.
    void prepare(pass::FrameInputs& frame) override;
    // Payload 0 the shadows, 1 the bodies, 2 the details; any other stops the
    // program.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
              const gpu::Upload& upload) override;

    std::span<const Palette> palettes() const { return palettes_; }
    const batch::Batch& shadows() const { return shadows_; }
    const batch::Batch& bodies() const { return bodies_; }
    const batch::Batch& details() const { return details_; }
    // This frame's uploaded range of a payload's batch.
    const batch::Committed& committed(Payload payload) const { return committed_[static_cast<std::size_t>(payload)]; }
    // This frame's offset of a payload's uniform block.
    std::uint32_t uniform_offset(Payload payload) const { return offsets_[static_cast<std::size_t>(payload)]; }

private:
    batch::Batch shadows_;
    batch::Batch bodies_;
    batch::Batch details_;
    std::vector<Palette> palettes_;

    gpu::RenderPipeline shadow_pipeline_;
    gpu::BindGroup shadow_group_;
    gpu::RenderPipeline fish_pipeline_;
    gpu::BindGroup fish_group_;

    std::array<batch::Committed, 3> committed_{};
    std::array<std::uint32_t, 3> offsets_{};
};

} // namespace pond_render::passes::tiny_fish
