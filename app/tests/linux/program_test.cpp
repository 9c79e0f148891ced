// The program itself (quorel) on a private X server: its log, its single
// instance, a failed build.

#include "support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built program as a child process on the shared X server and judges it by what it leaves
// outside itself: exit status, log files, windows and their properties. A test builds an
// environment with program_environment, opens a watch, and lets start_ready spawn the program and
// wait for its start-up id to complete. Most tests then end the program with end_with_zero before
// reading its logs, so the text is complete. Each test has its own temporary folder, while the X
// server is shared, so start-up ids tell the starts apart.
constexpr const char* NO_BUS_LINE = "app: no session bus, not single-instance";

// A missing status gives false. WIFEXITED goes first because WEXITSTATUS only means something
// after a normal exit, so death by a signal never counts as an exit code.
bool exited_with(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// The program with `home` as HOME (unless empty), on the shared X server, on
// the bus `bus` (none when empty), with the start-up id `startup_id`.
Environment program_environment(const std::string& home, const std::string& bus, const std::string& startup_id) {
    Environment environment = quiet_environment();
    environment.set("DISPLAY", shared_server().name()).set("DESKTOP_STARTUP_ID", startup_id);
    // The variable is set even without a bus: when it is unset, D-Bus clients may look for a
    // session bus at a default place.
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus.empty() ? no_bus_address() : bus);
    // An empty `home` removes HOME altogether, which is not the same case as a HOME set to an
    // empty string.
    if (home.empty()) {
        environment.unset("HOME");
    } else {
        environment.set("HOME", home);
    }
    return environment;
}

// Starts the program and waits until it is ready (its start-up notification
// ends); fails the test otherwise.
std::optional<Process> start_ready(XWatch& watch, const Environment& environment, const std::string& startup_id,
                                   const Placement& placement = {}) {
    auto program = Process::spawn(QUOREL_PROGRAM, {}, environment, placement);
    if (!program) {
        // ASSERT macros return void and cannot be used in a function with a result. The failure is
        // recorded here, and the empty optional makes the caller's ASSERT_TRUE end the test.
        ADD_FAILURE() << program.error();
        return std::nullopt;
    }
    // `startup_id` must be the id that went into `environment`, or the wait looks for a start that
    // nobody announces.
    if (!watch.wait_startup_complete(startup_id)) {
        ADD_FAILURE() << "the program did not get ready (start " << startup_id << ")";
        return std::nullopt;
    }
    return std::move(*program);
}

// SIGTERM must lead to an orderly exit: its default action would end the process by signal, which
// exited_with refuses. On failure the raw wait status is printed, so exit code 1 shows as 256, and
// -1 means there was no status.
void end_with_zero(Process& program) {
    program.signal(SIGTERM);
    const std::optional<int> status = program.wait_exit();
    EXPECT_TRUE(exited_with(status, 0)) << (status ? *status : -1);
}

// A start line for the log at `log`.
bool begins_with_start_line(const std::string& text, const fs::path& log) {
    std::smatch match;
    // The dot does not match a line break, so the group holds the rest of the first line. The path
    // is compared outside the pattern, so its dots need no escaping.
    return std::regex_search(text, match, std::regex("^quorel 1\\.1\\.1 started \\(unix [0-9]+\\), log: (.*)\n")) &&
           match[1] == log.string();
}

// Without a watch there is nothing to return, so the whole test binary aborts and the tests after
// this one do not run.
XWatch watch_shared_server() {
    std::expected<XWatch, std::string> watch = XWatch::open(shared_server().name());
    if (!watch) {
        std::fprintf(stderr, "%s\n", watch.error().c_str());
        std::abort();
    }
    return std::move(*watch);
}

// Three starts are needed: the second shows that a log is kept, the third that the kept one is
// replaced.
TEST(ProgramLog, EachStartKeepsThePreviousLogOnly) {
    TempFolder home;
    XWatch watch = watch_shared_server();
    const fs::path state = fs::path(home.path()) / ".local" / "state" / "quorel";
    const fs::path log = state / "quorel.log";
    const fs::path old = state / "quorel.old.log";
    std::vector<std::string> logs;
    for (const char* id : {"first_TIME1", "second_TIME2", "third_TIME3"}) {
        std::optional<Process> program = start_ready(watch, program_environment(home.path(), "", id), id);
        ASSERT_TRUE(program);
        // The program ends before its log is read; otherwise it could still write, and the next
        // round's comparison with the old log would not be exact.
        end_with_zero(*program);
        const std::optional<std::string> text = read_text(log);
        ASSERT_TRUE(text) << id;
        EXPECT_TRUE(begins_with_start_line(*text, log)) << *text;
        EXPECT_NE(text->find(std::string(NO_BUS_LINE) + "\n"), std::string::npos) << *text;
        if (!logs.empty()) {
            // In the third round `logs` holds two texts and the old log must equal the second, so
            // the first start's text is gone.
            EXPECT_EQ(read_text(old), logs.back()) << id;
        }
        // After the first start `logs` is still empty, so the old log must not exist; in later
        // rounds it must.
        EXPECT_EQ(fs::exists(old), !logs.empty()) << id;
        // Added last, so that during the checks logs.back() is the text of the previous start.
        logs.push_back(*text);
    }
    // Only the two logs: the state folder also holds a pond's memory where
    // a GPU let a pond run.
    std::vector<std::string> logs_kept;
    for (const fs::directory_entry& entry : fs::directory_iterator(state)) {
        if (entry.path().extension() == ".log") logs_kept.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order, so the names are sorted before they are compared.
    std::ranges::sort(logs_kept);
    EXPECT_EQ(logs_kept, (std::vector<std::string>{"quorel.log", "quorel.old.log"}));
}

TEST(ProgramLog, ARelativeStateHomeIsIgnored) {
    TempFolder home;
    XWatch watch = watch_shared_server();
    Environment environment = program_environment(home.path(), "", "relative_TIME1");
    // The XDG base directory rules ask for absolute paths, so this value must give way to
    // .local/state under HOME.
    environment.set("XDG_STATE_HOME", "relative/state");
    std::optional<Process> program =
        start_ready(watch, environment, "relative_TIME1", Placement{.folder = home.path(), .error_file = {}});
    ASSERT_TRUE(program);
    end_with_zero(*program);
    const fs::path log = fs::path(home.path()) / ".local" / "state" / "quorel" / "quorel.log";
    const std::optional<std::string> text = read_text(log);
    ASSERT_TRUE(text);
    EXPECT_TRUE(begins_with_start_line(*text, log)) << *text;
    // The program ran with the temporary home as its folder, so a relative path taken literally
    // would have shown up here.
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / "relative"));
}

TEST(ProgramLog, ARelativeStateHomeWithoutHomeWritesNoLog) {
    TempFolder folder;
    XWatch watch = watch_shared_server();
    Environment environment = program_environment("", "", "homeless_TIME1");
    environment.set("XDG_STATE_HOME", "relative/state");
    // The error file lies in the folder being checked, so it is the one entry counted below; a log
    // or a "relative" folder would make it two.
    const fs::path errors = fs::path(folder.path()) / "stderr.txt";
    std::optional<Process> program = start_ready(watch, environment, "homeless_TIME1",
                                                 Placement{.folder = folder.path(), .error_file = errors.string()});
    ASSERT_TRUE(program);
    end_with_zero(*program);
    // Nothing but the inherited standard error, which got no start line.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    const std::optional<std::string> text = read_text(errors.string());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("started (unix"), std::string::npos) << *text;
    // The bus line proves that standard error was really captured, which gives the missing start
    // line above its meaning.
    EXPECT_NE(text->find(NO_BUS_LINE), std::string::npos) << *text;
}

TEST(ProgramBuild, AFailureEndsTheLogAndAborts) {
    TempFolder home;
    Environment environment = program_environment(home.path(), "", "");
    // Without a display the build fails, while HOME is still set, so the log has its usual place.
    // start_ready is no use here, as this start never gets ready.
    environment.unset("DISPLAY").unset("DESKTOP_STARTUP_ID");
    auto program = Process::spawn(QUOREL_PROGRAM, {}, environment);
    ASSERT_TRUE(program) << program.error();
    const std::optional<int> status = program->wait_exit();
    ASSERT_TRUE(status);
    // An abort is death by signal, not an exit code, so the status is read with the signal macros.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;
    const fs::path log = fs::path(home.path()) / ".local" / "state" / "quorel" / "quorel.log";
    const std::optional<std::string> text = read_text(log);
    ASSERT_TRUE(text);
    EXPECT_TRUE(begins_with_start_line(*text, log)) << *text;
    // The leading line break makes this a whole line of its own, and ends_with makes it the last
    // thing written before the abort.
    EXPECT_TRUE(text->ends_with("\nerror while building Quorel: cannot open the display: DISPLAY is not set\n"))
        << *text;
}

TEST(SingleInstance, ASecondStartIsHandedToTheFirst) {
    std::expected<SessionBus, std::string> bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    TempFolder home;
    // Past the onboarding: a first start then opens no window of its own.
    fs::create_directories(fs::path(home.path()) / ".config" / "quorel");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the program starts.
    std::ofstream(fs::path(home.path()) / ".config" / "quorel" / "prefs.json") << "{\"onboarded\": true}";
    XWatch watch = watch_shared_server();
    std::optional<Process> first =
        start_ready(watch, program_environment(home.path(), bus->address(), "first_TIME7"), "first_TIME7");
    ASSERT_TRUE(first);
    const fs::path state = fs::path(home.path()) / ".local" / "state" / "quorel";
    // Read while the first program runs and before the second starts, as the text to compare with
    // afterwards.
    const std::optional<std::string> first_log = read_text((state / "quorel.log").string());
    ASSERT_TRUE(first_log);
    EXPECT_EQ(first_log->find(NO_BUS_LINE), std::string::npos) << *first_log;
    // A first start opens no settings or welcome (its wallpapers aside).
    for (const std::string& name : watch.shown_window_names()) {
        EXPECT_NE(name, "Quorel Settings");
        EXPECT_NE(name, "Welcome to Quorel");
    }

    // Spawned without start_ready, because this process is expected to leave by itself. Its
    // start-up id is completed by the first program, which is checked further down.
    auto second = Process::spawn(QUOREL_PROGRAM, {}, program_environment(home.path(), bus->address(), "t_TIME42"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(exited_with(second->wait_exit(), 0));
    // The first log stays: the second start never reached the log set-up.
    const std::optional<std::string> log_after = read_text((state / "quorel.log").string());
    ASSERT_TRUE(log_after);
    // A prefix and not equality: the first program is still running and may have added lines.
    EXPECT_TRUE(log_after->starts_with(*first_log)) << *log_after;
    EXPECT_FALSE(fs::exists(state / "quorel.old.log"));

    // The first opens its settings for that start, with its id.
    const std::optional<XWindow> window = watch.wait_window_with_startup_id("t_TIME42");
    ASSERT_TRUE(window);
    EXPECT_EQ(watch.text_property(*window, "WM_NAME"), "Quorel Settings");
    // WM_CLASS holds two strings, the instance name and the class name; both must be the
    // application id.
    EXPECT_EQ(watch.window_class(*window), (std::vector<std::string>{"com.kelvro.quorel", "com.kelvro.quorel"}));
    EXPECT_TRUE(watch.wait_startup_complete("t_TIME42"));

    // With the application icon as its icon.
    const std::vector<unsigned long> icon = watch.cardinal_property(*window, "_NET_WM_ICON");
    // The property is a width, a height and then one item per pixel, so 2 + 1024 = 1026 items at
    // least; further sizes may follow. The assertion also guards the indexing below.
    ASSERT_GE(icon.size(), 2u + 32 * 32);
    EXPECT_EQ(icon[0], 32u);
    EXPECT_EQ(icon[1], 32u);
    std::ifstream in(QUOREL_ICONS "/icon-32x32.rgba", std::ios::binary);
    const std::vector<unsigned char> rgba{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Raw pixels without a header: 32 * 32 * 4 bytes.
    ASSERT_EQ(rgba.size(), 4096u);
    std::size_t differing = 0;
    for (std::size_t pixel = 0; pixel < 32 * 32; ++pixel) {
        // The file stores red, green, blue, alpha as bytes; the property wants alpha in the top
        // byte. Bytes 10 20 30 FF (hex) become FF102030.
        const unsigned long argb = static_cast<unsigned long>(rgba[pixel * 4 + 3]) << 24 |
                                   static_cast<unsigned long>(rgba[pixel * 4]) << 16 |
                                   static_cast<unsigned long>(rgba[pixel * 4 + 1]) << 8 | rgba[pixel * 4 + 2];
        // Xlib hands 32-bit items over as longs, whose upper half may be filled by sign extension
        // on 64-bit systems, so only the low 32 bits count. Differences are summed to give one
        // failure instead of up to 1024.
        if ((icon[2 + pixel] & 0xFFFFFFFFUL) != argb) ++differing;
    }
    EXPECT_EQ(differing, 0u);

    end_with_zero(*first);
}

TEST(SingleInstance, WithoutABusBothStartsRun) {
    TempFolder home;
    XWatch watch = watch_shared_server();
    std::optional<Process> first = start_ready(watch, program_environment(home.path(), "", "one_TIME1"), "one_TIME1");
    ASSERT_TRUE(first);
    // The first program has not been signalled yet, so the second gets ready beside it instead of
    // handing over and leaving.
    std::optional<Process> second = start_ready(watch, program_environment(home.path(), "", "two_TIME2"), "two_TIME2");
    ASSERT_TRUE(second);
    end_with_zero(*first);
    end_with_zero(*second);
    const fs::path state = fs::path(home.path()) / ".local" / "state" / "quorel";
    // The second start moved the first one's log aside, so the old log belongs to the first
    // program and the current one to the second.
    for (const char* name : {"quorel.old.log", "quorel.log"}) {
        const std::optional<std::string> text = read_text((state / name).string());
        ASSERT_TRUE(text) << name;
        EXPECT_NE(text->find(std::string(NO_BUS_LINE) + "\n"), std::string::npos) << name << ":\n" << *text;
        if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s:\n%s\n", name, text->c_str());
    }
}

} // namespace
} // namespace quorel_desktop_lib::testing
