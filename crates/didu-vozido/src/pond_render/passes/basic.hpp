#pragma once
// The basic-material pipelines: flat or vertex-coloured triangles and lines in
// pond points, drawn from batches by eight scene passes (koi, tiny fish, food,
// frog, butterflies, sparkles, ball, goose) into the Rgba8Unorm underwater and
// composite targets.
//
// Group 1 of a basic pipeline holds one 16-byte `Block` per draw in the frame
// upload, chosen by dynamic offset.

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pond_render::passes::basic {

// basic.wgsl's `Basic` block: rgb the material's colour, a its opacity
// (white and 1 when vertex colours alone decide).
struct Block {
    std::array<float, 4> color;
};
static_assert(sizeof(Block) == 16, "must match basic.wgsl");

// Which fragment entry lights the material.
enum class Fragment : std::uint8_t {
    Plain = 0,   // "fs": unlit (shadows)
    Surface = 1, // "fs_surface": times the surface light
    Koi = 2,     // "fs_koi": times the koi light
};

struct Material {
    std::string_view label;
    gpu::Topology topology;
    bool vertex_colors;
    gpu::Side side;
};

struct Basic {
    // The pipeline and its group-1 bind group. `rgba` picks four-component
    // vertex colours; it is ignored for a material without vertex colours.
    static std::pair<gpu::RenderPipeline, gpu::BindGroup> build(const gpu::Gpu& gpu, const gpu::Shared& shared,
                                                                const gpu::Upload& upload, const Material& material,
                                                                std::optional<WGPUBlendState> blend,
                                                                Fragment fragment, bool rgba);
};

// One basic-material pipeline of the renderer.
struct Pipeline {
    Material material;
    bool rgba;
    Fragment fragment;
    std::optional<WGPUBlendState> blend;
};

namespace detail {
using enum gpu::Topology;
using enum gpu::Side;
using enum Fragment;
inline constexpr auto standard = gpu::standard_alpha_blending;
} // namespace detail

// Where one sub-draw of a pass sorts (the fields of its pass::DrawItem).
struct Place {
    std::int32_t order = 0;
    std::uint32_t key2 = 0;
    std::uint32_t key3 = 0;
    std::uint8_t transparent = 0;
    std::uint8_t layer = 0;
};

// A pass of three sub-draws (tiny fish, butterflies): payload 0 its shadows,
// 1 and 2 what casts them, each a committed batch drawn with a pipeline, a
// group-1 bind group and the offset of its block.
struct Three {
    std::string_view name; // in the error of a payload above 2
    std::array<WGPURenderPipeline, 3> pipelines;
    std::array<WGPUBindGroup, 3> groups;
};
// Queues the sub-draws 0, 1 and 2 of pass `id` at `places`.
void push_three(std::vector<pass::DrawItem>& items, pass::PassId id, const std::array<Place, 3>& places);
// Draws sub-draw `payload`; one above 2 stops with "<name> draw payload
// above 2".
void draw_three(const Three& three, std::uint32_t payload, WGPURenderPassEncoder pass, WGPUBuffer upload_buffer,
                const std::array<batch::Committed, 3>& committed, const std::array<std::uint32_t, 3>& offsets);

// Every basic-material pipeline the scene passes build.
inline constexpr std::array<Pipeline, 16> pipelines{{
    {{"koi", detail::TriangleList, true, detail::Both}, true, detail::Koi, detail::standard},
    {{"koi glows", detail::TriangleList, true, detail::Both}, false, detail::Koi, gpu::maximum_blending},
    {{"tiny fish", detail::TriangleList, true, detail::Both}, false, detail::Koi, std::nullopt},
    {{"tiny fish shadows", detail::TriangleList, false, detail::Both}, false, detail::Plain, detail::standard},
    {{"food pellets", detail::TriangleList, true, detail::Both}, false, detail::Surface, std::nullopt},
    {{"food pellet shadows", detail::TriangleList, false, detail::Both}, false, detail::Plain, detail::standard},
    {{"frog", detail::TriangleList, true, detail::Both}, false, detail::Surface, std::nullopt},
    {{"frog shadow", detail::TriangleList, false, detail::Both}, false, detail::Plain, detail::standard},
    {{"butterflies", detail::TriangleList, true, detail::Both}, false, detail::Surface, std::nullopt},
    {{"butterfly shadows", detail::TriangleList, false, detail::Both}, false, detail::Plain, detail::standard},
    {{"butterfly antennae", detail::LineList, true, detail::Front}, false, detail::Surface, std::nullopt},
    {{"sparkles", detail::TriangleList, true, detail::Both}, false, detail::Plain, gpu::additive_blending},
    {{"ball", detail::TriangleList, true, detail::Both}, false, detail::Surface, std::nullopt},
    {{"ball shadow", detail::TriangleList, false, detail::Both}, false, detail::Plain, detail::standard},
    {{"goose", detail::TriangleList, true, detail::Both}, false, detail::Surface, std::nullopt},
    {{"goose shadow", detail::TriangleList, false, detail::Both}, false, detail::Plain, detail::standard},
}};

} // namespace pond_render::passes::basic
