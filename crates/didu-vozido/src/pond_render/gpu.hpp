#pragma once
// The GPU toolkit every part of the renderer stands on: the device of one pond
// (Gpu), the state every pipeline shares (Shared: the "globals" group and two
// samplers), the WGSL prelude, small constructors (static buffers, the plane
// quad, render targets, texture bind groups), the frame upload (Upload: one
// 8 MiB GPU buffer fed from a CPU staging copy once per frame) and the
// render-pipeline builder.
//
// Conventions every pass follows: bind group 0 is the shared "globals" group, a
// pass's own groups are 1 and 2; per-draw uniform blocks live in the frame
// upload and are picked with dynamic offsets; every shader is the prelude
// followed by the pass's WGSL; there is no depth buffer, draw order decides.
//
// Render pipelines are built in the background: the driver compiles their
// shaders on the library's worker threads, not on the thread that asks for
// them (on a CPU driver that takes seconds). Whoever must not wait checks
// `pipelines_building` before drawing (the engine host draws no frame before
// none is left); anyone else waits for them (`await_pipelines`, or the first
// use of a pipeline: tests, benchmarks, offscreen renderers).
//
// Single-threaded: only the engine host's main thread makes or uses these
// objects. Every object owns its GPU handles and releases them when dropped.
// The one exception is what the library reports on its own threads (a lost
// device, see Gpu::lost), which any thread may read.

#include "pond_render/webgpu.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pond_render::gpu {

// A GPU handle with one owner; released when dropped.
template <class T, void (*Release)(T)>
class Owned {
public:
    Owned() = default;
    explicit Owned(T handle) : handle_(handle) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    T get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) Release(std::exchange(handle_, nullptr));
    }

private:
    T handle_ = nullptr;
};

using Instance = Owned<WGPUInstance, wgpuInstanceRelease>;
using Adapter = Owned<WGPUAdapter, wgpuAdapterRelease>;
using Device = Owned<WGPUDevice, wgpuDeviceRelease>;
using Queue = Owned<WGPUQueue, wgpuQueueRelease>;
using Buffer = Owned<WGPUBuffer, wgpuBufferRelease>;
using Texture = Owned<WGPUTexture, wgpuTextureRelease>;
using TextureView = Owned<WGPUTextureView, wgpuTextureViewRelease>;
using Sampler = Owned<WGPUSampler, wgpuSamplerRelease>;
using BindGroupLayout = Owned<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using BindGroup = Owned<WGPUBindGroup, wgpuBindGroupRelease>;
using PipelineLayout = Owned<WGPUPipelineLayout, wgpuPipelineLayoutRelease>;
using ShaderModule = Owned<WGPUShaderModule, wgpuShaderModuleRelease>;
using CommandEncoder = Owned<WGPUCommandEncoder, wgpuCommandEncoderRelease>;
using CommandBuffer = Owned<WGPUCommandBuffer, wgpuCommandBufferRelease>;
using RenderPassEncoder = Owned<WGPURenderPassEncoder, wgpuRenderPassEncoderRelease>;

// A label or entry point as the C API takes it.
inline WGPUStringView view(std::string_view text) { return {.data = text.data(), .length = text.size()}; }
// A text the C API hands out (length SIZE_MAX: NUL-terminated; data may be null).
std::string text(WGPUStringView view);

// Why a device was lost.
enum class LossReason : std::uint8_t {
    // Destroyed on purpose (wgpuDeviceDestroy) while the Gpu still held it.
    Destroyed,
    // Given up by the driver or the library, for any other reason.
    Failed,
};

struct Loss {
    LossReason reason;
    std::string message; // the library's own text
};

// The GPU of one pond's renderer: instance, adapter, device and queue.
class Gpu {
public:
    // Creates a Vulkan instance, asks for a low-power Vulkan adapter and a
    // device labelled "didu-vozido" with the renderer's limits. Fails with
    // "no adapter: …" or "no device: …" and the library's own text. Blocks.
    [[nodiscard]] static std::expected<Gpu, std::string> request();

    WGPUInstance instance() const { return instance_.get(); }
    WGPUAdapter adapter() const { return adapter_.get(); }
    WGPUDevice device() const { return device_.get(); }
    WGPUQueue queue() const { return queue_.get(); }

    // Errors the device reported outside any error scope (validation, out of
    // memory). Each is also written to standard error as one "render: " line.
    std::uint64_t error_count() const { return reports_->errors.load(); }

    // Whether the device is lost. A lost device never works again (later calls
    // on it and on what was made from it are ignored or fail), so its owner
    // checks this, once a frame is enough, and to go on drawing requests a new
    // Gpu and builds everything anew on it. A destroy on purpose counts as lost
    // too, since it leaves the device just as unusable; `loss` tells the two
    // apart, for an owner that reports only failures. The library reports a
    // loss on any of its threads, at any moment: both functions may be called
    // from any thread. Releasing a Gpu destroys its device too, unseen.
    bool lost() const { return reports_->lost.load(std::memory_order_acquire); }
    // The reason and the library's text of the loss; none while the device works.
    std::optional<Loss> loss() const;

    // Blocks until an operation started with the mode WaitAnyOnly completes.
    void wait(WGPUFuture future) const;

    Gpu(Gpu&&) noexcept = default;
    Gpu& operator=(Gpu&& other) noexcept;
    ~Gpu();

private:
    friend struct Callbacks; // the library's callbacks, in gpu.cpp

    // What the library's callbacks report. On the heap, so that its address
    // stays while the Gpu moves; it outlives the device, whose release still
    // reports into it.
    struct Reports {
        std::atomic<std::uint64_t> errors = 0;
        std::atomic<bool> lost = false;
        mutable std::mutex mutex; // guards `loss`
        std::optional<Loss> loss;
    };
    Gpu() = default;

    std::unique_ptr<Reports> reports_; // first: released last
    Instance instance_;
    Adapter adapter_;
    Device device_;
    Queue queue_;
};

// The limits the device is requested with; the texture dimensions come from
// the adapter. Limits the table does not name stay undefined (all ones).
WGPULimits required_limits(const WGPULimits& adapter);

// The per-frame uniform block at offset 0 of the frame upload (WGSL `Globals`).
struct Globals {
    std::array<float, 16> projection;    // orthographic, y down: pond points to clip space
    std::array<float, 2> resolution;     // pond width and height
    float time;                          // pond time in seconds
    float alpha;                         // interpolation fraction between two steps
    std::array<float, 4> surface_light;  // rgb: light of things on the water surface; w = 1
    std::array<float, 4> koi_light;      // rgb: light of koi and tiny fish; w = 1
};
static_assert(sizeof(Globals) == 112, "must match the prelude's Globals");
static_assert(offsetof(Globals, resolution) == 64 && offsetof(Globals, time) == 72 &&
              offsetof(Globals, alpha) == 76 && offsetof(Globals, surface_light) == 80 &&
              offsetof(Globals, koi_light) == 96);

// The WGSL text put in front of every pass's shader: `Globals` at group 0,
// binding 0, `gl_position` (y flip, z pinned at w / 2) and `gl_mod`.
extern const std::string_view prelude;

// A shader module labelled `label` from the prelude followed by `source`.
ShaderModule shader(WGPUDevice device, std::string_view label, std::string_view source);

class Upload;

struct Shared {
    BindGroupLayout globals_layout; // "globals": binding 0, uniform, 112 bytes, vertex + fragment
    BindGroup globals_group;        // "globals": the frame upload, offset 0, size 112
    Sampler linear_sampler;         // "linear clamp"
    Sampler nearest_sampler;        // "nearest clamp"
    std::uint32_t sample_count;     // 1 or 4: pipelines drawing into the underwater and composite targets

    Shared(WGPUDevice device, const Upload& upload, std::uint32_t sample_count);
};

// A buffer of `usage` (plus copy destination) holding `bytes`. Its size is the
// byte count rounded up to the next multiple of 4, which the API requires of
// buffers mapped at creation; the rounding bytes are zero.
Buffer static_buffer(WGPUDevice device, std::string_view label, std::span<const std::byte> bytes,
                     WGPUBufferUsage usage);

// A sampler that clamps to the edge with `filter` for both magnification
// and minification.
Sampler clamp_sampler(WGPUDevice device, std::string_view label, WGPUFilterMode filter);

// A layout of `pairs` texture–sampler pairs: binding 2i a 2D float texture
// (filterable or not), 2i + 1 its sampler (filtering or non-filtering).
BindGroupLayout texture_layout(WGPUDevice device, std::string_view label, std::uint32_t pairs, bool filterable);
BindGroup texture_group(WGPUDevice device, std::string_view label, WGPUBindGroupLayout layout,
                        std::span<const std::pair<WGPUTextureView, WGPUSampler>> pairs);

// A quad of width × height centred at the origin: "plane" (x, y, z, u, v per
// vertex) and "plane indices" (two triangles).
struct Plane {
    Buffer vertices;
    Buffer indices;

    Plane(WGPUDevice device, double width, double height);

    static std::array<float, 20> vertex_data(double width, double height);
    static constexpr std::array<std::uint16_t, 6> index_data{0, 2, 1, 2, 3, 1};

    // Binds both buffers and draws the two triangles; the caller has set the
    // pipeline and bind groups.
    void draw(WGPURenderPassEncoder pass) const;
};

// A labelled 2D render target and its default view.
struct Target {
    Texture texture;
    TextureView view;
    std::uint32_t width;
    std::uint32_t height;

    // One sample; copy source, texture binding and render attachment.
    Target(WGPUDevice device, std::string_view label, std::uint32_t width, std::uint32_t height,
           WGPUTextureFormat format);
    // `samples` samples; render attachment only: the pass that draws into it
    // clears it and resolves it, its contents never outlive that pass.
    static Target multisampled(WGPUDevice device, std::string_view label, std::uint32_t width, std::uint32_t height,
                               WGPUTextureFormat format, std::uint32_t samples);

private:
    Target(WGPUDevice device, std::string_view label, std::uint32_t width, std::uint32_t height,
           WGPUTextureFormat format, std::uint32_t samples, WGPUTextureUsage usage);
};

// The frame upload: every per-frame datum of the renderer is a range of one
// buffer, pushed into CPU staging during a frame and written once.
class Upload {
public:
    static constexpr std::uint64_t size = 8388608;
    static_assert(size % 4 == 0, "write pads the staging to whole words within the buffer");

    explicit Upload(WGPUDevice device);
    // The staging alone, with the alignments the renderer's device limits
    // give: the CPU half of a frame (what the passes push) runs and is checked
    // without a device. `write` stops the program.
    static Upload detached();

    // Appends `bytes` at the next multiple of `alignment` (the gap is zero) and
    // returns their start and end offsets. Stops the program on an alignment of
    // 0 and when the frame would pass the buffer's end.
    std::pair<std::uint64_t, std::uint64_t> push_bytes(std::span<const std::byte> bytes, std::uint64_t alignment);

    // Empties the staging at the start of a frame; its capacity stays.
    void clear() { staging_.clear(); }
    // Writes the staging into the buffer (one queue write), first padding it
    // with zeros to a multiple of 4 bytes, as queue writes require.
    void write(WGPUQueue queue);

    std::span<const std::byte> staging() const { return staging_; }
    WGPUBuffer buffer() const { return buffer_.get(); }
    std::uint64_t uniform_alignment() const { return uniform_alignment_; }
    std::uint64_t storage_alignment() const { return storage_alignment_; }

private:
    Upload() = default;

    std::vector<std::byte> staging_;
    Buffer buffer_; // none in a detached upload
    std::uint64_t uniform_alignment_ = 0;
    std::uint64_t storage_alignment_ = 0;
};

// Pushes one uniform block at the upload's uniform alignment and returns its
// offset, the dynamic offset it is drawn with.
template <class Block>
std::uint32_t push_block(Upload& upload, const Block& block) {
    const std::uint64_t at = upload.push_bytes(std::as_bytes(std::span(&block, 1)), upload.uniform_alignment()).first;
    return static_cast<std::uint32_t>(at); // within the 8 MiB upload
}

// A layout of one uniform block at binding 0, visible to both stages and
// picked per draw by a dynamic offset; and a group binding `size` bytes of the
// frame upload to it. The layout names no size, so every pass's block shares
// one: the driver keeps a descriptor pool per distinct layout (megabytes on
// the CPU driver, and their set-up a good part of a renderer's build), and a
// draw still checks the bound size against what its shader reads.
BindGroupLayout block_layout(WGPUDevice device, std::string_view label);
BindGroup block_group(WGPUDevice device, std::string_view label, WGPUBindGroupLayout layout, const Upload& upload,
                      std::uint64_t size);

// The primitive topologies, numbered as the renderer's descriptions number them.
enum class Topology : std::uint8_t { PointList = 0, LineList = 1, LineStrip = 2, TriangleList = 3, TriangleStrip = 4 };

// Which faces are drawn (the front face is clockwise on screen).
enum class Side : std::uint8_t { Front = 0, Back = 1, Both = 2 };

// Colour: source alpha, one minus source alpha, add; alpha: one, one minus source alpha, add.
inline constexpr WGPUBlendState standard_alpha_blending{
    .color = {.operation = WGPUBlendOperation_Add,
              .srcFactor = WGPUBlendFactor_SrcAlpha,
              .dstFactor = WGPUBlendFactor_OneMinusSrcAlpha},
    .alpha = {.operation = WGPUBlendOperation_Add,
              .srcFactor = WGPUBlendFactor_One,
              .dstFactor = WGPUBlendFactor_OneMinusSrcAlpha}};
// Colour and alpha: one, one, add.
inline constexpr WGPUBlendState additive_blending{
    .color = {.operation = WGPUBlendOperation_Add, .srcFactor = WGPUBlendFactor_One, .dstFactor = WGPUBlendFactor_One},
    .alpha = {.operation = WGPUBlendOperation_Add, .srcFactor = WGPUBlendFactor_One, .dstFactor = WGPUBlendFactor_One}};
// Colour and alpha: one, one, maximum.
inline constexpr WGPUBlendState maximum_blending{
    .color = {.operation = WGPUBlendOperation_Max, .srcFactor = WGPUBlendFactor_One, .dstFactor = WGPUBlendFactor_One},
    .alpha = {.operation = WGPUBlendOperation_Max, .srcFactor = WGPUBlendFactor_One, .dstFactor = WGPUBlendFactor_One}};

struct VertexAttribute {
    WGPUVertexFormat format;
    std::uint64_t offset;
    std::uint32_t shader_location;
};

struct VertexLayout {
    std::uint64_t array_stride;
    WGPUVertexStepMode step_mode;
    std::vector<VertexAttribute> attributes;
};

// The vertex layout of a `Plane`: position vec3f at location 0, uv vec2f at
// location 1.
VertexLayout plane_layout();

struct PipelineDescription {
    std::string_view label;
    std::string_view vertex_entry;
    std::string_view fragment_entry;
    std::vector<VertexLayout> vertex_buffers;
    std::vector<WGPUBindGroupLayout> bind_group_layouts; // in group order
    WGPUShaderModule module;
    std::optional<WGPUBlendState> blend; // none: the fragment replaces the target
    std::uint32_t sample_count;
    WGPUTextureFormat format;
    Topology topology;
    Side side;
};

// A render pipeline that the device builds in the background; `get` waits
// for the build when it has not ended. A build that fails (a broken shader, a
// device that refuses it) ends with the library's error object, made the way a
// pipeline asked for at once is made, so the failure is reported as the
// device's error. Moving keeps the build; dropping it before the build ends
// drops the pipeline when it arrives.
class RenderPipeline {
public:
    RenderPipeline() = default;
    RenderPipeline(RenderPipeline&&) noexcept = default;
    RenderPipeline& operator=(RenderPipeline&&) noexcept = default;
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;
    ~RenderPipeline() = default;

    // The pipeline, waiting for the build to end when it has not: whoever must
    // not wait asks `ready` first. Null without a build.
    WGPURenderPipeline get() const;
    explicit operator bool() const { return get() != nullptr; }
    // Whether the build has ended (with a pipeline or the error object).
    bool ready() const;
    void reset() { build_.reset(); }

    struct Build; // in gpu.cpp: shared with the library's callback

private:
    friend RenderPipeline pipeline(WGPUDevice device, const PipelineDescription& description);
    std::shared_ptr<Build> build_;
};

// A render pipeline (and its layout, labelled alike) from `description`: one
// colour target writing all channels, clockwise front faces culled by side,
// no depth-stencil, multisampling with every sample enabled. Built in the
// background; see RenderPipeline.
RenderPipeline pipeline(WGPUDevice device, const PipelineDescription& description);

// How many render pipelines of `device` are still being built. A build ends
// in a poll of the device's instance (`wgpuInstanceProcessEvents`) or a wait
// on it.
std::size_t pipelines_building(WGPUDevice device);

// Blocks until no render pipeline of `gpu`'s device is being built. Returns at
// once when none is: the engine host checks `pipelines_building` before it
// draws and so never waits here.
void await_pipelines(const Gpu& gpu);

// The instance whose polls and waits end the builds of `device` (a Gpu tells
// when it is made), and the end of it all (when the Gpu goes).
void know_device(WGPUDevice device, WGPUInstance instance);
void forget_device(WGPUDevice device);

} // namespace pond_render::gpu
