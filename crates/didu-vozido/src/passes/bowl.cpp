/*
 * Bakes an area's bowl shape into a two-channel mask on the CPU and multiplies it over what is
 * already drawn, through one pipeline for the bed and one for the vignette. The constructor builds
 * the layouts, the uniform group and both pipelines once. set_area then replaces or drops the
 * mask, and draw binds whatever set_area left. The mask's bind group doubles as the sign that
 * there is a bowl to draw, so draw must not be called after set_area has dropped it.
 */
#include "pond_render/passes/bowl.hpp"

#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pond_render::passes::bowl {

extern const std::string_view bowl_wgsl; // bowl.wgsl, embedded at build time

namespace {

using pond_settings::convert::saturating_cast;

// One texel per 4 pond points, at least one.
std::uint32_t texels(double points) { return std::max(saturating_cast<std::uint32_t>(std::ceil(points / 4.0)), 1U); }

// The destination times the fragment's colour; alpha kept.
constexpr WGPUBlendState multiply{
    .color = {.operation = WGPUBlendOperation_Add, .srcFactor = WGPUBlendFactor_Zero, .dstFactor = WGPUBlendFactor_Src},
    .alpha = {.operation = WGPUBlendOperation_Add, .srcFactor = WGPUBlendFactor_Zero, .dstFactor = WGPUBlendFactor_One},
};

} // namespace

// Rounds before clamping, so 0.5 gives 127.5 and then 128, while 1.2 gives 306 and is held at 255.
std::uint8_t mask_byte(double factor) {
    return saturating_cast<std::uint8_t>(std::clamp(std::round(factor * 255.0), 0.0, 255.0));
}

// Fills the mask row by row, edge byte first and vignette byte second, the layout the RG8 upload
// in set_area expects. A width of 402 points gives ceil(100.5) = 101 texels.
Mask mask_of(const pond_sim::area::Area& area) {
    Mask mask{texels(area.size.width), texels(area.size.height), {}};
    mask.bytes.reserve(std::size_t{2} * mask.width * mask.height);
    for (std::uint32_t j = 0; j < mask.height; ++j) {
        for (std::uint32_t i = 0; i < mask.width; ++i) {
            // Samples at the texel's centre: texel 0 reads the bowl at 2 points, texel 1 at 6.
            const auto [edge, vignette] = area.bowl((i + 0.5) * 4.0, (j + 0.5) * 4.0);
            mask.bytes.push_back(mask_byte(edge));
            mask.bytes.push_back(mask_byte(vignette));
        }
    }
    return mask;
}

Bowl::Bowl(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload, WGPUTextureFormat output) {
    const WGPUDevice device = gpu.device();
    constexpr std::string_view label = "bowl";
    mask_layout_ = gpu::texture_layout(device, label, 1, true);
    uniform_layout_ = gpu::block_layout(device, label);
    uniform_group_ = gpu::block_group(device, label, uniform_layout_.get(), upload, sizeof(BowlBlock));
    const gpu::ShaderModule module = gpu::shader(device, label, bowl_wgsl);
    // The position in this list is the group number in the shader: draw sets the mask as group 1
    // and the uniforms as group 2, and leaves group 0 to its caller.
    gpu::PipelineDescription description{
        .label = "bowl bed",
        .vertex_entry = "vs_bed",
        .fragment_entry = "fs_bed",
        .vertex_buffers = {},
        .bind_group_layouts = {shared.globals_layout.get(), mask_layout_.get(), uniform_layout_.get()},
        .module = module.get(),
        .blend = multiply,
        .sample_count = shared.sample_count,
        .format = WGPUTextureFormat_RGBA8Unorm,
        .topology = gpu::Topology::TriangleList,
        .side = gpu::Side::Both,
    };
    bed_pipeline_ = gpu::pipeline(device, description);
    // Layouts, module and blending carry over from the bed; the vignette differs in its entries
    // and in its target, which is single-sampled and in the output format.
    description.label = "bowl vignette";
    description.vertex_entry = "vs_final";
    description.fragment_entry = "fs_vignette";
    description.sample_count = 1;
    description.format = output;
    vignette_pipeline_ = gpu::pipeline(device, description);
}

void Bowl::set_area(const gpu::Gpu& gpu, const gpu::Shared& shared,
                    const std::optional<pond_sim::area::Area>& area) {
    // An area of exactly one rectangle gets no mask, just like no area at all.
    if (!area || area->rects.size() == 1) {
        area_group_.reset();
        mask_view_.reset();
        mask_texture_.reset();
        return;
    }
    const Mask mask = mask_of(*area);
    const WGPUTextureDescriptor descriptor{
        .label = gpu::view("bowl"),
        .usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding,
        .dimension = WGPUTextureDimension_2D,
        .size = {.width = mask.width, .height = mask.height, .depthOrArrayLayers = 1},
        .format = WGPUTextureFormat_RG8Unorm,
        .mipLevelCount = 1,
        .sampleCount = 1,
    };
    gpu::Texture texture(wgpuDeviceCreateTexture(gpu.device(), &descriptor));
    const WGPUTexelCopyTextureInfo destination{.texture = texture.get(), .aspect = WGPUTextureAspect_All};
    // Two bytes per texel, rows packed tightly; a queue write does not need the 256-byte row
    // alignment of buffer copies.
    const WGPUTexelCopyBufferLayout rows{.offset = 0, .bytesPerRow = 2 * mask.width, .rowsPerImage = mask.height};
    const WGPUExtent3D extent{.width = mask.width, .height = mask.height, .depthOrArrayLayers = 1};
    wgpuQueueWriteTexture(gpu.queue(), &destination, mask.bytes.data(), mask.bytes.size(), &rows, &extent);
    gpu::TextureView view(wgpuTextureCreateView(texture.get(), nullptr));
    const std::array<std::pair<WGPUTextureView, WGPUSampler>, 1> pair{{{view.get(), shared.linear_sampler.get()}}};
    area_group_ = gpu::texture_group(gpu.device(), "bowl", mask_layout_.get(), pair);
    // The old view and texture are replaced only after the new group exists, so the members change
    // together at the end.
    mask_view_ = std::move(view);
    mask_texture_ = std::move(texture);
}

// The caller chooses the bed or the vignette pipeline; both share these groups. No vertex buffer
// is bound, so the shader has to place the three vertices itself.
void Bowl::draw(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline) const {
    if (!area_group_) pond_settings::stop("bowl drawn without an area");
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass, 1, area_group_.get(), 0, nullptr);
    wgpuRenderPassEncoderSetBindGroup(pass, 2, uniform_group_.get(), 1, &uniform_offset);
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

} // namespace pond_render::passes::bowl
