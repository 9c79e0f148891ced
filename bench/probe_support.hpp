#pragma once
// What the probes that start the real program share: child processes with a
// changed environment, a private Xvfb and session bus, the machine's load
// and the memory of a process tree, read from /proc.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace quorel_bench::probe {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

inline double ms_since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Forks `argv` with this process's environment changed by `changes`
// ("NAME=value"; "NAME" alone unsets); its output goes to /dev/null and
// `keep`, when given, stays open in it.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& changes, int keep = -1) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool changed = false;
        for (const std::string& change : changes) changed |= change.substr(0, change.find('=')) == name;
        if (!changed) entries.push_back(text);
    }
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos) entries.push_back(change);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : entries) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (keep >= 0) fcntl(keep, F_SETFD, 0);
    execvpe(args[0], args.data(), env.data());
    _exit(127);
}

// The first line `argv` writes to the descriptor it is told of ("{fd}" in
// the arguments), or none within 30 s.
inline std::optional<std::string> spawn_and_read(std::vector<std::string> argv, pid_t& pid) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    for (std::string& arg : argv) {
        if (const auto at = arg.find("{fd}"); at != std::string::npos) arg.replace(at, 4, std::to_string(fds[1]));
    }
    pid = spawn(argv, {}, fds[1]);
    close(fds[1]);
    std::string text;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{.fd = fds[0], .events = POLLIN, .revents = 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) break;
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        text += c;
    }
    close(fds[0]);
    if (text.empty()) return std::nullopt;
    return text;
}

inline void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The load averages of /proc/loadavg: "1 min 5 min 15 min".
inline std::string load() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A process's parent and VmRSS (kB), from /proc.
struct Proc {
    pid_t parent = 0;
    long rss_kb = 0;
    std::string name;
};

inline std::map<pid_t, Proc> processes() {
    std::map<pid_t, Proc> all;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        Proc proc;
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:")) proc.name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.starts_with("PPid:")) proc.parent = std::stoi(line.substr(5));
            if (line.starts_with("VmRSS:")) proc.rss_kb = std::stol(line.substr(6));
        }
        if (!proc.name.empty()) all[std::stoi(name)] = proc;
    }
    return all;
}

// The descendants of `root` (not `root` itself), each with its RSS.
inline std::vector<std::pair<pid_t, Proc>> descendants(pid_t root, const std::map<pid_t, Proc>& all) {
    std::vector<std::pair<pid_t, Proc>> found;
    std::vector<pid_t> parents{root};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& [pid, proc] : all) {
            if (proc.parent != parent) continue;
            found.emplace_back(pid, proc);
            parents.push_back(pid);
        }
    }
    return found;
}

// A private X server of one 1920 × 1080 monitor and a private session bus,
// with a temporary folder holding a fresh home and runtime folder; all
// stopped and removed with the object.
class Desktop {
public:
    // None, with the reason printed, when something did not start.
    static std::optional<Desktop> start() {
        std::string root = (fs::temp_directory_path() / "quorel-probe-XXXXXX").string();
        if (mkdtemp(root.data()) == nullptr) {
            std::fprintf(stderr, "probe: no temporary folder\n");
            return std::nullopt;
        }
        Desktop desktop(root);
        fs::create_directories(desktop.home());
        fs::create_directories(desktop.runtime());
        chmod(desktop.runtime().c_str(), 0700);
        const std::optional<std::string> display = spawn_and_read(
            {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, desktop.xvfb_);
        const std::optional<std::string> bus =
            display ? spawn_and_read({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"},
                                     desktop.bus_daemon_)
                    : std::nullopt;
        if (!display || !bus) {
            std::fprintf(stderr, "probe: %s did not start\n", display ? "dbus-daemon" : "Xvfb");
            return std::nullopt;
        }
        desktop.display_ = ":" + *display;
        desktop.bus_ = *bus;
        return desktop;
    }
    Desktop(Desktop&& other) noexcept
        : root_(std::exchange(other.root_, {})), display_(std::move(other.display_)), bus_(std::move(other.bus_)),
          xvfb_(std::exchange(other.xvfb_, 0)), bus_daemon_(std::exchange(other.bus_daemon_, 0)) {}
    Desktop& operator=(Desktop&&) = delete;
    ~Desktop() {
        end(bus_daemon_);
        end(xvfb_);
        if (!root_.empty()) fs::remove_all(root_);
    }

    fs::path root() const { return root_; }
    fs::path home() const { return root_ / "home"; }
    fs::path runtime() const { return root_ / "runtime"; }
    fs::path log() const { return home() / ".local/state/quorel/quorel.log"; }
    const std::string& display() const { return display_; }
    const std::string& bus() const { return bus_; }

    // The environment changes that start the program on this desktop in its
    // fresh home, with `more` added.
    std::vector<std::string> program_environment(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> changes{"HOME=" + home().string(),
                                         "DISPLAY=" + display_,
                                         "DBUS_SESSION_BUS_ADDRESS=" + bus_,
                                         "XDG_RUNTIME_DIR=" + runtime().string(),
                                         "NO_AT_BRIDGE=1",
                                         "GSETTINGS_BACKEND=memory",
                                         "GIO_USE_VFS=local",
                                         "XDG_CONFIG_HOME",
                                         "XDG_STATE_HOME",
                                         "XDG_DATA_HOME",
                                         "XDG_CACHE_HOME",
                                         "XDG_SESSION_TYPE",
                                         "DESKTOP_STARTUP_ID"};
        for (const std::string& change : more) {
            const std::string name = change.substr(0, change.find('='));
            std::erase_if(changes, [&](const std::string& c) { return c.substr(0, c.find('=')) == name; });
            changes.push_back(change);
        }
        return changes;
    }

    // Writes the program's preferences file.
    void prefs(const std::string& text) const {
        const fs::path file = home() / ".config/quorel/prefs.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

private:
    explicit Desktop(fs::path root) : root_(std::move(root)) {}

    fs::path root_;
    std::string display_;
    std::string bus_;
    pid_t xvfb_ = 0;
    pid_t bus_daemon_ = 0;
};

// Follows a growing text file (the program's log), line by line.
class Follow {
public:
    explicit Follow(fs::path path) : path_(std::move(path)) {}

    // The whole lines added since the last call.
    std::vector<std::string> new_lines() {
        std::vector<std::string> lines;
        std::ifstream file(path_, std::ios::binary);
        if (!file) return lines;
        file.seekg(static_cast<std::streamoff>(text_.size()));
        std::string more((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        text_ += more;
        std::size_t end_of_line = 0;
        while ((end_of_line = text_.find('\n', seen_)) != std::string::npos) {
            lines.push_back(text_.substr(seen_, end_of_line - seen_));
            seen_ = end_of_line + 1;
        }
        return lines;
    }
    const std::string& text() const { return text_; }

private:
    fs::path path_;
    std::string text_;
    std::size_t seen_ = 0;
};

} // namespace quorel_bench::probe
