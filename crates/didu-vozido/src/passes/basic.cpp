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

    WGPUBindGroupLayoutEntry entry{};
    entry.binding = 0;
    entry.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    entry.buffer = {nullptr, WGPUBufferBindingType_Uniform, 1, block_size};
    WGPUBindGroupLayoutDescriptor layout_descriptor{nullptr, gpu::view(material.label), 1, &entry};
    gpu::BindGroupLayout layout(wgpuDeviceCreateBindGroupLayout(device, &layout_descriptor));

    WGPUBindGroupEntry binding{nullptr, 0, upload.buffer(), 0, block_size, nullptr, nullptr};
    WGPUBindGroupDescriptor group_descriptor{nullptr, gpu::view(material.label), layout.get(), 1, &binding};
    gpu::BindGroup group(wgpuDeviceCreateBindGroup(device, &group_descriptor));

    gpu::ShaderModule module = gpu::shader(device, material.label, basic_wgsl);

    const bool four = material.vertex_colors && rgba;
    std::vector<gpu::VertexLayout> buffers{{12, WGPUVertexStepMode_Vertex, {{WGPUVertexFormat_Float32x3, 0, 0}}}};
    if (material.vertex_colors) {
        buffers.push_back({four ? 16U : 12U, WGPUVertexStepMode_Vertex,
                           {{four ? WGPUVertexFormat_Float32x4 : WGPUVertexFormat_Float32x3, 0, 1}}});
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
