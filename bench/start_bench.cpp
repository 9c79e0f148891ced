// Starting the program (quorel) until it is ready: from the fork to the end of
// its start-up notification, which it declares once its event loop is ready
// and the setup step has run. Each start registers on a private session bus
// (so it is the single instance), writes its log into a fresh home folder and
// opens the display; ending it afterwards is not measured.
//
// Needs an X display (DISPLAY; on a machine without one run the program under
// xvfb-run) and dbus-daemon. Without either this benchmark fails, and with it
// the run.

#include "probe_support.hpp"
#include "run_status.hpp"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void fail(benchmark::State& state, const std::string& reason) {
    state.SkipWithError(reason.c_str());
    quorel_bench::fail_run(reason);
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

using quorel_bench::probe::spawn;

// The private session bus of the run, or none when dbus-daemon did not start.
std::optional<std::string> bench_bus() {
    static const std::optional<std::string> address = [] {
        pid_t daemon = 0;
        return quorel_bench::probe::spawn_and_read(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"}, daemon);
    }();
    return address;
}

// Whether the start-up notification `id` ended ("remove: ID=…") before
// `deadline`, as seen from `display`, which listens on its root window.
bool wait_startup_complete(Display* display, const std::string& id, Clock::time_point deadline) {
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    std::string message;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.format != 8) continue;
            if (event.xclient.message_type == begin) message.clear();
            if (event.xclient.message_type != begin && event.xclient.message_type != more) continue;
            const std::size_t length = strnlen(event.xclient.data.b, 20);
            message.append(event.xclient.data.b, length);
            if (length == 20) continue;
            if (message.starts_with("remove:") && message.find("ID=\"" + id + "\"") != std::string::npos) return true;
            message.clear();
        }
        const int left = remaining_ms(deadline);
        if (left == 0) return false;
        pollfd ready{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
        poll(&ready, 1, left);
    }
}

void StartToReady(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = std::getenv("DISPLAY");
        return fail(state, std::string("start benchmark: no X display (DISPLAY=") + (name != nullptr ? name : "unset") +
                               ")");
    }
    const std::optional<std::string> bus = bench_bus();
    if (!bus) {
        XCloseDisplay(display);
        return fail(state, "start benchmark: dbus-daemon did not start");
    }
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XSync(display, False);
    std::string home = (std::filesystem::temp_directory_path() / "quorel-bench-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) {
        XCloseDisplay(display);
        return fail(state, "start benchmark: no temporary folder");
    }
    const char* display_name = DisplayString(display);
    int start = 0;
    for (auto _ : state) {
        ++start;
        const std::string id = "bench" + std::to_string(start) + "_TIME" + std::to_string(start);
        const Clock::time_point began = Clock::now();
        const pid_t program = spawn({QUOREL_PROGRAM},
                                    {"HOME=" + home, "DISPLAY=" + std::string(display_name),
                                     "DBUS_SESSION_BUS_ADDRESS=" + *bus, "DESKTOP_STARTUP_ID=" + id, "NO_AT_BRIDGE=1",
                                     "GSETTINGS_BACKEND=memory", "GIO_USE_VFS=local", "XDG_CONFIG_HOME",
                                     "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"});
        const bool ready = wait_startup_complete(display, id, began + std::chrono::seconds(30));
        const Clock::time_point done = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(done - began).count());
        kill(program, SIGTERM);
        int status = 0;
        waitpid(program, &status, 0);
        if (!ready) {
            fail(state, "start benchmark: the program did not get ready within 30 s");
            break;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fail(state, "start benchmark: the program did not end with status 0 (" + std::to_string(status) + ")");
            break;
        }
    }
    std::filesystem::remove_all(home);
    XCloseDisplay(display);
}
BENCHMARK(StartToReady)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
