#include "pond_render/passes/basic.hpp"

#include <string_view>

namespace pond_render::passes::basic {

extern const std::string_view basic_wgsl; // basic.wgsl, embedded at build time

std::pair<gpu::RenderPipeline, gpu::BindGroup> Basic::build(const gpu::Gpu& gpu, const gpu::Shared& shared,
                                                            const gpu::Upload& upload, const Material& material,
                                                            std::optional<WGPUBlendState> blend, Fragment fragment,
                                                            bool rgba) {
    const WGPUDevice device = gpu.device();
    constexpr std::uint64_t block_size = sizeof(Block);

    const WGPUBindGroupLayoutEntry entry{
        .binding = 0,
        .visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment,
        .buffer = {.type = WGPUBufferBindingType_Uniform, .hasDynamicOffset = 1, .minBindingSize = block_size},
    };
    const WGPUBindGroupLayoutDescriptor layout_descriptor{
        .label = gpu::view(material.label), .entryCount = 1, .entries = &entry};
    gpu::BindGroupLayout layout(wgpuDeviceCreateBindGroupLayout(device, &layout_descriptor));

    const WGPUBindGroupEntry binding{.binding = 0, .buffer = upload.buffer(), .offset = 0, .size = block_size};
    const WGPUBindGroupDescriptor group_descriptor{
        .label = gpu::view(material.label), .layout = layout.get(), .entryCount = 1, .entries = &binding};
    gpu::BindGroup group(wgpuDeviceCreateBindGroup(device, &group_descriptor));

    gpu::ShaderModule module = gpu::shader(device, material.label, basic_wgsl);

    const bool four = material.vertex_colors && rgba;
    std::vector<gpu::VertexLayout> buffers{{
        .array_stride = 12,
        .step_mode = WGPUVertexStepMode_Vertex,
        .attributes = {{.format = WGPUVertexFormat_Float32x3, .offset = 0, .shader_location = 0}},
    }};
    if (material.vertex_colors) {
        buffers.push_back({
            .array_stride = four ? 16U : 12U,
            .step_mode = WGPUVertexStepMode_Vertex,
            .attributes = {{.format = four ? WGPUVertexFormat_Float32x4 : WGPUVertexFormat_Float32x3,
                            .offset = 0,
                            .shader_location = 1}},
        });
    }
    const std::string_view vertex_entry = !material.vertex_colors ? "vs_plain" : four ? "vs_color4" : "vs_color";
    std::string_view fragment_entry = "fs";
    switch (fragment) {
    case Fragment::Plain: fragment_entry = "fs"; break;
    case Fragment::Surface: fragment_entry = "fs_surface"; break;
    case Fragment::Koi: fragment_entry = "fs_koi"; break;
    }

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

} // namespace pond_render::passes::basic
