// A pond in a window: the default pond of the user's preferences, drawn into
// an X window on the current display and paced at the frame budget's rates,
// until the window is closed. A click calls the koi; Alt+click feeds them.
//
//     quorel-pond [--size WIDTHxHEIGHT] [--seconds S]
//
// --size sets the window's size in pixels (default 1280x720; the pond has
// as many points), --seconds stops the pond that long after its first frame.
// Reads the preferences as the application keeps them, and the frame-rate
// and buffer environment variables the application reads; writes nothing.

#include "pond_host/environment.hpp"
#include "pond_host/host.hpp"
#include "pond_host/linux/pacer.hpp"
#include "pond_host/startup.hpp"
#include "pond_settings/prefs.hpp"
#include "quorel_desktop_lib/folders.hpp"
#include "quorel_desktop_lib/library.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace host = pond_host::host;
namespace startup = pond_host::startup;

// An empty seconds means the pond has no time limit and runs until its window is closed.
struct Arguments {
    unsigned width = 1280;
    unsigned height = 720;
    std::optional<double> seconds;
};

// Splits the text at its first x and reads both numbers straight into the arguments, so after a
// failure one of them may already have changed and the caller must drop the record. "800x600"
// gives 800 and 600. The pointer checks make each number fill its whole part, which refuses
// "800x600px", and zero is refused on either side.
bool parse_size(std::string_view text, Arguments& arguments) {
    const auto x = text.find('x');
    if (x == std::string_view::npos) return false;
    const auto w = std::from_chars(text.data(), text.data() + x, arguments.width);
    const auto h = std::from_chars(text.data() + x + 1, text.data() + text.size(), arguments.height);
    return w.ec == std::errc{} && w.ptr == text.data() + x && h.ec == std::errc{} &&
           h.ptr == text.data() + text.size() && arguments.width > 0 && arguments.height > 0;
}

// Gives the defaults overlaid with the options read, or nothing at the first argument it cannot
// take. An option given twice keeps its last value.
std::optional<Arguments> parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Options come in pairs of name and value, so a name in last place fails here, before it
        // is even compared.
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        if (arg == "--size") {
            if (!parse_size(value, arguments)) return std::nullopt;
        } else if (arg == "--seconds") {
            double seconds = 0;
            const auto read = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The test is written as a negation so that NaN, which from_chars can read, fails too;
            // seconds < 0 would let it through. Zero is accepted.
            if (read.ec != std::errc{} || read.ptr != value.data() + value.size() || !(seconds >= 0)) {
                return std::nullopt;
            }
            arguments.seconds = seconds;
        } else {
            return std::nullopt;
        }
    }
    return arguments;
}

// What the frame callback knows of the window. Width and height start as the requested size and
// then follow the server's reports; closed goes from false to true once and is never set back.
struct PondWindow {
    Display* display = nullptr;
    ::Window id = 0;
    Atom close = 0;
    unsigned width = 0;
    unsigned height = 0;
    bool closed = false;
};

PondWindow open_window(Display* display, unsigned width, unsigned height) {
    PondWindow window{.display = display, .width = width, .height = height};
    const int screen = DefaultScreen(display);
    window.id = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                    BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window.id, "Quorel pond");
    // Xlib declares these fields as plain char pointers although setting the hint only reads them,
    // hence the casts on literals.
    XClassHint hint{.res_name = const_cast<char*>("quorel-pond"), .res_class = const_cast<char*>("com.kelvro.quorel")};
    XSetClassHint(display, window.id, &hint);
    // By announcing this protocol the window asks the window manager to send a message on close.
    // Without it the manager would typically cut the display connection, and the orderly shutdown
    // at the end of main would not run.
    window.close = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window.id, &window.close, 1);
    // Chosen before the window is mapped, so that the first size report is not missed. The close
    // message needs no mask of its own.
    XSelectInput(display, window.id, StructureNotifyMask | ButtonPressMask);
    XMapWindow(display, window.id);
    XFlush(display);
    return window;
}

// Takes the window's events: its size, clicks, and the close request.
void take_events(PondWindow& window, host::Host& pond) {
    // XNextEvent blocks on an empty queue, so XPending is asked before each read; otherwise a
    // quiet window would hold up the frames.
    while (XPending(window.display) > 0) {
        XEvent event;
        XNextEvent(window.display, &event);
        if (event.type == ConfigureNotify) {
            window.width = static_cast<unsigned>(event.xconfigure.width);
            window.height = static_cast<unsigned>(event.xconfigure.height);
        } else if (event.type == ButtonPress && event.xbutton.button == Button1) {
            // The click's position is relative to the window, so it goes along with the window's
            // latest known size, which may no longer be the one from the command line.
            pond.desktop_click_on(0, (event.xbutton.state & Mod1Mask) != 0, event.xbutton.x, event.xbutton.y,
                                  window.width, window.height);
        } else if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == window.close) {
            window.closed = true;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the driver's environment is read later.
    pond_host::environment::prefer_driver_submit_thread();
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fputs("usage: quorel-pond [--size WIDTHxHEIGHT] [--seconds S]\n", stderr);
        // Exit status 2 stands for wrong usage; the failures further down give 1.
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("quorel-pond: cannot open the X display\n", stderr);
        return 1;
    }

    const auto folders = quorel_desktop_lib::folders::from_process();
    const auto shipped = quorel_desktop_lib::library::bundled_root();
    if (!shipped) {
        std::fputs("quorel-pond: the shipped scene library is missing\n", stderr);
        return 1;
    }
    pond_settings::prefs::Prefs prefs;
    if (folders.config) {
        // Unreadable preferences do not end the program: the reason is printed and the default
        // record stays in use.
        auto read = pond_settings::prefs::Prefs::load(*folders.config);
        if (read) {
            prefs = std::move(*read);
        } else {
            std::fprintf(stderr, "settings: %s\n", read.error().c_str());
        }
    }
    startup::Paths paths{.user_library = quorel_desktop_lib::library::user_root(folders).value_or(""),
                         .library = *shipped,
                         .data = folders.state.value_or(""),
                         .shipped_memory = std::nullopt,
                         .prefs_from_file = false};
    auto start = startup::Startup::with(std::move(paths), std::move(prefs), {});
    if (!start) {
        std::fprintf(stderr, "quorel-pond: %s\n", start.error().c_str());
        return 1;
    }

    PondWindow window = open_window(display, arguments->width, arguments->height);
    host::HostOptions options = host::HostOptions::from_environment();
    // Set after the environment has been read, so the stopping time comes from the command line
    // alone.
    options.stop_after = arguments->seconds;
    auto made = host::Host::create(pond_host::linux::layer::View{display, window.id},
                                   {arguments->width, arguments->height}, std::move(*start), options);
    if (!made) {
        std::fprintf(stderr, "quorel-pond: %s\n", made.error().c_str());
        return 1;
    }
    std::unique_ptr<host::Host> pond = std::move(*made);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // A fixed rate among the options wins; otherwise the frame budget names the rate to start
    // with. Later rates come from the ticks.
    const std::uint32_t first_rate = options.fixed_fps.value_or(pond->frame_budget().fps(std::nullopt));
    pond_host::linux::pacer::FramePacer pacer(
        [&](double target) -> std::optional<std::uint32_t> {
            // Events are taken before the tick, so a close request ends the loop without drawing
            // another frame, and a click reaches the pond before the frame that follows it.
            take_events(window, *pond);
            const host::Host::Tick tick = window.closed ? host::Host::Tick{.stop = true} : pond->tick(target);
            if (tick.stop) {
                // Makes g_main_loop_run below return once this callback is done; the empty result
                // gives the pacer no further rate.
                g_main_loop_quit(loop);
                return std::nullopt;
            }
            return tick.fps;
        },
        first_rate);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);

    // The GPU goes before the display: the window's swap chain may live as
    // long as the device.
    pond.reset();
    XDestroyWindow(display, window.id);
    XCloseDisplay(display);
    return 0;
}
