/*
 * Renders the lotus pads and flowers once into a data texture and a shadow mask, then draws these
 * over the frame as quads. The constructor creates the layouts and pipelines, and configure stores
 * the settings, uploads the palettes and asks for a bake. Each frame, prepare rebakes if the size
 * or scale has changed, uploads the quad's uniforms and queues up to two items, which draw later
 * carries out by payload. bake_ links these steps: it stays empty until configure has run and the
 * bake pipelines are ready, and without it nothing is queued or drawn.
 */
#include "pond_render/passes/lotus.hpp"

#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"
#include "pond_sim/looks.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace pond_render::passes::lotus {

// Has to stay outside the unnamed namespace below, which would give it internal linkage and cut it
// off from its definition.
extern const std::string_view lotus_wgsl; // lotus.wgsl, embedded at build time

namespace {

using pond_settings::convert::saturating_cast;

// The design size the pads are placed in, and the first bake's size.
constexpr double design_width = 480.0;
constexpr double design_height = 270.0;

// Two triangles of x, y, z corners from 0 to 1, six vertices in all; prepare's model_view
// stretches them to the frame.
constexpr std::array<float, 18> unit_quad{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};

// Rounded half away from zero, at least 1, within the u32 range.
std::uint32_t whole_pixels(double value) { return std::max(saturating_cast<std::uint32_t>(std::round(value)), 1U); }

// Describes one tightly packed attribute in a buffer of its own, 12 bytes a vertex for 3 floats
// and 16 for 4. Any count other than 3 gets the four-float format, so only 3 and 4 fit.
gpu::VertexLayout floats(std::uint64_t count, std::uint32_t location) {
    return {.array_stride = 4 * count,
            .step_mode = WGPUVertexStepMode_Vertex,
            .attributes = {{.format = count == 3 ? WGPUVertexFormat_Float32x3 : WGPUVertexFormat_Float32x4,
                            .offset = 0,
                            .shader_location = location}}};
}

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
    return std::as_bytes(std::span(values));
}

// The vertex buffers of one geometry list; none for a list without vertices.
struct ListBuffers {
    gpu::Buffer positions;
    gpu::Buffer materials;
    std::uint32_t count = 0;
};

ListBuffers buffers_of(WGPUDevice device, const lotus_bake::VertexBuffer& list) {
    if (list.count == 0) return {};
    return {gpu::static_buffer(device, "lotus bake positions", bytes_of(list.positions), WGPUBufferUsage_Vertex),
            gpu::static_buffer(device, "lotus bake materials", bytes_of(list.materials), WGPUBufferUsage_Vertex),
            static_cast<std::uint32_t>(list.count)};
}

void draw_list(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, const ListBuffers& list) {
    if (list.count == 0) return;
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, list.positions.get(), 0, WGPU_WHOLE_SIZE);
    // The shadow list has positions only, and its pipeline declares a single vertex buffer, so
    // slot 1 is left alone for it.
    if (list.materials) wgpuRenderPassEncoderSetVertexBuffer(pass, 1, list.materials.get(), 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderDraw(pass, list.count, 1, 0, 0);
}

gpu::RenderPassEncoder begin(WGPUCommandEncoder encoder, WGPUTextureView view) {
    // Clearing to zero leaves texels that no geometry covers at 0 in all four channels. The caller
    // has to end the returned pass before it opens another on the same encoder.
    const WGPURenderPassColorAttachment color{
        .view = view,
        .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
        .loadOp = WGPULoadOp_Clear,
        .storeOp = WGPUStoreOp_Store,
        .clearValue = {0.0, 0.0, 0.0, 0.0},
    };
    const WGPURenderPassDescriptor descriptor{
        .label = gpu::view("lotus bake"), .colorAttachmentCount = 1, .colorAttachments = &color};
    return gpu::RenderPassEncoder(wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
}

} // namespace

// Size of the bake in texels: 480 by 270 at detail 1.5 gives 720 by 405. A side that rounds to 0
// becomes 1, as a texture cannot have an empty side.
std::array<std::uint32_t, 2> bake_size(std::uint32_t width, std::uint32_t height, double detail) {
    return {whole_pixels(static_cast<double>(width) * detail), whole_pixels(static_cast<double>(height) * detail)};
}

// Column by column, maps x from 0 to width onto -1 to 1 and y from 0 to height onto 1 to -1, so y
// runs downward. For 480 by 270, the point (240, 270) lands at (0, -1). Depth becomes -0.1 z, so z
// from -10 to 0 stays within WebGPU's clip range of 0 to 1.
std::array<float, 16> bake_projection(std::uint32_t width, std::uint32_t height) {
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    return {2.0F / w, 0, 0, 0, 0, -2.0F / h, 0, 0, 0, 0, -0.1F, 0, -1.0F, 1.0F, 0, 1.0F};
}

LotusPass::LotusPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : device_(gpu.device()),
      queue_(gpu.queue()),
      globals_layout_(shared.globals_layout.get()),
      nearest_sampler_(shared.nearest_sampler.get()) {
    const WGPUDevice device = device_;
    quad_layout_ = gpu::block_layout(device, "lotus quad");
    quad_group_ = gpu::block_group(device, "lotus quad", quad_layout_.get(), upload, sizeof(Quad));
    data_layout_ = gpu::texture_layout(device, "lotus data", 1, true);
    palette_layout_ = gpu::texture_layout(device, "lotus palette", 1, false);
    unit_quad_ = gpu::static_buffer(device, "lotus unit quad", std::as_bytes(std::span(unit_quad)),
                                    WGPUBufferUsage_Vertex);
    const gpu::ShaderModule module = gpu::shader(device, "lotus", lotus_wgsl);

    const WGPUBindGroupLayout globals = globals_layout_;
    // Holds what the five pipelines share. The sample count has to match the target:
    // shared.sample_count for the two drawn into the frame, 1 for the three that draw into the
    // bake's own textures. module is captured by reference, so build is usable only within this
    // constructor.
    const auto build = [&](std::string_view label, std::string_view vertex, std::string_view fragment,
                           std::vector<gpu::VertexLayout> buffers, std::vector<WGPUBindGroupLayout> groups,
                           std::optional<WGPUBlendState> blend, std::uint32_t samples, gpu::Topology topology) {
        return gpu::pipeline(device, {.label = label,
                                      .vertex_entry = vertex,
                                      .fragment_entry = fragment,
                                      .vertex_buffers = std::move(buffers),
                                      .bind_group_layouts = std::move(groups),
                                      .module = module.get(),
                                      .blend = blend,
                                      .sample_count = samples,
                                      .format = WGPUTextureFormat_RGBA8Unorm,
                                      .topology = topology,
                                      .side = gpu::Side::Both});
    };
    using gpu::Topology;
    surface_pipeline_ = build("lotus surface", "quad_vs", "surface_fs", {floats(3, 0)},
                              {globals, quad_layout_.get(), data_layout_.get(), palette_layout_.get()}, std::nullopt,
                              shared.sample_count, Topology::TriangleList);
    shadow_pipeline_ = build("lotus shadow", "quad_vs", "shadow_fs", {floats(3, 0)},
                             {globals, quad_layout_.get(), data_layout_.get()}, gpu::standard_alpha_blending,
                             shared.sample_count, Topology::TriangleList);
    // Without blending, a later triangle overwrites an earlier one. rebake's draw order depends on
    // this, and blending here would mix the values stored for different parts.
    bake_triangles_ = build("lotus bake triangles", "bake_vs", "bake_fs", {floats(3, 0), floats(4, 1)}, {globals},
                            std::nullopt, 1, Topology::TriangleList);
    // Differs from the pipeline above only in topology: vein vertices are read in pairs, and
    // WebGPU draws such lines one texel wide.
    bake_veins_ = build("lotus bake veins", "bake_vs", "bake_fs", {floats(3, 0), floats(4, 1)}, {globals},
                        std::nullopt, 1, Topology::LineList);
    // Overlapping shadows add up in the mask, and the 8-bit normalized format stops the sum at 1.
    bake_shadow_ = build("lotus bake shadow", "shadow_bake_vs", "shadow_bake_fs", {floats(3, 0)}, {globals},
                         gpu::additive_blending, 1, Topology::TriangleList);
}

void LotusPass::configure(const gpu::Gpu&, const Settings& settings) {
    const auto& lotus = settings.lotus;
    const auto shade = pond_sim::looks::linear_rgb(lotus.shadow.color);
    // The shadow's opacity travels as the fourth component. prepare sends this colour with the
    // quad, so it is not part of the baked mask.
    shadow_color_ = {static_cast<float>(shade[0]), static_cast<float>(shade[1]), static_cast<float>(shade[2]),
                     static_cast<float>(lotus.shadow.opacity)};

    const lotus_bake::PaletteData palette = lotus_bake::build_palette_data(lotus.leaf_palettes, lotus.flower_palettes);
    const WGPUTextureDescriptor descriptor{
        .label = gpu::view("lotus palette"),
        .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst,
        .dimension = WGPUTextureDimension_2D,
        .size = {.width = lotus_bake::slot_count, .height = palette.rows, .depthOrArrayLayers = 1},
        .format = WGPUTextureFormat_RGBA32Float,
        .mipLevelCount = 1,
        .sampleCount = 1,
    };
    palette_texture_ = gpu::Texture(wgpuDeviceCreateTexture(device_, &descriptor));
    const WGPUTexelCopyTextureInfo destination{.texture = palette_texture_.get(), .aspect = WGPUTextureAspect_All};
    // A texel is four 32-bit floats, hence 16 bytes. Queue writes are free of the 256-byte row
    // alignment that buffer-to-texture copies need, so the rows can stay tightly packed.
    const WGPUTexelCopyBufferLayout rows{
        .offset = 0, .bytesPerRow = lotus_bake::slot_count * 16, .rowsPerImage = palette.rows};
    const WGPUExtent3D extent{.width = lotus_bake::slot_count, .height = palette.rows, .depthOrArrayLayers = 1};
    wgpuQueueWriteTexture(queue_, &destination, palette.texels.data(), palette.texels.size() * sizeof(float), &rows,
                          &extent);
    // The view may go out of scope after this, since the bind group keeps its own reference to it.
    const gpu::TextureView view(wgpuTextureCreateView(palette_texture_.get(), nullptr));
    const std::array<std::pair<WGPUTextureView, WGPUSampler>, 1> pair{{{view.get(), nearest_sampler_}}};
    palette_group_ = gpu::texture_group(device_, "lotus palette", palette_layout_.get(), pair);
    palette_rows_ = palette.rows;

    // These three have to be stored before the call below, because rebake reads the members and
    // not the settings argument.
    settings_ = lotus;
    leaves_ = settings.lotus_leaves;
    flowers_ = settings.lotus_flowers;
    // Keeps the size already in use, so that new settings show at once at the frame's resolution.
    // The first time there is none, and the design size stands in until prepare compares it with
    // the real frame. The values are passed by copy, which matters because rebake can reset or
    // replace bake_.
    if (bake_) {
        rebake(bake_->width, bake_->height, bake_->detail);
    } else {
        rebake(static_cast<std::uint32_t>(design_width), static_cast<std::uint32_t>(design_height), 1.0);
    }
}

void LotusPass::rebake(std::uint32_t width, std::uint32_t height, double detail) {
    if (!settings_) return;
    // The bake's pipelines are built in the background: until they are, there
    // is no bake, and the first frame after bakes (prepare).
    if (!bake_triangles_.ready() || !bake_veins_.ready() || !bake_shadow_.ready()) {
        // Drops the old bake rather than showing one made from outdated settings or size. prepare
        // finds bake_ empty and tries again on the next frame.
        bake_.reset();
        return;
    }
    const auto& lotus = *settings_;
    // detail changes only the number of texels. Geometry and projection stay in units of width by
    // height, so 480 by 270 at detail 2 fills 960 by 540 texels with the same picture.
    const auto [target_width, target_height] = bake_size(width, height, detail);

    const lotus_bake::LotusBakeGeometry geometry = lotus_bake::build_lotus_bake({
        .design_width = design_width,
        .design_height = design_height,
        .width = static_cast<double>(width),
        .height = static_cast<double>(height),
        .leaves = leaves_,
        .flowers = flowers_,
        .radius_scale = lotus.radius_scale,
        .flower_radius_scale = lotus.flower_radius_scale,
        .leaf_segments = lotus.leaf_segments,
        .vein_count = lotus.vein_count,
        .notch_half_angle = lotus.notch_half_angle,
        .vertical_scale = lotus.vertical_scale,
        .shadow_offset_x = lotus.shadow.offset.x,
        .shadow_offset_y = lotus.shadow.offset.y,
        .visible_leaf_count = lotus.visible_leaf_count,
        .visible_flower_count = lotus.visible_flower_count,
        .leaf_palette_count = lotus.leaf_palettes.size(),
        .flower_palette_count = lotus.flower_palettes.size(),
        .flowers_closed = lotus.flowers_closed,
    });

    const WGPUDevice device = device_;
    gpu::Target data(device, "lotus data", target_width, target_height, WGPUTextureFormat_RGBA8Unorm);
    gpu::Target shadow_mask(device, "lotus shadow mask", target_width, target_height, WGPUTextureFormat_RGBA8Unorm);

    // The bake pipelines use the same globals layout as the ones for the frame, so the bake needs
    // a block of its own, with a projection that covers the whole texture.
    const gpu::Globals globals{
        .projection = bake_projection(width, height),
        .resolution = {static_cast<float>(width), static_cast<float>(height)},
        .time = 0.0F,
        .alpha = 0.0F,
        .surface_light = {1.0F, 1.0F, 1.0F, 1.0F},
        .koi_light = {1.0F, 1.0F, 1.0F, 1.0F},
    };
    constexpr std::string_view globals_label = "lotus bake globals";
    const gpu::Buffer globals_buffer = gpu::static_buffer(device, globals_label, std::as_bytes(std::span(&globals, 1)),
                                                          WGPUBufferUsage_Uniform);
    const WGPUBindGroupEntry binding{
        .binding = 0, .buffer = globals_buffer.get(), .offset = 0, .size = sizeof(gpu::Globals)};
    const WGPUBindGroupDescriptor group{
        .label = gpu::view(globals_label), .layout = globals_layout_, .entryCount = 1, .entries = &binding};
    const gpu::BindGroup globals_group(wgpuDeviceCreateBindGroup(device, &group));

    const ListBuffers leaves = buffers_of(device, geometry.leaves);
    const ListBuffers veins = buffers_of(device, geometry.veins);
    const ListBuffers flowers = buffers_of(device, geometry.flowers);
    // Filled by hand instead of through buffers_of, so that materials stays empty and draw_list
    // skips the second vertex buffer.
    ListBuffers shadows;
    if (geometry.shadows.count > 0) {
        shadows.positions = gpu::static_buffer(device, "lotus bake positions", bytes_of(geometry.shadows.positions),
                                               WGPUBufferUsage_Vertex);
        shadows.count = static_cast<std::uint32_t>(geometry.shadows.count);
    }

    const WGPUCommandEncoderDescriptor encoder_descriptor{.label = gpu::view("lotus bake")};
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, &encoder_descriptor));
    {
        // Later draws replace earlier ones: every vein lies over every pad,
        // the flowers over both.
        gpu::RenderPassEncoder pass = begin(encoder.get(), data.view.get());
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, globals_group.get(), 0, nullptr);
        draw_list(pass.get(), bake_triangles_.get(), leaves);
        draw_list(pass.get(), bake_veins_.get(), veins);
        draw_list(pass.get(), bake_triangles_.get(), flowers);
        // A command encoder can have only one pass open at a time, so this one ends before the
        // shadow pass begins.
        wgpuRenderPassEncoderEnd(pass.get());
    }
    {
        gpu::RenderPassEncoder pass = begin(encoder.get(), shadow_mask.view.get());
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, globals_group.get(), 0, nullptr);
        draw_list(pass.get(), bake_shadow_.get(), shadows);
        wgpuRenderPassEncoderEnd(pass.get());
    }
    const WGPUCommandBufferDescriptor finish{.label = gpu::view("lotus bake")};
    const gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &finish));
    const WGPUCommandBuffer submitted = commands.get();
    // The buffers and bind group made above can be released when this method returns, as WebGPU
    // keeps what submitted work still uses.
    wgpuQueueSubmit(queue_, 1, &submitted);

    const std::array<std::pair<WGPUTextureView, WGPUSampler>, 1> surface{{{data.view.get(), nearest_sampler_}}};
    const std::array<std::pair<WGPUTextureView, WGPUSampler>, 1> shadow{{{shadow_mask.view.get(), nearest_sampler_}}};
    // Both groups have to be made before data and shadow_mask are moved into the Bake below, while
    // their views can still be read here.
    gpu::BindGroup surface_group = gpu::texture_group(device, "lotus surface data", data_layout_.get(), surface);
    gpu::BindGroup shadow_group = gpu::texture_group(device, "lotus shadow data", data_layout_.get(), shadow);
    // The previous bake is replaced only at this point, with all parts of the new one ready.
    // has_surface counts leaves and flowers but not veins, so veins alone would not queue a
    // surface draw.
    bake_.emplace(Bake{
        .width = width,
        .height = height,
        .detail = detail,
        .data = std::move(data),
        .shadow_mask = std::move(shadow_mask),
        .surface_group = std::move(surface_group),
        .shadow_group = std::move(shadow_group),
        .has_surface = geometry.leaves.count + geometry.flowers.count != 0,
        .has_shadow = geometry.shadows.count != 0,
    });
}

void LotusPass::prepare(pass::FrameInputs& frame) {
    const std::uint32_t width = whole_pixels(frame.width);
    const std::uint32_t height = whole_pixels(frame.height);
    // Compares the frame size and scale the bake was asked for, not its size in texels. Exact
    // comparison of the scale works because the bake keeps the very value it was given. A frame
    // 1279.6 wide counts as 1280, so changes that round to the same pixel cause no rebake.
    if (!bake_ || bake_->width != width || bake_->height != height || bake_->detail != frame.scale) {
        rebake(width, height, frame.scale);
    }
    if (!bake_) return;

    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    const Quad quad{.model_view = {w, 0, 0, 0, 0, h, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, .color_opacity = shadow_color_};
    // Both items read the same block, so one offset serves them. It refers to this frame's upload,
    // and draw has to run before the next prepare overwrites it.
    uniform_offset_ = gpu::push_block(frame.upload, quad);

    using pass::DrawItem;
    using pass::PassId;
    if (bake_->has_surface) {
        // The payload comes back to draw and selects the pipeline there: 0 for the surface, which
        // is drawn without blending, and 1 for the blended shadow.
        frame.items.push_back(DrawItem{
            .payload = 0, .order = 2, .key2 = 9, .key3 = 33, .transparent = 0, .pass = PassId::Lotus, .layer = 4});
    }
    if (bake_->has_shadow) {
        frame.items.push_back(DrawItem{
            .payload = 1, .order = 0, .key2 = 10, .key3 = 34, .transparent = 1, .pass = PassId::Lotus, .layer = 0});
    }
}

// Binds groups 1 and up only. The pipelines expect the globals in group 0, so the caller has to
// have bound them on this pass already. A payload above 1 stops the program instead of being drawn
// as the surface.
void LotusPass::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared&, const gpu::Upload&) {
    if (payload > 1) pond_settings::stop("lotus draw payload above 1");
    if (!bake_ || !palette_group_) return;
    if (payload == 1) {
        wgpuRenderPassEncoderSetPipeline(pass, shadow_pipeline_.get());
        // The group covers one Quad in the upload buffer, and the dynamic offset points it at the
        // block pushed by prepare.
        wgpuRenderPassEncoderSetBindGroup(pass, 1, quad_group_.get(), 1, &uniform_offset_);
        wgpuRenderPassEncoderSetBindGroup(pass, 2, bake_->shadow_group.get(), 0, nullptr);
    } else {
        wgpuRenderPassEncoderSetPipeline(pass, surface_pipeline_.get());
        wgpuRenderPassEncoderSetBindGroup(pass, 1, quad_group_.get(), 1, &uniform_offset_);
        wgpuRenderPassEncoderSetBindGroup(pass, 2, bake_->surface_group.get(), 0, nullptr);
        wgpuRenderPassEncoderSetBindGroup(pass, 3, palette_group_.get(), 0, nullptr);
    }
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, unit_quad_.get(), 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderDraw(pass, 6, 1, 0, 0);
}

} // namespace pond_render::passes::lotus
