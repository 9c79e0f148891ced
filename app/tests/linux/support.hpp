#pragma once
// What the shell's tests need of the system, each private to the test
// process: an X server, a session bus, child processes with their own
// environment and output, and the start-up notification and windows on the
// X server. Every wait has a deadline; nothing sleeps for a fixed time.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay; // Xlib's Display, kept out of the tests' sight: its macros clash with GoogleTest's names

namespace quorel_desktop_lib::testing {

using XWindow = unsigned long; // an X window id
using Clock = std::chrono::steady_clock;

// How long anything the tests wait for may take on a loaded machine.
constexpr std::chrono::seconds patience{60};

// An Xvfb of one 1280 × 800 screen (or `screen`, "<w>x<h>x<depth>"), with
// further server options `options`, on a display number of its own, stopped with the object (or `stop`), and killed
// by the kernel should the test process die first.
class XServer {
public:
    static std::expected<XServer, std::string> start(const std::string& screen = "1280x800x24",
                                                     const std::vector<std::string>& options = {});
    XServer(XServer&& other) noexcept;
    XServer& operator=(XServer&&) = delete;
    ~XServer();

    const std::string& name() const { return name_; } // ":N"
    // Ends the server at once (SIGKILL), as a crash would.
    void kill();

private:
    XServer(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
    pid_t pid_ = -1;
    std::string name_;
};

// The X server of the tests that do not end theirs: started on first use,
// stopped when the test process ends. Stops the test process when it cannot
// start.
const XServer& shared_server();

// A private D-Bus session bus, stopped with the object.
class SessionBus {
public:
    static std::expected<SessionBus, std::string> start();
    SessionBus(SessionBus&& other) noexcept;
    SessionBus& operator=(SessionBus&&) = delete;
    ~SessionBus();

    const std::string& address() const { return address_; }

private:
    SessionBus(pid_t pid, std::string address) : pid_(pid), address_(std::move(address)) {}
    pid_t pid_ = -1;
    std::string address_;
};

// A bus address where no bus listens.
std::string no_bus_address();

// The environment of a child: this process's, with changes.
class Environment {
public:
    static Environment current();
    Environment& set(const std::string& name, const std::string& value);
    Environment& unset(const std::string& name);
    std::vector<std::string> entries() const;

private:
    std::map<std::string, std::string> values_;
};

// The environment a child of the shell's tests starts from: this process's
// with no desktop leftovers (DISPLAY, the bus, XDG_*, startup ids), the
// accessibility bus off, and the desktop libraries' lasting memory not taken
// for leaks of the program.
Environment quiet_environment();

// The real program's environment under AddressSanitizer: its memory use is
// checked, its leaks are not. The CPU Vulkan driver's window surfaces leave a
// few blocks behind in frames of a library unloaded before the leak report,
// which no suppression can name.
void skip_leak_checks(Environment& environment);

// Where a child runs: its working folder (empty: this process's) and the file
// its standard error goes to (empty: this process's standard error).
struct Placement {
    std::string folder;
    std::string error_file;
};

// A child process; its standard output comes back line by line. Killed with
// the object if it runs.
class Process {
public:
    static std::expected<Process, std::string> spawn(const std::string& program, const std::vector<std::string>& arguments,
                                                     const Environment& environment, const Placement& placement = {});
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    // Waits for a line equal to `line`; false when the output ended or the
    // deadline passed first. Lines read on the way are kept in `lines()`.
    bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = patience);
    // Waits for the end of the output and of the process; its wait status
    // (as waitpid gives it), or none when it was still running at the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = patience);
    void signal(int number) const;
    const std::vector<std::string>& lines() const { return lines_; }

private:
    Process(pid_t pid, int output) : pid_(pid), output_(output) {}
    bool read_some(Clock::time_point deadline);

    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

// A temporary folder, removed with its contents with the object.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::optional<std::string> read_text(const std::string& path);

// Start-up notification and windows, seen from a connection of the test's
// own. Listens from its construction on.
class XWatch {
public:
    static std::expected<XWatch, std::string> open(const std::string& display);
    XWatch(XWatch&& other) noexcept;
    XWatch& operator=(XWatch&&) = delete;
    ~XWatch();

    // Waits until the start `id` is declared complete ("remove: ID=<id>").
    bool wait_startup_complete(const std::string& id, std::chrono::milliseconds limit = patience);
    // Waits for a shown top-level window whose _NET_STARTUP_ID is `id`.
    std::optional<XWindow> wait_window_with_startup_id(const std::string& id,
                                                        std::chrono::milliseconds limit = patience);

    // How many top-level windows are shown.
    std::size_t shown_windows() const;
    // The WM_NAME of each shown top-level window (empty for a window without one).
    std::vector<std::string> shown_window_names() const;

    std::optional<std::string> text_property(XWindow window, const char* name) const;
    std::vector<unsigned long> cardinal_property(XWindow window, const char* name) const;
    // WM_CLASS: instance and class.
    std::vector<std::string> window_class(XWindow window) const;

private:
    explicit XWatch(_XDisplay* display) : display_(display) {}
    void take_events();
    std::optional<XWindow> find_startup_id(const std::string& id) const;

    _XDisplay* display_ = nullptr;
    std::map<XWindow, std::string> partial_; // startup messages being assembled, by sender
    std::vector<std::string> messages_;
};

} // namespace quorel_desktop_lib::testing
