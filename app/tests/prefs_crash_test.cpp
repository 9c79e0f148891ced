// A save cut short by the end of the process (kill -9) must leave a file that
// the reader takes: the previous record or the new one, never a part.

#include "quorel_desktop_lib/prefs.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace quorel_desktop_lib::prefs {
namespace {

namespace fs = std::filesystem;

// Two records of quite different lengths, so that a cut one shows.
Prefs short_record() { return Prefs::default_(); }

Prefs long_record() {
    Prefs p;
    p.theme = "golden-hour";
    p.pond_scene = "a-scene-with-a-rather-long-name";
    for (int i = 0; i < 40; ++i) p.hidden_displays.push_back("display-" + std::to_string(i));
    p.plant_amount = 0.75;
    return p;
}

// In a child: saves the two records by turns, without end, and writes one
// byte to `progress` after each save.
[[noreturn]] void save_forever(const fs::path& file, int progress) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const Prefs records[2] = {long_record(), short_record()};
    for (unsigned i = 0;; ++i) {
        save(file, records[i % 2]);
        if (::write(progress, "s", 1) != 1) ::_exit(1);
    }
}

// Reads `count` progress bytes; false when the child ended first.
bool wait_for_saves(int progress, int count) {
    char bytes[64];
    while (count > 0) {
        const ssize_t got = ::read(progress, bytes, static_cast<std::size_t>(std::min(count, 64)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        count -= static_cast<int>(got);
    }
    return true;
}

// A fresh folder in memory when the system has one (/dev/shm): what a kill
// leaves is the same on any file system, and there the syncs take no disk
// time, so a thousand saves take a moment whatever else uses the disk.
class MemoryFolder {
public:
    MemoryFolder() {
        std::string pattern = "/dev/shm/quorel-test-XXXXXX";
        if (fs::is_directory("/dev/shm") && ::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;
    ~MemoryFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    // The folder, or none (then the test takes an ordinary temporary one).
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(PrefsSave, AKillAtAnyMomentLeavesAFileTheReaderTakes) {
    MemoryFolder memory;
    testing::TempFolder temporary;
    const fs::path file = fs::path(memory.path().empty() ? temporary.path() : memory.path()) / "quorel" / "prefs.json";
    std::mt19937 random(45);
    // Where in a save the kill lands: the child has finished some saves and
    // is somewhere in the next one, after a wait of up to about one save's
    // time (measured as the test goes: fsync takes what the disk takes).
    std::uniform_int_distribution<int> saves_before(0, 39);
    std::uniform_real_distribution<double> part_of_a_save(0.0, 1.2);
    using Clock = std::chrono::steady_clock;
    Clock::duration saving{}; // the time the finished saves took, and their count
    int timed = 0;

    int saves = 0;
    int kills = 0;
    while (saves < 1000) {
        int pipe_ends[2];
        ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
        const Clock::time_point start = Clock::now();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_ends[0]);
            save_forever(file, pipe_ends[1]);
        }
        ::close(pipe_ends[1]);
        const int finished = saves_before(random);
        const bool running = wait_for_saves(pipe_ends[0], finished);
        if (finished > 0) {
            saving += Clock::now() - start;
            timed += finished;
        }
        const Clock::duration one_save = timed > 0 ? saving / timed : Clock::duration{};
        const Clock::time_point until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(one_save * part_of_a_save(random));
        while (Clock::now() < until) {
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipe_ends[0]);
        ASSERT_TRUE(running) << "the saving child ended by itself";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        saves += finished + 1;
        ++kills;

        if (!fs::exists(file)) {
            // Only before the first save ever finished.
            ASSERT_EQ(kills, saves) << "prefs.json went missing";
            continue;
        }
        const std::optional<std::string> text = testing::read_text(file);
        ASSERT_TRUE(text);
        const std::expected<Prefs, std::string> record = read_prefs(*text);
        ASSERT_TRUE(record.has_value()) << "after kill " << kills << ": " << record.error() << "\n" << *text;
        EXPECT_TRUE(*record == long_record() || *record == short_record());
    }
}

} // namespace
} // namespace quorel_desktop_lib::prefs
