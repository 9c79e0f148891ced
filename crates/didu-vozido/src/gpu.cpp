/*
 * Brings up a WebGPU device on Vulkan and builds what a renderer draws with: shaders, samplers,
 * buffers, bind groups, render targets and pipelines. Gpu::request waits out two asynchronous
 * requests, adapter then device, and ends by entering the device in a mutex-guarded table that the
 * pipeline code shares. pipeline starts an asynchronous build and lists it in that table; on_built
 * takes it off again, from inside a poll or wait on the instance. Per-frame data is staged by
 * Upload::push_bytes and sent in one queue write by Upload::write, so bind groups and draws refer
 * to it by byte offset. Setup failures come back as strings, while broken invariants go to stop.
 */
#include "pond_render/gpu.hpp"

#include "pond_settings/stop.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pond_render::gpu {

// A broken invariant of the renderer, never bad input.
using pond_settings::stop;

// Copies the characters, so the result outlives the callback that lent the view. A null pointer
// gives an empty string whatever the length says, and WGPU_STRLEN marks a null-terminated string
// whose length the library did not count.
std::string text(WGPUStringView view) {
    if (view.data == nullptr) return {};
    if (view.length == WGPU_STRLEN) return std::string(view.data);
    return std::string(view.data, view.length);
}

namespace {

// Filled by on_adapter through a raw pointer to a local of Gpu::request. That local must stay
// alive until the wait on the request returns, because the callback runs inside that wait.
struct AdapterReply {
    WGPURequestAdapterStatus status = WGPURequestAdapterStatus_Error;
    WGPUAdapter adapter = nullptr;
    std::string message;
};

struct DeviceReply {
    WGPURequestDeviceStatus status = WGPURequestDeviceStatus_Error;
    WGPUDevice device = nullptr;
    std::string message;
};

void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* userdata,
                void*) {
    auto& reply = *static_cast<AdapterReply*>(userdata);
    reply.status = status;
    reply.adapter = adapter;
    reply.message = text(message);
}

// Works as on_adapter does: the device handle is stored whatever the status, and the caller takes
// ownership of it before looking at the status.
void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* userdata, void*) {
    auto& reply = *static_cast<DeviceReply*>(userdata);
    reply.status = status;
    reply.device = device;
    reply.message = text(message);
}

const char* backend_name(WGPUBackendType backend) {
    switch (backend) {
    case WGPUBackendType_Null: return "Null";
    case WGPUBackendType_WebGPU: return "WebGPU";
    case WGPUBackendType_D3D11: return "D3D11";
    case WGPUBackendType_D3D12: return "D3D12";
    case WGPUBackendType_Metal: return "Metal";
    case WGPUBackendType_Vulkan: return "Vulkan";
    case WGPUBackendType_OpenGL: return "OpenGL";
    case WGPUBackendType_OpenGLES: return "OpenGLES";
    default: return "unknown";
    }
}

} // namespace

// The library's callbacks into a Gpu's reports.
struct Callbacks {
    // May run on any of the library's threads.
    static void device_lost(const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView message, void* userdata,
                            void*) {
        // Cancelled: the library stopped watching the device (at shutdown),
        // which says nothing about the device itself.
        if (reason == WGPUDeviceLostReason_CallbackCancelled) return;
        auto& reports = *static_cast<Gpu::Reports*>(userdata);
        const std::lock_guard lock(reports.mutex);
        reports.loss = Loss{reason == WGPUDeviceLostReason_Destroyed ? LossReason::Destroyed : LossReason::Failed,
                            text(message)};
        // Raised after the loss is stored, with release order, so a thread that sees the flag
        // through an acquire load also finds the loss filled in.
        reports.lost.store(true, std::memory_order_release);
    }

    // Runs inside the failing call.
    static void uncaptured_error(const WGPUDevice*, WGPUErrorType, WGPUStringView message, void* userdata, void*) {
        // Counts and prints without taking the mutex, which guards the loss alone. The failing
        // call is not interrupted; callers notice the error through the count.
        static_cast<Gpu::Reports*>(userdata)->errors.fetch_add(1);
        std::string line = "render: GPU error: " + text(message);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
};

// Builds the limits a device is requested with. The three texture dimensions follow the adapter,
// so textures may be as large as the hardware allows; the others are fixed, and an adapter that
// cannot meet one of them makes the device request fail. Upload::detached passes zeroed limits and
// reads just the two offset alignments, which do not depend on the argument.
WGPULimits required_limits(const WGPULimits& adapter) {
    return {
        .maxTextureDimension1D = adapter.maxTextureDimension1D,
        .maxTextureDimension2D = adapter.maxTextureDimension2D,
        .maxTextureDimension3D = adapter.maxTextureDimension3D,
        .maxTextureArrayLayers = 256,
        .maxBindGroups = 4,
        .maxBindGroupsPlusVertexBuffers = 24,
        .maxBindingsPerBindGroup = 1000,
        .maxDynamicUniformBuffersPerPipelineLayout = 8,
        .maxDynamicStorageBuffersPerPipelineLayout = 4,
        .maxSampledTexturesPerShaderStage = 16,
        .maxSamplersPerShaderStage = 16,
        .maxStorageBuffersPerShaderStage = 4,
        .maxStorageTexturesPerShaderStage = 4,
        .maxUniformBuffersPerShaderStage = 12,
        .maxUniformBufferBindingSize = 16384,
        .maxStorageBufferBindingSize = 134217728,
        .minUniformBufferOffsetAlignment = 256,
        .minStorageBufferOffsetAlignment = 256,
        .maxVertexBuffers = 8,
        .maxBufferSize = 268435456,
        .maxVertexAttributes = 16,
        .maxVertexBufferArrayStride = 2048,
        .maxInterStageShaderVariables = 15,
        .maxColorAttachments = 4,
        .maxColorAttachmentBytesPerSample = 32,
        .maxComputeWorkgroupStorageSize = 16352,
        .maxComputeInvocationsPerWorkgroup = 256,
        .maxComputeWorkgroupSizeX = 256,
        .maxComputeWorkgroupSizeY = 256,
        .maxComputeWorkgroupSizeZ = 64,
        .maxComputeWorkgroupsPerDimension = 65535,
        .maxImmediateSize = 0,
    };
}

// Each handle goes into gpu as soon as it arrives, so an early return releases whatever was made
// so far. The error text starts with "no adapter" or "no device" to show which stage failed.
std::expected<Gpu, std::string> Gpu::request() {
    Gpu gpu;
    // Lives on the heap because the device's callbacks keep its raw address: moving the Gpu moves
    // the pointer, while the reports stay where they are.
    gpu.reports_ = std::make_unique<Reports>();

    // Timed waits let a blocked caller sleep in the library instead of polling.
    const WGPUInstanceDescriptor instance_descriptor{.capabilities = {.timedWaitAnyEnable = 1}};
    gpu.instance_ = Instance(wgpuCreateInstance(&instance_descriptor));
    if (!gpu.instance_) return std::unexpected("no adapter: the GPU instance could not be created");

    // Vulkan only: without a usable Vulkan driver the library would otherwise
    // offer its "Null" adapter, which draws nothing.
    const WGPURequestAdapterOptions options{
        .featureLevel = WGPUFeatureLevel_Core,
        .powerPreference = WGPUPowerPreference_LowPower,
        .forceFallbackAdapter = 0,
        .backendType = WGPUBackendType_Vulkan,
        .compatibleSurface = nullptr,
    };
    AdapterReply adapter_reply;
    gpu.wait(wgpuInstanceRequestAdapter(
        gpu.instance(), &options,
        {.mode = WGPUCallbackMode_WaitAnyOnly, .callback = on_adapter, .userdata1 = &adapter_reply}));
    // Ownership is taken before the status is checked, so that a handle delivered with a failing
    // status would still be released.
    gpu.adapter_ = Adapter(adapter_reply.adapter);
    if (adapter_reply.status != WGPURequestAdapterStatus_Success || !gpu.adapter_) {
        return std::unexpected("no adapter: " + adapter_reply.message);
    }

    WGPUAdapterInfo info{};
    if (wgpuAdapterGetInfo(gpu.adapter(), &info) != WGPUStatus_Success) {
        return std::unexpected(std::string("no adapter: the adapter gave no information"));
    }
    const WGPUBackendType backend = info.backendType;
    // Frees the strings the library allocated inside info before any of the returns below. The
    // back end is a plain value and was copied out first.
    wgpuAdapterInfoFreeMembers(info);
    if (backend != WGPUBackendType_Vulkan) {
        return std::unexpected(std::string("no adapter: the adapter's back end is ") + backend_name(backend) +
                               ", not Vulkan");
    }

    WGPULimits adapter_limits{};
    if (wgpuAdapterGetLimits(gpu.adapter(), &adapter_limits) != WGPUStatus_Success) {
        return std::unexpected(std::string("no device: the adapter gave no limits"));
    }
    const WGPULimits limits = required_limits(adapter_limits);

    constexpr std::string_view label = "didu-vozido";
    const WGPUDeviceDescriptor descriptor{
        .label = view(label),
        .requiredFeatureCount = 0,
        .requiredFeatures = nullptr,
        .requiredLimits = &limits,
        .defaultQueue = {.label = view(label)},
        // Spontaneous: the loss is recorded when it happens, not when someone
        // next waits on the instance.
        .deviceLostCallbackInfo = {.mode = WGPUCallbackMode_AllowSpontaneous,
                                   .callback = Callbacks::device_lost,
                                   .userdata1 = gpu.reports_.get()},
        .uncapturedErrorCallbackInfo = {.callback = Callbacks::uncaptured_error, .userdata1 = gpu.reports_.get()},
    };
    // Must outlive the wait below, whose callback writes into it; descriptor and limits are needed
    // only for the request call itself.
    DeviceReply device_reply;
    gpu.wait(wgpuAdapterRequestDevice(
        gpu.adapter(), &descriptor,
        {.mode = WGPUCallbackMode_WaitAnyOnly, .callback = on_device, .userdata1 = &device_reply}));
    gpu.device_ = Device(device_reply.device);
    if (device_reply.status != WGPURequestDeviceStatus_Success || !gpu.device_) {
        return std::unexpected("no device: " + device_reply.message);
    }
    gpu.queue_ = Queue(wgpuDeviceGetQueue(gpu.device()));
    // Comes before any pipeline is asked for: waiting for a build looks the instance up by device,
    // and gives up when it finds none.
    know_device(gpu.device(), gpu.instance());
    return gpu;
}

Gpu& Gpu::operator=(Gpu&& other) noexcept {
    if (this == &other) return *this;
    // Member by member, the reports would go before the device whose release
    // still reports into them: the old Gpu goes whole, in destruction order.
    Gpu old(std::move(*this));
    // By now the former members are in old, which is destroyed on return. Its destructor forgets
    // the former device, not the one taken over here.
    reports_ = std::move(other.reports_);
    instance_ = std::move(other.instance_);
    adapter_ = std::move(other.adapter_);
    device_ = std::move(other.device_);
    queue_ = std::move(other.queue_);
    return *this;
}

// Runs before the members are released, so the device's address is still its own when it leaves
// the table. A Gpu that was moved from holds no device and must leave the table alone, or
// returning from request would unregister the new device.
Gpu::~Gpu() {
    // Builds whose end the library never reported (an instance dropped first)
    // must not count for a later device that gets this one's address.
    if (device_) forget_device(device_.get());
}

// Returns a copy made under the lock, since device_lost may be writing the message on another
// thread at that moment. Empty until a loss is reported.
std::optional<Loss> Gpu::loss() const {
    const std::lock_guard lock(reports_->mutex);
    return reports_->loss;
}

// Blocks until the future's callback has run, with no overall time limit: each library wait lasts
// at most one second (the timeout is in nanoseconds), and a timeout simply starts the next one. A
// nonzero timeout needs the timed-wait capability that request turns on. Other failures end in
// stop, because the callers' reply locals could not be abandoned while a callback might still
// write to them.
void Gpu::wait(WGPUFuture future) const {
    WGPUFutureWaitInfo info{.future = future, .completed = 0};
    for (;;) {
        const WGPUWaitStatus status = wgpuInstanceWaitAny(instance_.get(), 1, &info, 1'000'000'000);
        if (status == WGPUWaitStatus_Success && info.completed != 0) return;
        if (status != WGPUWaitStatus_TimedOut && status != WGPUWaitStatus_Success) stop("GPU wait failed");
    }
}

// Puts the shared prelude in front of the source, so each module made here can use its
// declarations and must not declare the same names again. Line numbers in the library's shader
// messages therefore count from the start of the prelude. The joined text has to live until the
// create call, since the descriptor only points at it.
ShaderModule shader(WGPUDevice device, std::string_view label, std::string_view source) {
    std::string code;
    code.reserve(prelude.size() + source.size());
    code.append(prelude);
    code.append(source);
    WGPUShaderSourceWGSL wgsl{.chain = {.sType = WGPUSType_ShaderSourceWGSL}, .code = view(code)};
    const WGPUShaderModuleDescriptor descriptor{.nextInChain = &wgsl.chain, .label = view(label)};
    return ShaderModule(wgpuDeviceCreateShaderModule(device, &descriptor));
}

namespace {

// Every binding of the shared layouts is visible to both stages.
constexpr WGPUShaderStage vertex_and_fragment = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;

} // namespace

// Uses one filter for magnification and minification. The mipmap filter stays Nearest: a sampler
// counts as filtering if any of its three filters is linear, and the nearest variant must remain
// usable with the non-filtering bindings of texture_layout.
Sampler clamp_sampler(WGPUDevice device, std::string_view label, WGPUFilterMode filter) {
    const WGPUSamplerDescriptor descriptor{
        .label = view(label),
        .addressModeU = WGPUAddressMode_ClampToEdge,
        .addressModeV = WGPUAddressMode_ClampToEdge,
        .addressModeW = WGPUAddressMode_ClampToEdge,
        .magFilter = filter,
        .minFilter = filter,
        .mipmapFilter = WGPUMipmapFilterMode_Nearest,
        .lodMinClamp = 0.0F,
        .lodMaxClamp = 32.0F,
        .compare = WGPUCompareFunction_Undefined,
        .maxAnisotropy = 1,
    };
    return Sampler(wgpuDeviceCreateSampler(device, &descriptor));
}

Shared::Shared(WGPUDevice device, const Upload& upload, std::uint32_t samples) : sample_count(samples) {
    constexpr std::string_view label = "globals";
    constexpr std::uint64_t globals_size = sizeof(Globals);

    const WGPUBindGroupLayoutEntry entry{
        .binding = 0,
        .visibility = vertex_and_fragment,
        .buffer = {.type = WGPUBufferBindingType_Uniform, .hasDynamicOffset = 0, .minBindingSize = globals_size},
    };
    const WGPUBindGroupLayoutDescriptor layout{.label = view(label), .entryCount = 1, .entries = &entry};
    globals_layout = BindGroupLayout(wgpuDeviceCreateBindGroupLayout(device, &layout));

    // Bound at offset 0 without a dynamic offset, so the Globals block has to be the first thing
    // pushed into the upload each frame. The upload must own a real buffer here; a detached one
    // has none.
    const WGPUBindGroupEntry binding{.binding = 0, .buffer = upload.buffer(), .offset = 0, .size = globals_size};
    const WGPUBindGroupDescriptor group{
        .label = view(label), .layout = globals_layout.get(), .entryCount = 1, .entries = &binding};
    globals_group = BindGroup(wgpuDeviceCreateBindGroup(device, &group));

    linear_sampler = clamp_sampler(device, "linear clamp", WGPUFilterMode_Linear);
    nearest_sampler = clamp_sampler(device, "nearest clamp", WGPUFilterMode_Nearest);
}

Buffer static_buffer(WGPUDevice device, std::string_view label, std::span<const std::byte> bytes,
                     WGPUBufferUsage usage) {
    // Rounds up to whole 4-byte words, which a buffer mapped at creation requires: 10 bytes give
    // (10 + 3) / 4 * 4 = 12, and 12 stays 12.
    const std::uint64_t size = (bytes.size() + 3) / 4 * 4;
    const WGPUBufferDescriptor descriptor{
        .label = view(label), .usage = usage | WGPUBufferUsage_CopyDst, .size = size, .mappedAtCreation = 1};
    Buffer buffer(wgpuDeviceCreateBuffer(device, &descriptor));
    void* mapped = wgpuBufferGetMappedRange(buffer.get(), 0, size);
    if (mapped == nullptr) stop("mapped at creation");
    // Clears the whole range first, so the rounding bytes at the end have a known value.
    std::memset(mapped, 0, size);
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(mapped, bytes.data(), bytes.size());
    // Hands the contents to the GPU. Work that uses a buffer which is still mapped is rejected at
    // submission.
    wgpuBufferUnmap(buffer.get());
    return buffer;
}

// Lays out texture and sampler pairs in turn: pair i has its texture at binding 2i and its sampler
// at 2i + 1, so two pairs take bindings 0 to 3. Unfilterable textures must go with a non-filtering
// sampler. That case serves formats such as 32-bit floats, which cannot be filtered on a device
// requested without optional features.
BindGroupLayout texture_layout(WGPUDevice device, std::string_view label, std::uint32_t pairs, bool filterable) {
    std::vector<WGPUBindGroupLayoutEntry> entries;
    entries.reserve(2 * std::size_t{pairs});
    const WGPUTextureSampleType sample_type =
        filterable ? WGPUTextureSampleType_Float : WGPUTextureSampleType_UnfilterableFloat;
    const WGPUSamplerBindingType sampler_type =
        filterable ? WGPUSamplerBindingType_Filtering : WGPUSamplerBindingType_NonFiltering;
    for (std::uint32_t i = 0; i < pairs; ++i) {
        entries.push_back({
            .binding = 2 * i,
            .visibility = vertex_and_fragment,
            .texture = {.sampleType = sample_type, .viewDimension = WGPUTextureViewDimension_2D, .multisampled = 0},
        });
        entries.push_back({
            .binding = 2 * i + 1,
            .visibility = vertex_and_fragment,
            .sampler = {.type = sampler_type},
        });
    }
    const WGPUBindGroupLayoutDescriptor descriptor{
        .label = view(label), .entryCount = entries.size(), .entries = entries.data()};
    return BindGroupLayout(wgpuDeviceCreateBindGroupLayout(device, &descriptor));
}

// Numbers its entries with a running counter, which gives the same texture-then-sampler order as
// texture_layout. The layout must have been made for the same number of pairs, and views and
// samplers must match its filterable setting.
BindGroup texture_group(WGPUDevice device, std::string_view label, WGPUBindGroupLayout layout,
                        std::span<const std::pair<WGPUTextureView, WGPUSampler>> pairs) {
    std::vector<WGPUBindGroupEntry> entries;
    entries.reserve(2 * pairs.size());
    std::uint32_t binding = 0;
    for (const auto& [texture_view, sampler] : pairs) {
        entries.push_back({.binding = binding++, .size = WGPU_WHOLE_SIZE, .textureView = texture_view});
        entries.push_back({.binding = binding++, .size = WGPU_WHOLE_SIZE, .sampler = sampler});
    }
    const WGPUBindGroupDescriptor descriptor{
        .label = view(label), .layout = layout, .entryCount = entries.size(), .entries = entries.data()};
    return BindGroup(wgpuDeviceCreateBindGroup(device, &descriptor));
}

// Gives four corners centred on the origin, each as x, y, z, u, v, in the order top left, top
// right, bottom left, bottom right. A 4 by 2 plane has its first corner at (-2, 1, 0) with u = 0
// and v = 1, so v grows upwards. The index data refers to the corners by this order.
std::array<float, 20> Plane::vertex_data(double width, double height) {
    const auto w = static_cast<float>(width / 2.0);
    const auto h = static_cast<float>(height / 2.0);
    return {-w, h, 0.0F, 0.0F, 1.0F, //
            w,  h, 0.0F, 1.0F, 1.0F, //
            -w, -h, 0.0F, 0.0F, 0.0F, //
            w,  -h, 0.0F, 1.0F, 0.0F};
}

Plane::Plane(WGPUDevice device, double width, double height) {
    const std::array<float, 20> data = vertex_data(width, height);
    vertices = static_buffer(device, "plane", std::as_bytes(std::span(data)), WGPUBufferUsage_Vertex);
    indices = static_buffer(device, "plane indices", std::as_bytes(std::span(index_data)), WGPUBufferUsage_Index);
}

// Binds only the geometry; the pipeline and bind groups must be set by the caller. The index
// format has to agree with the element type of index_data, or the GPU would read wrong corners.
void Plane::draw(WGPURenderPassEncoder pass) const {
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, vertices.get(), 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderSetIndexBuffer(pass, indices.get(), WGPUIndexFormat_Uint16, 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderDrawIndexed(pass, index_data.size(), 1, 0, 0, 0);
}

// Describes the bytes that vertex_data produces and must change with it: five 4-byte floats make
// the stride of 20, and the texture coordinates start after three of them, at byte 12.
VertexLayout plane_layout() {
    return {
        .array_stride = 20,
        .step_mode = WGPUVertexStepMode_Vertex,
        .attributes = {{.format = WGPUVertexFormat_Float32x3, .offset = 0, .shader_location = 0},
                       {.format = WGPUVertexFormat_Float32x2, .offset = 12, .shader_location = 1}},
    };
}

// The dynamic offset lets one bind group serve many blocks in the upload, chosen at each draw. A
// minimum size of 0 leaves the size check to draw time, so that layouts need not know the block's
// size.
BindGroupLayout block_layout(WGPUDevice device, std::string_view label) {
    const WGPUBindGroupLayoutEntry entry{
        .binding = 0,
        .visibility = vertex_and_fragment,
        .buffer = {.type = WGPUBufferBindingType_Uniform, .hasDynamicOffset = 1, .minBindingSize = 0},
    };
    const WGPUBindGroupLayoutDescriptor descriptor{.label = view(label), .entryCount = 1, .entries = &entry};
    return BindGroupLayout(wgpuDeviceCreateBindGroupLayout(device, &descriptor));
}

BindGroup block_group(WGPUDevice device, std::string_view label, WGPUBindGroupLayout layout, const Upload& upload,
                      std::uint64_t size) {
    // Binds a window of one block, not the whole buffer, and the dynamic offset slides it. With a
    // size of 64, offset 512 exposes bytes 512 to 575. Offsets must be multiples of the uniform
    // alignment, and the window must end within the buffer.
    const WGPUBindGroupEntry binding{.binding = 0, .buffer = upload.buffer(), .offset = 0, .size = size};
    const WGPUBindGroupDescriptor descriptor{
        .label = view(label), .layout = layout, .entryCount = 1, .entries = &binding};
    return BindGroup(wgpuDeviceCreateBindGroup(device, &descriptor));
}

Target::Target(WGPUDevice device, std::string_view label, std::uint32_t w, std::uint32_t h,
               WGPUTextureFormat format, std::uint32_t samples, WGPUTextureUsage usage)
    : width(w), height(h) {
    // The function is named with its namespace because the member called view hides it inside this
    // class.
    const WGPUTextureDescriptor descriptor{
        .label = gpu::view(label),
        .usage = usage,
        .dimension = WGPUTextureDimension_2D,
        .size = {.width = w, .height = h, .depthOrArrayLayers = 1},
        .format = format,
        .mipLevelCount = 1,
        .sampleCount = samples,
        .viewFormatCount = 0,
        .viewFormats = nullptr,
    };
    texture = Texture(wgpuDeviceCreateTexture(device, &descriptor));
    // A null descriptor asks for the default view, covering the whole texture in its own format.
    view = TextureView(wgpuTextureCreateView(texture.get(), nullptr));
}

// Makes a single-sample target that can be rendered to, then sampled in a later pass or copied
// out.
Target::Target(WGPUDevice device, std::string_view label, std::uint32_t w, std::uint32_t h,
               WGPUTextureFormat format)
    : Target(device, label, w, h, format, 1,
             WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment) {}

Target Target::multisampled(WGPUDevice device, std::string_view label, std::uint32_t w, std::uint32_t h,
                            WGPUTextureFormat format, std::uint32_t samples) {
    // Transient attachments are an optional feature of this library, and the
    // device is requested without optional features.
    return Target(device, label, w, h, format, samples, WGPUTextureUsage_RenderAttachment);
}

Upload::Upload(WGPUDevice device) {
    // Reserves the full capacity once, so pushes during a frame never reallocate; push_bytes
    // refuses anything beyond it.
    staging_.reserve(size);
    const WGPUBufferDescriptor descriptor{
        .label = view("frame upload"),
        .usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_Index | WGPUBufferUsage_Vertex | WGPUBufferUsage_Uniform |
                 WGPUBufferUsage_Storage,
        .size = size,
        .mappedAtCreation = 0,
    };
    buffer_ = Buffer(wgpuDeviceCreateBuffer(device, &descriptor));
    WGPULimits limits{};
    if (wgpuDeviceGetLimits(device, &limits) != WGPUStatus_Success) stop("the GPU device gave no limits");
    uniform_alignment_ = limits.minUniformBufferOffsetAlignment;
    storage_alignment_ = limits.minStorageBufferOffsetAlignment;
}

// Makes an upload that works without a device. Pushing and aligning behave as usual, with the
// alignments a device would be asked for, but buffer_ stays empty, so write stops.
Upload Upload::detached() {
    Upload upload;
    upload.staging_.reserve(size);
    const WGPULimits limits = required_limits(WGPULimits{});
    upload.uniform_alignment_ = limits.minUniformBufferOffsetAlignment;
    upload.storage_alignment_ = limits.minStorageBufferOffsetAlignment;
    return upload;
}

// Appends bytes at the next multiple of alignment and returns their start and end offsets, which
// are also their offsets in the GPU buffer after write. Any nonzero alignment works, not just
// powers of two. Empty input gives an empty range but may still add padding.
std::pair<std::uint64_t, std::uint64_t> Upload::push_bytes(std::span<const std::byte> bytes,
                                                          std::uint64_t alignment) {
    if (alignment == 0) stop("frame upload alignment 0");
    const std::uint64_t length = staging_.size();
    // With 20 bytes staged and an alignment of 16, the remainder is 4 and the padding 12, so a
    // push of 24 bytes returns 32 and 56.
    const std::uint64_t remainder = length % alignment;
    const std::uint64_t padding = remainder == 0 ? 0 : alignment - remainder;
    // Compared by subtraction so that no sum can wrap around.
    if (padding > size - length || bytes.size() > size - length - padding) {
        stop("frame upload over " + std::to_string(size) + " bytes");
    }
    const std::uint64_t pos = length + padding;
    staging_.resize(pos); // zero-filled
    staging_.insert(staging_.end(), bytes.begin(), bytes.end());
    return {pos, pos + bytes.size()};
}

// Sends everything staged so far in one write at offset 0. It must come before the submission of
// the commands that read the data, and a second write before that submission would replace the
// first one's bytes. The staged bytes are not cleared here.
void Upload::write(WGPUQueue queue) {
    if (!buffer_) stop("frame upload without a buffer");
    if (staging_.empty()) return;
    // Queue writes take whole 4-byte words only. The buffer's size is a
    // multiple of 4, so the zero padding always fits within it.
    staging_.resize((staging_.size() + 3) / 4 * 4);
    wgpuQueueWriteBuffer(queue, buffer_.get(), 0, staging_.data(), staging_.size());
}

namespace {

WGPUPrimitiveTopology topology_of(Topology topology) {
    switch (topology) {
    case Topology::PointList: return WGPUPrimitiveTopology_PointList;
    case Topology::LineList: return WGPUPrimitiveTopology_LineList;
    case Topology::LineStrip: return WGPUPrimitiveTopology_LineStrip;
    case Topology::TriangleList: return WGPUPrimitiveTopology_TriangleList;
    case Topology::TriangleStrip: return WGPUPrimitiveTopology_TriangleStrip;
    }
    stop("unknown Topology");
}

// Side names the faces that are shown, so the opposite ones are culled. Front means clockwise
// winding, as set in the pipeline descriptor below.
WGPUCullMode cull_of(Side side) {
    switch (side) {
    case Side::Front: return WGPUCullMode_Back;
    case Side::Back: return WGPUCullMode_Front;
    case Side::Both: return WGPUCullMode_None;
    }
    stop("unknown Side");
}

// Everything a pipeline descriptor points at, owned, so that a failed build
// can be asked for again at once (which makes the library's error object and
// reports the error as the device's).
struct Description {
    // The strings are copied because the descriptor's views must stay valid until the build ends,
    // long after the caller's description may be gone.
    std::string label;
    std::string vertex_entry;
    std::string fragment_entry;
    std::vector<std::vector<WGPUVertexAttribute>> attributes;
    std::vector<WGPUVertexBufferLayout> buffers;
    std::optional<WGPUBlendState> blend;
    WGPUColorTargetState target{};
    WGPUFragmentState fragment{};
    PipelineLayout layout;
    ShaderModule module;
    WGPURenderPipelineDescriptor descriptor{};

    Description(WGPUDevice device, const PipelineDescription& d)
        : label(d.label), vertex_entry(d.vertex_entry), fragment_entry(d.fragment_entry), blend(d.blend) {
        const WGPUPipelineLayoutDescriptor layout_descriptor{
            .label = view(label),
            .bindGroupLayoutCount = d.bind_group_layouts.size(),
            .bindGroupLayouts = d.bind_group_layouts.data(),
            .immediateSize = 0,
        };
        layout = PipelineLayout(wgpuDeviceCreatePipelineLayout(device, &layout_descriptor));
        // The caller keeps its own reference to the module, so one is added for the wrapper, which
        // releases it when this object goes.
        wgpuShaderModuleAddRef(d.module);
        module = ShaderModule(d.module);

        attributes.reserve(d.vertex_buffers.size());
        buffers.reserve(d.vertex_buffers.size());
        for (const VertexLayout& buffer : d.vertex_buffers) {
            // The list is completed before its data() is stored in buffers; adding to it later
            // could move the attributes and leave that pointer dangling.
            auto& list = attributes.emplace_back();
            for (const VertexAttribute& a : buffer.attributes) {
                list.push_back({.format = a.format, .offset = a.offset, .shaderLocation = a.shader_location});
            }
            buffers.push_back({.stepMode = buffer.step_mode,
                               .arrayStride = buffer.array_stride,
                               .attributeCount = list.size(),
                               .attributes = list.data()});
        }
        // A null blend pointer turns blending off, so fragments overwrite the target. Otherwise it
        // points at the member, not at the caller's value.
        target = {.format = d.format, .blend = blend ? &*blend : nullptr, .writeMask = WGPUColorWriteMask_All};
        fragment = {.module = module.get(), .entryPoint = view(fragment_entry), .targetCount = 1, .targets = &target};
        // One module serves both stages, told apart by entry point. With no strip index format
        // set, pipelines with a strip topology can be used for non-indexed draws only.
        descriptor = {
            .label = view(label),
            .layout = layout.get(),
            .vertex = {.module = module.get(),
                       .entryPoint = view(vertex_entry),
                       .bufferCount = buffers.size(),
                       .buffers = buffers.data()},
            .primitive = {.topology = topology_of(d.topology),
                          .stripIndexFormat = WGPUIndexFormat_Undefined,
                          .frontFace = WGPUFrontFace_CW,
                          .cullMode = cull_of(d.side),
                          .unclippedDepth = 0},
            .depthStencil = nullptr,
            .multisample = {.count = d.sample_count, .mask = 0xFFFFFFFF, .alphaToCoverageEnabled = 0},
            .fragment = &fragment,
        };
    }
    // The descriptor points into this object's own members, so a copy would point into the
    // original. Deleting the copy operations also rules out moves, which is why the object is kept
    // behind a unique_ptr.
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;
};

} // namespace

// State of one pipeline build, shared by the RenderPipeline, the device's table and the pending
// callback. Dropping the RenderPipeline in mid-build therefore leaves on_built with valid memory
// to write to. The handle stays null until the build ends, and the last holder releases it.
struct RenderPipeline::Build {
    WGPUDevice device = nullptr;
    WGPUFuture future{};
    WGPURenderPipeline handle = nullptr;
    bool done = false;
    std::unique_ptr<Description> description; // until done

    ~Build() {
        if (handle != nullptr) wgpuRenderPipelineRelease(handle);
    }
};

namespace {

// Per device: its instance (the builds end in its polls and waits) and the
// builds not yet ended. Touched on the thread that asks for pipelines and
// polls the device (the main thread); the lock keeps two renderers on two
// threads (tests) apart.
struct DeviceBuilds {
    WGPUInstance instance = nullptr;
    std::vector<std::shared_ptr<RenderPipeline::Build>> building;
};
// Must not be held while waiting in the library: on_built runs inside the wait and takes this
// mutex through ended, which would deadlock.
std::mutex devices_mutex;
std::unordered_map<WGPUDevice, DeviceBuilds> devices;

// Takes the build off its device's list, found by address. A device already forgotten has no list,
// and nothing happens. The caller still holds its own reference, so erasing the table's one cannot
// destroy the build under it.
void ended(const RenderPipeline::Build& build) {
    const std::lock_guard lock(devices_mutex);
    const auto found = devices.find(build.device);
    if (found == devices.end()) return;
    std::erase_if(found->second.building, [&](const auto& held) { return held.get() == &build; });
}

void on_built(WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline, WGPUStringView, void* userdata,
              void*) {
    // Takes back the heap-allocated reference that pipeline handed to the library, so it is freed
    // on each path out of here.
    const std::unique_ptr<std::shared_ptr<RenderPipeline::Build>> held(
        static_cast<std::shared_ptr<RenderPipeline::Build>*>(userdata));
    RenderPipeline::Build& build = **held;
    if (status == WGPUCreatePipelineAsyncStatus_Success) {
        // The callback's reference to the pipeline passes to the build as it is, with no extra
        // reference added; ~Build releases it.
        build.handle = pipeline;
    } else {
        if (pipeline != nullptr) wgpuRenderPipelineRelease(pipeline);
        // Cancelled: the instance went first, and with it the device.
        if (status != WGPUCreatePipelineAsyncStatus_CallbackCancelled) {
            // Builds again synchronously, which reports the failure through the device's error
            // callback and yields an error object instead of null. The description has to exist
            // until this point, so it is dropped only below.
            build.handle = wgpuDeviceCreateRenderPipeline(build.device, &build.description->descriptor);
        }
    }
    // Set on failure and cancellation too, so that get stops waiting. After a cancellation the
    // handle is still null.
    build.done = true;
    build.description.reset();
    ended(build);
}

// Waits in the device's instance until `future` is done (its callback runs
// inside the wait, on this thread); false when the device is not known.
bool wait_in_instance(WGPUDevice device, WGPUFuture future) {
    // The instance is copied out under the lock, and the lock is released before the wait, since
    // the callback needs it.
    WGPUInstance instance = nullptr;
    {
        const std::lock_guard lock(devices_mutex);
        const auto found = devices.find(device);
        if (found != devices.end()) instance = found->second.instance;
    }
    if (instance == nullptr) return false;
    WGPUFutureWaitInfo info{.future = future, .completed = 0};
    // Waits for one second at most, and a timeout also counts as true. Callers must loop and check
    // the build themselves.
    const WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, 1'000'000'000);
    if (status != WGPUWaitStatus_Success && status != WGPUWaitStatus_TimedOut) stop("GPU wait failed");
    return true;
}

} // namespace

// Creates the device's entry or updates its instance, keeping builds already listed. No reference
// to the instance is taken, so the entry must be removed before the instance is released, as ~Gpu
// does.
void know_device(WGPUDevice device, WGPUInstance instance) {
    const std::lock_guard lock(devices_mutex);
    devices[device].instance = instance;
}

// Drops the table's references to unfinished builds. They live on while a RenderPipeline or the
// pending callback holds them, but can no longer be waited for.
void forget_device(WGPUDevice device) {
    const std::lock_guard lock(devices_mutex);
    devices.erase(device);
}

// Returns a borrowed handle, which the build owns; callers must not release it and must keep the
// RenderPipeline while they use it. The result is null for an empty RenderPipeline and for a build
// that was cancelled.
WGPURenderPipeline RenderPipeline::get() const {
    if (!build_) return nullptr;
    // Only a caller that did not check `ready` (or `pipelines_building`)
    // first ever waits here.
    while (!build_->done) {
        // The device is no longer known, so the build cannot be waited for, and the null handle is
        // returned instead of looping forever.
        if (!wait_in_instance(build_->device, build_->future)) break;
    }
    return build_->handle;
}

// Tells that the build has ended, not that it succeeded: after a failure get may return an error
// object or null.
bool RenderPipeline::ready() const { return build_ && build_->done; }

// Returns at once with the build still running. The build ends in a later poll or wait on the
// device's instance, so ready does not turn true without one.
RenderPipeline pipeline(WGPUDevice device, const PipelineDescription& d) {
    RenderPipeline made;
    made.build_ = std::make_shared<RenderPipeline::Build>();
    made.build_->device = device;
    made.build_->description = std::make_unique<Description>(device, d);
    {
        const std::lock_guard lock(devices_mutex);
        // Listed before the build starts, so that ended finds it whenever the callback runs; an
        // entry added afterwards could stay in the list for good. For an unregistered device this
        // creates an entry with a null instance, which cannot be waited on.
        devices[device].building.push_back(made.build_);
    }
    // The callback gets its own heap-allocated reference, which on_built frees. The descriptor is
    // inside the heap-held Description, so its address stays the same while the build runs.
    made.build_->future =
        wgpuDeviceCreateRenderPipelineAsync(device, &made.build_->description->descriptor,
                                            {.mode = WGPUCallbackMode_AllowProcessEvents,
                                             .callback = on_built,
                                             .userdata1 = new std::shared_ptr<RenderPipeline::Build>(made.build_)});
    return made;
}

// Only reads the count and does not advance the builds: a loop waiting for zero must also poll the
// instance. An unknown device counts as having none.
std::size_t pipelines_building(WGPUDevice device) {
    const std::lock_guard lock(devices_mutex);
    const auto found = devices.find(device);
    return found == devices.end() ? 0 : found->second.building.size();
}

// Waits for the first listed build again and again until the list is empty. A build that ends is
// removed by on_built, so the next round meets another one; after a timeout the same one is tried
// again. Failed builds leave the list too, so returning does not mean that each pipeline is
// usable.
void await_pipelines(const Gpu& gpu) {
    for (;;) {
        std::shared_ptr<RenderPipeline::Build> next;
        {
            const std::lock_guard lock(devices_mutex);
            const auto found = devices.find(gpu.device());
            if (found == devices.end() || found->second.building.empty()) return;
            // Copied as a shared reference, because the wait runs without the lock and on_built
            // removes the table's own reference during it.
            next = found->second.building.front();
        }
        if (!wait_in_instance(next->device, next->future)) return;
    }
}

} // namespace pond_render::gpu
