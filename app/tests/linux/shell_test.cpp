// The shell's way out, on a whole process with fake ponds (the helper program
// quorel_shell_helper): quitting, the system ending the program, a lost
// display, and work posted once the event loop is gone.

#include "support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

// quiet_environment takes the caller's own display and bus away; both are set again here, so the
// helper sees the given X server and a bus address it cannot connect to.
Environment helper_environment(const std::string& display) {
    return quiet_environment().set("DISPLAY", display).set("DBUS_SESSION_BUS_ADDRESS", no_bus_address());
}

// Compares whole lines, so "exit 0" does not count "exit requested 0".
long count(const std::vector<std::string>& lines, const std::string& line) { return std::ranges::count(lines, line); }

// Every fake pond shut down once on the main thread, every record ended once,
// the exit event handled.
void expect_released_once(const std::vector<std::string>& lines) {
    // A missing release gives 0 and a repeated one gives 2, so both fail. The order of the lines
    // is left to the calling test.
    for (const char* line : {"pond 0 shut down", "pond 1 shut down", "wallpaper 0 ended", "wallpaper 1 ended",
                             "exit handled"}) {
        EXPECT_EQ(count(lines, line), 1) << line;
    }
    for (const std::string& line : lines) EXPECT_FALSE(line.ends_with("off the main thread")) << line;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(Quit, OnTheMainThreadShutsThePondsDownAtOnceAndExitsWithZero) {
    auto helper = Process::spawn(QUOREL_SHELL_HELPER, {"quit-main"}, helper_environment(shared_server().name()));
    ASSERT_TRUE(helper) << helper.error();
    // wait_exit also reads the output to its end, so the lines are complete once it returns a
    // status.
    const std::optional<int> status = helper->wait_exit();
    // An empty status means the wait gave up; the test must stop here because the next line
    // dereferences it.
    ASSERT_TRUE(status) << joined(helper->lines());
    // The status is the raw one from waitpid: an exit code of 1 prints as 256, a death by SIGKILL
    // as 9. The exit code only has meaning when WIFEXITED holds, hence the order of the two
    // checks.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // The ponds go inside the call; the exit event finds none and ends the
    // wallpaper records.
    EXPECT_EQ(helper->lines(), (std::vector<std::string>{"ready", "pond 0 shut down", "pond 1 shut down",
                                                          "exit requested 0", "quit returned", "exit 0",
                                                          "wallpaper 0 ended", "wallpaper 1 ended", "exit handled"}));
}

TEST(Quit, FromAWorkerRunsLaterOnTheMainThread) {
    auto helper = Process::spawn(QUOREL_SHELL_HELPER, {"quit-worker"}, helper_environment(shared_server().name()));
    ASSERT_TRUE(helper) << helper.error();
    const std::optional<int> status = helper->wait_exit();
    ASSERT_TRUE(status) << joined(helper->lines());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const std::vector<std::string>& lines = helper->lines();
    expect_released_once(lines);
    // Only the count is checked: the worker's line may fall anywhere among those of the main
    // thread.
    EXPECT_EQ(count(lines, "worker quit returned"), 1);
    // The index of the first match, or lines.size() when the line is missing. A missing line
    // therefore fails wherever it stands on the left of a comparison below.
    const auto position = [&](const char* line) { return std::ranges::find(lines, line) - lines.begin(); };
    EXPECT_LT(position("pond 1 shut down"), position("exit requested 0"));
    EXPECT_LT(position("exit requested 0"), position("exit 0"));
    EXPECT_LT(position("exit 0"), position("wallpaper 0 ended"));
}

// The posted work must be destroyed without having run, so what it holds is still released.
TEST(Quit, WorkPostedOnceTheLoopIsGoneIsDropped) {
    auto helper = Process::spawn(QUOREL_SHELL_HELPER, {"late-work"}, helper_environment(shared_server().name()));
    ASSERT_TRUE(helper) << helper.error();
    const std::optional<int> status = helper->wait_exit();
    ASSERT_TRUE(status) << joined(helper->lines());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const std::vector<std::string>& lines = helper->lines();
    EXPECT_EQ(count(lines, "late work dropped"), 1) << joined(lines);
    EXPECT_EQ(count(lines, "late work destroyed"), 1) << joined(lines);
    EXPECT_EQ(count(lines, "late work ran"), 0) << joined(lines);
}

// Runs the helper's `scenario` to its end with status 0; its lines.
std::vector<std::string> scenario_lines(const std::string& scenario) {
    auto helper = Process::spawn(QUOREL_SHELL_HELPER, {scenario}, helper_environment(shared_server().name()));
    if (!helper) {
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, so the failure is recorded and an empty list goes back.
        ADD_FAILURE() << helper.error();
        return {};
    }
    const std::optional<int> status = helper->wait_exit();
    // Does not stop on failure: the caller still gets the lines read so far, and its own
    // comparison then shows how far the scenario came.
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << joined(helper->lines());
    return helper->lines();
}

// Matches `mark` anywhere in a line and keeps the order, so the tests below can compare just the
// lines they care about.
std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& mark) {
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        if (line.find(mark) != std::string::npos) result.push_back(line);
    }
    return result;
}

// The refused 6 must leave the 5 in place, and the double stays absent until the worker registers
// 2.5.
TEST(ManagedState, OneValuePerTypeRegisteredOnceFromAnyThread) {
    EXPECT_EQ(lines_with(scenario_lines("state"), ": "),
              (std::vector<std::string>{"manage 5: registered", "manage 6: refused", "int state: 5",
                                        "double state: none", "int state from a worker: 5",
                                        "manage 2.5 from a worker: registered", "double state: 2.5"}));
}

// Closing frees the label: the second build of "a" is refused while the window exists, and a build
// after the close works again.
TEST(Windows, AreFoundByTheirLabelWhileTheyExist) {
    EXPECT_EQ(lines_with(scenario_lines("windows"), ": "),
              (std::vector<std::string>{"build a: a", "build a again: a window labelled a exists", "find a: found",
                                        "find b: none", "present a: done", "close a: done", "find a: none",
                                        "a open: no", "close a: window a is closed", "present a: window a is closed",
                                        "build a once more: built"}));
}

TEST(AppConditionReport, ReportsUnderTheApplicationsLabel) {
    const std::vector<std::string> lines = scenario_lines("conditions");
    // The two kinds of line are compared apart, so their order relative to each other is not
    // fixed.
    EXPECT_EQ(lines_with(lines, "changed"), (std::vector<std::string>{"scene inputs changed", "coverage changed"}));
    EXPECT_EQ(lines_with(lines, ": "), (std::vector<std::string>{"screen locked: on", "entry wallpaper: made",
                                                                  "entry wallpaper-0: none"}));
}

TEST(SystemEnd, EachSignalReleasesThePondsOnceAndExitsWithZero) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        auto helper = Process::spawn(QUOREL_SHELL_HELPER, {"wait"}, helper_environment(shared_server().name()));
        ASSERT_TRUE(helper) << helper.error();
        // A signal sent before the helper is ready could meet the default action and kill it,
        // which would say nothing about its handling.
        ASSERT_TRUE(helper->wait_for_line("ready")) << joined(helper->lines());
        helper->signal(signal);
        const std::optional<int> status = helper->wait_exit();
        ASSERT_TRUE(status) << strsignal(signal);
        // A process killed by the signal itself has WIFEXITED false, so this passes only when the
        // helper caught the signal and ended by its own exit.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << strsignal(signal) << ": " << *status;
        const std::vector<std::string>& lines = helper->lines();
        expect_released_once(lines);
        EXPECT_EQ(count(lines, "exit requested 0"), 1) << strsignal(signal);
        EXPECT_EQ(count(lines, "exit 0"), 1) << strsignal(signal);
    }
}

TEST(SystemEnd, ALostDisplayStillShutsEachPondDownOnce) {
    // A server of its own, because killing the shared one would take the display from the other
    // tests.
    std::expected<XServer, std::string> server = XServer::start();
    ASSERT_TRUE(server) << server.error();
    auto helper = Process::spawn(QUOREL_SHELL_HELPER, {"wait"}, helper_environment(server->name()));
    ASSERT_TRUE(helper) << helper.error();
    ASSERT_TRUE(helper->wait_for_line("ready")) << joined(helper->lines());
    server->kill();
    const std::optional<int> status = helper->wait_exit();
    ASSERT_TRUE(status) << joined(helper->lines());
    // Unlike a signal or a quit, a lost display must end in exit code 1, yet with the same
    // releases.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    const std::vector<std::string>& lines = helper->lines();
    expect_released_once(lines);
    EXPECT_EQ(count(lines, "exit 1"), 1) << joined(lines);
}

} // namespace
} // namespace quorel_desktop_lib::testing
