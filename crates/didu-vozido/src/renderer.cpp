/*
 * Draws one frame of a pond with WebGPU: underwater scene, water over it, colour grade, and
 * optional smoothing. prepare turns a simulation view into sizes, uniform blocks, koi spines and a
 * sorted list of draw items, remaking the textures when their sizes or options changed; encode
 * then records the render passes in the order in which they sample one another. prepare must
 * succeed before submit_to, and settings must be set before prepare. The GPU passes live together
 * in one Parts object built for a fixed sample count, so switching multisampling replaces it whole
 * and hands area and settings over again.
 */
#include "pond_render/renderer.hpp"

#include "pond_render/passes/ball.hpp"
#include "pond_render/passes/butterflies.hpp"
#include "pond_render/passes/canopy.hpp"
#include "pond_render/passes/duckweed.hpp"
#include "pond_render/passes/food.hpp"
#include "pond_render/passes/frog.hpp"
#include "pond_render/passes/goose.hpp"
#include "pond_render/passes/koi.hpp"
#include "pond_render/passes/lotus.hpp"
#include "pond_render/passes/sparkles.hpp"
#include "pond_render/passes/tiny_fish.hpp"
#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace pond_render::renderer {

namespace {

using pond_settings::stop;
using pond_settings::convert::saturating_cast;
using passes::surface::Vec4;

// Rounded half away from zero, at least 1, within the u32 range.
std::uint32_t whole(double value) { return std::max(saturating_cast<std::uint32_t>(std::round(value)), 1U); }

// Rounds up without the usual value + divisor − 1, which could wrap near the top of the u32 range.
// 1081 by 2 gives 540 plus 1 for the remainder, so 541; 1080 by 2 gives 540. The divisor must not
// be zero.
std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) {
    return value / divisor + (value % divisor != 0 ? 1U : 0U);
}

float f32(double value) { return static_cast<float>(value); }

// The fourth component carries whatever the caller packs beside the colour: 1 for the surface and
// koi lights, 0 for the bed colours, brightness or a strength for the weather's.
Vec4 rgb_w(const std::array<double, 3>& rgb, double w) { return {f32(rgb[0]), f32(rgb[1]), f32(rgb[2]), f32(w)}; }

// Pipelines in Parts and the textures in make_targets both take their format from here, so they
// agree. Without a surface it is the format of the offscreen output texture.
WGPUTextureFormat output_format_of(std::optional<WGPUTextureFormat> surface_format) {
    return surface_format.value_or(WGPUTextureFormat_RGBA8Unorm);
}

// Calls make only when the target is wanted, so no texture is created for an unused option, nor
// one of zero size when there are no water fields.
std::optional<gpu::Target> maybe(bool wanted, auto make) {
    if (!wanted) return std::nullopt;
    return make();
}

} // namespace

// A view of 1920 × 1080 at scale 2 gives scaled targets of 3840 × 2160, a disturbance of 960 ×
// 540, a cloud mask of 240 × 135, a readback row of 60 × 256 = 15360 bytes, and fields of 1921 ×
// 1081.
TargetSizes target_sizes(double view_width, double view_height, double scale) {
    TargetSizes sizes{};
    sizes.pond_width = whole(view_width);
    sizes.pond_height = whole(view_height);
    // Scales the rounded pond size, not the raw view: 101.4 becomes 101, and at scale 1.5 that is
    // 151.5, rounded to 152.
    sizes.scaled_width = whole(sizes.pond_width * scale);
    sizes.scaled_height = whole(sizes.pond_height * scale);
    sizes.disturbance_width = ceil_div(sizes.pond_width, 2);
    sizes.disturbance_height = ceil_div(sizes.pond_height, 2);
    sizes.cloud_width = ceil_div(sizes.pond_width, 8);
    sizes.cloud_height = ceil_div(sizes.pond_height, 8);
    // Texture-to-buffer copies take rows of whole 256 bytes: 64 pixels.
    sizes.readback_row = std::uint64_t{ceil_div(sizes.scaled_width, 64)} * 256;
    // A field pays where it saves at least three quarters of the pixels.
    const bool fields = sizes.scaled_width / 2 >= sizes.pond_width && sizes.scaled_height / 2 >= sizes.pond_height &&
                        sizes.pond_width < std::numeric_limits<std::uint32_t>::max() &&
                        sizes.pond_height < std::numeric_limits<std::uint32_t>::max();
    // A size of zero means no fields, and make_targets tests just that. The halving above is a
    // whole-number one, so a pond 1920 wide gets fields from a scaled width of 3840 but not from
    // 3839. Ruling out the largest u32 keeps the + 1 from wrapping to zero.
    sizes.field_width = fields ? sizes.pond_width + 1 : 0;
    sizes.field_height = fields ? sizes.pond_height + 1 : 0;
    return sizes;
}

// Works out the uniform values from its arguments alone and touches no GPU object. prepare uploads
// the blocks and stores their offsets. The bowl and cloud blocks stay empty when unused, and the
// caller has to test for that.
FrameBlocks frame_blocks(const SimView& view, const FrameChoices& choices, double time, double alpha) {
    const auto& looks = view.looks;
    const double width = view.size.width;
    const double height = view.size.height;
    FrameBlocks blocks{};

    // Orthographic, y down: a pond point (x, y) lands at clip
    // (2x/W − 1, 1 − 2y/H). Column by column.
    blocks.globals.projection = {f32(2.0 / width), 0.0F, 0.0F, 0.0F,  //
                                 0.0F, f32(-2.0 / height), 0.0F, 0.0F, //
                                 0.0F, 0.0F, -0.1F, 0.0F,              //
                                 -1.0F, 1.0F, -0.0F, 1.0F};
    // This is the size in pond units, before render_scale is applied; the scaled texture size is
    // not in the globals.
    blocks.globals.resolution = {f32(width), f32(height)};
    blocks.globals.time = f32(time);
    blocks.globals.alpha = f32(alpha);
    blocks.globals.surface_light = rgb_w(looks.surface_light_color, 1.0);
    blocks.globals.koi_light = rgb_w(looks.koi_light_tint, 1.0);

    // The plane is centred at the origin: move it to cover the pond.
    const auto [plane_width, plane_height] = choices.plane_size;
    blocks.bed.model_view = {1.0F, 0.0F, 0.0F, 0.0F, //
                             0.0F, 1.0F, 0.0F, 0.0F, //
                             0.0F, 0.0F, 1.0F, 0.0F, //
                             f32(plane_width / 2.0), f32(plane_height / 2.0), -1.0F, 1.0F};
    blocks.bed.deep_color = rgb_w(looks.deep_bed_color, 0.0);
    blocks.bed.shallow_color = rgb_w(looks.shallow_bed_color, 0.0);
    blocks.bed.speck_color = rgb_w(looks.speck_color, 0.0);
    // With the bowl in use it multiplies the edges in instead.
    blocks.bed.tone = {f32(looks.vertical_tone), f32(looks.grain_scale),
                       choices.bowl ? 0.0F : f32(looks.edge_darkening), 0.0F};
    // Edge darkening and vignette each belong to one place only: to the bowl when it is in use,
    // otherwise to the bed tone and the weather block. Setting both would darken twice.
    if (choices.bowl) {
        blocks.bowl = passes::bowl::BowlBlock{
            {f32(looks.edge_darkening), f32(looks.vignette), choices.surface ? 1.0F : 0.0F, 0.0F}};
    }

    const bool clouds =
        choices.mode == RenderMode::Full && choices.cloud_shadows && looks.cloud_shadow_strength > 0.001;
    // Strength is either 0 or above 0.001 and at most 1: 0.0005 gives 0, 1.4 gives 1. A NaN fails
    // the comparison and counts as no clouds. The strength is therefore above zero exactly when
    // the cloud block is filled, which encode relies on.
    blocks.cloud_strength = clouds ? std::fmin(looks.cloud_shadow_strength, 1.0) : 0.0;
    if (clouds) {
        blocks.clouds = passes::surface::CloudsBlock{
            .shape = {f32(looks.cloud_offset.x), f32(looks.cloud_offset.y), f32(looks.cloud_size),
                      f32(looks.cloud_coverage)},
            .misc = {f32(looks.cloud_softness), f32(time), 0.0F, 0.0F},
        };
    }

    // Shade opacity and sun lift are multiplied by this strength, so both become zero without
    // clouds. An opacity of 0.5 at strength 0.4 uploads 0.2.
    const double strength = blocks.cloud_strength;
    blocks.weather = {
        .tint = rgb_w(looks.grade_tint, looks.brightness),
        .light_color = rgb_w(looks.light_color, looks.light_strength),
        .light_direction = {f32(looks.light_direction.x), f32(looks.light_direction.y), f32(looks.contrast),
                            f32(looks.saturation)},
        .misc = {choices.bowl ? 0.0F : f32(looks.vignette), f32(looks.grade_cloud_strength), f32(time), 0.0F},
        .cloud_shade = rgb_w(looks.cloud_shade_color, looks.cloud_shade_opacity * strength),
        .clouds = {f32(strength), f32(looks.sun_lift * strength), 0.0F, 0.0F},
    };
    return blocks;
}

// Rebuilds the draw list from nothing, so no item of the last frame survives. Empty slots and
// passes the mode does not use add nothing. The sort comes after the loop because passes run in id
// order, while draw_layers needs the items in layer order.
void prepare_scene_passes(Passes& passes, RenderMode mode, pass::FrameInputs& frame) {
    frame.items.clear();
    for (std::size_t id = 0; id < pass::pass_count; ++id) {
        const auto& scene_pass = passes.by_id[id];
        if (scene_pass && pass::prepares(mode, static_cast<pass::PassId>(id))) scene_pass->prepare(frame);
    }
    pass::sort_draw_items(frame.items);
}

// upload and shared are arguments to the other members, so they have to be declared before them in
// the class: C++ initialises members in declaration order, whatever this list says. The sample
// count goes into shared here and is not changed later.
Parts::Parts(const gpu::Gpu& gpu, std::optional<WGPUTextureFormat> surface_format, std::uint32_t samples)
    : upload(gpu.device()),
      shared(gpu.device(), upload, samples),
      bed(gpu, shared, upload),
      disturbance(gpu, shared, upload),
      water(gpu, shared, upload),
      weather(gpu, shared, upload, output_format_of(surface_format), surface_format.has_value()),
      fireflies(gpu, shared, upload, output_format_of(surface_format), surface_format.has_value()),
      cloud_mask(gpu, shared, upload),
      bowl(gpu, shared, upload, output_format_of(surface_format)),
      fxaa(gpu, shared, output_format_of(surface_format)) {
    // A slot's index is the number of its pass id, and draw_layers finds the pass for an item the
    // same way. Slots may be null; the loops over by_id test for it.
    const auto put = [this](pass::PassId id, std::unique_ptr<pass::Pass> scene_pass) {
        scene.by_id[static_cast<std::size_t>(id)] = std::move(scene_pass);
    };
    put(pass::PassId::Koi, std::make_unique<passes::koi::KoiPass>(gpu, shared, upload));
    put(pass::PassId::TinyFish, std::make_unique<passes::tiny_fish::TinyFishPass>(gpu, shared, upload));
    put(pass::PassId::Duckweed, std::make_unique<passes::duckweed::DuckweedPass>(gpu, shared, upload));
    put(pass::PassId::Food, std::make_unique<passes::food::FoodPass>(gpu, shared, upload));
    put(pass::PassId::Butterfly, std::make_unique<passes::butterflies::ButterflyPass>(gpu, shared, upload));
    put(pass::PassId::Lotus, std::make_unique<passes::lotus::LotusPass>(gpu, shared, upload));
    put(pass::PassId::Sparkles, std::make_unique<passes::sparkles::SparklesPass>(gpu, shared, upload));
    put(pass::PassId::Frog, std::make_unique<passes::frog::FrogPass>(gpu, shared, upload));
    put(pass::PassId::Ball, std::make_unique<passes::ball::BallPass>(gpu, shared, upload));
    put(pass::PassId::Goose, std::make_unique<passes::goose::GoosePass>(gpu, shared, upload));
    put(pass::PassId::Canopy, std::make_unique<passes::canopy::CanopyPass>(gpu, shared, upload));
}

// parts_ is built from the member gpu_ because the parameter has already been moved from. For this
// gpu_ must be declared before parts_ in the class. Rendering starts with one sample until
// set_msaa asks for more.
Renderer::Renderer(gpu::Gpu gpu, std::optional<WGPUTextureFormat> surface_format)
    : gpu_(std::move(gpu)),
      surface_format_(surface_format),
      // Every WebGPU device renders Rgba8Unorm at 4 samples: the API's core
      // guarantees it for this format, so there is nothing to ask.
      msaa_capable_(true),
      parts_(parts(gpu_, surface_format, 1)) {
    // Only sets capacity. Both lists are cleared and refilled for each frame, which keeps their
    // memory, so larger scenes grow them just once.
    spines_.reserve(48);
    items_.reserve(64);
}

Renderer Renderer::build(gpu::Gpu gpu, std::optional<WGPUTextureFormat> surface_format) {
    return Renderer(std::move(gpu), surface_format);
}

std::unique_ptr<Parts> Renderer::parts(const gpu::Gpu& gpu, std::optional<WGPUTextureFormat> surface_format,
                                       std::uint32_t samples) {
    return std::make_unique<Parts>(gpu, surface_format, samples);
}

WGPUTextureFormat Renderer::output_format() const { return output_format_of(surface_format_); }

// Passes settings on to the scene passes in whatever Parts is current. It does not store them;
// set_settings does that.
void Renderer::configure(const Settings& settings) {
    for (const auto& scene_pass : parts_->scene.by_id) {
        if (scene_pass) scene_pass->configure(gpu_, settings);
    }
    // A scene switched off drops its bed at once: the water must not keep
    // sampling it until the next frame.
    hand_over_bed();
}

// Equal settings return early, so calling this every frame costs one comparison. The first call
// always configures, since nothing is stored yet.
void Renderer::set_settings(const Settings& settings) {
    if (settings_ && *settings_ == settings) return;
    configure(settings);
    settings_ = settings;
}

// Null when the slot is empty and also when install has put a pass of another type there, so
// callers must check.
passes::canopy::CanopyPass* Renderer::canopy() const {
    return dynamic_cast<passes::canopy::CanopyPass*>(
        parts_->scene.by_id[static_cast<std::size_t>(pass::PassId::Canopy)].get());
}

// Tells whether the painted bed will really be drawn from the current item list, not merely
// whether one exists. encode leaves out the plain bed on a true answer; a wrong one would show the
// black clear colour there. It is meaningful only after prepare has filled the list.
bool Renderer::painted_bed() const {
    const passes::canopy::CanopyPass* scene = canopy();
    if (scene == nullptr || !scene->bed_view() || left_out_scene_pass == pass::PassId::Canopy) return false;
    return std::ranges::any_of(items_, [](const pass::DrawItem& item) {
        return item.pass == pass::PassId::Canopy && item.layer == 0 &&
               item.payload == static_cast<std::uint32_t>(passes::canopy::Payload::Bed);
    });
}

// Gives the water the canopy's current bed view, but only after a change. The view can be null
// when there is no bed, and it is passed on as such.
void Renderer::hand_over_bed() {
    passes::canopy::CanopyPass* scene = canopy();
    if (scene == nullptr || !scene->take_bed_changed()) return;
    parts_->water.set_bed(gpu_.device(), scene->bed_view());
}

std::optional<pond_sim::surface::SceneSurface> Renderer::take_scene_surface() {
    passes::canopy::CanopyPass* scene = canopy();
    if (scene == nullptr) return std::nullopt;
    return scene->take_surface();
}

// Without settings there is nothing to build appearances from, so the call is dropped and the
// family is not remembered. An empty family goes the same way and rebuilds the appearances without
// a preview.
void Renderer::preview_koi_family(std::optional<std::size_t> family) {
    if (!settings_) return;
    auto* koi =
        dynamic_cast<passes::koi::KoiPass*>(parts_->scene.by_id[static_cast<std::size_t>(pass::PassId::Koi)].get());
    if (koi == nullptr) return;
    koi->preview_family = family;
    koi->build_appearances(*settings_);
}

// An area of exactly one rectangle is kept as no area at all; any other count is stored. The copy
// in area_ is there so that set_msaa can hand it to a newly built bowl.
void Renderer::set_area(const pond_sim::area::Area& area) {
    if (area.rects.size() == 1) {
        area_.reset();
    } else {
        area_ = area;
    }
    parts_->bowl.set_area(gpu_, parts_->shared, area_);
}

// Asks for 4 samples or 1 and does nothing if that is already the count. Otherwise all passes are
// made anew, including any put in through install, so what they were told before has to be given
// again below.
void Renderer::set_msaa(bool on) {
    const std::uint32_t samples = on && msaa_capable_ ? 4 : 1;
    if (samples == sample_count_) return;
    parts_ = parts(gpu_, surface_format_, samples);
    parts_->bowl.set_area(gpu_, parts_->shared, area_);
    sample_count_ = samples;
    // The new water, weather and smoothing passes have no textures bound yet. Dropping the targets
    // makes the next prepare run make_targets, which binds them; until then encode stops.
    targets_.reset();
    // Calls configure directly because set_settings would see equal settings and return, leaving
    // the new passes unconfigured.
    if (settings_) configure(*settings_);
}

// Takes ownership and destroys the pass that held the slot. A null pointer empties the slot. The
// new pass receives its settings the next time configure runs.
void Renderer::install(pass::PassId id, std::unique_ptr<pass::Pass> scene_pass) {
    const auto index = static_cast<std::size_t>(id);
    if (index >= pass::pass_count) stop("unknown pass id");
    parts_->scene.by_id[index] = std::move(scene_pass);
}

// Pond size and scale determine all other sizes, so comparing those is enough. Switching smoothing
// on or off counts too, because the unsmoothed frame exists only while it is on.
bool Renderer::targets_stale(const TargetSizes& sizes) const {
    if (!targets_) return true;
    const Targets& t = *targets_;
    return t.pond_width != sizes.pond_width || t.pond_height != sizes.pond_height ||
           !(t.render_scale == render_scale) || // a NaN on either side differs
           t.sample_count != sample_count_ || fxaa != t.unsmoothed_frame.has_value();
}

// Creates the textures first, then binds their views to the passes that sample them, and stores
// the set last. Any texture made anew must also be bound anew, or a pass would go on sampling the
// old one.
void Renderer::make_targets(const TargetSizes& sizes) {
    const WGPUDevice device = gpu_.device();
    Parts& p = *parts_;
    const std::uint32_t samples = sample_count_;
    const auto scaled = [&](std::string_view label, WGPUTextureFormat format) {
        return gpu::Target(device, label, sizes.scaled_width, sizes.scaled_height, format);
    };
    const auto field = [&](std::string_view label) {
        return gpu::Target(device, label, sizes.field_width, sizes.field_height, WGPUTextureFormat_RGBA16Float);
    };
    const auto twin = [&](std::string_view label) {
        return gpu::Target::multisampled(device, label, sizes.scaled_width, sizes.scaled_height,
                                         WGPUTextureFormat_RGBA8Unorm, samples);
    };

    std::optional<Offscreen> offscreen;
    // Only a renderer without a surface gets its own output texture and a buffer to read it back.
    // At 100 × 50 pixels a row is padded to 2 × 256 = 512 bytes, so the buffer holds 25600.
    if (!surface_format_) {
        const WGPUBufferDescriptor readback{
            .label = gpu::view("readback"),
            .usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
            .size = sizes.readback_row * sizes.scaled_height,
            .mappedAtCreation = 0,
        };
        offscreen.emplace(scaled("output", WGPUTextureFormat_RGBA8Unorm),
                          gpu::Buffer(wgpuDeviceCreateBuffer(device, &readback)));
    }

    Targets targets{
        .underwater_samples = maybe(samples > 1, [&] { return twin("underwater samples"); }),
        .composite_samples = maybe(samples > 1, [&] { return twin("composite samples"); }),
        .unsmoothed_frame = maybe(fxaa, [&] { return scaled("unsmoothed frame", output_format()); }),
        .pond_width = sizes.pond_width,
        .pond_height = sizes.pond_height,
        .render_scale = render_scale,
        .offscreen = std::move(offscreen),
        .disturbance = gpu::Target(device, "disturbance", sizes.disturbance_width, sizes.disturbance_height,
                                   WGPUTextureFormat_RGBA16Float),
        .cloud_shadows =
            gpu::Target(device, "cloud shadows", sizes.cloud_width, sizes.cloud_height, WGPUTextureFormat_R8Unorm),
        .underwater = scaled("underwater", WGPUTextureFormat_RGBA8Unorm),
        .composite = scaled("composite", WGPUTextureFormat_RGBA8Unorm),
        .water_motion = maybe(sizes.field_width > 0, [&] { return field("water motion"); }),
        .current_borders = maybe(sizes.field_width > 0, [&] { return field("current borders"); }),
        .current_lines = maybe(sizes.field_width > 0, [&] { return field("current lines"); }),
        .scaled_width = sizes.scaled_width,
        .scaled_height = sizes.scaled_height,
        .sample_count = samples,
    };

    if (targets.unsmoothed_frame) p.fxaa.bind_frame(device, p.shared, targets.unsmoothed_frame->view.get());
    std::optional<passes::surface::WaterFields> fields;
    // The three fields are created under one condition, so they exist together or not at all. In
    // the second case the water is bound with an empty value.
    if (targets.water_motion && targets.current_borders && targets.current_lines) {
        fields = passes::surface::WaterFields{targets.water_motion->view.get(), targets.current_borders->view.get(),
                                              targets.current_lines->view.get()};
    }
    p.water.bind_targets(device, targets.underwater.view.get(), targets.disturbance.view.get(),
                         targets.cloud_shadows.view.get(), fields);
    p.weather.bind_targets(device, p.shared, targets.composite.view.get(), targets.cloud_shadows.view.get());
    const std::array<double, 2> plane{static_cast<double>(sizes.pond_width), static_cast<double>(sizes.pond_height)};
    // The plane takes the rounded pond size, and is rebuilt only when that differs. A change of
    // scale alone leaves it as it is.
    if (p.bed.plane_size() != plane) p.bed.set_plane(device, plane[0], plane[1]);
    targets_ = std::move(targets);
}

// Collects everything encode needs for one frame: targets, uploaded blocks, spines and draw items.
// It records no draw. Without settings it returns an error before changing anything.
std::expected<void, RenderError> Renderer::prepare(const SimView& view, RenderMode mode, double time,
                                                   double alpha) {
    if (!settings_) return std::unexpected(RenderError{"set_settings before render"});
    const Settings& settings = *settings_;
    gpu::await_pipelines(gpu_);

    const TargetSizes sizes = target_sizes(view.size.width, view.size.height, render_scale);
    // Must come before frame_blocks, which reads the bed's plane size: make_targets may just have
    // changed it.
    if (targets_stale(sizes)) make_targets(sizes);

    Parts& p = *parts_;
    const FrameBlocks blocks = frame_blocks(view,
                                            {
                                                .mode = mode,
                                                .cloud_shadows = cloud_shadows,
                                                .bowl = p.bowl.has_area(),
                                                .surface = surface_format_.has_value(),
                                                .plane_size = p.bed.plane_size(),
                                            },
                                            time, alpha);

    // The globals first, at offset 0, where the shared "globals" group reads them.
    p.upload.clear();
    gpu::push_block(p.upload, blocks.globals);

    // Spines are built once, in the order of view.koi, before the disturbance and the scene
    // passes, which both read them.
    spines_.clear();
    for (const auto& koi : view.koi) spines_.push_back(spine::build(koi, alpha));

    // Offsets point into this frame's upload, which was cleared just above. They have to be stored
    // again every frame and are worthless after the next clear.
    p.bed.block_offset = gpu::push_block(p.upload, blocks.bed);
    if (blocks.bowl) p.bowl.uniform_offset = gpu::push_block(p.upload, *blocks.bowl);
    p.disturbance.prepare(view, spines_, settings, p.upload, time);
    // Kept for encode, which draws the cloud mask only above zero. That is the same case in which
    // the next line stores a fresh offset for it.
    cloud_strength_ = blocks.cloud_strength;
    if (blocks.clouds) p.cloud_mask.block_offset = gpu::push_block(p.upload, *blocks.clouds);
    p.water.prepare(gpu_.device(), view, settings, current_lines, p.upload, time, alpha, cloud_strength_);
    p.weather.block_offset = gpu::push_block(p.upload, blocks.weather);
    if (mode == RenderMode::Full && fireflies) {
        p.fireflies.prepare(view, settings, p.upload, time);
    } else {
        // Without this the fireflies of an earlier frame would still be counted, and encode would
        // draw them in a mode that has none.
        p.fireflies.clear();
    }

    pass::FrameInputs frame{
        .view = view,
        .settings = settings,
        .spines = spines_,
        .upload = p.upload,
        .items = items_,
        .time = time,
        .alpha = alpha,
        .width = view.size.width,
        .height = view.size.height,
        .scale = render_scale,
    };
    prepare_scene_passes(p.scene, mode, frame);
    // Comes after the scene passes because the canopy can change its bed while preparing. The
    // water then samples the right one in this same frame.
    hand_over_bed();
    return {};
}

// Draws the prepared frame into a view of the surface, as one command buffer. The view must have
// the surface format the pipelines were built for.
void Renderer::submit_to(WGPUTextureView view) {
    if (!surface_format_) stop("an offscreen renderer draws with submit");
    gpu::Upload& upload = parts_->upload;
    // Queued writes take effect before command buffers submitted later, so the draws see this
    // frame's blocks.
    if (!upload.staging().empty()) upload.write(gpu_.queue());
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu_.device(), nullptr));
    encode(encoder.get(), view);
    gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(gpu_.queue(), 1, list);
}

// Opens a pass that clears its target, so nothing drawn earlier into that target is kept. The
// caller has to end it before the next one begins. resolve is null for a target of one sample,
// whose contents are then stored.
gpu::RenderPassEncoder Renderer::begin(WGPUCommandEncoder encoder, std::string_view label, WGPUTextureView view,
                                       WGPUTextureView resolve, const WGPUColor& clear) {
    // A multisampled twin is resolved at the end of its pass, and its samples
    // are never needed again.
    const WGPURenderPassColorAttachment color{
        .view = view,
        .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
        .resolveTarget = resolve,
        .loadOp = WGPULoadOp_Clear,
        .storeOp = resolve != nullptr ? WGPUStoreOp_Discard : WGPUStoreOp_Store,
        .clearValue = clear,
    };
    const WGPURenderPassDescriptor descriptor{
        .label = gpu::view(label), .colorAttachmentCount = 1, .colorAttachments = &color};
    gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
    // Group 0 is set here for all passes, so the draw functions can count on the globals being
    // bound.
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, parts_->shared.globals_group.get(), 0, nullptr);
    // Labels are noted in order of encoding. Once the list is full, further ones are not noted,
    // but their passes still run.
    if (encoded_count_ < encoded_.size()) encoded_[encoded_count_++] = label;
    return pass;
}

// Both bounds are inclusive. encode calls it with 0 to 2 for what lies under the water and 3 to 4
// for what lies above, so an item in a higher layer is not drawn. An item whose slot is empty is
// skipped; an id out of range stops the program.
void Renderer::draw_layers(WGPURenderPassEncoder pass, std::uint8_t low, std::uint8_t high) {
    Parts& p = *parts_;
    // The list is sorted by layer first: drawing it in order draws layer by layer.
    for (const pass::DrawItem& item : items_) {
        if (item.layer < low || item.layer > high || item.pass == left_out_scene_pass) continue;
        const auto index = static_cast<std::size_t>(item.pass);
        if (index >= pass::pass_count) stop("unknown pass id");
        if (const auto& scene_pass = p.scene.by_id[index]) scene_pass->draw(item.payload, pass, p.shared, p.upload);
    }
}

void Renderer::encode(WGPUCommandEncoder encoder, WGPUTextureView output) {
    if (!targets_) stop("prepare before submit");
    encoded_count_ = 0;
    Parts& p = *parts_;
    const Targets& t = *targets_;
    constexpr WGPUColor transparent{0.0, 0.0, 0.0, 0.0};
    constexpr WGPUColor black{0.0, 0.0, 0.0, 1.0};
    const auto end = [](gpu::RenderPassEncoder& pass) { wgpuRenderPassEncoderEnd(pass.get()); };

    // A pass left out by its label does not clear its target either: later passes sample what an
    // earlier frame left there, or zeros in a texture never drawn to.
    const auto runs = [this](std::string_view label) { return label != left_out_render_pass; };

    // The two small fields first: the water and the grade sample them.
    if (runs("disturbance")) {
        gpu::RenderPassEncoder pass = begin(encoder, "disturbance", t.disturbance.view.get(), nullptr, transparent);
        p.disturbance.draw(pass.get());
        end(pass);
    }
    // With no clouds the mask keeps its old contents. The weather's cloud terms are zero then.
    if (cloud_strength_ > 0.0 && runs("cloud shadows")) {
        gpu::RenderPassEncoder pass = begin(encoder, "cloud shadows", t.cloud_shadows.view.get(), nullptr, black);
        p.cloud_mask.draw(pass.get());
        end(pass);
    }
    // The line layers' cell maps, when they changed.
    if (p.water.cells_pending() && runs("current cells")) {
        gpu::RenderPassEncoder pass =
            begin(encoder, "current cells", p.water.cell_atlas()->view.get(), nullptr, transparent);
        p.water.draw_cells(pass.get());
        end(pass);
    }
    // The water's fields, from the disturbance, the bed, the cloud mask and
    // the cell maps.
    if (t.water_motion && runs("water motion")) {
        gpu::RenderPassEncoder pass = begin(encoder, "water motion", t.water_motion->view.get(), nullptr, transparent);
        p.water.draw_motion(pass.get());
        end(pass);
    }
    if (t.current_borders && p.water.lines_from_fields() && runs("current borders")) {
        gpu::RenderPassEncoder pass =
            begin(encoder, "current borders", t.current_borders->view.get(), nullptr, transparent);
        p.water.draw_borders(pass.get());
        end(pass);
    }
    if (t.current_lines && p.water.lines_from_fields() && runs("current lines")) {
        gpu::RenderPassEncoder pass =
            begin(encoder, "current lines", t.current_lines->view.get(), nullptr, transparent);
        p.water.draw_lines(pass.get());
        end(pass);
    }
    if (runs("underwater")) {
        // With multisampling the drawing goes to the twin and is resolved into underwater, the
        // texture the water samples. Without it the drawing goes there directly.
        gpu::RenderPassEncoder pass =
            t.underwater_samples
                ? begin(encoder, "underwater", t.underwater_samples->view.get(), t.underwater.view.get(), black)
                : begin(encoder, "underwater", t.underwater.view.get(), nullptr, black);
        // A painted bed covers the whole pond opaquely: the plain one under it
        // would never be seen.
        if (!painted_bed()) p.bed.draw(pass.get());
        // Sits between the bed and the items, so the bowl affects the bed but not the koi and
        // other things drawn over it.
        if (p.bowl.has_area()) p.bowl.draw_bed(pass.get());
        draw_layers(pass.get(), 0, 2);
        end(pass);
    }
    if (runs("composite")) {
        gpu::RenderPassEncoder pass =
            t.composite_samples
                ? begin(encoder, "composite", t.composite_samples->view.get(), t.composite.view.get(), black)
                : begin(encoder, "composite", t.composite.view.get(), nullptr, black);
        // The water comes first because it brings in the finished underwater picture; layers 3 and
        // 4 then lie on top of it.
        p.water.draw(pass.get());
        draw_layers(pass.get(), 3, 4);
        end(pass);
    }
    if (runs("weather")) {
        // With smoothing on, the graded picture goes to a texture in between, since a pass cannot
        // sample the target it draws to. Otherwise this pass writes the output itself.
        const WGPUTextureView target = t.unsmoothed_frame ? t.unsmoothed_frame->view.get() : output;
        gpu::RenderPassEncoder pass = begin(encoder, "weather", target, nullptr, black);
        p.weather.draw(pass.get());
        if (p.bowl.has_area()) p.bowl.draw_vignette(pass.get());
        // Vignette and fireflies are drawn after the grade, so it does not recolour them. They
        // still come before the smoothing, which works on the whole picture.
        if (p.fireflies.count() > 0) p.fireflies.draw(pass.get());
        end(pass);
    }
    if (t.unsmoothed_frame && runs("fxaa")) {
        gpu::RenderPassEncoder pass = begin(encoder, "fxaa", output, nullptr, black);
        p.fxaa.draw(pass.get());
        end(pass);
    }
}

} // namespace pond_render::renderer
