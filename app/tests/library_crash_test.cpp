// An overrides save cut short by the end of the process (kill -9) must leave
// the previous file or the new one, never a part of either.

#include "quorel_desktop_lib/library.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

namespace quorel_desktop_lib::library {
namespace {

namespace fs = std::filesystem;

// Two values of quite different lengths, so that a cut one shows.
Json short_value() { return Json::parse(R"({"koi": {"count": 3}})"); }

Json long_value() {
    Json value = Json::object();
    for (int i = 0; i < 200; ++i) value["setting-" + std::to_string(i)] = {{"value", i}, {"note", "a longer text"}};
    return value;
}

// In a child: saves the two values by turns, without end, and writes one
// byte to `progress` after each save.
[[noreturn]] void save_forever(const fs::path& user, int progress) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    Library library(user, std::nullopt);
    const Json values[2] = {long_value(), short_value()};
    for (unsigned i = 0;; ++i) {
        if (!save_pond_overrides(library, "koi-pond", values[i % 2], {})) ::_exit(2);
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

TEST(LibraryOverridesSave, AKillAtAnyMomentLeavesTheOldFileOrTheNewOne) {
    testing::TempFolder temporary;
    // In memory when the system has it: a kill leaves the same on any file
    // system, and there the syncs take no disk time.
    std::string pattern = "/dev/shm/quorel-test-XXXXXX";
    const bool in_memory = fs::is_directory("/dev/shm") && ::mkdtemp(pattern.data()) != nullptr;
    const fs::path user = fs::path(in_memory ? pattern : temporary.path()) / "library";
    const fs::path file = user / "overrides" / "koi-pond.json";
    std::mt19937 random(46);
    std::uniform_int_distribution<int> saves_before(0, 19);
    std::uniform_real_distribution<double> part_of_a_save(0.0, 1.2);
    using Clock = std::chrono::steady_clock;
    Clock::duration saving{};
    int timed = 0;

    for (int kills = 0; kills < 300; ++kills) {
        int pipe_ends[2];
        ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
        const Clock::time_point start = Clock::now();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_ends[0]);
            save_forever(user, pipe_ends[1]);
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

        if (!fs::exists(file)) continue; // no save finished yet
        const std::optional<std::string> text = testing::read_text(file);
        ASSERT_TRUE(text);
        const Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
        ASSERT_FALSE(value.is_discarded()) << "after kill " << kills << ":\n" << *text;
        EXPECT_TRUE(value == long_value() || value == short_value());
        EXPECT_TRUE(text->ends_with("}\n"));
    }
    if (in_memory) fs::remove_all(pattern);
}

} // namespace
} // namespace quorel_desktop_lib::library
