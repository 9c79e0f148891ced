/*
 * Checks the exact text of the start line and how set_up_log redirects a descriptor, using real
 * files in a temporary folder. The fixture opens the descriptor on before.txt, a test hands it to
 * set_up_log, and then writes to the same descriptor number. Where that text lands shows the
 * outcome: in quorel.log after a success, in before.txt after a refusal.
 */
#include "quorel_desktop_lib/run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace quorel_desktop_lib::run {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so an empty result alone does not prove
// that the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A short write counts as a failure too. The assertion only leaves this helper, so the calling
// test runs on after it.
void write_text(int fd, const std::string& text) { ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

// A temporary folder and a descriptor standing in for standard error, first
// open on a file of its own ("before.txt").
class LogSetUp : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorel-log-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string and
        // holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        stream_ = ::open((root_ / "before.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(stream_, 0);
    }
    void TearDown() override {
        ::close(stream_);
        fs::remove_all(root_);
    }

    fs::path root_;
    int stream_ = -1;
};

TEST(StartLine, NamesTheVersionTheSecondsAndThePath) {
    EXPECT_EQ(start_line(1'763'000'000, "/home/ana/.local/state/quorel/quorel.log"),
              "quorel 1.1.1 started (unix 1763000000), log: /home/ana/.local/state/quorel/quorel.log\n");
    EXPECT_EQ(start_line(0, "quorel.log"), "quorel 1.1.1 started (unix 0), log: quorel.log\n");
}

TEST_F(LogSetUp, FirstStartMakesTheFolderAndBeginsTheLogWithTheStartLine) {
    // None of these four levels exists yet, so the call has to create the whole chain.
    const fs::path state = root_ / "home" / ".local" / "state" / "quorel";
    // The system clock the start line reads: time() may read a coarser one,
    // a tick behind it at a second's turn.
    const auto unix_now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Read on both sides of the call, so the logged second must lie between the two values even if
    // the clock turns over meanwhile.
    const long long before = unix_now();
    const std::optional<fs::path> log = set_up_log(state, stream_);
    const long long after = unix_now();
    ASSERT_EQ(log, state / "quorel.log");
    write_text(stream_, "later line\n");

    const std::string text = read_file(*log);
    std::smatch match;
    // regex_match must cover the whole text, so nothing may precede the start line or follow the
    // later line. The dot does not match a newline, which keeps the path on one line.
    ASSERT_TRUE(std::regex_match(text, match, std::regex("quorel 1\\.1\\.1 started \\(unix ([0-9]+)\\), log: (.*)\nlater line\n")))
        << text;
    const long long seconds = std::stoll(match[1]);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(match[2], log->string());
    // A first start has no earlier log to set aside.
    EXPECT_FALSE(fs::exists(state / "quorel.old.log"));
    EXPECT_EQ(read_file(root_ / "before.txt"), "");
}

TEST_F(LogSetUp, EachStartKeepsOnlyThePreviousLog) {
    const fs::path state = root_ / "state";
    // The second start moves the first log to quorel.old.log, and the third replaces that with the
    // second log. The text "first" is then gone.
    for (const char* run : {"first\n", "second\n", "third\n"}) {
        ASSERT_TRUE(set_up_log(state, stream_));
        write_text(stream_, run);
    }
    const std::string current = read_file(state / "quorel.log");
    const std::string old = read_file(state / "quorel.old.log");
    EXPECT_TRUE(current.starts_with("quorel 1.1.1 started (unix ") && current.ends_with("), log: " + (state / "quorel.log").string() + "\nthird\n")) << current;
    EXPECT_TRUE(old.ends_with("\nsecond\n")) << old;
    // Exactly two entries: no older generation and no leftover file beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(state), fs::directory_iterator()), 2);
}

TEST_F(LogSetUp, NoFolderLeavesTheStreamAlone) {
    EXPECT_EQ(set_up_log(std::nullopt, stream_), std::nullopt);
    write_text(stream_, "still here\n");
    EXPECT_EQ(read_file(root_ / "before.txt"), "still here\n");
}

TEST_F(LogSetUp, AFolderThatCannotBeMadeLeavesTheStreamAlone) {
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before set_up_log meets it as a parent folder.
    std::ofstream(root_ / "file") << "not a folder";
    EXPECT_EQ(set_up_log(root_ / "file" / "quorel", stream_), std::nullopt);
    write_text(stream_, "still here\n");
    EXPECT_EQ(read_file(root_ / "before.txt"), "still here\n");
}

TEST_F(LogSetUp, ALogThatCannotBeOpenedLeavesTheStreamAlone) {
    // quorel.log is a folder, and cannot be moved onto the non-empty
    // quorel.old.log folder either.
    const fs::path state = root_ / "state";
    fs::create_directories(state / "quorel.log");
    fs::create_directories(state / "quorel.old.log" / "kept");
    EXPECT_EQ(set_up_log(state, stream_), std::nullopt);
    write_text(stream_, "still here\n");
    EXPECT_EQ(read_file(root_ / "before.txt"), "still here\n");
    // The failed attempt must also leave what stood at the log's path in place.
    EXPECT_TRUE(fs::is_directory(state / "quorel.log"));
}

} // namespace
} // namespace quorel_desktop_lib::run
