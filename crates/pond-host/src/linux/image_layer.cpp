// The X11 shared-memory image layer: a finished frame is copied from the GPU
// into a mapped buffer, from there into a shared-memory image, put into a
// pixmap of the window's size, and that pixmap is made the window's
// background. The X server paints the window from it whenever it is exposed,
// so a paused pond needs no client to repaint it; the put itself reads the
// shared memory without a copy through the socket. A frame of another size is
// first stretched to the window's size on the GPU.
//
// The shared memory is rewritten only after a round trip to the server (the
// size query of the next frame), so the server has read the last put by then.

#include "pond_host/linux/layer.hpp"

#include "present.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace pond_host::linux::layer {

namespace gpu = pond_render::gpu;

namespace {

// X errors are reported asynchronously, to a handler that by default ends the
// program. Around a request that may fail for reasons of the environment, the
// trap catches them instead: it syncs, so that the error of exactly these
// requests arrives while it is installed. Main thread only.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        error_ = 0;
        previous_ = XSetErrorHandler(record);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    ~ErrorTrap() { XSetErrorHandler(previous_); }

    // Whether any request since the trap was set failed.
    bool failed() {
        XSync(display_, False);
        return error_ != 0;
    }

private:
    static int record(Display*, XErrorEvent* event) {
        error_ = event->error_code;
        return 0;
    }

    static inline int error_ = 0;
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

void on_mapped(WGPUMapAsyncStatus status, WGPUStringView, void* userdata, void*) {
    *static_cast<bool*>(userdata) = status == WGPUMapAsyncStatus_Success;
}

// What the layer holds for one window size: the read-back buffer, the
// shared-memory image, the pixmap it is put into, and, when the frames have
// another size, the texture they are stretched into.
class Picture {
public:
    // Fails with "cannot create a shared-memory image".
    [[nodiscard]] static std::expected<std::unique_ptr<Picture>, std::string>
    create(View view, Visual* visual, int depth, WGPUDevice device, Size size);
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture();

    Size size() const { return size_; }
    XImage* image() const { return image_; }
    Pixmap pixmap() const { return pixmap_; }
    WGPUBuffer read_back() const { return read_back_.get(); }
    std::uint32_t padded_row() const { return padded_row_; }
    // The texture a frame of another size is stretched into, made on first use.
    const gpu::TextureView& stretched(WGPUDevice device);
    WGPUTexture stretched_texture() const { return stretched_.get(); }

private:
    explicit Picture(Display* display, Size size) : display_(display), size_(size) {}

    Display* display_;
    Size size_;
    XShmSegmentInfo segment_{};
    bool attached_ = false;
    XImage* image_ = nullptr;
    Pixmap pixmap_ = 0;
    std::uint32_t padded_row_ = 0;
    gpu::Buffer read_back_;
    gpu::Texture stretched_;
    gpu::TextureView stretched_view_;
};

std::expected<std::unique_ptr<Picture>, std::string> Picture::create(View view, Visual* visual, int depth,
                                                                     WGPUDevice device, Size size) {
    const std::unexpected<std::string> failure(std::string("cannot create a shared-memory image"));
    std::unique_ptr<Picture> picture(new Picture(view.display, size));
    picture->segment_.shmid = -1;
    picture->segment_.shmaddr = reinterpret_cast<char*>(-1);
    picture->image_ = XShmCreateImage(view.display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                      &picture->segment_, size.width, size.height);
    if (picture->image_ == nullptr || picture->image_->bits_per_pixel != 32) return failure;
    const std::size_t bytes = static_cast<std::size_t>(picture->image_->bytes_per_line) * size.height;
    picture->segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (picture->segment_.shmid < 0) return failure;
    picture->segment_.shmaddr = static_cast<char*>(shmat(picture->segment_.shmid, nullptr, 0));
    // Marked for removal at once: it goes when the last attachment goes, even
    // if this process dies.
    shmctl(picture->segment_.shmid, IPC_RMID, nullptr);
    if (picture->segment_.shmaddr == reinterpret_cast<char*>(-1)) return failure;
    picture->image_->data = picture->segment_.shmaddr;
    picture->segment_.readOnly = False;
    {
        ErrorTrap trap(view.display);
        picture->attached_ = XShmAttach(view.display, &picture->segment_) != 0;
        if (trap.failed()) picture->attached_ = false;
    }
    if (!picture->attached_) return failure;
    picture->pixmap_ = XCreatePixmap(view.display, view.window, size.width, size.height, static_cast<unsigned>(depth));

    // Texture-to-buffer copies take rows at multiples of 256 bytes.
    picture->padded_row_ = (size.width * 4 + 255) / 256 * 256;
    const WGPUBufferDescriptor descriptor{
        .label = gpu::view("frame read-back"),
        .usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
        .size = std::uint64_t{picture->padded_row_} * size.height,
        .mappedAtCreation = 0,
    };
    picture->read_back_ = gpu::Buffer(wgpuDeviceCreateBuffer(device, &descriptor));
    return picture;
}

Picture::~Picture() {
    if (attached_) XShmDetach(display_, &segment_);
    if (image_ != nullptr) {
        image_->data = nullptr; // the segment is not the image's to free
        XDestroyImage(image_);
    }
    if (segment_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment_.shmaddr);
    // The window keeps the pixmap as its background until it gets another.
    if (pixmap_ != 0) XFreePixmap(display_, pixmap_);
}

const gpu::TextureView& Picture::stretched(WGPUDevice device) {
    if (!stretched_) {
        const WGPUTextureDescriptor descriptor{
            .label = gpu::view("stretched frame"),
            .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc,
            .dimension = WGPUTextureDimension_2D,
            .size = {.width = size_.width, .height = size_.height, .depthOrArrayLayers = 1},
            .format = WGPUTextureFormat_BGRA8Unorm,
            .mipLevelCount = 1,
            .sampleCount = 1,
        };
        stretched_ = gpu::Texture(wgpuDeviceCreateTexture(device, &descriptor));
        stretched_view_ = gpu::TextureView(wgpuTextureCreateView(stretched_.get(), nullptr));
    }
    return stretched_view_;
}

class ImageLayer final : public Layer {
public:
    ImageLayer(View view, Visual* visual, int depth, const gpu::Gpu& gpu)
        : view_(view), visual_(visual), depth_(depth), gc_(XCreateGC(view.display, view.window, 0, nullptr)),
          gpu_(gpu) {}
    ImageLayer(const ImageLayer&) = delete;
    ImageLayer& operator=(const ImageLayer&) = delete;
    ~ImageLayer() override {
        picture_.reset();
        XFreeGC(view_.display, gc_);
        XFlush(view_.display);
    }

    // Makes the picture for the window's present size.
    [[nodiscard]] std::expected<void, std::string> fit(Size size) {
        if (picture_ && picture_->size() == size) return {};
        picture_.reset();
        auto made = Picture::create(view_, visual_, depth_, gpu_.device, size);
        if (!made) return std::unexpected(std::move(made.error()));
        picture_ = std::move(*made);
        return {};
    }

    void set_contents(const Buffer& buffer) override {
        if (auto fitted = fit(window_size(view_)); !fitted) {
            failures_.fail(fitted.error());
            return;
        }
        if (!read_back(buffer)) {
            failures_.fail("cannot read the frame back");
            return;
        }
        const Size size = picture_->size();
        XShmPutImage(view_.display, picture_->pixmap(), gc_, picture_->image(), 0, 0, 0, 0, size.width, size.height,
                     False);
        // Set again every frame: the protocol leaves open whether the server
        // sees later changes of a background pixmap.
        XSetWindowBackgroundPixmap(view_.display, view_.window, picture_->pixmap());
        XClearWindow(view_.display, view_.window);
        XFlush(view_.display);
        failures_.succeed();
    }

    void set_filter(Filter filter) override { filter_ = filter; }
    std::string_view kind() const override { return "X11 shared-memory image"; }

private:
    // Copies `buffer`, stretched to the window's size when it has another,
    // into the shared-memory image. False when the GPU could not map it.
    bool read_back(const Buffer& buffer) {
        Picture& picture = *picture_;
        const Size size = picture.size();
        const WGPUCommandEncoderDescriptor encoder_descriptor{.label = gpu::view("frame read-back")};
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu_.device, &encoder_descriptor));
        WGPUTexture source = buffer.texture.get();
        if (buffer.size != size) {
            if (!scaler_) scaler_.emplace(gpu_.device, WGPUTextureFormat_BGRA8Unorm);
            scaler_->encode(encoder.get(), buffer.view.get(), picture.stretched(gpu_.device).get(), filter_);
            source = picture.stretched_texture();
        }
        const WGPUTexelCopyTextureInfo from{
            .texture = source, .mipLevel = 0, .origin = {}, .aspect = WGPUTextureAspect_All};
        const WGPUTexelCopyBufferInfo to{
            .layout = {.offset = 0, .bytesPerRow = picture.padded_row(), .rowsPerImage = size.height},
            .buffer = picture.read_back()};
        const WGPUExtent3D extent{.width = size.width, .height = size.height, .depthOrArrayLayers = 1};
        wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &extent);
        submit(gpu_.queue, std::move(encoder), "frame read-back");

        const std::size_t bytes = std::size_t{picture.padded_row()} * size.height;
        bool mapped = false;
        wait(gpu_.instance, wgpuBufferMapAsync(picture.read_back(), WGPUMapMode_Read, 0, bytes,
                                               {.mode = WGPUCallbackMode_WaitAnyOnly,
                                                .callback = on_mapped,
                                                .userdata1 = &mapped}));
        if (!mapped) return false;
        const auto* pixels = static_cast<const char*>(wgpuBufferGetConstMappedRange(picture.read_back(), 0, bytes));
        if (pixels == nullptr) return false;
        // BGRA bytes are what a 32-bit little-endian true-colour image holds.
        XImage& image = *picture.image();
        const std::size_t row = std::size_t{size.width} * 4;
        if (static_cast<std::size_t>(image.bytes_per_line) == row && picture.padded_row() == row) {
            std::memcpy(image.data, pixels, row * size.height);
        } else {
            for (std::uint32_t y = 0; y < size.height; ++y) {
                std::memcpy(image.data + std::size_t{y} * static_cast<std::size_t>(image.bytes_per_line),
                            pixels + std::size_t{y} * picture.padded_row(), row);
            }
        }
        wgpuBufferUnmap(picture.read_back());
        return true;
    }

    View view_;
    Visual* visual_;
    int depth_;
    GC gc_;
    Handles gpu_;
    Filter filter_ = Filter::Nearest;
    std::optional<Scaler> scaler_;
    std::unique_ptr<Picture> picture_;
    Failures failures_;
};

// Whether the window's pixels are 32-bit words 0x??RRGGBB in the client's
// (little-endian) byte order: then a BGRA frame is its image byte for byte.
bool takes_bgra(Display* display, const XWindowAttributes& attributes) {
    const Visual* visual = attributes.visual;
    return visual != nullptr && visual->c_class == TrueColor && visual->red_mask == 0xFF0000 &&
           visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF &&
           (attributes.depth == 24 || attributes.depth == 32) && ImageByteOrder(display) == LSBFirst;
}

} // namespace

std::expected<std::unique_ptr<Layer>, std::string> image_layer(View view, const gpu::Gpu& gpu) {
    if (XShmQueryExtension(view.display) == False) {
        return std::unexpected(std::string("the X server has no shared-memory images"));
    }
    XWindowAttributes attributes{};
    {
        ErrorTrap trap(view.display);
        const Status got = XGetWindowAttributes(view.display, view.window, &attributes);
        if (trap.failed() || got == 0 || !takes_bgra(view.display, attributes)) {
            return std::unexpected(std::string("the window's visual cannot show BGRA pixels"));
        }
    }
    auto layer = std::make_unique<ImageLayer>(view, attributes.visual, attributes.depth, gpu);
    if (auto fitted = layer->fit({static_cast<std::uint32_t>(attributes.width),
                                  static_cast<std::uint32_t>(attributes.height)});
        !fitted) {
        return std::unexpected(std::move(fitted.error()));
    }
    return layer;
}

} // namespace pond_host::linux::layer
