// Classifying one desktop click: what the click watch does for every press
// of the left button, on its own X connection: the pointer and modifiers,
// the main monitor, and the window under the pointer with its client's
// process, types and states (X round trips, no drawing). Measured with the
// pointer over the empty desktop and over an ordinary window (under a window
// manager that one lies in a frame, which the watch looks inside).
//
// Needs an X display (DISPLAY; on a machine without one run the program under
// xvfb-run). Without one this benchmark fails, and with it the run.

#include "run_status.hpp"

#include "quorel_desktop_lib/clicks.hpp"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace clicks = quorel_desktop_lib::platform::linux::clicks;

void BM_ClassifyDesktopClick(benchmark::State& state) {
    const char* name = std::getenv("DISPLAY");
    Display* display = name != nullptr ? XOpenDisplay(name) : nullptr;
    if (display == nullptr) {
        state.SkipWithError("click benchmark: no X display");
        quorel_bench::fail_run("click benchmark: no X display");
        return;
    }
    std::expected<std::unique_ptr<clicks::Watch>, std::string> watch = clicks::Watch::start(name, nullptr);
    if (!watch) {
        state.SkipWithError(watch.error().c_str());
        quorel_bench::fail_run("click benchmark: " + watch.error());
        XCloseDisplay(display);
        return;
    }
    const ::Window root = DefaultRootWindow(display);
    ::Window window = None;
    if (state.range(0) == 1) {
        window = XCreateSimpleWindow(display, root, 10, 10, 300, 200, 0, 0, 0x336699);
        XMapWindow(display, window);
        XSync(display, False);
    }
    XWarpPointer(display, None, root, 0, 0, 0, 0, 100, 100);
    XSync(display, False);
    for (auto _ : state) {
        clicks::Click click = (*watch)->read_click();
        benchmark::DoNotOptimize(click);
    }
    if (window != None) XDestroyWindow(display, window);
    XCloseDisplay(display);
}
BENCHMARK(BM_ClassifyDesktopClick)->Arg(0)->Arg(1)->ArgName("over_window")->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
