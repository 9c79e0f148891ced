#include "pond_render/passes/surface.hpp"

#include "pond_settings/stop.hpp"

#include <array>
#include <utility>

namespace pond_render::passes::surface {

extern const std::string_view pond_bed_wgsl;      // pond_bed.wgsl, embedded at build time
extern const std::string_view water_wgsl;         // water.wgsl
extern const std::string_view cloud_shadows_wgsl; // cloud_shadows.wgsl
extern const std::string_view weather_wgsl;       // weather.wgsl

namespace {

using pond_settings::stop;

// The Rgba8Unorm scene targets every pass but the last draws into.
constexpr WGPUTextureFormat scene_format = WGPUTextureFormat_RGBA8Unorm;

Vec4 rgb0(const std::array<double, 3>& rgb, double w) {
    return {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]),
            static_cast<float>(w)};
}

} // namespace

// --- Bed ----------------------------------------------------------------------

Bed::Bed(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload) {
    const WGPUDevice device = gpu.device();
    constexpr std::string_view label = "pond bed";
    layout_ = gpu::block_layout(device, label, sizeof(BedBlock));
    group_ = gpu::block_group(device, label, layout_.get(), upload, sizeof(BedBlock));
    const gpu::ShaderModule module = gpu::shader(device, label, pond_bed_wgsl);
    pipeline_ = gpu::pipeline(device, {
                                          .label = label,
                                          .vertex_entry = "vs",
                                          .fragment_entry = "fs",
                                          .vertex_buffers = {gpu::plane_layout()},
                                          .bind_group_layouts = {shared.globals_layout.get(), layout_.get()},
                                          .module = module.get(),
                                          .blend = std::nullopt,
                                          .sample_count = shared.sample_count,
                                          .format = scene_format,
                                          .topology = gpu::Topology::TriangleList,
                                          .side = gpu::Side::Both,
                                      });
}

void Bed::set_plane(WGPUDevice device, double width, double height) {
    plane_.emplace(device, width, height);
    plane_size_ = {width, height};
}

void Bed::draw(WGPURenderPassEncoder pass) const {
    if (!plane_) stop("pond plane made");
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &block_offset);
    plane_->draw(pass);
}

// --- Water --------------------------------------------------------------------

Water::Water(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : flat_plane_(gpu.device(), 2.0, 2.0) {
    const WGPUDevice device = gpu.device();
    layout_ = gpu::block_layout(device, "water", sizeof(WaterBlock));
    group_ = gpu::block_group(device, "water", layout_.get(), upload, sizeof(WaterBlock));
    // Underwater, disturbance, cloud mask, bed: each with the linear sampler.
    texture_layout_ = gpu::texture_layout(device, "water textures", 4, true);

    // A middle depth of 128/255 wherever there is no painted bed.
    const WGPUTextureDescriptor bed{
        .label = gpu::view("flat bed"),
        .usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding,
        .dimension = WGPUTextureDimension_2D,
        .size = {.width = 1, .height = 1, .depthOrArrayLayers = 1},
        .format = scene_format,
        .mipLevelCount = 1,
        .sampleCount = 1,
    };
    flat_bed_ = gpu::Texture(wgpuDeviceCreateTexture(device, &bed));
    flat_bed_view_ = gpu::TextureView(wgpuTextureCreateView(flat_bed_.get(), nullptr));
    const std::array<std::uint8_t, 4> middle{0, 0, 0, 128};
    const WGPUTexelCopyTextureInfo destination{.texture = flat_bed_.get(), .aspect = WGPUTextureAspect_All};
    const WGPUTexelCopyBufferLayout rows{.offset = 0, .bytesPerRow = 4, .rowsPerImage = 1};
    const WGPUExtent3D extent{.width = 1, .height = 1, .depthOrArrayLayers = 1};
    wgpuQueueWriteTexture(gpu.queue(), &destination, middle.data(), middle.size(), &rows, &extent);
    bed_ = flat_bed_view_.get();

    const gpu::ShaderModule module = gpu::shader(device, "water", water_wgsl);
    pipeline_ = gpu::pipeline(device, {
                                          .label = "water",
                                          .vertex_entry = "vs",
                                          .fragment_entry = "fs",
                                          .vertex_buffers = {gpu::plane_layout()},
                                          .bind_group_layouts = {shared.globals_layout.get(), layout_.get(),
                                                                 texture_layout_.get()},
                                          .module = module.get(),
                                          .blend = std::nullopt,
                                          .sample_count = shared.sample_count,
                                          .format = scene_format,
                                          .topology = gpu::Topology::TriangleList,
                                          .side = gpu::Side::Front,
                                      });
}

void Water::make_texture_group(WGPUDevice device, const gpu::Shared& shared) {
    const WGPUSampler sampler = shared.linear_sampler.get();
    const std::array<std::pair<WGPUTextureView, WGPUSampler>, 4> pairs{{
        {bound_->underwater, sampler},
        {bound_->disturbance, sampler},
        {bound_->cloud_shadows, sampler},
        {bed_, sampler},
    }};
    texture_group_ = gpu::texture_group(device, "water textures", texture_layout_.get(), pairs);
}

void Water::bind_targets(WGPUDevice device, const gpu::Shared& shared, WGPUTextureView underwater,
                         WGPUTextureView disturbance, WGPUTextureView cloud_shadows) {
    bound_ = Bound{underwater, disturbance, cloud_shadows};
    make_texture_group(device, shared);
}

void Water::set_bed(WGPUDevice device, const gpu::Shared& shared, std::optional<WGPUTextureView> bed) {
    bed_ = bed.value_or(flat_bed_view_.get());
    if (bound_) make_texture_group(device, shared);
}

void Water::prepare(const pond_sim::view::SimView& view, const pond_settings::types::Settings&, bool,
                    gpu::Upload& upload, double time, double, double cloud_strength) {
    const auto& looks = view.looks;
    WaterBlock block{};
    block.color_tint = rgb0(looks.water_color_tint, looks.clarity);
    block.times = {static_cast<float>(looks.large_current_clock), static_cast<float>(looks.secondary_current_clock),
                   static_cast<float>(looks.detail_current_clock), static_cast<float>(time)};
    block.clouds = {static_cast<float>(cloud_strength), 0.5F, 0.9F, 0.0F};
    uniform_offset_ = gpu::push_block(upload, block);
}

void Water::draw(WGPURenderPassEncoder pass) const {
    if (!texture_group_) stop("water targets bound");
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &uniform_offset_);
    wgpuRenderPassEncoderSetBindGroup(pass, 2, texture_group_.get(), 0, nullptr);
    flat_plane_.draw(pass);
}

// --- CloudMask ----------------------------------------------------------------

CloudMask::CloudMask(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : flat_plane_(gpu.device(), 2.0, 2.0) {
    const WGPUDevice device = gpu.device();
    constexpr std::string_view label = "cloud shadows";
    layout_ = gpu::block_layout(device, label, sizeof(CloudsBlock));
    group_ = gpu::block_group(device, label, layout_.get(), upload, sizeof(CloudsBlock));
    const gpu::ShaderModule module = gpu::shader(device, label, cloud_shadows_wgsl);
    pipeline_ = gpu::pipeline(device, {
                                          .label = label,
                                          .vertex_entry = "vs",
                                          .fragment_entry = "fs",
                                          .vertex_buffers = {gpu::plane_layout()},
                                          .bind_group_layouts = {shared.globals_layout.get(), layout_.get()},
                                          .module = module.get(),
                                          .blend = std::nullopt,
                                          .sample_count = 1,
                                          .format = WGPUTextureFormat_R8Unorm,
                                          .topology = gpu::Topology::TriangleList,
                                          .side = gpu::Side::Front,
                                      });
}

void CloudMask::draw(WGPURenderPassEncoder pass) const {
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &block_offset);
    flat_plane_.draw(pass);
}

// --- Weather ------------------------------------------------------------------

Weather::Weather(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload,
                 WGPUTextureFormat output, bool surface)
    : flat_plane_(gpu.device(), 2.0, 2.0) {
    const WGPUDevice device = gpu.device();
    constexpr std::string_view label = "weather";
    layout_ = gpu::block_layout(device, label, sizeof(WeatherBlock));
    group_ = gpu::block_group(device, label, layout_.get(), upload, sizeof(WeatherBlock));
    texture_layout_ = gpu::texture_layout(device, "weather textures", 2, true);
    const gpu::ShaderModule module = gpu::shader(device, label, weather_wgsl);
    // A surface's row 0 is the top: "vs_top" draws without the y flip, so its
    // triangles face the other way and nothing is culled.
    pipeline_ = gpu::pipeline(device, {
                                          .label = label,
                                          .vertex_entry = surface ? "vs_top" : "vs",
                                          .fragment_entry = "fs",
                                          .vertex_buffers = {gpu::plane_layout()},
                                          .bind_group_layouts = {shared.globals_layout.get(), layout_.get(),
                                                                 texture_layout_.get()},
                                          .module = module.get(),
                                          .blend = std::nullopt,
                                          .sample_count = 1,
                                          .format = output,
                                          .topology = gpu::Topology::TriangleList,
                                          .side = surface ? gpu::Side::Both : gpu::Side::Front,
                                      });
}

void Weather::bind_targets(WGPUDevice device, const gpu::Shared& shared, WGPUTextureView composite,
                           WGPUTextureView cloud_shadows) {
    const WGPUSampler sampler = shared.linear_sampler.get();
    const std::array<std::pair<WGPUTextureView, WGPUSampler>, 2> pairs{
        {{composite, sampler}, {cloud_shadows, sampler}}};
    texture_group_ = gpu::texture_group(device, "weather textures", texture_layout_.get(), pairs);
}

void Weather::draw(WGPURenderPassEncoder pass) const {
    if (!texture_group_) stop("weather target bound");
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &block_offset);
    wgpuRenderPassEncoderSetBindGroup(pass, 2, texture_group_.get(), 0, nullptr);
    flat_plane_.draw(pass);
}

} // namespace pond_render::passes::surface
