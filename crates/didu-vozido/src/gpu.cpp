#include "pond_render/gpu.hpp"

#include "pond_settings/stop.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace pond_render::gpu {

// A broken invariant of the renderer, never bad input.
using pond_settings::stop;

std::string text(WGPUStringView view) {
    if (view.data == nullptr) return {};
    if (view.length == WGPU_STRLEN) return std::string(view.data);
    return std::string(view.data, view.length);
}

namespace {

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

void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* userdata, void*) {
    auto& reply = *static_cast<DeviceReply*>(userdata);
    reply.status = status;
    reply.device = device;
    reply.message = text(message);
}

// A lost device shows itself through failing calls and the error handler; the
// loss at release ("destroyed") is expected.
void on_device_lost(const WGPUDevice*, WGPUDeviceLostReason, WGPUStringView, void*, void*) {}

void on_uncaptured_error(const WGPUDevice*, WGPUErrorType, WGPUStringView message, void* userdata, void*) {
    auto& count = *static_cast<std::atomic<std::uint64_t>*>(userdata);
    count.fetch_add(1);
    std::string line = "render: GPU error: " + text(message);
    std::fprintf(stderr, "%s\n", line.c_str());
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

WGPULimits undefined_limits() {
    WGPULimits limits;
    std::memset(&limits, 0xFF, sizeof limits);
    limits.nextInChain = nullptr;
    return limits;
}

} // namespace

WGPULimits required_limits(const WGPULimits& adapter) {
    WGPULimits limits = undefined_limits();
    limits.maxTextureDimension1D = adapter.maxTextureDimension1D;
    limits.maxTextureDimension2D = adapter.maxTextureDimension2D;
    limits.maxTextureDimension3D = adapter.maxTextureDimension3D;
    limits.maxTextureArrayLayers = 256;
    limits.maxBindGroups = 4;
    limits.maxBindGroupsPlusVertexBuffers = 24;
    limits.maxBindingsPerBindGroup = 1000;
    limits.maxDynamicUniformBuffersPerPipelineLayout = 8;
    limits.maxDynamicStorageBuffersPerPipelineLayout = 4;
    limits.maxSampledTexturesPerShaderStage = 16;
    limits.maxSamplersPerShaderStage = 16;
    limits.maxStorageBuffersPerShaderStage = 4;
    limits.maxStorageTexturesPerShaderStage = 4;
    limits.maxUniformBuffersPerShaderStage = 12;
    limits.maxUniformBufferBindingSize = 16384;
    limits.maxStorageBufferBindingSize = 134217728;
    limits.maxVertexBuffers = 8;
    limits.maxBufferSize = 268435456;
    limits.maxVertexAttributes = 16;
    limits.maxVertexBufferArrayStride = 2048;
    limits.maxInterStageShaderVariables = 15;
    limits.minUniformBufferOffsetAlignment = 256;
    limits.minStorageBufferOffsetAlignment = 256;
    limits.maxColorAttachments = 4;
    limits.maxColorAttachmentBytesPerSample = 32;
    limits.maxComputeWorkgroupStorageSize = 16352;
    limits.maxComputeInvocationsPerWorkgroup = 256;
    limits.maxComputeWorkgroupSizeX = 256;
    limits.maxComputeWorkgroupSizeY = 256;
    limits.maxComputeWorkgroupSizeZ = 64;
    limits.maxComputeWorkgroupsPerDimension = 65535;
    limits.maxImmediateSize = 0;
    return limits;
}

std::expected<Gpu, std::string> Gpu::request() {
    Gpu gpu;
    gpu.errors_ = std::make_unique<Errors>();

    // Timed waits let a blocked caller sleep in the library instead of polling.
    WGPUInstanceDescriptor instance_descriptor{};
    instance_descriptor.capabilities.timedWaitAnyEnable = 1;
    gpu.instance_ = Instance(wgpuCreateInstance(&instance_descriptor));
    if (!gpu.instance_) return std::unexpected("no adapter: the GPU instance could not be created");

    // Vulkan only: without a usable Vulkan driver the library would otherwise
    // offer its "Null" adapter, which draws nothing.
    WGPURequestAdapterOptions options{};
    options.featureLevel = WGPUFeatureLevel_Core;
    options.powerPreference = WGPUPowerPreference_LowPower;
    options.forceFallbackAdapter = 0;
    options.backendType = WGPUBackendType_Vulkan;
    options.compatibleSurface = nullptr;
    AdapterReply adapter_reply;
    gpu.wait(wgpuInstanceRequestAdapter(gpu.instance(), &options,
                                        {nullptr, WGPUCallbackMode_WaitAnyOnly, on_adapter, &adapter_reply, nullptr}));
    gpu.adapter_ = Adapter(adapter_reply.adapter);
    if (adapter_reply.status != WGPURequestAdapterStatus_Success || !gpu.adapter_) {
        return std::unexpected("no adapter: " + adapter_reply.message);
    }

    WGPUAdapterInfo info{};
    if (wgpuAdapterGetInfo(gpu.adapter(), &info) != WGPUStatus_Success) {
        return std::unexpected(std::string("no adapter: the adapter gave no information"));
    }
    const WGPUBackendType backend = info.backendType;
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
    WGPUDeviceDescriptor descriptor{};
    descriptor.label = view(label);
    descriptor.requiredFeatureCount = 0;
    descriptor.requiredFeatures = nullptr;
    descriptor.requiredLimits = &limits;
    descriptor.defaultQueue = {nullptr, view(label)};
    descriptor.deviceLostCallbackInfo = {nullptr, WGPUCallbackMode_AllowSpontaneous, on_device_lost, nullptr,
                                         nullptr};
    descriptor.uncapturedErrorCallbackInfo = {nullptr, on_uncaptured_error, &gpu.errors_->count, nullptr};
    DeviceReply device_reply;
    gpu.wait(wgpuAdapterRequestDevice(gpu.adapter(), &descriptor,
                                      {nullptr, WGPUCallbackMode_WaitAnyOnly, on_device, &device_reply, nullptr}));
    gpu.device_ = Device(device_reply.device);
    if (device_reply.status != WGPURequestDeviceStatus_Success || !gpu.device_) {
        return std::unexpected("no device: " + device_reply.message);
    }
    gpu.queue_ = Queue(wgpuDeviceGetQueue(gpu.device()));
    return gpu;
}

void Gpu::wait(WGPUFuture future) const {
    WGPUFutureWaitInfo info{future, 0};
    for (;;) {
        const WGPUWaitStatus status = wgpuInstanceWaitAny(instance_.get(), 1, &info, 1'000'000'000);
        if (status == WGPUWaitStatus_Success && info.completed != 0) return;
        if (status != WGPUWaitStatus_TimedOut && status != WGPUWaitStatus_Success) stop("GPU wait failed");
    }
}

ShaderModule shader(WGPUDevice device, std::string_view label, std::string_view source) {
    std::string code;
    code.reserve(prelude.size() + source.size());
    code.append(prelude);
    code.append(source);
    WGPUShaderSourceWGSL wgsl{{nullptr, WGPUSType_ShaderSourceWGSL}, view(code)};
    WGPUShaderModuleDescriptor descriptor{&wgsl.chain, view(label)};
    return ShaderModule(wgpuDeviceCreateShaderModule(device, &descriptor));
}

namespace {

WGPUBindGroupLayoutEntry unused_entry(std::uint32_t binding) {
    WGPUBindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    entry.bindingArraySize = 0;
    return entry;
}

Sampler clamp_sampler(WGPUDevice device, std::string_view label, WGPUFilterMode filter) {
    WGPUSamplerDescriptor descriptor{};
    descriptor.label = view(label);
    descriptor.addressModeU = WGPUAddressMode_ClampToEdge;
    descriptor.addressModeV = WGPUAddressMode_ClampToEdge;
    descriptor.addressModeW = WGPUAddressMode_ClampToEdge;
    descriptor.magFilter = filter;
    descriptor.minFilter = filter;
    descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    descriptor.lodMinClamp = 0.0F;
    descriptor.lodMaxClamp = 32.0F;
    descriptor.compare = WGPUCompareFunction_Undefined;
    descriptor.maxAnisotropy = 1;
    return Sampler(wgpuDeviceCreateSampler(device, &descriptor));
}

} // namespace

Shared::Shared(WGPUDevice device, const Upload& upload, std::uint32_t samples) : sample_count(samples) {
    constexpr std::string_view label = "globals";
    constexpr std::uint64_t globals_size = sizeof(Globals);

    WGPUBindGroupLayoutEntry entry = unused_entry(0);
    entry.buffer = {nullptr, WGPUBufferBindingType_Uniform, 0, globals_size};
    WGPUBindGroupLayoutDescriptor layout{nullptr, view(label), 1, &entry};
    globals_layout = BindGroupLayout(wgpuDeviceCreateBindGroupLayout(device, &layout));

    WGPUBindGroupEntry binding{nullptr, 0, upload.buffer(), 0, globals_size, nullptr, nullptr};
    WGPUBindGroupDescriptor group{nullptr, view(label), globals_layout.get(), 1, &binding};
    globals_group = BindGroup(wgpuDeviceCreateBindGroup(device, &group));

    linear_sampler = clamp_sampler(device, "linear clamp", WGPUFilterMode_Linear);
    nearest_sampler = clamp_sampler(device, "nearest clamp", WGPUFilterMode_Nearest);
}

Buffer static_buffer(WGPUDevice device, std::string_view label, std::span<const std::byte> bytes,
                     WGPUBufferUsage usage) {
    const std::uint64_t size = (bytes.size() + 3) / 4 * 4;
    WGPUBufferDescriptor descriptor{nullptr, view(label), usage | WGPUBufferUsage_CopyDst, size, 1};
    Buffer buffer(wgpuDeviceCreateBuffer(device, &descriptor));
    void* mapped = wgpuBufferGetMappedRange(buffer.get(), 0, size);
    if (mapped == nullptr) stop("mapped at creation");
    std::memset(mapped, 0, size);
    if (!bytes.empty()) std::memcpy(mapped, bytes.data(), bytes.size());
    wgpuBufferUnmap(buffer.get());
    return buffer;
}

BindGroupLayout texture_layout(WGPUDevice device, std::string_view label, std::uint32_t pairs, bool filterable) {
    std::vector<WGPUBindGroupLayoutEntry> entries;
    entries.reserve(2 * std::size_t{pairs});
    for (std::uint32_t i = 0; i < pairs; ++i) {
        WGPUBindGroupLayoutEntry texture = unused_entry(2 * i);
        texture.texture = {nullptr,
                           filterable ? WGPUTextureSampleType_Float : WGPUTextureSampleType_UnfilterableFloat,
                           WGPUTextureViewDimension_2D, 0};
        entries.push_back(texture);
        WGPUBindGroupLayoutEntry sampler = unused_entry(2 * i + 1);
        sampler.sampler = {nullptr,
                           filterable ? WGPUSamplerBindingType_Filtering : WGPUSamplerBindingType_NonFiltering};
        entries.push_back(sampler);
    }
    WGPUBindGroupLayoutDescriptor descriptor{nullptr, view(label), entries.size(), entries.data()};
    return BindGroupLayout(wgpuDeviceCreateBindGroupLayout(device, &descriptor));
}

BindGroup texture_group(WGPUDevice device, std::string_view label, WGPUBindGroupLayout layout,
                        std::span<const std::pair<WGPUTextureView, WGPUSampler>> pairs) {
    std::vector<WGPUBindGroupEntry> entries;
    entries.reserve(2 * pairs.size());
    std::uint32_t binding = 0;
    for (const auto& [texture_view, sampler] : pairs) {
        entries.push_back({nullptr, binding++, nullptr, 0, WGPU_WHOLE_SIZE, nullptr, texture_view});
        entries.push_back({nullptr, binding++, nullptr, 0, WGPU_WHOLE_SIZE, sampler, nullptr});
    }
    WGPUBindGroupDescriptor descriptor{nullptr, view(label), layout, entries.size(), entries.data()};
    return BindGroup(wgpuDeviceCreateBindGroup(device, &descriptor));
}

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

Target::Target(WGPUDevice device, std::string_view label, std::uint32_t w, std::uint32_t h,
               WGPUTextureFormat format, std::uint32_t samples, WGPUTextureUsage usage)
    : width(w), height(h) {
    WGPUTextureDescriptor descriptor{};
    descriptor.label = gpu::view(label);
    descriptor.usage = usage;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {w, h, 1};
    descriptor.format = format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = samples;
    descriptor.viewFormatCount = 0;
    descriptor.viewFormats = nullptr;
    texture = Texture(wgpuDeviceCreateTexture(device, &descriptor));
    view = TextureView(wgpuTextureCreateView(texture.get(), nullptr));
}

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
    staging_.reserve(size);
    WGPUBufferDescriptor descriptor{nullptr, view("frame upload"),
                                    WGPUBufferUsage_CopyDst | WGPUBufferUsage_Index | WGPUBufferUsage_Vertex |
                                        WGPUBufferUsage_Uniform | WGPUBufferUsage_Storage,
                                    size, 0};
    buffer_ = Buffer(wgpuDeviceCreateBuffer(device, &descriptor));
    WGPULimits limits{};
    if (wgpuDeviceGetLimits(device, &limits) != WGPUStatus_Success) stop("the GPU device gave no limits");
    uniform_alignment_ = limits.minUniformBufferOffsetAlignment;
    storage_alignment_ = limits.minStorageBufferOffsetAlignment;
}

std::pair<std::uint64_t, std::uint64_t> Upload::push_bytes(std::span<const std::byte> bytes,
                                                          std::uint64_t alignment) {
    if (alignment == 0) stop("frame upload alignment 0");
    const std::uint64_t length = staging_.size();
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

void Upload::write(WGPUQueue queue) {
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

WGPUCullMode cull_of(Side side) {
    switch (side) {
    case Side::Front: return WGPUCullMode_Back;
    case Side::Back: return WGPUCullMode_Front;
    case Side::Both: return WGPUCullMode_None;
    }
    stop("unknown Side");
}

} // namespace

RenderPipeline pipeline(WGPUDevice device, const PipelineDescription& d) {
    WGPUPipelineLayoutDescriptor layout_descriptor{nullptr, view(d.label), d.bind_group_layouts.size(),
                                                   d.bind_group_layouts.data(), 0};
    PipelineLayout layout(wgpuDeviceCreatePipelineLayout(device, &layout_descriptor));

    std::vector<std::vector<WGPUVertexAttribute>> attributes;
    std::vector<WGPUVertexBufferLayout> buffers;
    attributes.reserve(d.vertex_buffers.size());
    buffers.reserve(d.vertex_buffers.size());
    for (const VertexLayout& buffer : d.vertex_buffers) {
        auto& list = attributes.emplace_back();
        for (const VertexAttribute& a : buffer.attributes) {
            list.push_back({nullptr, a.format, a.offset, a.shader_location});
        }
        buffers.push_back({nullptr, buffer.step_mode, buffer.array_stride, list.size(), list.data()});
    }

    const WGPUBlendState* blend = d.blend ? &*d.blend : nullptr;
    WGPUColorTargetState target{nullptr, d.format, blend, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{nullptr, d.module, view(d.fragment_entry), 0, nullptr, 1, &target};

    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = view(d.label);
    descriptor.layout = layout.get();
    descriptor.vertex = {nullptr, d.module, view(d.vertex_entry), 0, nullptr, buffers.size(), buffers.data()};
    descriptor.primitive = {nullptr, topology_of(d.topology), WGPUIndexFormat_Undefined, WGPUFrontFace_CW,
                            cull_of(d.side), 0};
    descriptor.depthStencil = nullptr;
    descriptor.multisample = {nullptr, d.sample_count, 0xFFFFFFFF, 0};
    descriptor.fragment = &fragment;
    return RenderPipeline(wgpuDeviceCreateRenderPipeline(device, &descriptor));
}

} // namespace pond_render::gpu
