/*
 * Runs one Xvfb child for the whole process and hands every caller the same connection to it. The
 * first call of `private_display` forks the server, reads its display number from a pipe and opens
 * the connection; a static object keeps the result and ends both at process exit. `TestWindow`
 * builds on that connection: it maps a window, lets `wait_for_event` wait for the server's word,
 * and later copies the pixels back. Since the event queue is shared, waiting for one window also
 * throws away events meant for others.
 */
#include "xvfb.hpp"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pond_host::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How long a server may take to start on a loaded machine.
constexpr std::chrono::seconds start_limit{30};

// Never negative, because `poll` takes a negative timeout as "wait for ever". Less than a whole
// millisecond counts as 0.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class Server {
public:
    Server() { started_ = start(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        // The connection goes first: Xlib ends the process when it finds its server gone.
        if (display_ != nullptr) XCloseDisplay(display_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    const std::expected<Display*, std::string>& started() const { return started_; }

private:
    std::expected<Display*, std::string> start() {
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe: ") + std::strerror(errno));
        const pid_t parent = getpid();
        // Made before the fork, so that the child need not allocate memory between `fork` and
        // `exec`.
        const std::string fd_text = std::to_string(pipe_fds[1]);
        pid_ = fork();
        if (pid_ < 0) return std::unexpected(std::string("no fork: ") + std::strerror(errno));
        if (pid_ == 0) {
            // The server dies with this process, whatever ends it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before `prctl` took effect, no death signal would ever come; the
            // changed parent id shows it.
            if (getppid() != parent) _exit(1);
            // The write end alone survives the `exec`; the read end keeps its close-on-exec flag.
            fcntl(pipe_fds[1], F_SETFD, 0);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1920x1080x24", "-screen", "1",
                   "320x200x16", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        // With this copy left open, `read` would never see the end of the pipe when the server
        // dies early.
        close(pipe_fds[1]);

        // Xvfb writes its display number and a newline once it accepts clients.
        std::string number;
        const Clock::time_point deadline = Clock::now() + start_limit;
        for (;;) {
            pollfd ready{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
            const int polled = poll(&ready, 1, remaining_ms(deadline));
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) {
                close(pipe_fds[0]);
                return std::unexpected(std::string("Xvfb did not report a display within 30 s"));
            }
            char c = 0;
            const ssize_t got = read(pipe_fds[0], &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || c == '\n') break;
            number += c;
        }
        close(pipe_fds[0]);
        if (number.empty()) {
            int status = 0;
            waitpid(pid_, &status, 0);
            // The child is already reaped, so the destructor must not signal or wait for this id
            // again. The status is the raw wait status: a failed `exec` (exit code 127) reads as
            // 32512.
            pid_ = -1;
            return std::unexpected("Xvfb did not start (is the package xvfb installed?), status " +
                                   std::to_string(status));
        }
        const std::string name = ":" + number;
        display_ = XOpenDisplay(name.c_str());
        if (display_ == nullptr) return std::unexpected("cannot open the private display " + name);
        return display_;
    }

    pid_t pid_ = -1;
    Display* display_ = nullptr;
    std::expected<Display*, std::string> started_;
};

} // namespace

// A failed start is kept as well: later calls return the same error without trying again.
std::expected<Display*, std::string> private_display() {
    static Server server;
    return server.started();
}

bool wait_for_event(Display* display, ::Window window, int type, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    XEvent event{};
    for (;;) {
        // Emptied before `poll`, since Xlib may already hold events that the socket no longer
        // shows. `XPending` also flushes requests still buffered, such as the map request being
        // waited for.
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (event.type == type && event.xany.window == window) return true;
        }
        const int left = remaining_ms(deadline);
        if (left == 0) return false;
        pollfd ready{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
        poll(&ready, 1, left);
    }
}

TestWindow::TestWindow(Display* display, unsigned width, unsigned height, int screen) : display_(display) {
    window_ = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                  BlackPixel(display, screen), BlackPixel(display, screen));
    // Selected before mapping, or the `MapNotify` could be missed.
    XSelectInput(display, window_, StructureNotifyMask);
    XMapWindow(display, window_);
    mapped_ = wait_for_event(display, window_, MapNotify, std::chrono::seconds(10));
}

TestWindow::~TestWindow() {
    XDestroyWindow(display_, window_);
    // Waits until the server has destroyed the window and discards all events still queued, other
    // windows' included.
    XSync(display_, True);
}

// The size is asked from the server, so it follows a resize. If no image comes back, the result is
// empty although `width` and `height` are set.
std::vector<std::uint32_t> TestWindow::pixels(unsigned& width, unsigned& height) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window_, &attributes);
    width = static_cast<unsigned>(attributes.width);
    height = static_cast<unsigned>(attributes.height);
    XImage* image = XGetImage(display_, window_, 0, 0, width, height, AllPlanes, ZPixmap);
    std::vector<std::uint32_t> result;
    if (image == nullptr) return result;
    result.reserve(std::size_t{width} * height);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            result.push_back(static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y))) &
                             0xFFFFFFU);
        }
    }
    XDestroyImage(image);
    return result;
}

} // namespace pond_host::testing
