// Showing one finished 1920 × 1080 frame on an X11 window of that size through
// the layer output's shared-memory image: the copy from the GPU into a mapped
// buffer, the copy into shared memory, the put into the window's background
// pixmap and the server repainting the window from it (an XSync ends each
// iteration, so the server's part counts too). Rendering the frame is not
// measured.
//
// Needs an X display (DISPLAY; on a machine without one run the program under
// xvfb-run -s "-screen 0 1920x1080x24") and a Vulkan adapter (bench_gpu.hpp).
// Without either this benchmark fails, and with it the run.

#include "bench_gpu.hpp"
#include "run_status.hpp"

#include "pond_host/linux/layer.hpp"
#include "pond_render/gpu.hpp"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

namespace gpu = pond_render::gpu;
namespace layer = pond_host::linux::layer;
using bench_support::bench_gpu;

void fail(benchmark::State& state, const std::string& reason) {
    state.SkipWithError(reason.c_str());
    quorel_bench::fail_run(reason);
}

// The run's X display, opened on first use; none fails `state` and the run.
[[nodiscard]] Display* bench_display(benchmark::State& state) {
    static Display* const display = XOpenDisplay(nullptr);
    if (display != nullptr) return display;
    const char* name = std::getenv("DISPLAY");
    fail(state, std::string("display benchmarks: no X display (DISPLAY=") + (name != nullptr ? name : "unset") + ")");
    return nullptr;
}

// A mapped window of `width` × `height`, or none when it was not mapped within 10 s.
::Window mapped_window(Display* display, unsigned width, unsigned height) {
    const int screen = DefaultScreen(display);
    const ::Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                                BlackPixel(display, screen), BlackPixel(display, screen));
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.window == window) return window;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
        poll(&ready, 1, static_cast<int>(left.count()));
    }
    XDestroyWindow(display, window);
    return 0;
}

// Renders a frame of one colour into the output's next buffer and waits until
// the GPU has finished it.
void finished_frame(const gpu::Gpu& gpu, layer::LayerOutput& output, layer::WorkQueue& queue, double green) {
    const WGPUCommandEncoderDescriptor descriptor{.label = gpu::view("bench frame")};
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), &descriptor));
    const WGPURenderPassColorAttachment attachment{.view = output.next_buffer().view.get(),
                                                   .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
                                                   .loadOp = WGPULoadOp_Clear,
                                                   .storeOp = WGPUStoreOp_Store,
                                                   .clearValue = {0.1, green, 0.6, 1.0}};
    const WGPURenderPassDescriptor pass_descriptor{.colorAttachmentCount = 1, .colorAttachments = &attachment};
    gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
    wgpuRenderPassEncoderEnd(pass.get());
    const WGPUCommandBufferDescriptor finish{.label = gpu::view("bench frame")};
    gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &finish));
    const WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(gpu.queue(), 1, list);
    output.submitted(queue);
    gpu.wait(wgpuQueueOnSubmittedWorkDone(
        gpu.queue(), {.mode = WGPUCallbackMode_WaitAnyOnly,
                      .callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}}));
}

void PresentFrame1920x1080(benchmark::State& state) {
    const gpu::Gpu* gpu = bench_gpu(state);
    if (gpu == nullptr) return;
    Display* display = bench_display(state);
    if (display == nullptr) return;
    constexpr layer::Size size{1920, 1080};
    const ::Window window = mapped_window(display, size.width, size.height);
    if (window == 0) return fail(state, "display benchmarks: the window was not mapped within 10 s");
    {
        auto image = layer::image_layer({display, window}, *gpu);
        if (!image) return fail(state, "display benchmarks: " + image.error());
        auto output = layer::LayerOutput::create(std::move(*image), *gpu, size);
        if (!output) return fail(state, "display benchmarks: " + output.error());
        layer::GpuWorkQueue queue(*gpu);
        double green = 0.0;
        for (auto _ : state) {
            state.PauseTiming();
            green = green > 0.9 ? 0.0 : green + 0.05;
            finished_frame(*gpu, *output, queue, green);
            state.ResumeTiming();
            output->show(queue, false);
            XSync(display, False);
        }
        if (output->shown() != output->submitted_count()) fail(state, "display benchmarks: a frame was not shown");
        state.SetBytesProcessed(state.iterations() * std::int64_t{size.width} * size.height * 4);
    }
    XDestroyWindow(display, window);
    XSync(display, False);
}
BENCHMARK(PresentFrame1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
