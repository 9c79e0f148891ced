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
//   quorel_start_probe [runs] [hold seconds] [warm] [onboarded]
// with the GPU driver in the environment (VK_DRIVER_FILES). By default each
// run has its own new cache folder, so the driver compiles every shader
// (cold); with "warm" the runs share one cache folder, which the first run
// fills (it is cold). By default the home is new, so the welcome tour opens;
// "onboarded" starts with the tour done (no window but the wallpaper).
// Prints one block a run and fails (status 1) when a run shows no first frame
// within 30 s.

#include "../probe_support.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace quorel_bench::probe;

struct Marks {
    std::optional<double> started; // the start line
    std::optional<double> device;  // "frames: …" of the pond
    std::optional<double> renderer;
    std::optional<double> first_frame;
};

// Notes when each start-up line was first seen.
void note_lines(const std::vector<std::string>& lines, double now, Marks& marks) {
    for (const std::string& line : lines) {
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

// One start: returns whether the first frame was shown. With a cache
// folder, the program keeps its caches (the driver's shaders) there.
bool run_once(int number, int hold_seconds, const std::optional<fs::path>& cache, bool onboarded) {
    std::optional<Desktop> desktop = Desktop::start();
    if (!desktop) return false;
    if (onboarded) desktop->prefs(R"({"onboarded": true})");

    const std::string before = load();
    std::vector<std::string> more;
    if (cache) more.push_back("XDG_CACHE_HOME=" + cache->string());
    const Clock::time_point began = Clock::now();
    const pid_t program = spawn({QUOREL_PROGRAM}, desktop->program_environment(more));
    Marks marks;
    Follow log(desktop->log());
    const Clock::time_point give_up = began + std::chrono::seconds(30);
    bool exited = false;
    while (!marks.first_frame && Clock::now() < give_up) {
        // A line is timed when it is first read whole; reading every
        // millisecond keeps that close to its writing.
        note_lines(log.new_lines(), ms_since(began, Clock::now()), marks);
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
            std::printf("    %s %d: VmRSS %.1f MB\n", proc.name.c_str(), pid,
                        static_cast<double>(proc.rss_kb) / 1024.0);
        }
        std::printf("    children together: %.1f MB\n", static_cast<double>(children_kb) / 1024.0);
    } else {
        std::printf("  no first frame within 30 s%s; the log:\n%s", exited ? " (the program ended)" : "",
                    log.text().c_str());
    }
    std::fflush(stdout);

    if (!exited) end(program);
    return marks.first_frame.has_value();
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int hold = argc > 2 ? std::atoi(argv[2]) : 60;
    bool warm = false;
    bool onboarded = false;
    bool known = true;
    for (int i = 3; i < argc; ++i) {
        const std::string_view word = argv[i];
        warm = warm || word == "warm";
        onboarded = onboarded || word == "onboarded";
        known = known && (word == "warm" || word == "onboarded");
    }
    if (runs < 1 || hold < 1 || !known) {
        std::fprintf(stderr, "usage: quorel_start_probe [runs] [hold seconds] [warm] [onboarded]\n");
        return 2;
    }
    // Warm: one cache folder for every run, removed at the end.
    std::optional<fs::path> cache;
    if (warm) {
        std::string folder = (fs::temp_directory_path() / "quorel-start-cache-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            std::fprintf(stderr, "start probe: no temporary folder\n");
            return 1;
        }
        cache = folder;
        std::printf("shader cache shared by the runs: run 1 fills it (cold), the "
                    "others start warm\n");
    }
    bool all_shown = true;
    for (int run = 1; run <= runs; ++run) all_shown = run_once(run, hold, cache, onboarded) && all_shown;
    if (cache) fs::remove_all(*cache);
    return all_shown ? 0 : 1;
}
