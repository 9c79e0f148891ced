// The program's start reads "prefs.json" and writes nothing: a file it
// rejects, or one whose values it resets, stays byte for byte and keeps its
// modification time.

#include "support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorel_desktop_lib::testing {
namespace {

namespace fs = std::filesystem;

TEST(PrefsAtStart, TheFileIsLeftUntouched) {
    // Opened before the first program starts, so that no startup message is missed; the one watch
    // serves both cases.
    std::expected<XWatch, std::string> watch = XWatch::open(shared_server().name());
    ASSERT_TRUE(watch) << watch.error();
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"rejected", "\xEF\xBB\xBF{\"sound\": true, \"paused\": \"yes\"}"},
        {"reset by sanitizing", "{\"pauseMode\": \"never\", \"unknown\": 1}"},
    };
    int start = 0;
    for (const auto& c : cases) {
        TempFolder home;
        const fs::path folder = fs::path(home.path()) / ".config" / "quorel";
        fs::create_directories(folder);
        const fs::path file = folder / "prefs.json";
        // The temporary stream closes at the end of this statement. Were it still open, a later
        // flush would overwrite the modification time set below.
        std::ofstream(file, std::ios::binary) << c.text;
        // A time long past, with an odd nanosecond part, gives away even a rewrite with the same
        // bytes.
        const timespec long_ago[2] = {{.tv_sec = 1000000000, .tv_nsec = 5}, {.tv_sec = 1000000000, .tv_nsec = 5}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), long_ago, 0), 0);

        // The ids differ, "prefs_TIME1" and then "prefs_TIME2", so the shared watch cannot take
        // the first run's completion for the second's.
        const std::string id = "prefs_TIME" + std::to_string(++start);
        Environment environment = quiet_environment();
        environment.set("DISPLAY", shared_server().name())
            .set("DESKTOP_STARTUP_ID", id)
            .set("DBUS_SESSION_BUS_ADDRESS", no_bus_address())
            .set("HOME", home.path());
        std::expected<Process, std::string> program = Process::spawn(QUOREL_PROGRAM, {}, environment);
        ASSERT_TRUE(program) << program.error();
        // SIGTERM waits for this message: sent sooner, it could end the program before its start
        // was done, and an untouched file would prove nothing.
        ASSERT_TRUE(watch->wait_startup_complete(id)) << c.name;
        program->signal(SIGTERM);
        const std::optional<int> status = program->wait_exit();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.name;

        // Looked at only after the exit, so a write during shutdown would show too.
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0) << c.name;
        EXPECT_EQ(after.st_mtim.tv_sec, 1000000000) << c.name;
        EXPECT_EQ(after.st_mtim.tv_nsec, 5) << c.name;
        EXPECT_EQ(read_text(file.string()), c.text) << c.name;
        // Counts the folder's entries: a backup or temporary file left beside "prefs.json" would
        // make it 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << c.name;
    }
}

} // namespace
} // namespace quorel_desktop_lib::testing
