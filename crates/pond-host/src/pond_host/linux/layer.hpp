#pragma once
// The layer output: puts the frames the GPU renders on one display's window.
//
// The output owns three frame buffers, BGRA 8-bit GPU textures of one size.
// The host renders frame n into buffer (n - 1) mod 3, submits the work and
// tells the output (`submitted`); later `show` puts the newest frame the GPU
// has finished on the window, through the output's layer. Frames that finished
// in between are never shown, and a frame is never shown twice. The host
// starts no frame while the output has one in flight (`in_flight`: submitted
// and not yet on the window), so a pond that cannot keep its rate drops
// frames instead of queueing them.
//
// The layer is where the contents go, stretched over the whole window with the
// nearest or the linear filter. Three kinds, chosen when the output is made:
//   - the X11 shared-memory image: the frame is read back from the GPU into
//     shared memory and put into a pixmap that becomes the window's background,
//     so the X server itself repaints the window when it is uncovered, also
//     while the pond is paused. Fast on the CPU driver. The read-back is
//     asynchronous: it starts behind the frame's own work, and the pixels go
//     up in the queue poll that finds them mapped; a smaller frame is read
//     back at its own size and enlarged into the image on the CPU (nearest),
//     which costs less there than a full-size GPU pass and read-back.
//   - the WebGPU surface on the Xlib window: the frame is drawn into the
//     surface's texture and presented, without leaving the GPU. For real GPUs.
//   - headless: no window; nothing is put anywhere. Tests and benchmarks.
// `choose_layer` takes the shared-memory image on a CPU adapter and the surface
// otherwise, each falling back to the other when it cannot be made.
//
// Does not: watch the window (its size is read at every show), render frames,
// or know the host's render scale (the host sets the filter).
//
// Threads: everything on the main thread, which also owns the X display
// connection. The GPU's completion callbacks run inside the device polls of
// `show`: the work-done ones only raise an atomic counter, a finished
// read-back puts its frame on the window. Only a `show` asked to wait blocks
// (tests); the host never asks.
//
// Ownership: the output owns its buffers and layer. It keeps the GPU's raw
// handles (instance, adapter, device, queue) without a reference: the GPU
// must outlive every output made on it. The window and its display connection
// belong to the caller and must outlive the output too; after a surface layer
// the display connection must also outlive the GPU device, since the library
// may keep the surface's swap chain until the device goes.

#ifdef linux
#error "build in a standard C++ mode (-std=c++23): GNU modes define `linux` as a macro"
#endif

#include "pond_render/gpu.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _XDisplay; // Xlib's Display

namespace pond_host::linux::layer {

struct Size {
    std::uint32_t width;
    std::uint32_t height;

    bool operator==(const Size&) const = default;
};

// A window of the X display: the view the output shows its frames in.
struct View {
    _XDisplay* display;
    unsigned long window; // the X window id
};

// How the layer scales a buffer to the window's size.
enum class Filter : std::uint8_t { Nearest, Linear };

// One frame buffer: a GPU texture labelled "pond frame" with its default view;
// one mip level, one sample, `Bgra8Unorm`, usable as a render attachment,
// copy source and destination, and for sampling (the layer scales from it).
struct Buffer {
    pond_render::gpu::Texture texture;
    pond_render::gpu::TextureView view;
    Size size;
};

// Where the contents go. The output calls `set_contents` with the buffer of the
// newest finished frame; the layer shows it over the whole window. A failure
// to show is printed once as "frames: <text>" (again only after a success),
// and the frame is skipped.
class Layer {
public:
    virtual ~Layer() = default;
    // A frame was just rendered into `buffer` and its work submitted. A layer
    // that shows frames from the CPU starts reading it back here, behind the
    // frame's own work, so that its pixels are there when the frame is done.
    virtual void submitted(const Buffer& buffer) { (void)buffer; }
    virtual void set_contents(const Buffer& buffer) = 0;
    // Whether the contents handed over last are still on their way to the
    // window (their pixels are being read back; they go up in a later poll of
    // the GPU's queue). With `wait`, first blocks until they are up or 100 ms
    // have passed.
    virtual bool busy(bool wait) {
        (void)wait;
        return false;
    }
    // The output's buffers were replaced: nothing of the old ones is shown.
    virtual void forget() {}
    // Nearest at first; applies from the next `set_contents`.
    virtual void set_filter(Filter filter) = 0;
    // "X11 shared-memory image", "WebGPU surface" or "headless".
    virtual std::string_view kind() const = 0;
};

// The GPU queue as the output uses it: completion callbacks and device polls.
class WorkQueue {
public:
    virtual ~WorkQueue() = default;
    // Calls `done` once, when all work submitted to the queue so far has
    // finished; never when it cannot finish (a lost device). `done` then only
    // goes away.
    virtual void on_work_done(std::move_only_function<void()> done) = 0;
    // Runs the completion callbacks that are due. With `wait`, first blocks
    // until all submitted work is done or 100 ms have passed (a time-out is not
    // an error).
    virtual void poll(bool wait) = 0;
};

// The queue of a GPU device (its instance and queue handles).
class GpuWorkQueue final : public WorkQueue {
public:
    explicit GpuWorkQueue(const pond_render::gpu::Gpu& gpu);
    void on_work_done(std::move_only_function<void()> done) override;
    void poll(bool wait) override;

private:
    WGPUInstance instance_;
    WGPUQueue queue_;
};

// The layers. Each fails with the texts listed at its definition.
[[nodiscard]] std::unique_ptr<Layer> headless_layer();
// Fails with "the X server has no shared-memory images", "the window's visual
// cannot show BGRA pixels" or "cannot create a shared-memory image".
[[nodiscard]] std::expected<std::unique_ptr<Layer>, std::string> image_layer(View view,
                                                                              const pond_render::gpu::Gpu& gpu);
// Fails with "cannot create a GPU surface for the window" or "the GPU device
// cannot present to the window".
[[nodiscard]] std::expected<std::unique_ptr<Layer>, std::string> surface_layer(View view,
                                                                                const pond_render::gpu::Gpu& gpu);
// Headless without a view; with one, the image on a CPU adapter and the
// surface on any other, falling back to the other kind; when neither can be
// made, the error of the first kind tried.
[[nodiscard]] std::expected<std::unique_ptr<Layer>, std::string> choose_layer(std::optional<View> view,
                                                                               const pond_render::gpu::Gpu& gpu);

// One buffer of `size`; fails with "cannot create a GPU texture" (a size the
// device refuses, or no memory for it).
[[nodiscard]] std::expected<Buffer, std::string> make_buffer(const pond_render::gpu::Gpu& gpu, Size size);
// Three buffers, made in order; the first error stops the making and is
// returned, the buffers already made are dropped.
[[nodiscard]] std::expected<std::array<Buffer, 3>, std::string> buffers(const pond_render::gpu::Gpu& gpu, Size size);

class LayerOutput {
public:
    using Counter = std::atomic<std::uint64_t>;

    // The layer `choose_layer` gives for `view`, and three buffers of `size`.
    [[nodiscard]] static std::expected<LayerOutput, std::string> create(std::optional<View> view,
                                                                        const pond_render::gpu::Gpu& gpu, Size size);
    // Three buffers of `size` shown through `layer`.
    [[nodiscard]] static std::expected<LayerOutput, std::string> create(std::unique_ptr<Layer> layer,
                                                                        const pond_render::gpu::Gpu& gpu, Size size);

    // Polls the queue (blocking up to 100 ms with `wait`), then shows the
    // newest finished frame when it is newer than the one shown. A frame the
    // layer is still putting up counts as shown once the layer is done with
    // it (a later show; with `wait`, up to 100 ms more).
    void show(WorkQueue& queue, bool wait);
    // New buffers of `size`: the counters start again at 0, and completions
    // of frames submitted before no longer count. On error the old buffers
    // and counters stay.
    [[nodiscard]] std::expected<void, std::string> resize(const pond_render::gpu::Gpu& gpu, Size size);
    // Right after a frame was rendered into `next_buffer()` and its work
    // submitted to `queue`.
    void submitted(WorkQueue& queue);
    // The completion of frame `n`: raises `counter` to `n` when it is lower,
    // by an atomic maximum, so that completions in any order leave the newest.
    static void work_done(Counter& counter, std::uint64_t n);

    void set_filter(Filter filter) { layer_->set_filter(filter); }

    // The buffer the next frame is rendered into: (submitted mod 3).
    const Buffer& next_buffer() const { return buffers_[submitted_ % 3]; }
    const std::array<Buffer, 3>& buffers() const { return buffers_; }
    Size size() const { return buffers_[0].size; }
    const Layer& layer() const { return *layer_; }

    // Frames are numbered from 1 in submission order; 0 means none.
    std::uint64_t submitted_count() const { return submitted_; }
    std::uint64_t completed() const { return completed_->load(std::memory_order_acquire); }
    std::uint64_t shown() const { return shown_; }
    // Whether a submitted frame is not yet on the window: being drawn, or
    // being put up by the layer.
    bool in_flight() const { return submitted_ > shown_; }

private:
    LayerOutput(std::unique_ptr<Layer> layer, std::array<Buffer, 3> buffers);

    std::unique_ptr<Layer> layer_;
    std::array<Buffer, 3> buffers_;
    // Shared with the completion callbacks still pending; a resize replaces it,
    // leaving the old one to callbacks of frames submitted before.
    std::shared_ptr<Counter> completed_;
    std::uint64_t submitted_ = 0;
    std::uint64_t shown_ = 0;
    std::uint64_t presenting_ = 0; // the frame the layer is putting up; 0: none
};

} // namespace pond_host::linux::layer
