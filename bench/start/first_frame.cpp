// Starting the program (quorel) until its pond shows its first frame, and
// what it keeps in memory a while later. Each run starts a private Xvfb with
// one 1920x1080 monitor, a private session bus and the program with a fresh
// home folder; it follows the program's log as it grows and notes when each
// start-up line appears:
//   the start line                 the process runs and has opened its log
//   "frames: …"                    the pond's GPU device and output exist
//   "render: scale …"              the pond's renderer is built
//   "frames: first frame shown"    the first frame was drawn and shown
// After the hold time (60 s unless told) it reads VmRSS of the program and
// of each of its descendants (WebKit's processes among them), then ends it.
//
// Run by hand (a reading after a minute does not fit a benchmark loop):
//   quorel_start_probe [runs] [hold seconds]
// with the GPU driver in the environment (VK_DRIVER_FILES). Prints one block
// a run and fails (status 1) when a run shows no first frame within 30 s.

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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Forks `argv` with this process's environment changed by `changes`
// ("NAME=value"; "NAME" alone unsets); its output goes to /dev/null and
// `keep`, when given, stays open in it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& changes, int keep = -1) {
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
std::optional<std::string> spawn_and_read(std::vector<std::string> argv, pid_t& pid) {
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

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// A process's parent and VmRSS (kB), from /proc.
struct Proc {
    pid_t parent = 0;
    long rss_kb = 0;
    std::string name;
};

std::map<pid_t, Proc> processes() {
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
std::vector<std::pair<pid_t, Proc>> descendants(pid_t root, const std::map<pid_t, Proc>& all) {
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

struct Marks {
    std::optional<double> started; // the start line
    std::optional<double> device;  // "frames: …" of the pond
    std::optional<double> renderer;
    std::optional<double> first_frame;
};

// Notes, for each line of `text` not seen before, when it was seen.
void note_lines(const std::string& text, std::size_t& seen, double now, Marks& marks) {
    std::size_t end_of_line = 0;
    while ((end_of_line = text.find('\n', seen)) != std::string::npos) {
        const std::string line = text.substr(seen, end_of_line - seen);
        seen = end_of_line + 1;
        if (!marks.started && line.starts_with("quorel ") && line.find(" started ") != std::string::npos) {
            marks.started = now;
        } else if (!marks.device && line.starts_with("frames: ") && line != "frames: first frame shown") {
            marks.device = now;
        } else if (!marks.renderer && line.starts_with("render: scale ")) {
            marks.renderer = now;
        } else if (!marks.first_frame && line == "frames: first frame shown") {
            marks.first_frame = now;
        }
    }
}

std::string show(const std::optional<double>& ms) {
    if (!ms) return "-";
    std::ostringstream text;
    text.precision(0);
    text << std::fixed << *ms << " ms";
    return text.str();
}

std::string load() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One start: returns whether the first frame was shown.
bool run_once(int number, int hold_seconds) {
    std::string root = (fs::temp_directory_path() / "quorel-start-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        std::fprintf(stderr, "start probe: no temporary folder\n");
        return false;
    }
    const fs::path home = fs::path(root) / "home";
    const fs::path runtime = fs::path(root) / "runtime";
    fs::create_directories(home);
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);

    pid_t xvfb = 0;
    pid_t bus_daemon = 0;
    const std::optional<std::string> display =
        spawn_and_read({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, xvfb);
    const std::optional<std::string> bus =
        display ? spawn_and_read({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"},
                                 bus_daemon)
                : std::nullopt;
    if (!display || !bus) {
        std::fprintf(stderr, "start probe: %s did not start\n", display ? "dbus-daemon" : "Xvfb");
        end(bus_daemon);
        end(xvfb);
        fs::remove_all(root);
        return false;
    }

    const std::string before = load();
    const fs::path log = home / ".local/state/quorel/quorel.log";
    const Clock::time_point began = Clock::now();
    const pid_t program = spawn({QUOREL_PROGRAM},
                                {"HOME=" + home.string(), "DISPLAY=:" + *display, "DBUS_SESSION_BUS_ADDRESS=" + *bus,
                                 "XDG_RUNTIME_DIR=" + runtime.string(), "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory",
                                 "GIO_USE_VFS=local", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME",
                                 "XDG_CACHE_HOME", "XDG_SESSION_TYPE", "DESKTOP_STARTUP_ID"});
    Marks marks;
    std::size_t seen = 0;
    std::string text;
    const Clock::time_point give_up = began + std::chrono::seconds(30);
    bool exited = false;
    while (!marks.first_frame && Clock::now() < give_up) {
        std::ifstream file(log, std::ios::binary);
        if (file) {
            file.seekg(static_cast<std::streamoff>(text.size()));
            std::string more((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            text += more;
            // A line is timed when it is first read whole; reading every
            // millisecond keeps that close to its writing.
            note_lines(text, seen, ms_since(began, Clock::now()), marks);
        }
        int status = 0;
        if (waitpid(program, &status, WNOHANG) == program) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::printf("run %d (load before: %s)\n", number, before.c_str());
    std::printf("  start line        %s\n", show(marks.started).c_str());
    std::printf("  GPU device ready  %s\n", show(marks.device).c_str());
    std::printf("  renderer built    %s\n", show(marks.renderer).c_str());
    std::printf("  first frame shown %s\n", show(marks.first_frame).c_str());
    std::fflush(stdout);

    if (marks.first_frame && !exited) {
        std::this_thread::sleep_until(began + std::chrono::seconds(hold_seconds));
        const std::map<pid_t, Proc> all = processes();
        const auto self = all.find(program);
        long children_kb = 0;
        std::printf("  after %d s (load: %s):\n", hold_seconds, load().c_str());
        std::printf("    quorel %d: VmRSS %.1f MB\n", program,
                    self != all.end() ? static_cast<double>(self->second.rss_kb) / 1024.0 : 0.0);
        for (const auto& [pid, proc] : descendants(program, all)) {
            children_kb += proc.rss_kb;
            std::printf("    %s %d: VmRSS %.1f MB\n", proc.name.c_str(), pid, static_cast<double>(proc.rss_kb) / 1024.0);
        }
        std::printf("    children together: %.1f MB\n", static_cast<double>(children_kb) / 1024.0);
    } else {
        std::printf("  no first frame within 30 s%s; the log:\n%s", exited ? " (the program ended)" : "",
                    text.c_str());
    }
    std::fflush(stdout);

    if (!exited) end(program);
    end(bus_daemon);
    end(xvfb);
    fs::remove_all(root);
    return marks.first_frame.has_value();
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int hold = argc > 2 ? std::atoi(argv[2]) : 60;
    if (runs < 1 || hold < 1) {
        std::fprintf(stderr, "usage: quorel_start_probe [runs] [hold seconds]\n");
        return 2;
    }
    bool all_shown = true;
    for (int run = 1; run <= runs; ++run) all_shown = run_once(run, hold) && all_shown;
    return all_shown ? 0 : 1;
}
