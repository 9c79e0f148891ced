#pragma once
// Ends a saving child process (kill -9) at a random moment of a save, for the
// tests that a save cut short leaves a file the reader takes.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

namespace quorel_desktop_lib::testing {

// A fresh folder in memory when the system has one (/dev/shm): what a kill
// leaves is the same on any file system, and there the syncs take no disk
// time, so a thousand saves take a moment whatever else uses the disk.
class MemoryFolder {
public:
    MemoryFolder() {
        std::string pattern = "/dev/shm/quorel-test-XXXXXX";
        if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;
    ~MemoryFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // The folder, or none (then the test takes an ordinary temporary one).
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// What became of one saving child.
struct Kill {
    int finished = 0;      // saves it reported done before the kill
    bool running = false;  // it was still saving when killed
    bool by_kill = false;  // it ended by SIGKILL, as meant
};

// Forks children that save without end and kills each somewhere in a save:
// after a random number of finished saves (0 … `most_saves_before`), then a
// random part of one save's time (measured as the test goes: a sync takes
// what the disk takes).
class SaveKiller {
public:
    SaveKiller(unsigned seed, int most_saves_before) : random_(seed), saves_before_(0, most_saves_before) {}

    // `save_forever(progress)` runs in the child: it saves by turns, writes
    // one byte to `progress` after each save and never returns.
    template <class SaveForever>
    Kill kill_one(SaveForever&& save_forever) {
        using Clock = std::chrono::steady_clock;
        Kill kill;
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return kill;
        const Clock::time_point start = Clock::now();
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(pipe_ends[0]);
            ::close(pipe_ends[1]);
            return kill;
        }
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(pipe_ends[0]);
            save_forever(pipe_ends[1]);
            ::_exit(3);
        }
        ::close(pipe_ends[1]);
        kill.finished = saves_before_(random_);
        kill.running = wait_for_saves(pipe_ends[0], kill.finished);
        if (kill.finished > 0) {
            saving_ += Clock::now() - start;
            timed_ += kill.finished;
        }
        const Clock::duration one_save = timed_ > 0 ? saving_ / timed_ : Clock::duration{};
        const Clock::time_point until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(one_save * part_of_a_save_(random_));
        while (Clock::now() < until) {
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipe_ends[0]);
        kill.by_kill = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        return kill;
    }

private:
    // Reads `count` progress bytes; false when the child ended first.
    static bool wait_for_saves(int progress, int count) {
        char bytes[64];
        while (count > 0) {
            const ssize_t got = ::read(progress, bytes, static_cast<std::size_t>(std::min(count, 64)));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            count -= static_cast<int>(got);
        }
        return true;
    }

    std::mt19937 random_;
    std::uniform_int_distribution<int> saves_before_;
    std::uniform_real_distribution<double> part_of_a_save_{0.0, 1.2};
    std::chrono::steady_clock::duration saving_{}; // the time the finished saves took
    int timed_ = 0;                                // and their count
};

} // namespace quorel_desktop_lib::testing
