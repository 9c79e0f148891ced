/*
 * Paints the chosen scene into images on a background thread, installs them as textures once they
 * arrive, and draws them with any floating leaves. configure picks the scene; each prepare
 * compares size, scale and scene with the last request, starts a paint thread if they changed,
 * polls for its result and queues the draw items. A new request is painted at one pixel per pond
 * pixel first and then refined to the render scale. The installed painting stays on screen until
 * its successor lands, so everything that belongs to it, its scene included, is kept together and
 * replaced as one.
 */
#include "pond_render/passes/canopy.hpp"

#include "pond_render/memory.hpp"
#include "pond_render/passes/canopy_bake.hpp"
#include "pond_render/passes/skypool_bake.hpp"
#include "pond_render/passes/surface.hpp"
#include "pond_settings/convert.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>

namespace pond_render::passes::canopy {

extern const std::string_view canopy_wgsl; // canopy.wgsl, embedded at build time

namespace {

using pond_settings::convert::saturating_cast;
namespace types = pond_settings::types;

float f32(double value) { return static_cast<float>(value); }

// Rounded half away from zero, at least 1, within the u32 range.
std::uint32_t whole_pixels(double value) { return std::max(saturating_cast<std::uint32_t>(std::round(value)), 1U); }

// Two triangles of three-float corners: (0,0), (1,0), (1,1) and (0,0), (1,1), (0,1), each with z =
// 0.
constexpr std::array<float, 18> unit_quad{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};

// Colour: source × destination; the destination's alpha stays.
constexpr WGPUBlendState multiply_blending{
    .color = {.operation = WGPUBlendOperation_Add, .srcFactor = WGPUBlendFactor_Dst, .dstFactor = WGPUBlendFactor_Zero},
    .alpha = {.operation = WGPUBlendOperation_Add, .srcFactor = WGPUBlendFactor_Zero, .dstFactor = WGPUBlendFactor_One}};

struct Labels {
    std::string_view bed;
    std::string_view shade;
    std::string_view surface;
};

Image image(fine::Image pixels, std::string_view label, std::array<std::uint32_t, 2> size) {
    return Image{.pixels = std::move(pixels), .label = label, .width = size[0], .height = size[1]};
}

// Empties the baked result into the painting. The order bed, shade, surface is fixed, because draw
// uses the payload number as an index into it; the fourth reserved place is for autumn's leaf
// sheet.
void take_images(Painted& painted, fine::Baked& baked, const Labels& labels) {
    painted.images.reserve(4);
    painted.images.push_back(image(std::move(baked.bed), labels.bed, baked.size));
    painted.images.push_back(image(std::move(baked.shade), labels.shade, baked.size));
    painted.images.push_back(image(std::move(baked.surface), labels.surface, baked.surface_size));
    painted.surface = std::move(baked.scene);
}

// Paint threads alive now, the most alive at once, and those ever started.
std::atomic<std::uint64_t> threads_started{0};
std::atomic<std::uint64_t> threads_live{0};
std::atomic<std::uint64_t> threads_peak{0};
// Atomic because the hook is set from outside and read on the paint threads.
std::atomic<PaintHook> paint_hook{nullptr};

// Counts one paint thread alive for as long as it exists.
struct LiveThread {
    LiveThread() {
        // fetch_add returns the count before this thread, hence the + 1.
        const std::uint64_t now = threads_live.fetch_add(1) + 1;
        std::uint64_t peak = threads_peak.load();
        // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends as soon
        // as another thread has stored a value at least as high.
        while (now > peak && !threads_peak.compare_exchange_weak(peak, now)) {
        }
    }
    ~LiveThread() { threads_live.fetch_sub(1); }
    // A copy would lower the count twice for one thread.
    LiveThread(const LiveThread&) = delete;
    LiveThread& operator=(const LiveThread&) = delete;
};

} // namespace

// The first enabled scene wins: with both canopy and autumn enabled, canopy is painted. The result
// holds a copy of that scene's settings, so later comparisons notice any change in them.
std::optional<SceneChoice> choose(const Settings& settings) {
    if (settings.canopy.enabled) return SceneChoice(std::in_place_index<0>, settings.canopy);
    if (settings.autumn.enabled) return SceneChoice(std::in_place_index<1>, settings.autumn);
    if (settings.sky_pool.enabled) return SceneChoice(std::in_place_index<2>, settings.sky_pool);
    return std::nullopt;
}

namespace {

// One counter per thread, so a caller can check that its own thread has painted nothing.
thread_local std::uint64_t paints_here = 0;

} // namespace

std::uint64_t paints_on_this_thread() { return paints_here; }

// Does the whole slow bake on the calling thread and touches no GPU object, which is why it can
// run away from the render thread. The scene, size and detail are stored with the result so that
// the pass can later tell which request it answers.
Painted paint(const SceneChoice& scene, std::uint32_t width, std::uint32_t height, double detail) {
    ++paints_here;
    Painted painted{.images = {},
                    .surface = {},
                    .leaves = std::nullopt,
                    .scene = scene,
                    .width = width,
                    .height = height,
                    .detail = detail,
                    .sheet_size = {1, 1}};
    if (const auto* canopy = std::get_if<types::Canopy>(&scene)) {
        // Counts are cleaned before the cast: fmax turns negative numbers and NaN into 0, and 2.5
        // rounds to 3.
        fine::Baked baked = canopy_bake::bake({
            .seed = saturating_cast<std::uint32_t>(canopy->seed),
            .cover = canopy->cover,
            .raised_leaves = saturating_cast<std::size_t>(std::round(std::fmax(canopy->raised_leaves, 0.0))),
            .flowers = saturating_cast<std::size_t>(std::round(std::fmax(canopy->flowers, 0.0))),
            .width = width,
            .height = height,
            .detail = detail,
        });
        take_images(painted, baked, {"canopy bed", "canopy shade", "canopy surface"});
    } else if (const auto* autumn = std::get_if<types::Autumn>(&scene)) {
        autumn_bake::Baked baked = autumn_bake::bake({
            .seed = saturating_cast<std::uint32_t>(autumn->seed),
            .cover = autumn->cover,
            .width = width,
            .height = height,
            .detail = detail,
        });
        take_images(painted, baked, {"autumn bed", "autumn shade", "autumn surface"});
        // The leaf sheet becomes image 3, the index draw uses for leaves and their shadows. Its
        // pixels are copied, unlike the other images, which are moved.
        painted.images.push_back(
            image(fine::Image(baked.sheet.begin(), baked.sheet.end()), "autumn leaf sheet", baked.sheet_size));
        // An empty list stays nullopt, so install makes no zero-sized buffer and prepare queues no
        // leaf items.
        if (!baked.leaves.empty()) painted.leaves = std::move(baked.leaves);
        // The sheet's size is passed on in unscaled units: 1024 by 512 at scale 2 becomes 512 by
        // 256. The lower bound of 1 prevents a division by zero.
        const std::uint32_t scale = std::max(baked.sheet_scale, 1U);
        painted.sheet_size = {baked.sheet_size[0] / scale, baked.sheet_size[1] / scale};
    } else {
        const auto& sky_pool = std::get<types::SkyPool>(scene);
        fine::Baked baked = skypool_bake::bake({
            .seed = saturating_cast<std::uint32_t>(sky_pool.seed),
            .cover = sky_pool.cover,
            .absorption = sky_pool.absorption,
            .width = width,
            .height = height,
            .detail = detail,
        });
        take_images(painted, baked, {"sky pool bed", "sky pool shade", "sky pool surface"});
    }
    return painted;
}

// --- the channel ----------------------------------------------------------------

namespace channel {

// The shared slot: the painting once sent, and who is still there. The
// sender writes the painting before it publishes `state`; the receiver reads
// it only after seeing the state, so the slot needs no lock.
struct Slot {
    // The state leaves waiting at most once, either to sent or to sender_gone, and never changes
    // again after that.
    static constexpr int waiting = 0;
    static constexpr int sent = 1;
    static constexpr int sender_gone = 2;

    std::optional<Painted> painted;
    std::atomic<int> state{waiting};
    // Set once by the receiver's destructor; it lets a late sender give up its painting early.
    std::atomic<bool> receiver_gone{false};
};

// Tells the receiver that nothing will come. The exchange succeeds only from waiting, so a
// painting already sent is not hidden; a moved-from sender has no slot and does nothing.
Sender::~Sender() {
    if (!slot_) return;
    int expected = Slot::waiting;
    slot_->state.compare_exchange_strong(expected, Slot::sender_gone, std::memory_order_acq_rel);
}

// Works once per channel. On false the painting has not been moved from and stays with the caller.
// If the receiver leaves just after the check, the painting simply dies with the slot.
bool Sender::send(Painted&& painted) {
    if (!slot_ || slot_->receiver_gone.load(std::memory_order_acquire)) return false;
    if (slot_->state.load(std::memory_order_relaxed) != Slot::waiting) return false;
    slot_->painted.emplace(std::move(painted));
    // The release store pairs with the acquire load in poll and has to follow the emplace; the
    // other way round, the receiver could read a half-written painting.
    slot_->state.store(Slot::sent, std::memory_order_release);
    return true;
}

Receiver::~Receiver() {
    if (slot_) slot_->receiver_gone.store(true, std::memory_order_release);
}

// Never blocks. It writes to out only when it returns Arrived, which happens at most once; it must
// not be called on a moved-from receiver, whose slot is null.
Poll Receiver::poll(std::optional<Painted>& out) {
    switch (slot_->state.load(std::memory_order_acquire)) {
    case Slot::sent:
        if (!slot_->painted) return Poll::Disconnected; // taken by an earlier poll
        out = std::move(slot_->painted);
        // Moving from an optional leaves it engaged, so without this reset a second poll would
        // report an emptied painting as new.
        slot_->painted.reset();
        return Poll::Arrived;
    case Slot::sender_gone:
        return Poll::Disconnected;
    default:
        return Poll::Empty;
    }
}

// Both ends share ownership, so the slot lives until the later of the two is gone, on whichever
// thread that is.
std::pair<Sender, Receiver> make() {
    auto slot = std::make_shared<Slot>();
    return {Sender(slot), Receiver(slot)};
}

} // namespace channel

// Takes everything by value because the thread may outlive the caller and the pass.
void paint_thread(channel::Sender sender, SceneChoice scene, std::uint32_t width, std::uint32_t height,
                  double detail) {
    // Alive until the function returns, so the count can still include this thread for a moment
    // after the receiver has got its painting.
    const LiveThread live;
    if (const PaintHook hook = paint_hook.load()) hook(detail);
    sender.send(paint(scene, width, height, detail));
}

// Returns nullopt if the system refuses a new thread. The scene is copied into the thread, so the
// caller may change or destroy its own straight away.
std::optional<channel::Receiver> start_paint_thread(const SceneChoice& scene, std::uint32_t width,
                                                    std::uint32_t height, double detail) {
    auto [sender, receiver] = channel::make();
    try {
        std::thread thread([sender = std::move(sender), scene, width, height, detail]() mutable {
            pthread_setname_np(pthread_self(), "scene paint");
            paint_thread(std::move(sender), std::move(scene), width, height, detail);
        });
        // Nobody joins the thread or can cancel it. Dropping the receiver is how a result is
        // refused: the paint runs to its end and send then discards it.
        thread.detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    // Reached only once the thread has really started, so failed attempts are not counted.
    threads_started.fetch_add(1);
    return std::move(receiver);
}

// Three separate loads, not one snapshot: threads may start or end between them.
PaintThreadCounts paint_thread_counts() {
    return {.started = threads_started.load(), .live = threads_live.load(), .peak = threads_peak.load()};
}

// Restarts from the threads alive now, not from zero, since those still running belong to the new
// peak as well.
void reset_paint_thread_peak() { threads_peak.store(threads_live.load()); }

void set_paint_hook(PaintHook hook) { paint_hook.store(hook); }

// --- the uniform block ------------------------------------------------------------

Canopy uniform_block(const SceneChoice& scene, const Settings& settings, const pond_sim::view::SimView& view,
                     std::uint32_t width, std::uint32_t height, std::array<std::uint32_t, 2> sheet_size,
                     double alpha) {
    // Starts all zero, so ripple slots that are not filled below stay zero.
    Canopy block{};
    const auto* autumn = std::get_if<types::Autumn>(&scene);
    // Every scene type has its own absorption, while leaf sway exists for autumn alone and is 0
    // elsewhere.
    const double absorption = std::visit([](const auto& s) { return s.absorption; }, scene);
    const double sway = autumn != nullptr ? autumn->leaf_sway : 0.0;
    block.size = {f32(width), f32(height), f32(absorption), f32(sway)};
    const auto& looks = view.looks;
    block.shallow = {f32(looks.shallow_bed_color[0]), f32(looks.shallow_bed_color[1]),
                     f32(looks.shallow_bed_color[2]), 0.0F};
    block.deep = {f32(looks.deep_bed_color[0]), f32(looks.deep_bed_color[1]), f32(looks.deep_bed_color[2]), 0.0F};
    const bool sky_pool = std::holds_alternative<types::SkyPool>(scene);
    block.extra = sky_pool ? Vec4{0.8F, 2.5F, 3.5F, 1.0F} : Vec4{0.0F, 2.5F, 3.5F, 0.0F};

    std::size_t count = 0;
    const auto& response = settings.duckweed.ripple_response;
    // Ripples serve to push the leaves, so they are gathered only for an autumn scene whose leaves
    // sway and while the response is enabled; otherwise the count stays 0.
    if (autumn != nullptr && autumn->leaf_sway > 0.0 && response.enabled) {
        block.tuning = {f32(response.strength), f32(response.band_width), f32(response.falloff_distance),
                        f32(response.max_push)};
        const auto& kinds = settings.ripples.types;
        // The position in this array is the kind index that each ripple below carries in its
        // fourth component, so both must keep the same numbering.
        const std::array<const types::RippleType*, 5> physics{&kinds.touch, &kinds.rain, &kinds.mouth, &kinds.nibble,
                                                             &kinds.goose};
        for (std::size_t k = 0; k < physics.size(); ++k) {
            block.type_physics[k] = {f32(physics[k]->lifetime), f32(physics[k]->start_radius),
                                     f32(physics[k]->expansion_speed), 0.0F};
        }
        // The kinds in the order they are gathered, by the water's kind index:
        // touch 0, rain 1, mouth 2, nibble 3, goose 4.
        struct Kind {
            std::size_t index;
            double weight;
        };
        // This is a ranking: when the slots run out, touch ripples have been taken first and rain,
        // the last, is the first to be left out.
        const std::array<Kind, 5> order{{{0, response.touch_weight},
                                         {3, response.nibble_weight},
                                         {4, response.goose_weight},
                                         {2, response.mouth_weight},
                                         {1, response.rain_weight}}};
        for (const auto& [index, weight] : order) {
            // Written as a negation so that a NaN weight is skipped along with zero and negative
            // ones. The age test below works the same way.
            if (!(weight > 0.0)) continue;
            const std::string_view name = surface::ripple_kinds[index];
            for (const auto& ripple : view.ripples) {
                // Leaves only the inner loop; the kinds that follow stop here at once too, so the
                // count never passes the limit.
                if (count == max_ripples) break;
                if (!ripple.alive || !(ripple.age >= 0.0) || ripple.kind != name) continue;
                // Adds the part of a step since the last simulation tick, so rings grow smoothly
                // between ticks: age 0.5 at alpha 0.6 becomes 0.52.
                block.ripples[count] = {f32(ripple.x), f32(ripple.y), f32(ripple.age + alpha / 30.0),
                                        f32(static_cast<double>(index))};
                // Strengths are packed four to a vector: ripple 5 goes to vector 1, component 1.
                block.ripple_strength[count / 4][count % 4] = f32(ripple.strength * weight);
                ++count;
            }
        }
    }
    // Written last because it carries the final ripple count.
    block.sheet = {f32(sheet_size[0]), f32(sheet_size[1]), leaf_cell, f32(static_cast<double>(count))};
    return block;
}

// --- the pass ----------------------------------------------------------------------

CanopyPass::CanopyPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : device_(gpu.device()), queue_(gpu.queue()), nearest_sampler_(shared.nearest_sampler.get()) {
    const WGPUDevice device = device_;
    layout_ = gpu::block_layout(device, "canopy");
    group_ = gpu::block_group(device, "canopy", layout_.get(), upload, sizeof(Canopy));
    image_layout_ = gpu::texture_layout(device, "canopy image", 1, true);
    unit_quad_ = gpu::static_buffer(device, "canopy unit quad", std::as_bytes(std::span(unit_quad)),
                                    WGPUBufferUsage_Vertex);
    const gpu::ShaderModule module = gpu::shader(device, "canopy", canopy_wgsl);

    // Three packed floats per corner, matching the unit quad.
    const gpu::VertexLayout corners{
        .array_stride = 12,
        .step_mode = WGPUVertexStepMode_Vertex,
        .attributes = {{.format = WGPUVertexFormat_Float32x3, .offset = 0, .shader_location = 0}}};
    // Advances once per leaf, not per vertex. The offsets mirror the memory layout of
    // FloatingLeaf, so a change to that struct's fields has to be repeated here.
    const gpu::VertexLayout leaves{
        .array_stride = sizeof(autumn_bake::FloatingLeaf),
        .step_mode = WGPUVertexStepMode_Instance,
        .attributes = {{.format = WGPUVertexFormat_Float32x2, .offset = 0, .shader_location = 1},
                       {.format = WGPUVertexFormat_Float32x2, .offset = 8, .shader_location = 2},
                       {.format = WGPUVertexFormat_Float32, .offset = 16, .shader_location = 3},
                       {.format = WGPUVertexFormat_Float32x4, .offset = 20, .shader_location = 4}}};
    // All five pipelines share the module, the target and the three group layouts; they differ in
    // entries, vertex buffers and blending.
    const auto build = [&](std::string_view label, std::string_view vertex, std::string_view fragment,
                           std::vector<gpu::VertexLayout> buffers, std::optional<WGPUBlendState> blend) {
        return gpu::pipeline(device, {.label = label,
                                      .vertex_entry = vertex,
                                      .fragment_entry = fragment,
                                      .vertex_buffers = std::move(buffers),
                                      .bind_group_layouts = {shared.globals_layout.get(), layout_.get(),
                                                             image_layout_.get()},
                                      .module = module.get(),
                                      .blend = blend,
                                      .sample_count = shared.sample_count,
                                      .format = WGPUTextureFormat_RGBA8Unorm,
                                      .topology = gpu::Topology::TriangleList,
                                      .side = gpu::Side::Both});
    };
    // The index is the payload number that prepare queues and draw looks up. The bed has no
    // blending and overwrites its target.
    pipelines_[0] = build("canopy bed", "vs", "bed_fs", {corners}, std::nullopt);
    pipelines_[1] = build("canopy shade", "vs", "shade_fs", {corners}, multiply_blending);
    pipelines_[2] = build("canopy surface", "vs", "canopy_fs", {corners}, gpu::standard_alpha_blending);
    pipelines_[3] = build("canopy leaves", "leaf_vs", "leaf_fs", {corners, leaves}, gpu::standard_alpha_blending);
    pipelines_[4] =
        build("canopy leaf shadows", "leaf_shadow_vs", "leaf_shadow_fs", {corners, leaves}, multiply_blending);
}

// Only stores the choice while some scene is enabled; prepare notices the difference and repaints.
// With none enabled, the request, the pending result and the painting are all dropped.
void CanopyPass::configure(const gpu::Gpu&, const Settings& settings) {
    scene_ = choose(settings);
    if (scene_) return;
    // Without this, enabling the same scene again would look like a request already answered, and
    // nothing would be painted.
    last_request_.reset();
    receiver_.reset();
    if (bake_) {
        bake_.reset();
        surface_ = SceneSurface{};
        // Raised only if a painting was really removed, so that users of the bed view know to
        // fetch it again.
        bed_changed_ = true;
    }
}

// The view is owned by the installed painting and is valid only until the next install, or until
// configure drops that painting.
std::optional<WGPUTextureView> CanopyPass::bed_view() const {
    if (!bake_) return std::nullopt;
    return bake_->bed_view.get();
}

// Builds the new set completely in a local and swaps it in at the end. The flag then announces
// that bed_view returns a different view.
void CanopyPass::install(Painted painted) {
    const WGPUDevice device = device_;
    Bake bake{.textures = {},
              .groups = {},
              .bed_view = {},
              .scene = std::move(painted.scene),
              .width = painted.width,
              .height = painted.height,
              .detail = painted.detail,
              .leaf_buffer = {},
              .leaf_count = 0,
              .sheet_size = painted.sheet_size};
    if (painted.leaves) {
        bake.leaf_buffer = gpu::static_buffer(device, "autumn leaves", std::as_bytes(std::span(*painted.leaves)),
                                              WGPUBufferUsage_Vertex);
        bake.leaf_count = static_cast<std::uint32_t>(painted.leaves->size());
    }
    bake.textures.reserve(painted.images.size());
    bake.groups.reserve(painted.images.size());
    for (const Image& picture : painted.images) {
        const WGPUTextureDescriptor descriptor{
            .label = gpu::view(picture.label),
            .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst,
            .dimension = WGPUTextureDimension_2D,
            .size = {.width = picture.width, .height = picture.height, .depthOrArrayLayers = 1},
            .format = WGPUTextureFormat_RGBA8Unorm,
            .mipLevelCount = 1,
            .sampleCount = 1,
        };
        gpu::Texture texture(wgpuDeviceCreateTexture(device, &descriptor));
        const WGPUTexelCopyTextureInfo destination{.texture = texture.get(), .aspect = WGPUTextureAspect_All};
        // Four bytes per pixel: a picture 100 wide has rows of 400 bytes.
        const WGPUTexelCopyBufferLayout rows{
            .offset = 0, .bytesPerRow = 4 * picture.width, .rowsPerImage = picture.height};
        const WGPUExtent3D extent{.width = picture.width, .height = picture.height, .depthOrArrayLayers = 1};
        // The queue copies the pixels during this call, which is why they may be released below
        // before the GPU has drawn anything.
        wgpuQueueWriteTexture(queue_, &destination, picture.pixels.data(), picture.pixels.size(), &rows, &extent);
        gpu::TextureView view(wgpuTextureCreateView(texture.get(), nullptr));
        const std::array<std::pair<WGPUTextureView, WGPUSampler>, 1> pair{{{view.get(), nearest_sampler_}}};
        bake.groups.push_back(gpu::texture_group(device, picture.label, image_layout_.get(), pair));
        // Only the bed's view is kept, for bed_view; the bind groups hold their own references to
        // the others. An empty texture list marks the first image, so this test has to come before
        // the push.
        if (bake.textures.empty()) bake.bed_view = std::move(view);
        bake.textures.push_back(std::move(texture));
    }
    surface_ = std::move(painted.surface);
    bake_ = std::move(bake);
    bed_changed_ = true;
    // The images are on the GPU now; their pixels go elsewhere.
    memory::release_in_background([images = std::move(painted.images)]() mutable { images = {}; });
}

// Leaves detail out on purpose: a painting of the right scene and size but at another detail needs
// refining, not a fresh start.
bool CanopyPass::fits(std::uint32_t width, std::uint32_t height, const SceneChoice& scene) const {
    return bake_ && bake_->width == width && bake_->height == height && bake_->scene == scene;
}

// Drops the pending receiver first, so at most one result is awaited. If no thread can be started,
// none is awaited and the current painting stays.
void CanopyPass::repaint(const SceneChoice& scene, std::uint32_t width, std::uint32_t height, double detail) {
    receiver_.reset();
    if (auto receiver = start_paint_thread(scene, width, height, detail)) receiver_.emplace(std::move(*receiver));
}

// Does nothing without a scene. Otherwise it settles the request first, then collects a finished
// painting, then writes the uniforms, so a painting that arrives now is already drawn in this
// frame.
void CanopyPass::prepare(pass::FrameInputs& frame) {
    if (!scene_) return;
    const SceneChoice& scene = *scene_;
    const std::uint32_t width = whole_pixels(frame.width);
    const std::uint32_t height = whole_pixels(frame.height);
    const double detail = frame.scale;

    if (!last_request_ || !(*last_request_ == Request{width, height, detail, scene})) {
        // An older paint thread's result is dropped when it arrives. Nothing
        // is painted on this thread: until the new painting lands, the pond
        // draws the one it has (or none).
        receiver_.reset();
        // At 800 by 600 and scale 2, a new scene is painted at detail 1 now and at detail 2 once
        // that has landed. If only the scale changes, the installed painting already fits and the
        // new detail is painted directly.
        if (!fits(width, height, scene)) {
            repaint(scene, width, height, 1.0);
        } else if (bake_->detail != detail) {
            repaint(scene, width, height, detail);
        }
        last_request_ = Request{width, height, detail, scene};
    }

    if (receiver_) {
        std::optional<Painted> painted;
        switch (receiver_->poll(painted)) {
        case channel::Poll::Arrived:
            // Has to come before the repaint below, which may put a new receiver in its place.
            receiver_.reset();
            install(std::move(*painted));
            // The first painting of a request is at one pixel per pond pixel:
            // the refinement at the render scale follows it.
            if (fits(width, height, scene) && bake_->detail != detail) repaint(scene, width, height, detail);
            break;
        // The sender ended without a painting; forgetting the receiver stops the polling.
        case channel::Poll::Disconnected:
            receiver_.reset();
            break;
        case channel::Poll::Empty:
            break;
        }
    }

    // A painting of another scene, still shown until this request's lands,
    // is drawn as its own scene draws it.
    const std::array<std::uint32_t, 2> sheet = bake_ ? bake_->sheet_size : std::array<std::uint32_t, 2>{1, 1};
    // Scene and sheet size come from the installed painting, but width and height from the current
    // frame, even while a painting of another size is still shown.
    block_ = uniform_block(bake_ ? bake_->scene : scene, frame.settings, frame.view, width, height, sheet, frame.alpha);
    uniform_offset_ = gpu::push_block(frame.upload, block_);

    using pass::DrawItem;
    using pass::PassId;
    const auto item = [](Payload payload, std::uint8_t layer, std::int32_t order, std::uint32_t key2,
                         std::uint32_t key3) {
        return DrawItem{.payload = static_cast<std::uint32_t>(payload),
                        .order = order,
                        .key2 = key2,
                        .key3 = key3,
                        .transparent = 0,
                        .pass = PassId::Canopy,
                        .layer = layer};
    };
    // These three are queued even before the first painting has landed; draw then returns without
    // drawing.
    frame.items.push_back(item(Payload::Bed, 0, -10, 40, 70));
    frame.items.push_back(item(Payload::Shade, 3, -10, 41, 71));
    frame.items.push_back(item(Payload::Surface, 4, 2, 42, 72));
    if (bake_ && bake_->leaf_buffer) {
        frame.items.push_back(item(Payload::LeafShadows, 3, -5, 44, 74));
        frame.items.push_back(item(Payload::Leaves, 4, 3, 43, 73));
    }
}

// Draws one item from the installed painting and silently skips whatever that painting cannot
// supply. Uses the uniform offset that the latest prepare pushed.
void CanopyPass::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared&, const gpu::Upload&) {
    if (!bake_) return;
    const bool leaves = payload == static_cast<std::uint32_t>(Payload::Leaves) ||
                        payload == static_cast<std::uint32_t>(Payload::LeafShadows);
    // Both leaf payloads read the leaf sheet, image 3. For the leaves themselves that is their own
    // payload number; the shadows need the redirection.
    const std::size_t image = payload == static_cast<std::uint32_t>(Payload::LeafShadows) ? 3 : payload;
    // Canopy and sky pool paintings have only three images, so this check also keeps leaf items
    // from reading past the end.
    if (image >= bake_->groups.size() || payload >= pipelines_.size()) return;
    if (leaves && !bake_->leaf_buffer) return;
    wgpuRenderPassEncoderSetPipeline(pass, pipelines_[payload].get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &uniform_offset_);
    wgpuRenderPassEncoderSetBindGroup(pass, 2, bake_->groups[image].get(), 0, nullptr);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, unit_quad_.get(), 0, WGPU_WHOLE_SIZE);
    if (leaves) wgpuRenderPassEncoderSetVertexBuffer(pass, 1, bake_->leaf_buffer.get(), 0, WGPU_WHOLE_SIZE);
    // Six vertices for the quad, repeated once per leaf for the leaf payloads and drawn once for
    // the full images.
    wgpuRenderPassEncoderDraw(pass, 6, leaves ? bake_->leaf_count : 1, 0, 0);
}

} // namespace pond_render::passes::canopy
