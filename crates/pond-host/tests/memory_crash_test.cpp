// A writer killed at any moment of a save (kill -9) never leaves a
// truncated or invalid "pond-memory.json": forked writers save 1,000
// memories of different sizes in turn and are killed at random moments.

#include "pond_host/memory.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pond_host::memory {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;

constexpr int total_saves = 1000;
// The most saves one writer makes before it waits to be killed, so that
// every writer dies by the kill and a busy machine still sees many kills.
constexpr int saves_per_writer = 40;

// Save n: a memory whose size (up to 1.5 kB) changes from save to
// save, so that a cut-off file cannot pass for another save.
std::string save_text(int n) {
    const auto pad = static_cast<std::size_t>((static_cast<std::uint32_t>(n) * 7919u) % 1'500u);
    return R"({"n":)" + std::to_string(n) + R"(,"pad":")" + std::string(pad, 'k') + "\"}";
}

// Bytes read from `fd` until `wanted` arrived or the writer closed it.
int read_acks(int fd, int wanted) {
    int got = 0;
    char buffer[64];
    while (wanted < 0 || got < wanted) {
        const auto room = static_cast<std::size_t>(wanted < 0 ? sizeof buffer : std::min<int>(wanted - got, 64));
        const ssize_t n = ::read(fd, buffer, room);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    return got;
}

TEST(MemoryStoreCrash, AKilledWriterNeverLeavesATruncatedOrInvalidFile) {
    TempFolder temp(test_support::memory_backed_base());
    const fs::path folder = temp.path() / "memory";
    std::mt19937 random(0x9E3779B9u);
    std::uniform_int_distribution<int> saves_before_kill(0, 16);
    std::uniform_int_distribution<int> delay_us(0, 500);

    int acknowledged = 0; // saves known to be complete on disk
    int kills = 0;
    while (acknowledged < total_saves) {
        int acks[2];
        ASSERT_EQ(::pipe2(acks, O_CLOEXEC), 0);
        const int first = acknowledged + 1;
        const int last = std::min(first + saves_per_writer - 1, total_saves);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(acks[0]);
            MemoryStore store(folder);
            for (int n = first; n <= last; ++n) {
                if (!store.write(store.next_sequence(), save_text(n))) ::_exit(1);
                if (::write(acks[1], "+", 1) != 1) ::_exit(1); // save n is complete
            }
            for (;;) ::pause();
        }
        ::close(acks[1]);

        int done = read_acks(acks[0], std::min(saves_before_kill(random), last - first + 1));
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        done += read_acks(acks[0], -1);
        ::close(acks[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed: " << status;
        ++kills;

        const int last_complete = first - 1 + done;
        if (last_complete == 0 && !fs::exists(folder / file_name)) continue;
        // The file holds one whole save: the last complete one, or the one
        // that was being written when the writer died.
        const std::string text = read_file(folder / file_name);
        ASSERT_TRUE(valid_json(text)) << "after save " << last_complete << ": " << text.size() << " bytes";
        const int n = nlohmann::json::parse(text).at("n").get<int>();
        ASSERT_EQ(text, save_text(n));
        ASSERT_GE(n, last_complete);
        ASSERT_LE(n, last_complete + 1);
        acknowledged = last_complete;
    }
    EXPECT_GE(kills, total_saves / saves_per_writer);
    EXPECT_EQ(read_file(folder / file_name), save_text(total_saves));
}

} // namespace
} // namespace pond_host::memory
