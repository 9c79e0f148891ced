// The X11 shared-memory image layer: a finished frame is copied from the GPU
// into a mapped buffer, from there into a shared-memory image, put into a
// pixmap of the window's size, and that pixmap is made the window's
// background. The X server paints the window from it whenever it is exposed,
// so a paused pond needs no client to repaint it; the put itself reads the
// shared memory without a copy through the socket.
//
// Nothing here waits for the GPU. The copy into the read-back buffer is
// submitted right behind the frame (`submitted`) and the buffer is mapped
// asynchronously; the output hands the frame over once the GPU is done with
// it (`set_contents`), and the pixels go up in whichever comes last: that
// call, or the map's callback in a later poll of the GPU's queue. A frame of
// another size than the window is read back at its own size and enlarged into
// the image on the CPU with the nearest filter (a full-size GPU pass and an
// 8 MB read-back cost several times more on a CPU driver); with the linear
// filter it is first stretched to the window's size on the GPU.
//
// The shared memory is rewritten only after a round trip to the server (the
// size query before each put), so the server has read the last put by then.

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

// What the layer holds for one window size: the shared-memory image and the
// pixmap it is put into.
class Picture {
public:
    // Fails with "cannot create a shared-memory image".
    [[nodiscard]] static std::expected<std::unique_ptr<Picture>, std::string> create(View view, Visual* visual,
                                                                                     int depth, Size size);
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture();

    Size size() const { return size_; }
    XImage* image() const { return image_; }
    Pixmap pixmap() const { return pixmap_; }

private:
    explicit Picture(Display* display, Size size) : display_(display), size_(size) {}

    Display* display_;
    Size size_;
    XShmSegmentInfo segment_{};
    bool attached_ = false;
    XImage* image_ = nullptr;
    Pixmap pixmap_ = 0;
};

std::expected<std::unique_ptr<Picture>, std::string> Picture::create(View view, Visual* visual, int depth, Size size) {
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

// Texture-to-buffer copies take rows at multiples of 256 bytes.
std::uint32_t padded_row(std::uint32_t width) { return (width * 4 + 255) / 256 * 256; }

class ImageLayer final : public Layer {
public:
    // The scaling pass is asked for at once: its pipeline is built in the
    // background, with the pond's.
    ImageLayer(View view, Visual* visual, int depth, const gpu::Gpu& gpu)
        : view_(view), visual_(visual), depth_(depth), gc_(XCreateGC(view.display, view.window, 0, nullptr)),
          gpu_(gpu), scaler_(gpu.device(), WGPUTextureFormat_BGRA8Unorm) {}
    ImageLayer(const ImageLayer&) = delete;
    ImageLayer& operator=(const ImageLayer&) = delete;
    ~ImageLayer() override {
        abandon();
        picture_.reset();
        XFreeGC(view_.display, gc_);
        XFlush(view_.display);
    }

    // Makes the picture for the window's present size.
    [[nodiscard]] std::expected<void, std::string> fit(Size size) {
        if (picture_ && picture_->size() == size) return {};
        picture_.reset();
        auto made = Picture::create(view_, visual_, depth_, size);
        if (!made) return std::unexpected(std::move(made.error()));
        picture_ = std::move(*made);
        return {};
    }

    void submitted(const Buffer& buffer) override {
        // The buffer was drawn again: what was read of it is stale.
        if (source_ == &buffer) abandon();
        // A read-back of another frame still on its way keeps the read-back
        // buffer; this frame is then read when it is handed over.
        if (state_ == State::Idle) start(buffer);
    }

    void set_contents(const Buffer& buffer) override {
        if (state_ == State::Idle || source_ != &buffer) {
            abandon();
            if (!start(buffer)) return;
        }
        wanted_ = true;
        if (state_ == State::Mapped) put();
    }

    bool busy(bool wait) override {
        if (state_ == State::Scaling) {
            if (wait) scaler_.await();
            if (scaler_.ready()) {
                const Buffer& source = *source_;
                const bool wanted = wanted_;
                state_ = State::Idle;
                if (start(source)) wanted_ = wanted;
            }
        }
        if (wait && wanted_ && state_ == State::Mapping) {
            WGPUFutureWaitInfo info{.future = future_, .completed = 0};
            wgpuInstanceWaitAny(gpu_.instance, 1, &info, 100'000'000);
        }
        return wanted_;
    }

    void forget() override { abandon(); }

    void set_filter(Filter filter) override { filter_ = filter; }
    std::string_view kind() const override { return "X11 shared-memory image"; }

private:
    // Scaling: the frame waits for the scaling pass's pipeline.
    enum class State : std::uint8_t { Idle, Scaling, Mapping, Mapped };

    // The map callback's ticket: the layer drops it (owner null) when it no
    // longer waits for that map.
    struct Ticket {
        ImageLayer* owner;
    };

    static void on_mapped(WGPUMapAsyncStatus status, WGPUStringView, void* userdata, void*) {
        const std::unique_ptr<std::shared_ptr<Ticket>> ticket(static_cast<std::shared_ptr<Ticket>*>(userdata));
        if (ImageLayer* layer = (*ticket)->owner) layer->mapped(status == WGPUMapAsyncStatus_Success);
    }

    // Starts reading `buffer` back; false, with the failure printed, when it
    // cannot start.
    bool start(const Buffer& buffer) {
        const Size window = window_size(view_);
        if (auto fitted = fit(window); !fitted) {
            failures_.fail(fitted.error());
            return false;
        }
        // The linear filter blends on the GPU, at the window's size.
        const bool stretch = buffer.size != window && filter_ == Filter::Linear;
        // The scaling pass's pipeline is still being built: the frame waits
        // for it.
        if (stretch && !scaler_.ready()) {
            state_ = State::Scaling;
            source_ = &buffer;
            wanted_ = false;
            return true;
        }
        const Size read = stretch ? window : buffer.size;
        const WGPUCommandEncoderDescriptor encoder_descriptor{.label = gpu::view("frame read-back")};
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu_.device, &encoder_descriptor));
        WGPUTexture source = buffer.texture.get();
        if (stretch) {
            scaler_.encode(encoder.get(), buffer.view.get(), stretched(window).get(), filter_);
            source = stretched_.get();
        }
        if (!(read == read_size_) || !read_back_) {
            read_size_ = read;
            const WGPUBufferDescriptor descriptor{
                .label = gpu::view("frame read-back"),
                .usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                .size = std::uint64_t{padded_row(read.width)} * read.height,
                .mappedAtCreation = 0,
            };
            read_back_ = gpu::Buffer(wgpuDeviceCreateBuffer(gpu_.device, &descriptor));
        }
        const WGPUTexelCopyTextureInfo from{
            .texture = source, .mipLevel = 0, .origin = {}, .aspect = WGPUTextureAspect_All};
        const WGPUTexelCopyBufferInfo to{
            .layout = {.offset = 0, .bytesPerRow = padded_row(read.width), .rowsPerImage = read.height},
            .buffer = read_back_.get()};
        const WGPUExtent3D extent{.width = read.width, .height = read.height, .depthOrArrayLayers = 1};
        wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &extent);
        submit(gpu_.queue, std::move(encoder), "frame read-back");

        ticket_ = std::make_shared<Ticket>(Ticket{this});
        future_ = wgpuBufferMapAsync(read_back_.get(), WGPUMapMode_Read, 0, mapped_bytes(),
                                     {.mode = WGPUCallbackMode_AllowProcessEvents,
                                      .callback = on_mapped,
                                      .userdata1 = new std::shared_ptr<Ticket>(ticket_)});
        state_ = State::Mapping;
        source_ = &buffer;
        read_window_ = window;
        read_stretched_ = stretch;
        wanted_ = false;
        return true;
    }

    std::size_t mapped_bytes() const { return std::size_t{padded_row(read_size_.width)} * read_size_.height; }

    void mapped(bool ok) {
        ticket_.reset();
        if (!ok) {
            state_ = State::Idle;
            source_ = nullptr;
            if (wanted_) failures_.fail("cannot read the frame back");
            wanted_ = false;
            return;
        }
        state_ = State::Mapped;
        if (wanted_) put();
    }

    // Drops the read-back on its way or waiting to be put up; its map is
    // aborted (its callback then finds no owner).
    void abandon() {
        if (ticket_) ticket_->owner = nullptr;
        ticket_.reset();
        if (state_ == State::Mapping || state_ == State::Mapped) wgpuBufferUnmap(read_back_.get());
        state_ = State::Idle;
        source_ = nullptr;
        wanted_ = false;
    }

    // Puts the mapped pixels up: copied, or enlarged to the window's size,
    // into the shared-memory image, then into the window's background.
    void put() {
        wanted_ = false;
        const Buffer* source = source_;
        const auto* pixels =
            static_cast<const std::byte*>(wgpuBufferGetConstMappedRange(read_back_.get(), 0, mapped_bytes()));
        if (pixels == nullptr) {
            abandon();
            failures_.fail("cannot read the frame back");
            return;
        }
        const Size window = window_size(view_);
        // A frame stretched on the GPU for a window that has since changed its
        // size is read again for the new size.
        if (read_stretched_ && window != read_window_) {
            abandon();
            if (start(*source)) wanted_ = true;
            return;
        }
        if (auto fitted = fit(window); !fitted) {
            abandon();
            failures_.fail(fitted.error());
            return;
        }
        // BGRA bytes are what a 32-bit little-endian true-colour image holds.
        XImage& image = *picture_->image();
        scale_.fit(read_size_, window);
        scale_.apply(pixels, padded_row(read_size_.width), reinterpret_cast<std::byte*>(image.data),
                     static_cast<std::size_t>(image.bytes_per_line));
        wgpuBufferUnmap(read_back_.get());
        state_ = State::Idle;
        source_ = nullptr;

        XShmPutImage(view_.display, picture_->pixmap(), gc_, picture_->image(), 0, 0, 0, 0, window.width, window.height,
                     False);
        // Set again every frame: the protocol leaves open whether the server
        // sees later changes of a background pixmap.
        XSetWindowBackgroundPixmap(view_.display, view_.window, picture_->pixmap());
        XClearWindow(view_.display, view_.window);
        XFlush(view_.display);
        failures_.succeed();
    }

    // The texture a frame is stretched into on the GPU, of the window's size.
    const gpu::TextureView& stretched(Size size) {
        if (!stretched_ || !(stretched_size_ == size)) {
            const WGPUTextureDescriptor descriptor{
                .label = gpu::view("stretched frame"),
                .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc,
                .dimension = WGPUTextureDimension_2D,
                .size = {.width = size.width, .height = size.height, .depthOrArrayLayers = 1},
                .format = WGPUTextureFormat_BGRA8Unorm,
                .mipLevelCount = 1,
                .sampleCount = 1,
            };
            stretched_ = gpu::Texture(wgpuDeviceCreateTexture(gpu_.device, &descriptor));
            stretched_view_ = gpu::TextureView(wgpuTextureCreateView(stretched_.get(), nullptr));
            stretched_size_ = size;
        }
        return stretched_view_;
    }

    View view_;
    Visual* visual_;
    int depth_;
    GC gc_;
    Handles gpu_;
    Filter filter_ = Filter::Nearest;
    Scaler scaler_;
    std::unique_ptr<Picture> picture_;
    Failures failures_;

    // The read-back: its buffer and the size of the pixels it holds.
    gpu::Buffer read_back_;
    Size read_size_{0, 0};
    State state_ = State::Idle;
    const Buffer* source_ = nullptr; // the frame buffer being read back
    Size read_window_{0, 0};         // the window's size when the read-back started
    bool read_stretched_ = false;    // stretched to that size on the GPU
    bool wanted_ = false;            // handed over: put it up once mapped
    WGPUFuture future_{};
    std::shared_ptr<Ticket> ticket_;
    NearestScale scale_;
    gpu::Texture stretched_;
    gpu::TextureView stretched_view_;
    Size stretched_size_{0, 0};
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
