/*
 * Runs the programs and services a desktop test needs and observes the display from outside. The X
 * server, the message bus and the tested programs are all started through one fork-and-exec
 * helper; the two services report their display or address over a pipe, while a tested program's
 * standard output is gathered into lines whenever one of the waiting methods reads it. Waits turn
 * their limit into a deadline, and each poll gets only the time left. The handles own a process,
 * descriptor or X connection, and moving from one leaves -1 or null behind, so that its destructor
 * releases nothing twice.
 */
#include "support.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

// Ends with a null pointer, which Environment::current relies on.
extern char** environ;

namespace quorel_desktop_lib::testing {

namespace {

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, since poll takes a negative timeout as waiting for ever. Less than a whole
    // millisecond counts as 0.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads errno when called, so it belongs right after the failed call, before another one
// overwrites it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Forks `argv` with `envp`; the child's standard output goes to `output` (when
// not -1) and the child is killed should this process die.
pid_t fork_exec(const std::vector<std::string>& argv, const std::vector<std::string>& envp, int output,
                int keep_fd = -1, const Placement& placement = {}) {
    // Both pointer lists are built before the fork, because the child of a process with several
    // threads should not allocate. They point into `argv` and `envp`, and execve needs the null at
    // the end.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : envp) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // The parent leaves here with the child's pid, or with -1 when the fork failed. Everything
    // below runs in the child.
    if (pid != 0) return pid;
    // Linux ties this signal to the thread that forked: when that thread ends, the child is killed
    // too, even if the process lives on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before the prctl call, no signal would come any more; the changed parent
    // pid gives that away.
    if (getppid() != parent) _exit(1);
    // The copy made by dup2 does not inherit close-on-exec, so standard output survives execve
    // while the original descriptor is closed.
    if (output >= 0) dup2(output, STDOUT_FILENO);
    // Clears close-on-exec, so the program finds this descriptor under the same number it was
    // given in its arguments.
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    if (!placement.error_file.empty()) {
        const int error = open(placement.error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (error < 0) _exit(126);
        dup2(error, STDERR_FILENO);
    }
    // Comes after the error file is opened, so a relative error file is looked up from the old
    // folder, but a relative program path from the new one.
    if (!placement.folder.empty() && chdir(placement.folder.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), env.data());
    // Reached only when execve failed. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be run or written twice.
    _exit(127);
}

// Reads one line from `fd` (a pipe) until `deadline`.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
    std::string line;
    for (;;) {
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        const int polled = poll(&ready, 1, remaining_ms(deadline));
        // After an interruption the loop asks for the remaining time anew, so signals do not
        // stretch the deadline.
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        char c = 0;
        // One byte at a time, so nothing after the newline is taken from the pipe.
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        // An end of the pipe before the newline gives no line; the part already read is dropped.
        if (got <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

void stop_child(pid_t pid, int signal) {
    // Keeps a failed fork or a handle already emptied from reaching kill, where 0 means the own
    // process group and -1 every process that may be signalled.
    if (pid <= 0) return;
    kill(pid, signal);
    // Reaps the child and waits without a limit, so a child sent SIGTERM has to act on it.
    waitpid(pid, nullptr, 0);
}

// The key=value pairs of a start-up notification message; a value may be
// quoted, with backslash escapes.
std::map<std::string, std::string> startup_values(const std::string& text) {
    std::map<std::string, std::string> values;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        const std::size_t equals = text.find('=', at);
        // Trailing text without an equals sign ends the parse; the pairs found so far are kept.
        if (equals == std::string::npos) break;
        const std::string key = text.substr(at, equals - at);
        std::string value;
        bool quoted = false;
        for (at = equals + 1; at < text.size(); ++at) {
            const char c = text[at];
            // A backslash as the very last character has nothing to escape and is kept as it is.
            if (c == '\\' && at + 1 < text.size()) {
                value += text[++at];
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ' ' && !quoted) {
                break;
            } else {
                value += c;
            }
        }
        values[key] = value;
    }
    return values;
}

// execve does not search PATH, so the search is done here. When nothing matches, the /usr/bin path
// returned makes the child end with 127, and the caller sees its pipe close.
std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string("/usr/bin/") + name;
}

} // namespace

// XServer

std::expected<XServer, std::string> XServer::start(const std::string& screen, const std::vector<std::string>& options) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // With -displayfd the server picks a free display itself and writes the number once it accepts
    // clients, so test runs side by side do not collide. -noreset keeps it from resetting when its
    // last client leaves.
    std::vector<std::string> argv{find_program("Xvfb"), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                  screen, "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), options.begin(), options.end());
    const pid_t pid = fork_exec(argv,
                                Environment::current().entries(), null, fds[1], Placement{.folder = {}, .error_file = "/dev/null"});
    close(null);
    // Must be closed before reading: while this process holds a write end, a server that dies
    // early would not end the pipe, and the read would last the full patience.
    close(fds[1]);
    const std::optional<std::string> number = read_line(fds[0], Clock::now() + patience);
    close(fds[0]);
    if (!number || number->empty()) {
        // Also reached after a failed fork; stop_child ignores the pid of -1.
        stop_child(pid, SIGKILL);
        return std::unexpected(std::string("Xvfb did not start (is the package xvfb installed?)"));
    }
    // A reported number of 99 becomes the display name ":99".
    return XServer(pid, ":" + *number);
}

XServer::XServer(XServer&& other) noexcept : pid_(std::exchange(other.pid_, -1)), name_(std::move(other.name_)) {}

XServer::~XServer() { kill(); }

void XServer::kill() {
    stop_child(pid_, SIGKILL);
    // Lets the destructor run after an explicit kill without signalling a pid that may belong to
    // another process by then.
    pid_ = -1;
}

const XServer& shared_server() {
    // Started by the first caller and kept until this process exits, when its destructor kills the
    // server.
    static const std::expected<XServer, std::string> server = XServer::start();
    if (!server) {
        std::fprintf(stderr, "no X server for the tests: %s\n", server.error().c_str());
        std::abort();
    }
    return *server;
}

// SessionBus

std::expected<SessionBus, std::string> SessionBus::start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // --nofork keeps the daemon in the forked process, so the pid held here is the one to stop.
    // The address goes to the kept descriptor and is read like the display number above.
    const pid_t pid = fork_exec({find_program("dbus-daemon"), "--session", "--nofork", "--nopidfile",
                                 "--print-address=" + std::to_string(fds[1])},
                                Environment::current().entries(), null, fds[1], Placement{.folder = {}, .error_file = "/dev/null"});
    close(null);
    close(fds[1]);
    const std::optional<std::string> address = read_line(fds[0], Clock::now() + patience);
    close(fds[0]);
    if (!address || address->empty()) {
        stop_child(pid, SIGKILL);
        return std::unexpected(std::string("dbus-daemon did not start (is the package dbus-daemon installed?)"));
    }
    return SessionBus(pid, *address);
}

SessionBus::SessionBus(SessionBus&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), address_(std::move(other.address_)) {}

SessionBus::~SessionBus() { stop_child(pid_, SIGTERM); }

// A well-formed address without a socket behind it. Merely unsetting the variable could let a
// client library look for the user's own bus.
std::string no_bus_address() { return "unix:path=/nonexistent/quorel-tests/no-bus"; }

// Environment

Environment Environment::current() {
    Environment environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first equals sign, so A=b=c gives A the value b=c.
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) environment.values_[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return environment;
}

Environment& Environment::set(const std::string& name, const std::string& value) {
    values_[name] = value;
    return *this;
}

Environment& Environment::unset(const std::string& name) {
    values_.erase(name);
    return *this;
}

std::vector<std::string> Environment::entries() const {
    std::vector<std::string> result;
    for (const auto& [name, value] : values_) result.push_back(name + "=" + value);
    return result;
}

// Cuts the ties to the desktop of whoever runs the tests: display, bus and XDG folders go,
// settings stay in memory, and neither the accessibility bridge nor the virtual file system
// service is used.
Environment quiet_environment() {
    Environment environment = Environment::current();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DESKTOP_STARTUP_ID",
                             "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        environment.unset(name);
    }
    environment.set("NO_AT_BRIDGE", "1").set("GSETTINGS_BACKEND", "memory").set("GIO_USE_VFS", "local");
    const char* lsan = std::getenv("LSAN_OPTIONS");
    // Options already set are kept in front: a=1 becomes a=1:suppressions=... The macro is joined
    // at compile time and so has to be a string literal.
    environment.set("LSAN_OPTIONS", std::string(lsan != nullptr ? lsan : "") + (lsan != nullptr ? ":" : "") +
                                        "suppressions=" QUOREL_LSAN_SUPPRESSIONS ":print_suppressions=0");
    return environment;
}

void skip_leak_checks(Environment& environment) {
    // Starts from this process's own variable, not from `environment`, so a value set there
    // earlier is replaced.
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.set("ASAN_OPTIONS",
                    std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "detect_leaks=0");
}

// Process

std::expected<Process, std::string> Process::spawn(const std::string& program, const std::vector<std::string>& arguments,
                                                   const Environment& environment, const Placement& placement) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = fork_exec(argv, environment.entries(), fds[1], -1, placement);
    // Without this the read end would never report the end of the output.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return std::unexpected(errno_text("fork"));
    }
    // read_some reads until the pipe is empty; on a blocking descriptor its last read would hang.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    // A program that could not be executed still gives a Process here; wait_exit then reports exit
    // code 127.
    return Process(pid, fds[0]);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::exchange(other.output_, -1)),
      pending_(std::move(other.pending_)), lines_(std::move(other.lines_)), ended_(other.ended_) {}

Process::~Process() {
    // Does nothing after a successful wait_exit, which has already reaped the child and set the
    // pid to -1.
    stop_child(pid_, SIGKILL);
    if (output_ >= 0) close(output_);
}

void Process::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

// Reads what is there (waiting up to `deadline` for something); false when
// nothing came in time or the output ended.
bool Process::read_some(Clock::time_point deadline) {
    if (ended_) return false;
    pollfd ready{.fd = output_, .events = POLLIN, .revents = 0};
    const int polled = poll(&ready, 1, remaining_ms(deadline));
    if (polled <= 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break; // EAGAIN: all read
        // Zero bytes mean that every write end is closed, those inherited by the child's own
        // children included.
        if (got == 0) {
            ended_ = true;
            break;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    // Only finished lines move over: "ab\ncd" adds the line ab and leaves cd pending until its
    // newline comes.
    for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    // Also true for the read that finds the end; from the next call on, `ended_` gives false.
    return true;
}

bool Process::wait_for_line(const std::string& line, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    // Starts at 0, so a line that arrived before this call counts too; within the call no line is
    // compared twice.
    std::size_t checked = 0;
    for (;;) {
        for (; checked < lines_.size(); ++checked) {
            if (lines_[checked] == line) return true;
        }
        // Tested after the scan, so lines read just before the deadline are still looked at.
        if (ended_ || Clock::now() >= deadline) return false;
        read_some(deadline);
    }
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const Clock::time_point deadline = Clock::now() + limit;
    // A pidfd turns readable when the process ends, so one poll can watch the exit and the output
    // together. The output has to be read meanwhile: a child facing a full pipe would block in its
    // write and never exit.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (process < 0) return std::nullopt;
    for (;;) {
        // poll skips a negative descriptor. An ended pipe left in the list would report a hang-up
        // each time and make the loop spin.
        pollfd ready[2] = {{.fd = process, .events = POLLIN, .revents = 0},
                           {.fd = ended_ ? -1 : output_, .events = POLLIN, .revents = 0}};
        const int polled = poll(ready, 2, remaining_ms(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            close(process);
            // The pid is kept, so after a timeout the destructor still kills the child.
            return std::nullopt;
        }
        if (ready[1].revents != 0) read_some(deadline);
        if (ready[0].revents != 0) break;
    }
    close(process);
    int status = 0;
    waitpid(pid_, &status, 0);
    // The reaped pid may be reused by the system, so it must not be signalled again; a second
    // wait_exit returns nothing.
    pid_ = -1;
    // What the process wrote before it ended.
    while (!ended_ && read_some(Clock::now())) {
    }
    return status;
}

// TempFolder

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/quorel-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place. When it fails, the path stays empty
    // and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Only a file that cannot be opened gives no value; an empty file gives an empty string.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// XWatch

std::expected<XWatch, std::string> XWatch::open(const std::string& display) {
    // Windows come and go while they are looked at: an error about one that
    // is gone already is no error of the test's.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return std::unexpected("cannot open the display " + display);
    // The root reports new children through SubstructureNotifyMask; the start-up messages are
    // broadcast to clients that chose PropertyChangeMask on it.
    XSelectInput(connection, DefaultRootWindow(connection), PropertyChangeMask | SubstructureNotifyMask);
    // Waits until the server has handled the selection, so a program started after this returns
    // cannot slip past unseen.
    XSync(connection, False);
    return XWatch(connection);
}

XWatch::XWatch(XWatch&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)), partial_(std::move(other.partial_)),
      messages_(std::move(other.messages_)) {}

XWatch::~XWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

void XWatch::take_events() {
    const Atom begin = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display_, "_NET_STARTUP_INFO", False);
    while (XPending(display_) > 0) {
        XEvent event{};
        XNextEvent(display_, &event);
        if (event.type == CreateNotify) {
            // Its properties, the startup id among them, are then reported too.
            XSelectInput(display_, event.xcreatewindow.window, PropertyChangeMask);
            continue;
        }
        if (event.type != ClientMessage || event.xclient.format != 8) continue;
        const Atom type = event.xclient.message_type;
        if (type != begin && type != more) continue;
        // Collected per sending window, so the pieces of two messages that arrive interleaved do
        // not mix.
        std::string& text = partial_[event.xclient.window];
        if (type == begin) text.clear();
        const char* bytes = event.xclient.data.b;
        // A format 8 message carries 20 bytes, and a piece with a zero byte in it is the last. A
        // text of 45 characters comes as 20, 20 and 5; one of 40 needs a third, empty piece to end
        // it.
        const std::size_t length = strnlen(bytes, 20);
        text.append(bytes, length);
        if (length < 20) {
            messages_.push_back(text);
            partial_.erase(event.xclient.window);
        }
    }
}

bool XWatch::wait_startup_complete(const std::string& id, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        // Must come before the poll: Xlib may already have moved events from the socket into its
        // own queue, where poll does not see them.
        take_events();
        for (const std::string& message : messages_) {
            // Skips the 7 characters of "remove:", so "remove: ID=abc" matches the id abc.
            // Messages are kept, so one that arrived before this call counts as well.
            if (message.starts_with("remove:") && startup_values(message.substr(7))["ID"] == id) return true;
        }
        const int left = remaining_ms(deadline);
        if (left == 0) return false;
        pollfd ready{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
        poll(&ready, 1, left);
    }
}

std::optional<XWindow> XWatch::find_startup_id(const std::string& id) const {
    XWindow root = 0;
    XWindow parent = 0;
    XWindow* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<XWindow> found;
    // Looks at the direct children of the root only, and takes the first viewable one that carries
    // the id.
    for (unsigned index = 0; index < count && !found; ++index) {
        XWindowAttributes attributes{};
        // A window may vanish between the query and this call; it then gives 0 and is passed over.
        if (XGetWindowAttributes(display_, children[index], &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        if (text_property(children[index], "_NET_STARTUP_ID") == id) found = children[index];
    }
    if (children != nullptr) XFree(children);
    return found;
}

std::size_t XWatch::shown_windows() const {
    XWindow root = 0;
    XWindow parent = 0;
    XWindow* children = nullptr;
    unsigned count = 0;
    // A failed query counts as no windows shown.
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return 0;
    std::size_t shown = 0;
    for (unsigned index = 0; index < count; ++index) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, children[index], &attributes) != 0 && attributes.map_state == IsViewable) {
            ++shown;
        }
    }
    if (children != nullptr) XFree(children);
    return shown;
}

std::vector<std::string> XWatch::shown_window_names() const {
    XWindow root = 0;
    XWindow parent = 0;
    XWindow* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return {};
    std::vector<std::string> names;
    for (unsigned index = 0; index < count; ++index) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, children[index], &attributes) != 0 && attributes.map_state == IsViewable) {
            // A window without a name adds an empty string, so each viewable window has an entry.
            names.push_back(text_property(children[index], "WM_NAME").value_or(""));
        }
    }
    if (children != nullptr) XFree(children);
    return names;
}

std::optional<XWindow> XWatch::wait_window_with_startup_id(const std::string& id, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        take_events();
        if (const std::optional<XWindow> window = find_startup_id(id)) return window;
        const int left = remaining_ms(deadline);
        if (left == 0) return std::nullopt;
        pollfd ready{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
        // Its result does not matter: an event or a timeout both lead back to a fresh look.
        // Property changes wake it because take_events selects them on each new window.
        poll(&ready, 1, left);
    }
}

std::optional<std::string> XWatch::text_property(XWindow window, const char* name) const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts units of 4 bytes, so 65536 of them read at most 262144 bytes. A property
    // that does not exist still succeeds, but with null data.
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1 << 16, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    // Text has 8-bit items; any other format leaves the result empty.
    if (format == 8) text = std::string(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return text;
}

std::vector<unsigned long> XWatch::cardinal_property(XWindow window, const char* name) const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // Asking for XA_CARDINAL makes a property of another type come back without items, which ends
    // in an empty list.
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1 << 20, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands format-32 items over as longs.
        if (format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        XFree(data);
    }
    return values;
}

std::vector<std::string> XWatch::window_class(XWindow window) const {
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint) == 0) return {};
    // The instance name comes first, then the class. Both are copied before Xlib's strings are
    // freed below; a window without the property gives an empty list instead.
    std::vector<std::string> result{hint.res_name != nullptr ? hint.res_name : "",
                                    hint.res_class != nullptr ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return result;
}

} // namespace quorel_desktop_lib::testing
