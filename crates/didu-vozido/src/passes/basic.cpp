/*
 * Builds the render pipeline and bind group for one material, and gives passes made of three draws
 * a common way to queue and issue them. build derives the vertex buffers and shader entry points
 * from the material and its options, with one WGSL source behind all variants. push_three numbers
 * its items 0 to 2, and draw_three uses that number to index pipelines, groups, committed geometry
 * and offsets, so a pass must keep all of these in the same order as its places.
 */
#include "pond_render/passes/basic.hpp"

#include "pond_settings/stop.hpp"

#include <string>
#include <string_view>

namespace pond_render::passes::basic {

// extern is needed because a const at namespace scope otherwise has internal linkage and could not
// be defined in another translation unit.
extern const std::string_view basic_wgsl; // basic.wgsl, embedded at build time

// The caller receives ownership of the pipeline and the bind group; the layout and shader module
// wrappers last only for this call.
std::pair<gpu::RenderPipeline, gpu::BindGroup> Basic::build(const gpu::Gpu& gpu, const gpu::Shared& shared,
                                                            const gpu::Upload& upload, const Material& material,
                                                            std::optional<WGPUBlendState> blend, Fragment fragment,
                                                            bool rgba) {
    const WGPUDevice device = gpu.device();
    constexpr std::uint64_t block_size = sizeof(Block);

    // The same layout goes into the bind group and the pipeline, which keeps the two compatible
    // when drawing.
    gpu::BindGroupLayout layout = gpu::block_layout(device, material.label);
    gpu::BindGroup group = gpu::block_group(device, material.label, layout.get(), upload, block_size);

    gpu::ShaderModule module = gpu::shader(device, material.label, basic_wgsl);

    // rgba has an effect only for a material with vertex colours; otherwise no colour buffer
    // exists.
    const bool four = material.vertex_colors && rgba;
    // Positions are three 4-byte floats, tightly packed, hence the stride of 12.
    std::vector<gpu::VertexLayout> buffers{{
        .array_stride = 12,
        .step_mode = WGPUVertexStepMode_Vertex,
        .attributes = {{.format = WGPUVertexFormat_Float32x3, .offset = 0, .shader_location = 0}},
    }};
    if (material.vertex_colors) {
        // Colours sit in a second buffer at location 1, with a stride of 12 for three floats or 16
        // for four. Geometry written for this pipeline must use the same width.
        buffers.push_back({
            .array_stride = four ? 16U : 12U,
            .step_mode = WGPUVertexStepMode_Vertex,
            .attributes = {{.format = four ? WGPUVertexFormat_Float32x4 : WGPUVertexFormat_Float32x3,
                            .offset = 0,
                            .shader_location = 1}},
        });
    }
    // The entry point has to match the buffers chosen above, so a new vertex format needs a change
    // in both places.
    const std::string_view vertex_entry = !material.vertex_colors ? "vs_plain" : four ? "vs_color4" : "vs_color";
    std::string_view fragment_entry = "fs";
    switch (fragment) {
    case Fragment::Plain: fragment_entry = "fs"; break;
    case Fragment::Surface: fragment_entry = "fs_surface"; break;
    case Fragment::Koi: fragment_entry = "fs_koi"; break;
    }

    // The order of the layouts fixes the group numbers: the shared globals are group 0 and the
    // material's block is group 1. Sample count comes from shared, as it must equal that of the
    // render pass.
    gpu::RenderPipeline pipeline = gpu::pipeline(device, {
                                                             .label = material.label,
                                                             .vertex_entry = vertex_entry,
                                                             .fragment_entry = fragment_entry,
                                                             .vertex_buffers = std::move(buffers),
                                                             .bind_group_layouts = {shared.globals_layout.get(),
                                                                                    layout.get()},
                                                             .module = module.get(),
                                                             .blend = blend,
                                                             .sample_count = shared.sample_count,
                                                             .format = WGPUTextureFormat_RGBA8Unorm,
                                                             .topology = material.topology,
                                                             .side = material.side,
                                                         });
    return {std::move(pipeline), std::move(group)};
}

// The index into places becomes the payload, while order, keys and layer are taken from the place;
// the items may therefore be drawn in another order than they are pushed.
void push_three(std::vector<pass::DrawItem>& items, pass::PassId id, const std::array<Place, 3>& places) {
    for (std::uint32_t payload = 0; payload < 3; ++payload) {
        const Place& place = places[payload];
        items.push_back(pass::DrawItem{.payload = payload,
                                       .order = place.order,
                                       .key2 = place.key2,
                                       .key3 = place.key3,
                                       .transparent = place.transparent,
                                       .pass = id,
                                       .layer = place.layer});
    }
}

void draw_three(const Three& three, std::uint32_t payload, WGPURenderPassEncoder pass, WGPUBuffer upload_buffer,
                const std::array<batch::Committed, 3>& committed, const std::array<std::uint32_t, 3>& offsets) {
    // Checked before any indexing, since each array holds three entries and operator[] does not
    // test its bounds. The message carries the pass's name to show which one sent the payload.
    if (payload > 2) pond_settings::stop(std::string(three.name) + " draw payload above 2");
    committed[payload].draw_with(pass, three.pipelines[payload], three.groups[payload], offsets[payload],
                                 upload_buffer);
}

} // namespace pond_render::passes::basic
