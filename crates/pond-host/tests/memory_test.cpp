// The pond memory store: what a write accepts and refuses, what it leaves on
// disk, the order of saves, background saves, loading with its size cap and
// the shipped stand-in, and the compact JSON text of a memory record.

#include "pond_host/memory.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pond_host::memory {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// The tests compare these texts whole with the error of a write, and again after the prefix
// "memory: " in what a background save prints, so a change of wording in the store must be made
// here too.
constexpr std::string_view too_large = "pond memory is larger than 256 KiB";
constexpr std::string_view not_json = "pond memory is not valid JSON";
constexpr std::string_view old_text = R"({"version":1,"old":true})";

// A JSON text (one string value) of exactly `size` bytes, size >= 2.
std::string json_of_size(std::size_t size) {
    // The two quotes count towards the size: 262,144 gives 262,142 letters between them. A size
    // below 2 would wrap round in the unsigned subtraction and make the string constructor throw.
    return "\"" + std::string(size - 2, 'a') + "\"";
}

// Draws a fresh number for the write, so it is not passed over as older than a save already made.
// Success and failure become one string to compare. A skipped save also counts as success, so the
// tests of save order call write themselves.
std::string write_error(const MemoryStore& store, std::string_view text) {
    auto written = store.write(store.next_sequence(), text);
    return written ? "<written>" : written.error();
}

// Whether `folder` holds nothing but the memory file (or nothing at all): no
// temporary file of any name was left behind.
bool nothing_beside(const fs::path& folder) {
    // With an error code the iterator of a folder that is missing or cannot be opened is simply
    // the end, where the plain overload would throw. The loop then has no turns and the answer is
    // true, so a test that needs the file to be there must read it as well.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename() != file_name) return false;
    return true;
}

// A store whose folder already holds `old_text`.
struct StoreWithOldFile {
    // Must stay above the store: members are initialised in the order of their declaration, and
    // the store's initialiser reads the path of this one.
    TempFolder temp;
    MemoryStore store{temp.path() / "memory"};
    // This save takes number 1 and makes the "memory" folder, so the saves of a test that uses the
    // struct start at number 2.
    StoreWithOldFile() { EXPECT_EQ(write_error(store, old_text), "<written>"); }
    bool untouched() const {
        return read_file(store.file()) == old_text && nothing_beside(store.folder());
    }
};

TEST(MemoryStore, WritesATextOfExactlyTheLimit) {
    StoreWithOldFile pond;
    const std::string text = json_of_size(max_bytes);
    // Ties the constant to the "256 KiB" of the error text: 256 * 1024 = 262,144. The limit itself
    // is still accepted.
    ASSERT_EQ(text.size(), 262'144u);
    EXPECT_EQ(write_error(pond.store, text), "<written>");
    EXPECT_EQ(read_file(pond.store.file()), text);
    EXPECT_TRUE(nothing_beside(pond.store.folder()));
}

TEST(MemoryStore, RefusesOneByteMoreAndKeepsTheOldFile) {
    StoreWithOldFile pond;
    // These 262,145 bytes are valid JSON, so nothing but their size can be the reason for the
    // refusal.
    EXPECT_EQ(write_error(pond.store, json_of_size(max_bytes + 1)), too_large);
    EXPECT_TRUE(pond.untouched());
    // The size is checked first: a large text that is not JSON either.
    EXPECT_EQ(write_error(pond.store, std::string(max_bytes + 1, '{')), too_large);
    EXPECT_TRUE(pond.untouched());
}

TEST(MemoryStore, RefusesTextThatIsNotOneJsonValueAndKeepsTheOldFile) {
    using namespace std::string_literals;
    StoreWithOldFile pond;
    // The s suffix keeps the full length of a literal with a NUL inside: "{}\0garbage"s has 10
    // bytes, while a plain C string would end after "{}" and pass as valid. One store serves all
    // the texts, because a refusal leaves the old file as the next turn expects it.
    for (const std::string& text : {""s, " \n"s, "{"s, "{} {}"s, "{}x"s, "{}\0garbage"s, "\0"s, "\xEF\xBB\xBF{}"s,
                                    "{\"a\":\"\xFF\"}"s, "[1,]"s, "// note\n{}"s}) {
        EXPECT_EQ(write_error(pond.store, text), not_json) << testing::PrintToString(text);
        EXPECT_TRUE(pond.untouched()) << testing::PrintToString(text);
    }
}

TEST(ValidJson, AcceptsExactlyOneValueOfAnyKindWithWhiteSpaceAround) {
    for (std::string_view text : {"{}", "[]", "\"text\"", "0", "-1.5e3", "true", "false", "null", " \t\r\n{} \t\r\n",
                                  "{\"a\":[1,{\"b\":null}]}", "\"\xC3\xA9\""})
        EXPECT_TRUE(valid_json(text)) << text;
}

// Some of these look valid at first sight. Vertical tab and form feed are white space in C but not
// in JSON, 1e400 is beyond the range of a double, \xC3 lacks its second byte, and \xED\xA0\x80
// encodes a surrogate, which UTF-8 forbids.
TEST(ValidJson, RefusesAnythingElse) {
    using namespace std::string_literals;
    // "{}" then a NUL and garbage passes the JSON library's own check, which
    // stops at a NUL byte; a byte-order mark is skipped by it.
    for (const std::string& text :
         {""s, " "s, "{}{}"s, "1 2"s, "{}\0garbage"s, "\0{}"s, "{}\0"s, "\xEF\xBB\xBF{}"s, "nul"s, "True"s, "'a'"s,
          "{\"a\":1,}"s, "/* c */ 1"s, "\v{}"s, "{}\f"s, "1e400"s, "\"\xC3\""s, "\"\xED\xA0\x80\""s, "NaN"s}) {
        EXPECT_FALSE(valid_json(text)) << testing::PrintToString(text);
    }
}

TEST(MemoryParse, GivesTheValueOrTheParsersOwnDescription) {
    const auto value = parse(R"({"version":1,"koi":[]})");
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ((*value)["version"], 1);
    // The column counts from 1 and names the byte that broke the parse: in {"koi":[1,} the closing
    // brace is the 11th. An empty text fails at column 1. The texts carry no "[json.exception...]"
    // prefix, unlike the error of to_json further down.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"koi":[1,})", "parse error at line 1, column 11: syntax error while parsing value - unexpected '}'; "
                           "expected '[', '{', or a literal"},
        {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
             "expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(MemoryStore, MakesTheMissingFoldersOnTheWay) {
    TempFolder temp;
    MemoryStore store(temp.path() / "displays" / "HDMI_1");
    EXPECT_EQ(write_error(store, "{}"), "<written>");
    // The file name is spelt out here instead of taken from file_name, so renaming the constant,
    // which would orphan the files already on disk, fails this test.
    EXPECT_EQ(read_file(temp.path() / "displays" / "HDMI_1" / "pond-memory.json"), "{}");
}

TEST(MemoryStore, AFolderThatCannotBeMadeGivesTheSystemsText) {
    TempFolder temp;
    write_file(temp.path() / "blocked", "a file where a folder belongs");
    MemoryStore store(temp.path() / "blocked" / "memory");
    // The expected text is looked up by error number because its wording belongs to the C library.
    // ENOTDIR arises since "blocked", a regular file, stands in the middle of the path.
    EXPECT_EQ(write_error(store, "{}"), std::generic_category().message(ENOTDIR));
}

TEST(MemoryStore, AFileThatCannotBeMovedIntoPlaceLeavesNoTemporaryFile) {
    TempFolder temp;
    MemoryStore store(temp.path());
    // Makes the target itself a folder with something in it, so the step that fails is the last
    // one, the rename over it. By then the temporary file exists and has to be removed again. The
    // check below lets the folder pass because it bears the name of the memory file.
    fs::create_directories(store.file() / "in-the-way");
    EXPECT_EQ(write_error(store, "{}"), std::generic_category().message(EISDIR));
    EXPECT_TRUE(nothing_beside(temp.path()));
}

TEST(MemoryStore, ALeftOverTemporaryFileIsRewrittenByTheNextSave) {
    // What a crash between the temporary file and the rename leaves.
    StoreWithOldFile pond;
    write_file(pond.store.folder() / old_temporary_name, std::string(1000, 'x'));
    // A load looks at the real file alone, so the 1,000 bytes left under the temporary name do not
    // disturb it.
    EXPECT_EQ(pond.store.load(), (Loaded{std::string(old_text), Source::Own}));
    EXPECT_EQ(write_error(pond.store, "[1]"), "<written>");
    EXPECT_EQ(read_file(pond.store.file()), "[1]");
    EXPECT_FALSE(fs::exists(pond.store.folder() / old_temporary_name));
}

TEST(MemoryStore, ValuesNestedDeeperThanTheSettingsFilesAreDamaged) {
    TempFolder temp;
    MemoryStore store(temp.path());
    // Gives `levels` opening brackets and as many closing ones: 128 levels are 256 bytes and pass,
    // 129 are refused. The 60,000 levels make about 120,000 bytes, well under the size limit, so
    // there it is the depth that is refused.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_TRUE(valid_json(nested(128)));
    EXPECT_FALSE(valid_json(nested(129)));
    EXPECT_FALSE(valid_json(R"({"feeding":)" + nested(60'000) + "}"));
    // Brackets inside a text are no nesting.
    EXPECT_TRUE(valid_json("\"" + std::string(1'000, '[') + "\""));

    // Put on disk past the store, since a write would refuse this text; it shows that a load
    // applies the same depth limit.
    write_file(store.file(), R"({"version":1,"feeding":)" + nested(60'000) + "}");
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(write_error(store, nested(129)), "pond memory is not valid JSON");
}

// Two stores of one folder (two processes, say) write by turns while the file
// is read: every reading is one whole text, and no temporary file stays.
TEST(MemoryStore, TwoStoresOfOneFolderNeverTearTheFile) {
    TempFolder temp;
    // The texts differ in letter and in length (60,004 and 50,004 bytes), so a mixture of both or
    // a cut-off one equals neither.
    const std::string texts[2] = {"[\"" + std::string(60'000, 'a') + "\"]", "[\"" + std::string(50'000, 'b') + "\"]"};
    MemoryStore first(temp.path());
    // Saved before the threads start, so the reading loop finds a whole text from its first turn;
    // a missing file would be counted as torn.
    ASSERT_EQ(write_error(first, texts[0]), "<written>");
    std::atomic<int> running{2};
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        // The index is captured by value, because the loop changes its variable while the thread
        // may not have read it yet.
        writers.emplace_back([&, w] {
            // Built from the path, not copied from `first`: a copy would share its numbers and its
            // lock, and the two writers would no longer stand for separate processes.
            MemoryStore store(temp.path());
            for (int i = 0; i < 200; ++i)
                if (!store.write(store.next_sequence(), texts[w])) ++failed;
            // Comes after the last write, so the reader goes on for as long as either writer may
            // still replace the file.
            --running;
        });
    }
    int torn = 0;
    while (running > 0) {
        const std::string seen = read_file(first.file());
        if (seen != texts[0] && seen != texts[1]) ++torn;
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_TRUE(nothing_beside(temp.path()));
}

// Runs `body` in a child process as an unprivileged user (when the tests
// run as root, which no folder mode stops), with standard error sent into a
// pipe; returns what the child wrote there, and fails the test unless the
// child exits with status 0.
std::string run_unprivileged(const std::function<void()>& body) {
    int out[2];
    if (::pipe(out) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    // The child leaves through _exit, so it runs neither the rest of the test program nor the
    // destructors of objects it shares by copy with the parent, such as the temporary folder.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::dup2(out[1], STDERR_FILENO);
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // Status 2 tells a failed change of user from a failure inside the body.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        // A failed expectation in here would be recorded in the child's copy of the test state and
        // lost, so the body reports through standard error instead.
        body();
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    // Reads until the child has closed its end, and before waiting for it: a child that filled the
    // pipe would block and not exit. The parent's own write end has to be closed by now, or the
    // read would not come to an end.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The message shows the raw wait status, in which an exit code sits in the second byte: exit
    // code 2 appears as 512.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return text;
}

TEST(MemoryStore, AReadOnlyFolderPrintsTheSystemErrorAndLeavesNoTemporaryFile) {
    TempFolder temp;
    const fs::path folder = temp.path() / "memory";
    write_file(folder / file_name, old_text);
    // The other user must be able to pass through the outer folder to reach the inner one. The
    // inner one can then be read and entered, but no file can be created in it; the old file is
    // written first for that reason.
    fs::permissions(temp.path(), fs::perms(0755));
    fs::permissions(folder, fs::perms(0555));

    const std::string printed = run_unprivileged([&] {
        MemoryStore store(folder);
        auto written = store.write(store.next_sequence(), "{\"new\":1}");
        std::fprintf(stderr, "write: %s\n", written ? "<written>" : written.error().c_str());
        store.save_in_background("{\"new\":2}");
        // Without the wait the child's _exit could end the process before the background thread
        // has printed.
        store.wait_for_background_saves();
    });
    const std::string denied = std::generic_category().message(EACCES);
    // The direct write hands its error back and prints nothing itself; the background save, which
    // has no caller to tell, prints its own line. The order is fixed because the first had
    // returned before the second began.
    EXPECT_EQ(printed, "write: " + denied + "\nmemory: " + denied + "\n");
    EXPECT_EQ(read_file(folder / file_name), old_text);
    EXPECT_TRUE(nothing_beside(folder));
}

TEST(MemoryStore, SequenceNumbersStartAtOneAndCopiesShareThem) {
    TempFolder temp;
    MemoryStore store(temp.path());
    EXPECT_EQ(store.next_sequence(), 1u);
    MemoryStore copy = store;
    EXPECT_EQ(copy.next_sequence(), 2u);
    EXPECT_EQ(store.next_sequence(), 3u);
    // A copy refers to the same order object, so the lock and the number last written hold for all
    // copies together.
    EXPECT_EQ(&copy.order(), &store.order());
    EXPECT_EQ(copy.folder(), store.folder());
}

TEST(MemoryStore, AnOlderSaveAfterANewerOneWritesNothing) {
    TempFolder temp;
    MemoryStore store(temp.path());
    // Both numbers are drawn before anything is written, so the saves can arrive reversed. Number
    // 2 reaches the disk; number 1 is then below the last one written and is passed over, which
    // counts as success.
    const auto first = store.next_sequence();
    const auto second = store.next_sequence();
    ASSERT_TRUE(store.write(second, "[2]"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store.write(first, "[1]"));
    EXPECT_TRUE(store.write(first, "not even JSON")); // skipped before any check
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(store.file()), "[2]");
    // The same number again is written.
    EXPECT_TRUE(store.write(second, "[2,2]"));
    EXPECT_EQ(read_file(store.file()), "[2,2]");
}

TEST(MemoryStore, ABackgroundSaveWrittenBeforeAnOlderSaveWins) {
    TempFolder temp;
    MemoryStore store(temp.path());
    const auto older = store.next_sequence(); // save 1, not yet written
    testing::internal::CaptureStderr();
    store.save_in_background("[2]"); // save 2
    // Makes sure that save 2 is on disk before save 1 is tried. Without it save 1 could be written
    // first and the skipping would go untested.
    store.wait_for_background_saves();
    ASSERT_EQ(read_file(store.file()), "[2]");
    EXPECT_TRUE(store.write(older, "[1]"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(store.file()), "[2]");
}

TEST(MemoryStore, ABackgroundSaveThatFailsPrintsItsError) {
    TempFolder temp;
    MemoryStore store(temp.path());
    testing::internal::CaptureStderr();
    store.save_in_background("{");
    store.save_in_background(json_of_size(max_bytes + 1));
    // Must come before the capture is read, since the two threads may still be about to print.
    store.wait_for_background_saves();
    const std::string printed = testing::internal::GetCapturedStderr();
    // The two threads may print in either order.
    EXPECT_TRUE(printed == "memory: " + std::string(not_json) + "\nmemory: " + std::string(too_large) + "\n" ||
                printed == "memory: " + std::string(too_large) + "\nmemory: " + std::string(not_json) + "\n")
        << printed;
    EXPECT_FALSE(fs::exists(store.file()));
}

TEST(MemoryStore, AFinalSaveAndABackgroundSaveRacingForTheLockLeaveTheNewer) {
    TempFolder temp(test_support::memory_backed_base());
    for (int round = 0; round < 50; ++round) {
        // A new folder and a new store for each round, so that a file from the round before cannot
        // make this one pass.
        MemoryStore store(temp.path() / std::to_string(round));
        testing::internal::CaptureStderr();
        // Declared outside the block that holds the lock: the join has to come after the release,
        // or this thread would wait for a writer that waits for the lock.
        std::thread final_save;
        {
            // Both wait for the lock, so either may win it.
            std::lock_guard held(store.order().mutex);
            // The number is drawn in this call, before the other thread starts, so the background
            // save has 1 and the final save 2. If 1 gets the lock first, 2 replaces it; if 2 does,
            // 1 is skipped.
            store.save_in_background("[\"background\"]");
            final_save = std::thread([&store] { EXPECT_TRUE(store.write(store.next_sequence(), "[\"final\"]")); });
        }
        final_save.join();
        store.wait_for_background_saves();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(read_file(store.file()), "[\"final\"]");
    }
}

TEST(MemoryStore, ManyBackgroundSavesLeaveTheNewestOnDisk) {
    TempFolder temp(test_support::memory_backed_base());
    MemoryStore store(temp.path());
    // The saves may reach the lock in any order. Those that come after a higher number are
    // skipped, so number 40 is the last written whatever the order.
    for (int i = 1; i <= 40; ++i) store.save_in_background("[" + std::to_string(i) + "]");
    store.wait_for_background_saves();
    EXPECT_EQ(read_file(store.file()), "[40]");
    EXPECT_EQ(store.order().last_written, 40u);
}

TEST(MemoryLoad, ReadsTheOwnFile) {
    TempFolder temp;
    write_file(temp.path() / "own" / file_name, " {\"version\":1} \n");
    write_file(temp.path() / "shipped" / file_name, "[\"shipped\"]");
    MemoryStore store(temp.path() / "own", temp.path() / "shipped");
    // The blanks around the value come back too: a load checks the text but hands it over byte for
    // byte.
    EXPECT_EQ(store.load(), (Loaded{" {\"version\":1} \n", Source::Own}));
    EXPECT_EQ(name(Source::Own), "Own");
    EXPECT_EQ(name(Source::Shipped), "Shipped");
}

TEST(MemoryLoad, AMissingOwnFileTakesTheShippedOne) {
    TempFolder temp;
    write_file(temp.path() / "shipped" / file_name, "[\"shipped\"]");
    EXPECT_EQ(MemoryStore(temp.path() / "own", temp.path() / "shipped").load(),
              (Loaded{"[\"shipped\"]", Source::Shipped}));
    // Three ways to end with nothing when the own file is missing: no shipped folder given, a
    // shipped folder without the file, and a shipped file that is damaged (its closing bracket is
    // missing).
    EXPECT_EQ(MemoryStore(temp.path() / "own").load(), std::nullopt);
    EXPECT_EQ(MemoryStore(temp.path() / "own", temp.path() / "nowhere").load(), std::nullopt);
    write_file(temp.path() / "shipped" / file_name, "[\"shipped\"");
    EXPECT_EQ(MemoryStore(temp.path() / "own", temp.path() / "shipped").load(), std::nullopt);
}

TEST(MemoryLoad, ADamagedOwnFileLoadsNothingAndIsNotReplacedByTheShippedOne) {
    using namespace std::string_literals;
    TempFolder temp;
    write_file(temp.path() / "shipped" / file_name, "[\"shipped\"]");
    MemoryStore store(temp.path() / "own", temp.path() / "shipped");
    for (const std::string& text : {""s, " \n\t"s, "{}{}"s, "{\"a\":"s, "{}\0garbage"s, "\xFF"s}) {
        write_file(store.file(), text);
        EXPECT_EQ(store.load(), std::nullopt) << testing::PrintToString(text);
    }
    // Not readable as a file.
    fs::remove(store.file());
    // A folder in the file's place exists but cannot be read, so it counts as damaged and not as
    // missing.
    fs::create_directories(store.file());
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST(MemoryLoad, AFileLargerThanASaveCanHoldIsDamaged) {
    TempFolder temp;
    write_file(temp.path() / "shipped" / file_name, "[\"shipped\"]");
    MemoryStore store(temp.path() / "own", temp.path() / "shipped");
    // Valid JSON of each size: "{}" and trailing blanks.
    const std::string at_limit = "{}" + std::string(max_bytes - 2, ' ');
    // Two braces and 262,142 blanks make exactly the limit. One more blank is still valid JSON, so
    // the size alone decides the second load.
    write_file(store.file(), at_limit);
    EXPECT_EQ(store.load(), (Loaded{at_limit, Source::Own}));
    write_file(store.file(), at_limit + " ");
    EXPECT_EQ(store.load(), std::nullopt);

    // With the own file gone the load turns to the shipped one, which is held to the same limit.
    fs::remove(store.file());
    write_file(temp.path() / "shipped" / file_name, at_limit + " ");
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST(MemoryLoad, AFileThatNeverEndsIsNotReadWhole) {
    // A device that gives bytes for ever: the reading stops after the
    // limit instead of filling the memory.
    TempFolder temp;
    MemoryStore store(temp.path());
    // A device reports a size of 0, so a check of the size before reading would let it through;
    // the limit has to hold during the reading as well.
    fs::create_symlink("/dev/zero", store.file());
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST(MemoryLoad, AHugeSparseFileIsNotRead) {
    TempFolder temp;
    MemoryStore store(temp.path());
    {
        const int fd = ::open(store.file().c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data, so the file takes hardly any room on disk. The
        // shift starts from off_t because 1 << 40 does not fit an int.
        EXPECT_EQ(::ftruncate(fd, off_t{1} << 40), 0); // 1 TiB of holes
        ::close(fd);
    }
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST(MemoryLoad, ReadsBackWhatWasWritten) {
    TempFolder temp;
    MemoryStore store(temp.path());
    // Comes back unchanged, down to the "5.0" and the order of the keys: the store saves the given
    // text and does not write the JSON anew.
    const std::string text = R"({"version":1,"savedAt":5.0,"koi":[],"feeding":null,"greeting":{}})";
    ASSERT_TRUE(store.write(store.next_sequence(), text));
    EXPECT_EQ(store.load(), (Loaded{text, Source::Own}));
}

// Values chosen to be awkward: NaN and both infinities, a sum that needs 17 digits, and feeding
// keys out of alphabetical order, which would show any sorting.
pond_sim::life_memory::PondMemoryFile sample_record() {
    pond_sim::life_memory::PondMemoryFile record;
    record.version = 1;
    record.saved_at = 1'700'000'000'123.5;
    record.koi = {1.5, std::nan(""), std::numeric_limits<double>::infinity(), 0.1 + 0.2};
    record.feeding = pond_settings::Json::parse(R"({"z":1,"a":[true,null],"m":{"y":2,"b":"é"}})");
    record.last_greeted_at = 2.0;
    record.last_seen_at = -std::numeric_limits<double>::infinity();
    return record;
}

TEST(MemoryJson, WritesTheKeysInOrderCompactWithNullForNonFiniteNumbers) {
    const auto text = to_json(sample_record());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, R"({"version":1,"savedAt":1700000000123.5,)"
                     R"("koi":[{"hungryAt":1.5},{"hungryAt":null},{"hungryAt":null},{"hungryAt":0.30000000000000004}],)"
                     R"("feeding":{"z":1,"a":[true,null],"m":{"y":2,"b":"é"}},)"
                     R"("greeting":{"lastGreetedAt":2.0,"lastSeenAt":null}})");
    EXPECT_TRUE(valid_json(*text));
}

TEST(MemoryJson, NumbersReadBackToTheSameValue) {
    // Includes both zeros, the smallest subnormal and normal doubles and the largest finite one,
    // where a writer with too few digits would lose the value.
    const std::vector<double> values = {0.0,     -0.0,    5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                                        1e23,    1.0 / 3, 123456789012345680.0, 1'735'689'600'000.25, -42.0};
    pond_sim::life_memory::PondMemoryFile record;
    record.koi = values;
    const auto text = to_json(record);
    ASSERT_TRUE(text);
    const auto back = nlohmann::json::parse(*text);
    // Stops the test on a wrong count, because the loop indexes a constant JSON array, where an
    // index past the end is undefined.
    ASSERT_EQ(back["koi"].size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double read = back["koi"][i]["hungryAt"].get<double>();
        // 0.0 and -0.0 compare equal, so a lost minus sign would show only here.
        EXPECT_EQ(std::signbit(read), std::signbit(values[i])) << i;
        EXPECT_EQ(read, values[i]) << i;
    }
}

TEST(MemoryJson, AnEmptyRecordStillHasEveryKey) {
    // An empty list is written as [] and unset feeding as null, so a reader finds the keys in
    // place even when there is nothing to tell.
    EXPECT_EQ(to_json({}).value_or("<error>"),
              R"({"version":1,"savedAt":0.0,"koi":[],"feeding":null,)"
              R"("greeting":{"lastGreetedAt":0.0,"lastSeenAt":0.0}})");
}

TEST(MemoryJson, TextThatIsNotUtf8FailsWithTheWritersText) {
    auto record = sample_record();
    record.feeding = pond_settings::Json::object();
    // The JSON value accepts the bad byte without complaint; the failure comes when it is turned
    // into text, and to_json returns it as an error instead of throwing.
    record.feeding["name"] = std::string("\xFF");
    const auto text = to_json(record);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF");
}

TEST(MemoryJson, FortyEightKoiFitWellInsideTheLimit) {
    pond_sim::life_memory::PondMemoryFile record = sample_record();
    // A number near the longest a double needs, about 24 characters. With its key, braces and
    // comma a koi takes some 38 bytes, so 48 of them take about 1,830, and the whole record stays
    // below 262,144 / 100 = 2,621.
    record.koi.assign(48, -1.2345678901234567e300);
    const auto text = to_json(record);
    ASSERT_TRUE(text);
    EXPECT_LT(text->size(), max_bytes / 100);
}

} // namespace
} // namespace pond_host::memory
