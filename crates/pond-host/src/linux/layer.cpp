#include "pond_host/linux/layer.hpp"

#include "present.hpp"

#include <utility>

namespace pond_host::linux::layer {

namespace gpu = pond_render::gpu;

// --- the GPU's queue --------------------------------------------------------------

GpuWorkQueue::GpuWorkQueue(const gpu::Gpu& gpu) : instance_(gpu.instance()), queue_(gpu.queue()) {}

void GpuWorkQueue::on_work_done(std::move_only_function<void()> done) {
    // The one allocation of a frame: freed by the callback, which the library
    // calls exactly once (cancelled when the device or instance goes first).
    auto* record = new std::move_only_function<void()>(std::move(done));
    const auto callback = [](WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata, void*) {
        const std::unique_ptr<std::move_only_function<void()>> owned(
            static_cast<std::move_only_function<void()>*>(userdata));
        if (status == WGPUQueueWorkDoneStatus_Success) (*owned)();
    };
    wgpuQueueOnSubmittedWorkDone(
        queue_, {.mode = WGPUCallbackMode_AllowProcessEvents, .callback = callback, .userdata1 = record});
}

void GpuWorkQueue::poll(bool wait) {
    if (wait) {
        // A marker behind everything submitted so far: when it is done, so is
        // the rest. Its callback runs in some later poll if the wait times out.
        const WGPUFuture marker = wgpuQueueOnSubmittedWorkDone(
            queue_, {.mode = WGPUCallbackMode_AllowProcessEvents,
                     .callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}});
        WGPUFutureWaitInfo info{.future = marker, .completed = 0};
        constexpr std::uint64_t timeout_ns = 100'000'000;
        wgpuInstanceWaitAny(instance_, 1, &info, timeout_ns);
    }
    wgpuInstanceProcessEvents(instance_);
}

// --- buffers ------------------------------------------------------------------------

namespace {

struct ScopeReply {
    bool failed = false;
};

void on_scope_popped(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView, void* userdata, void*) {
    auto& reply = *static_cast<ScopeReply*>(userdata);
    reply.failed = status != WGPUPopErrorScopeStatus_Success || type != WGPUErrorType_NoError;
}

} // namespace

std::expected<Buffer, std::string> make_buffer(const gpu::Gpu& gpu, Size size) {
    // A texture the device refuses is not null but an error object; the scopes
    // catch the error, which would otherwise only be reported as uncaptured.
    const WGPUErrorFilter filters[] = {WGPUErrorFilter_Validation, WGPUErrorFilter_OutOfMemory,
                                       WGPUErrorFilter_Internal};
    for (const WGPUErrorFilter filter : filters) wgpuDevicePushErrorScope(gpu.device(), filter);
    const WGPUTextureDescriptor descriptor{
        .label = gpu::view("pond frame"),
        .usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_RenderAttachment |
                 WGPUTextureUsage_TextureBinding,
        .dimension = WGPUTextureDimension_2D,
        .size = {.width = size.width, .height = size.height, .depthOrArrayLayers = 1},
        .format = WGPUTextureFormat_BGRA8Unorm,
        .mipLevelCount = 1,
        .sampleCount = 1,
        .viewFormatCount = 0,
        .viewFormats = nullptr,
    };
    Buffer buffer{.texture = gpu::Texture(wgpuDeviceCreateTexture(gpu.device(), &descriptor)),
                  .view = {},
                  .size = size};
    buffer.view = gpu::TextureView(wgpuTextureCreateView(buffer.texture.get(), nullptr));
    bool failed = false;
    for (std::size_t i = 0; i < std::size(filters); ++i) {
        ScopeReply reply;
        wait(gpu.instance(), wgpuDevicePopErrorScope(gpu.device(), {.mode = WGPUCallbackMode_WaitAnyOnly,
                                                                    .callback = on_scope_popped,
                                                                    .userdata1 = &reply}));
        failed = failed || reply.failed;
    }
    if (failed || !buffer.texture || !buffer.view) return std::unexpected(std::string("cannot create a GPU texture"));
    return buffer;
}

std::expected<std::array<Buffer, 3>, std::string> buffers(const gpu::Gpu& gpu, Size size) {
    auto first = make_buffer(gpu, size);
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = make_buffer(gpu, size);
    if (!second) return std::unexpected(std::move(second.error()));
    auto third = make_buffer(gpu, size);
    if (!third) return std::unexpected(std::move(third.error()));
    return std::array<Buffer, 3>{std::move(*first), std::move(*second), std::move(*third)};
}

// --- layers -------------------------------------------------------------------------

namespace {

// No window: the frames go nowhere, and that is the point.
class HeadlessLayer final : public Layer {
public:
    void set_contents(const Buffer&) override {}
    void set_filter(Filter) override {}
    std::string_view kind() const override { return "headless"; }
};

bool cpu_adapter(const gpu::Gpu& gpu) {
    WGPUAdapterInfo info{};
    if (wgpuAdapterGetInfo(gpu.adapter(), &info) != WGPUStatus_Success) return false;
    const bool cpu = info.adapterType == WGPUAdapterType_CPU;
    wgpuAdapterInfoFreeMembers(info);
    return cpu;
}

} // namespace

std::unique_ptr<Layer> headless_layer() { return std::make_unique<HeadlessLayer>(); }

std::expected<std::unique_ptr<Layer>, std::string> choose_layer(std::optional<View> view, const gpu::Gpu& gpu) {
    if (!view) return headless_layer();
    // On the CPU driver a surface costs three times what a read-back and a
    // shared-memory put cost; on a real GPU the frame best stays on it.
    const bool image_first = cpu_adapter(gpu);
    auto first = image_first ? image_layer(*view, gpu) : surface_layer(*view, gpu);
    if (first) return first;
    auto second = image_first ? surface_layer(*view, gpu) : image_layer(*view, gpu);
    if (second) return second;
    return first;
}

// --- the output ---------------------------------------------------------------------

LayerOutput::LayerOutput(std::unique_ptr<Layer> layer, std::array<Buffer, 3> made)
    : layer_(std::move(layer)), buffers_(std::move(made)), completed_(std::make_shared<Counter>(0)) {}

std::expected<LayerOutput, std::string> LayerOutput::create(std::optional<View> view, const gpu::Gpu& gpu,
                                                            Size size) {
    auto layer = choose_layer(view, gpu);
    if (!layer) return std::unexpected(std::move(layer.error()));
    return create(std::move(*layer), gpu, size);
}

std::expected<LayerOutput, std::string> LayerOutput::create(std::unique_ptr<Layer> layer, const gpu::Gpu& gpu,
                                                            Size size) {
    auto made = layer::buffers(gpu, size);
    if (!made) return std::unexpected(std::move(made.error()));
    return LayerOutput(std::move(layer), std::move(*made));
}

void LayerOutput::show(WorkQueue& queue, bool wait) {
    queue.poll(wait);
    if (presenting_ != 0) {
        if (layer_->busy(wait)) return;
        shown_ = std::exchange(presenting_, 0);
    }
    const std::uint64_t completed = completed_->load(std::memory_order_acquire);
    if (completed <= shown_) return;
    layer_->set_contents(buffers_[(completed - 1) % 3]);
    if (layer_->busy(wait)) {
        presenting_ = completed;
        return;
    }
    shown_ = completed;
}

std::expected<void, std::string> LayerOutput::resize(const gpu::Gpu& gpu, Size size) {
    auto made = layer::buffers(gpu, size);
    if (!made) return std::unexpected(std::move(made.error()));
    layer_->forget();
    buffers_ = std::move(*made);
    submitted_ = 0;
    shown_ = 0;
    presenting_ = 0;
    completed_ = std::make_shared<Counter>(0);
    return {};
}

void LayerOutput::submitted(WorkQueue& queue) {
    layer_->submitted(buffers_[submitted_ % 3]);
    const std::uint64_t n = ++submitted_;
    queue.on_work_done([counter = completed_, n] { work_done(*counter, n); });
    // The library keeps some of a frame's work (the read-back's copy, buffer
    // writes) until its next round of events: polled only at the next frame's
    // turn, a frame would finish a turn late, and with one frame in flight
    // every other turn would be dropped.
    queue.poll(false);
}

void LayerOutput::work_done(Counter& counter, std::uint64_t n) {
    std::uint64_t seen = counter.load(std::memory_order_relaxed);
    while (seen < n && !counter.compare_exchange_weak(seen, n, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

} // namespace pond_host::linux::layer
