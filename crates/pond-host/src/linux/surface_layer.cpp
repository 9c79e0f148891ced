// The WebGPU surface layer: a finished frame is drawn over the surface's
// texture, stretched to the window's size with the layer's filter, and
// presented; the frame never leaves the GPU. The surface follows the window's
// size, and is configured again when the library reports it out of date.

#include "pond_host/linux/layer.hpp"

#include "present.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <span>
#include <utility>

namespace pond_host::linux::layer {

namespace gpu = pond_render::gpu;

namespace {

using Surface = gpu::Owned<WGPUSurface, wgpuSurfaceRelease>;

constexpr WGPUTextureFormat surface_format = WGPUTextureFormat_BGRA8Unorm;

// What the surface offers, as far as this layer asks.
struct Offer {
    bool takes_frames; // BGRA 8-bit, unsigned normalised, as a render attachment
    WGPUPresentMode present_mode;
    WGPUCompositeAlphaMode alpha_mode;
};

std::optional<Offer> offer(WGPUSurface surface, WGPUAdapter adapter) {
    WGPUSurfaceCapabilities capabilities{};
    if (wgpuSurfaceGetCapabilities(surface, adapter, &capabilities) != WGPUStatus_Success) return std::nullopt;
    const auto has = [](auto list, std::size_t count, auto value) {
        const std::span items(list, count);
        return std::find(items.begin(), items.end(), value) != items.end();
    };
    const Offer result{
        .takes_frames = has(capabilities.formats, capabilities.formatCount, surface_format) &&
                        (capabilities.usages & WGPUTextureUsage_RenderAttachment) != 0,
        // Mailbox never blocks the main thread at present; FIFO is always there.
        .present_mode = has(capabilities.presentModes, capabilities.presentModeCount, WGPUPresentMode_Mailbox)
                            ? WGPUPresentMode_Mailbox
                            : WGPUPresentMode_Fifo,
        .alpha_mode = has(capabilities.alphaModes, capabilities.alphaModeCount, WGPUCompositeAlphaMode_Opaque)
                          ? WGPUCompositeAlphaMode_Opaque
                          : WGPUCompositeAlphaMode_Auto,
    };
    wgpuSurfaceCapabilitiesFreeMembers(capabilities);
    return result;
}

class SurfaceLayer final : public Layer {
public:
    SurfaceLayer(View view, const gpu::Gpu& gpu, Surface surface, Offer offer)
        : view_(view), gpu_(gpu), surface_(std::move(surface)), offer_(offer),
          scaler_(gpu.device(), surface_format) {}
    SurfaceLayer(const SurfaceLayer&) = delete;
    SurfaceLayer& operator=(const SurfaceLayer&) = delete;
    ~SurfaceLayer() override {
        if (configured_) wgpuSurfaceUnconfigure(surface_.get());
    }

    void set_contents(const Buffer& buffer) override {
        // The scaling pass's pipeline is still being built: no frame yet.
        if (!scaler_.ready()) return;
        const Size size = window_size(view_);
        if (!configured_ || size != configured_size_) configure(size);
        WGPUSurfaceTexture frame{};
        wgpuSurfaceGetCurrentTexture(surface_.get(), &frame);
        const gpu::Texture texture(frame.texture);
        switch (frame.status) {
        case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal: break;
        case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
            configured_ = false; // drawn now, configured again before the next frame
            break;
        case WGPUSurfaceGetCurrentTextureStatus_Outdated:
        case WGPUSurfaceGetCurrentTextureStatus_Lost:
            // The window changed under the surface: configure again, skip the frame.
            configured_ = false;
            return;
        default:
            failures_.fail("the GPU surface gave no texture");
            return;
        }
        if (!texture) {
            failures_.fail("the GPU surface gave no texture");
            return;
        }
        const gpu::TextureView target(wgpuTextureCreateView(texture.get(), nullptr));
        const WGPUCommandEncoderDescriptor descriptor{.label = gpu::view("frame present")};
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu_.device, &descriptor));
        scaler_.encode(encoder.get(), buffer.view.get(), target.get(), filter_);
        submit(gpu_.queue, std::move(encoder), "frame present");
        wgpuSurfacePresent(surface_.get());
        failures_.succeed();
    }

    void set_filter(Filter filter) override { filter_ = filter; }
    std::string_view kind() const override { return "WebGPU surface"; }

private:
    void configure(Size size) {
        const WGPUSurfaceConfiguration configuration{
            .device = gpu_.device,
            .format = surface_format,
            .usage = WGPUTextureUsage_RenderAttachment,
            .width = size.width,
            .height = size.height,
            .viewFormatCount = 0,
            .viewFormats = nullptr,
            .alphaMode = offer_.alpha_mode,
            .presentMode = offer_.present_mode,
        };
        wgpuSurfaceConfigure(surface_.get(), &configuration);
        configured_ = true;
        configured_size_ = size;
    }

    View view_;
    Handles gpu_;
    Surface surface_;
    Offer offer_;
    Scaler scaler_;
    Filter filter_ = Filter::Nearest;
    bool configured_ = false;
    Size configured_size_{0, 0};
    Failures failures_;
};

} // namespace

std::expected<std::unique_ptr<Layer>, std::string> surface_layer(View view, const gpu::Gpu& gpu) {
    WGPUSurfaceSourceXlibWindow source{.chain = {.sType = WGPUSType_SurfaceSourceXlibWindow},
                                       .display = view.display,
                                       .window = view.window};
    const WGPUSurfaceDescriptor descriptor{.nextInChain = &source.chain, .label = gpu::view("pond window")};
    Surface surface(wgpuInstanceCreateSurface(gpu.instance(), &descriptor));
    if (!surface) return std::unexpected(std::string("cannot create a GPU surface for the window"));
    const std::optional<Offer> offered = offer(surface.get(), gpu.adapter());
    if (!offered) return std::unexpected(std::string("cannot create a GPU surface for the window"));
    if (!offered->takes_frames) return std::unexpected(std::string("the GPU device cannot present to the window"));
    return std::make_unique<SurfaceLayer>(view, gpu, std::move(surface), *offered);
}

} // namespace pond_host::linux::layer
