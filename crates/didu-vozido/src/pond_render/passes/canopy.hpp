#pragma once
// The painted-scene pass: a tree canopy, an autumn pond with floating leaves
// or a sky pool of giant pads, painted on the CPU from a seed and drawn as
// full-pond images in three layers, the autumn leaves as instanced sprites
// that ripples push about.
//
// A request (pond size, render scale, scene) is painted on detached threads
// named "scene paint", never on the render thread (a painting at 1920 × 1080
// takes seconds of CPU, and the render thread runs the program's windows):
// first at one pixel per pond point, which is quick, then, when the render
// scale is not 1, at the render scale, whose result replaces the first when
// it arrives. Until the first lands the pond draws without a painting, or
// with the one it had (a change of render scale alone keeps it and paints
// only the refinement). Only the newest request's result can be installed: a
// newer request drops the older receiver, and a result nobody waits for is
// dropped by its thread. Installing uploads the images once; a frame then
// costs one 816-byte uniform push and three to five draw items.
//
// The installed bed goes to the water (the renderer reads `take_bed_changed`
// and `bed_view`), its obstacle circles to the engine host (`take_surface`).
// Main thread only; `paint` and the paint threads touch nothing shared.

#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_render/passes/autumn_bake.hpp"
#include "pond_render/passes/fine.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/surface.hpp"
#include "pond_sim/view.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pond_render::passes::canopy {

using pond_settings::types::Settings;
using pond_sim::surface::SceneSurface;
using Vec4 = std::array<float, 4>;

// The scene shown: a copy of the chosen scene's settings. Two choices are
// equal when they are the same scene and every field is equal (a NaN never
// equals). No scene at all is an empty optional.
using SceneChoice =
    std::variant<pond_settings::types::Canopy, pond_settings::types::Autumn, pond_settings::types::SkyPool>;

// The first enabled scene of canopy, autumn and sky pool, in that order.
std::optional<SceneChoice> choose(const Settings& settings);

// One painted image: RGBA8, rows from the top of the pond, unpadded.
struct Image {
    fine::Image pixels;
    std::string_view label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One painting, moved whole from the painter to the pass.
struct Painted {
    std::vector<Image> images; // bed, shade, surface and, for autumn, the leaf sheet
    SceneSurface surface;
    std::optional<std::vector<autumn_bake::FloatingLeaf>> leaves; // autumn only, and only when there is a leaf
    SceneChoice scene;
    std::uint32_t width = 1; // the pond, in pond pixels
    std::uint32_t height = 1;
    double detail = 1.0; // pixels per pond pixel
    std::array<std::uint32_t, 2> sheet_size{1, 1}; // the leaf sheet in pond pixels
};

// A leaf's cell on the pond and in the sheet is a square of this many pond
// pixels.
inline constexpr float leaf_cell = 26.0F;

// Paints one scene with its painter. Pure: callable on any thread.
Painted paint(const SceneChoice& scene, std::uint32_t width, std::uint32_t height, double detail);

// How many paintings `paint` has made on the calling thread: a thread that
// must never paint (the render thread) can tell that it did not.
std::uint64_t paints_on_this_thread();

// --- the one-message channel from a paint thread ----------------------------

namespace channel {

struct Slot;

// What a poll that does not wait found.
enum class Poll : std::uint8_t { Arrived, Empty, Disconnected };

class Sender {
public:
    explicit Sender(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    Sender(const Sender&) = delete;
    ~Sender();

    // Hands `painted` over; false (and the painting is dropped) when the
    // receiver is gone. At most once.
    bool send(Painted&& painted);

private:
    std::shared_ptr<Slot> slot_;
};

class Receiver {
public:
    explicit Receiver(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    ~Receiver();

    // Arrived moves the painting into `out`; Disconnected means the sender
    // is gone without sending.
    Poll poll(std::optional<Painted>& out);

private:
    std::shared_ptr<Slot> slot_;
};

std::pair<Sender, Receiver> make();

} // namespace channel

// The body of a "scene paint" thread: paints the request and sends the
// result, which is dropped when nobody waits for it any more.
void paint_thread(channel::Sender sender, SceneChoice scene, std::uint32_t width, std::uint32_t height,
                  double detail);

// Starts a detached "scene paint" thread for one request; none when the
// thread cannot be started.
std::optional<channel::Receiver> start_paint_thread(const SceneChoice& scene, std::uint32_t width,
                                                    std::uint32_t height, double detail);

// Paint threads, counted for tests and benchmarks.
struct PaintThreadCounts {
    std::uint64_t started = 0; // since the process began
    std::uint64_t live = 0;    // painting or sending now
    std::uint64_t peak = 0;    // the most live at once since the last reset
};
PaintThreadCounts paint_thread_counts();
void reset_paint_thread_peak();

// Test hook: when set, every paint thread calls it first, on its own thread,
// with the detail it paints at. It may block to hold the thread back.
using PaintHook = void (*)(double detail);
void set_paint_hook(PaintHook hook);

// --- the pass ---------------------------------------------------------------

// canopy.wgsl's `Canopy` block.
struct Canopy {
    Vec4 size;    // pond width, height (pond pixels), absorption, leaf sway
    Vec4 shallow; // the looks' shallow bed colour, rgb
    Vec4 deep;    // the looks' deep bed colour, rgb
    Vec4 sheet;   // sheet size in pond pixels, leaf cell size, ripple count
    Vec4 tuning;  // ripple response: strength, band width, falloff distance, max push
    Vec4 extra;   // deep-water threshold, leaf shadow offset x, y, light-dependent shade switch
    std::array<Vec4, 32> ripples;        // centre x, y, age in seconds, kind index
    std::array<Vec4, 8> ripple_strength; // ripple i's strength × weight at [i / 4][i % 4]
    std::array<Vec4, 5> type_physics;    // per kind: lifetime, start radius, expansion speed, 0
};
static_assert(sizeof(Canopy) == 816, "must match canopy.wgsl");
static_assert(offsetof(Canopy, sheet) == 48 && offsetof(Canopy, extra) == 80 && offsetof(Canopy, ripples) == 96 &&
              offsetof(Canopy, ripple_strength) == 608 && offsetof(Canopy, type_physics) == 736);

inline constexpr std::size_t max_ripples = 32;

// The uniform block of a frame: `width` and `height` the rounded pond size,
// `sheet_size` that of the installed bake ((1, 1) without one).
Canopy uniform_block(const SceneChoice& scene, const Settings& settings, const pond_sim::view::SimView& view,
                     std::uint32_t width, std::uint32_t height, std::array<std::uint32_t, 2> sheet_size,
                     double alpha);

// The draw items' payloads.
enum class Payload : std::uint32_t { Bed = 0, Shade = 1, Surface = 2, Leaves = 3, LeafShadows = 4 };

// The installed scene.
struct Bake {
    std::vector<gpu::Texture> textures; // one per image, in image order
    std::vector<gpu::BindGroup> groups; // labelled as the images
    gpu::TextureView bed_view;          // of image 0
    SceneChoice scene;
    std::uint32_t width;
    std::uint32_t height;
    double detail;
    gpu::Buffer leaf_buffer; // "autumn leaves"; none without leaves
    std::uint32_t leaf_count = 0;
    std::array<std::uint32_t, 2> sheet_size{1, 1};
};

// (width, height, detail, scene) of the request prepare last acted on.
struct Request {
    std::uint32_t width;
    std::uint32_t height;
    double detail;
    SceneChoice scene;

    bool operator==(const Request&) const = default;
};

class CanopyPass final : public pass::Pass {
public:
    CanopyPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // Chooses the scene; switching every scene off drops the bake and the
    // waiting receiver, and hands over an empty surface and the flat bed
    // when there was a bake.
    void configure(const gpu::Gpu& gpu, const Settings& settings) override;
    // Starts the paint threads a new request needs, installs an arrived
    // result, pushes the uniform block and the draw items. Nothing without a
    // scene.
    void prepare(pass::FrameInputs& frame) override;
    // Payload 0 the bed, 1 the shade, 2 the surface, 3 the leaves, 4 their
    // shadows; draws nothing without a bake or an image or leaves to draw.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
              const gpu::Upload& upload) override;

    // Uploads one painting and makes it the bake.
    void install(Painted painted);
    // Starts the "scene paint" thread for one request and keeps its receiver.
    void repaint(const SceneChoice& scene, std::uint32_t width, std::uint32_t height, double detail);

    // Whether a bake was installed or removed since the last call; clears it.
    bool take_bed_changed() { return std::exchange(bed_changed_, false); }
    // The installed bake's bed, none without a bake.
    std::optional<WGPUTextureView> bed_view() const;
    // The surface of the latest install (or the empty one of a removal) not
    // yet taken; leaves none.
    std::optional<SceneSurface> take_surface() { return std::exchange(surface_, std::nullopt); }

    const std::optional<SceneChoice>& scene() const { return scene_; }
    const std::optional<Bake>& bake() const { return bake_; }
    const std::optional<Request>& last_request() const { return last_request_; }
    bool waiting() const { return receiver_.has_value(); }
    const Canopy& block() const { return block_; }
    std::uint32_t uniform_offset() const { return uniform_offset_; }

private:
    // Whether the installed bake is of this size and scene (at any detail).
    bool fits(std::uint32_t width, std::uint32_t height, const SceneChoice& scene) const;

    // The renderer's device and queue (not owned): prepare gets no Gpu.
    WGPUDevice device_;
    WGPUQueue queue_;
    WGPUSampler nearest_sampler_;

    std::optional<channel::Receiver> receiver_;
    std::optional<Bake> bake_;
    std::optional<SceneSurface> surface_;
    std::optional<SceneChoice> scene_;
    std::optional<Request> last_request_;
    std::uint32_t uniform_offset_ = 0;
    bool bed_changed_ = false;
    Canopy block_{};

    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    gpu::BindGroupLayout image_layout_;
    gpu::Buffer unit_quad_;
    std::array<gpu::RenderPipeline, 5> pipelines_;
};

} // namespace pond_render::passes::canopy
