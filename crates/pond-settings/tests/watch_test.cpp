// The library watcher on real folders: which changes call back, the quiet
// period, folders present and new, start failures and the end of the thread.
//
// Waits are on the callback record with a deadline. Where a test must show
// that no callback comes, it watches for a while well past the quiet period.
// WatcherTiming tests hold tight windows and run alone (see CMakeLists.txt).

#include "pond_settings/watch.hpp"

#include "watch_paths.hpp"

#include "library_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pond_settings::watch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::LibraryFolders;

// Writes (creating or replacing) a whole file.
void write_file(const std::filesystem::path& file, std::string_view text) {
    LibraryFolders::write(file.parent_path(), file.filename().string(), text);
}

// Long enough for any loaded machine; only reached when a test fails.
constexpr auto patience = 10s;
// How long a test watches to be sure that no callback comes: the quiet
// period and plenty more.
constexpr auto silence = 450ms;

// What the callback saw, and whether the watcher thread has let go of it,
// which it does only as it ends.
class Record {
public:
    Watcher::Callback callback() {
        // The guard lives exactly as long as the thread's copy of the
        // callback.
        auto guard = std::make_shared<Guard>(this);
        return [guard] { guard->record->called(); };
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return times_.size();
    }
    Clock::time_point time(std::size_t i) {
        std::lock_guard lock(mutex_);
        return times_.at(i);
    }
    // Waits until at least n calls were made, at most `limit`.
    bool wait_calls(std::size_t n, Clock::duration limit = patience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return times_.size() >= n; });
    }
    bool wait_released() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return released_; });
    }
    bool released() {
        std::lock_guard lock(mutex_);
        return released_;
    }
    // Calls from now on stay in the callback until let_go.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

private:
    struct Guard {
        explicit Guard(Record* r) : record(r) {}
        ~Guard() { record->release(); }
        Record* record;
    };

    void called() {
        std::unique_lock lock(mutex_);
        times_.push_back(Clock::now());
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> times_;
    bool released_ = false;
    bool held_ = false;
};

// A watcher over some folders, with its record. Dropping it checks that the
// thread ends. The record outlives the thread, which the test waits for.
struct Watched {
    Record record;
    std::optional<Watcher> watcher;

    explicit Watched(std::vector<std::filesystem::path> paths) {
        auto started = Watcher::start(std::move(paths), record.callback());
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        watcher.emplace(std::move(*started));
    }
    void drop() {
        watcher.reset();
        EXPECT_TRUE(record.wait_released()) << "the watcher thread did not end";
    }
    ~Watched() {
        if (watcher) drop();
    }
};

std::chrono::milliseconds ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); }

TEST(WatchedPath, CountsOnlyTheJsonExtension) {
    for (const char* path : {"a.json", "a.b.json", "dir/a.json", "/lib/scenes/koi-pond.json", "..json", "x/..json",
                             "a.JSON.json"})
        EXPECT_TRUE(has_json_extension(path)) << path;
    for (const char* path : {"notes.txt", ".json", "dir/.json", "theme.JSON", "a.json.tmp", "json", "dir/json",
                             "a.json/b", "..", "dir/..", "a.", "", "a.jsonx", "a.Json"})
        EXPECT_FALSE(has_json_extension(path)) << path;
}

TEST(WatcherTiming, OneSaveGivesOneCallbackAfterTheQuietPeriod) {
    LibraryFolders lib;
    std::filesystem::create_directory(lib.user() / "scenes");
    Watched w({lib.user()});

    auto before = Clock::now();
    write_file(lib.user() / "scenes/koi-pond.json", R"({"kind":"dynamic"})");
    ASSERT_TRUE(w.record.wait_calls(1));
    auto delay = w.record.time(0) - before;
    EXPECT_GE(delay, 150ms);
    EXPECT_LE(delay, 300ms) << ms(delay).count() << " ms";
    EXPECT_FALSE(w.record.wait_calls(2, silence));
}

TEST(WatcherTiming, TenWritesGiveOneCallbackAfterTheLast) {
    LibraryFolders lib;
    Watched w({lib.user()});

    auto start = Clock::now();
    Clock::time_point last{};
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_until(start + i * 50ms);
        last = Clock::now();
        write_file(lib.user() / ("theme-" + std::to_string(i) + ".json"), "{}");
    }
    ASSERT_TRUE(w.record.wait_calls(1));
    EXPECT_GE(w.record.time(0) - last, 150ms);
    EXPECT_FALSE(w.record.wait_calls(2, silence));
}

TEST(WatcherTiming, OtherChangesInTheQuietPeriodOnlyPostpone) {
    LibraryFolders lib;
    Watched w({lib.user()});

    auto start = Clock::now();
    write_file(lib.user() / "day.json", "{}");
    std::this_thread::sleep_until(start + 50ms);
    auto notes = Clock::now();
    write_file(lib.user() / "notes.txt", "x");
    ASSERT_TRUE(w.record.wait_calls(1));
    EXPECT_GE(w.record.time(0) - notes, 150ms);
    EXPECT_FALSE(w.record.wait_calls(2, silence));
}

TEST(Watcher, OtherChangesNeverCallBack) {
    LibraryFolders lib;
    Watched w({lib.user()});
    for (const char* name : {"notes.txt", ".json", "theme.JSON", "a.json.tmp", "json", "a."})
        write_file(lib.user() / name, "{}");
    std::filesystem::rename(lib.user() / "notes.txt", lib.user() / "notes.md");
    std::filesystem::create_directory(lib.user() / "scenes");
    std::filesystem::remove(lib.user() / "theme.JSON");
    EXPECT_FALSE(w.record.wait_calls(1, silence));
}

TEST(Watcher, EveryKindOfJsonChangeCallsBack) {
    LibraryFolders lib;
    Watched w({lib.user()});
    std::size_t calls = 0;
    auto expect_call = [&](const char* what) { EXPECT_TRUE(w.record.wait_calls(++calls)) << what; };

    write_file(lib.user() / "a.json", "{}");
    expect_call("created");
    write_file(lib.user() / "a.json", "[]");
    expect_call("rewritten");
    write_file(lib.user() / "a.b.json", "{}");
    expect_call("two dots");
    write_file(lib.user() / "..json", "{}");
    expect_call("a leading dot that is not the only one");
    // Saved beside the final name, then moved into place.
    write_file(lib.user() / "scene.json.partial", "{}");
    std::filesystem::rename(lib.user() / "scene.json.partial", lib.user() / "scene.json");
    expect_call("moved into place");
    std::filesystem::remove(lib.user() / "a.json");
    expect_call("removed");
    std::filesystem::create_directory(lib.user() / "odd.json");
    expect_call("a folder so named");
    EXPECT_FALSE(w.record.wait_calls(calls + 1, silence));
}

TEST(Watcher, ChangesDuringTheCallbackWaitTheirTurn) {
    LibraryFolders lib;
    Watched w({lib.user()});
    w.record.hold();
    write_file(lib.user() / "a.json", "{}");
    ASSERT_TRUE(w.record.wait_calls(1));
    write_file(lib.user() / "b.json", "{}");
    auto let_go = Clock::now();
    w.record.let_go();
    ASSERT_TRUE(w.record.wait_calls(2));
    EXPECT_GE(w.record.time(1) - let_go, 150ms);
}

// inotify drops events once its queue is full and says so; whatever was
// lost may have been a JSON change, or a new folder.
TEST(Watcher, LostEventsCountAsAChange) {
    std::size_t queue = 16384;
    if (std::ifstream limit("/proc/sys/fs/inotify/max_queued_events"); limit) limit >> queue;
    if (queue > 1'000'000) GTEST_SKIP() << "the event queue holds " << queue;

    LibraryFolders lib;
    write_file(lib.user() / "a.txt", "");
    write_file(lib.user() / "b.txt", "");
    Watched w({lib.user()});
    w.record.hold();
    write_file(lib.user() / "first.json", "{}");
    ASSERT_TRUE(w.record.wait_calls(1));

    // While the thread is in the callback, overfill the queue with changes
    // that would call nothing on their own (alternating, so that none
    // merges with the one before), then make a folder whose creation is lost.
    const std::string a = (lib.user() / "a.txt").string(), b = (lib.user() / "b.txt").string();
    for (std::size_t i = 0; i < queue + 16; ++i) ::utimensat(AT_FDCWD, (i % 2 ? a : b).c_str(), nullptr, 0);
    std::filesystem::create_directory(lib.user() / "unseen");
    w.record.let_go();
    ASSERT_TRUE(w.record.wait_calls(2));

    write_file(lib.user() / "unseen/x.json", "{}");
    EXPECT_TRUE(w.record.wait_calls(3));
}

TEST(Watcher, WatchesSubfoldersPresentAndNew) {
    LibraryFolders lib;
    std::filesystem::create_directories(lib.user() / "themes/seasons");
    Watched w({lib.user()});

    write_file(lib.user() / "themes/seasons/autumn.json", "{}");
    ASSERT_TRUE(w.record.wait_calls(1));

    // Written at once after the folder is made, before or after its watch.
    std::filesystem::create_directory(lib.user() / "overrides");
    write_file(lib.user() / "overrides/koi-pond.json", "{}");
    ASSERT_TRUE(w.record.wait_calls(2));

    std::filesystem::create_directories(lib.user() / "scenes/mine/deep");
    write_file(lib.user() / "scenes/mine/deep/x.json", "{}");
    ASSERT_TRUE(w.record.wait_calls(3));

    // A later change in a new folder, once it is surely watched.
    write_file(lib.user() / "scenes/mine/deep/x.json", "{\"a\":1}");
    ASSERT_TRUE(w.record.wait_calls(4));

    // A folder moved in from outside brings its files; one moved out is
    // no longer watched.
    LibraryFolders outside;
    std::filesystem::create_directory(outside.user() / "pack");
    write_file(outside.user() / "pack/rain.json", "{}");
    std::filesystem::rename(outside.user() / "pack", lib.user() / "themes/pack");
    ASSERT_TRUE(w.record.wait_calls(5));
    write_file(lib.user() / "themes/pack/rain.json", "[]");
    ASSERT_TRUE(w.record.wait_calls(6));
    std::filesystem::rename(lib.user() / "themes/pack", outside.user() / "gone");
    write_file(outside.user() / "gone/rain.json", "{}");
    EXPECT_FALSE(w.record.wait_calls(7, silence));
}

TEST(Watcher, SkipsPathsThatAreNotFoldersAtStart) {
    LibraryFolders lib;
    write_file(lib.user() / "file.json", "{}");
    std::filesystem::create_directory(lib.user() / "present");
    Watched w({lib.user() / "missing", lib.user() / "file.json", lib.user() / "present"});

    std::filesystem::create_directory(lib.user() / "missing");
    write_file(lib.user() / "missing/a.json", "{}");
    EXPECT_FALSE(w.record.wait_calls(1, silence));

    write_file(lib.user() / "present/a.json", "{}");
    EXPECT_TRUE(w.record.wait_calls(1));
}

TEST(Watcher, WithNoFolderLeftStillRunsAndEnds) {
    LibraryFolders lib;
    Watched w({lib.user() / "missing"});
    ASSERT_TRUE(w.watcher);
    EXPECT_FALSE(w.record.released());
    w.drop();
    EXPECT_EQ(w.record.count(), 0u);
}

TEST(Watcher, FollowsARootThatIsALinkToAFolder) {
    LibraryFolders lib;
    std::filesystem::create_directories(lib.user() / "real/scenes");
    std::filesystem::create_directory_symlink(lib.user() / "real", lib.user() / "link");
    Watched w({lib.user() / "link"});
    write_file(lib.user() / "real/scenes/a.json", "{}");
    EXPECT_TRUE(w.record.wait_calls(1));
}

TEST(Watcher, DroppingInAQuietPeriodCallsBackOnceThenEnds) {
    LibraryFolders lib;
    Watched w({lib.user()});
    write_file(lib.user() / "day.json", "{}");
    w.drop();
    EXPECT_EQ(w.record.count(), 1u);
}

TEST(Watcher, DroppingWhileIdleEndsWithoutCallback) {
    LibraryFolders lib;
    Watched w({lib.user()});
    write_file(lib.user() / "notes.txt", "{}");
    w.drop();
    EXPECT_EQ(w.record.count(), 0u);
}

TEST(Watcher, MovedWatcherKeepsWatching) {
    LibraryFolders lib;
    Watched w({lib.user()});
    Watcher moved = std::move(*w.watcher);
    w.watcher.reset(); // the moved-from shell stops nothing
    write_file(lib.user() / "a.json", "{}");
    EXPECT_TRUE(w.record.wait_calls(1));
    EXPECT_FALSE(w.record.released());
    { Watcher gone = std::move(moved); }
    EXPECT_TRUE(w.record.wait_released());
}

// Folders nested deeper than a path can name: a watch cannot be added to
// the first of them whose path is too long.
class DeepFolders {
public:
    static constexpr int levels = 20;
    explicit DeepFolders(const std::filesystem::path& base) : base_(base) {
        int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string path = base.string();
        for (int i = 0; i < levels && fd >= 0; ++i) {
            ::mkdirat(fd, name().c_str(), 0755);
            int next = ::openat(fd, name().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            path += "/" + name();
            if (path.size() >= PATH_MAX && unnamable_.empty()) unnamable_ = path;
        }
        if (fd >= 0) ::close(fd);
    }
    ~DeepFolders() {
        // remove_all cannot name the deepest folders either.
        for (int depth = levels; depth > 0; --depth) {
            int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            for (int i = 1; i < depth && fd >= 0; ++i) {
                int next = ::openat(fd, name().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close(fd);
                fd = next;
            }
            if (fd < 0) return;
            ::unlinkat(fd, name().c_str(), AT_REMOVEDIR);
            ::close(fd);
        }
    }
    const std::string& first_unnamable() const { return unnamable_; }

private:
    static std::string name() { return std::string(250, 'd'); }
    std::filesystem::path base_;
    std::string unnamable_;
};

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(Watcher, FailedFolderAddStartsNothing) {
    LibraryFolders lib;
    DeepFolders deep(lib.user());
    ASSERT_FALSE(deep.first_unnamable().empty());

    Record record;
    std::size_t threads = thread_count();
    auto started = Watcher::start({lib.user() / "missing", lib.user()}, record.callback());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), deep.first_unnamable() + ": File name too long");
    // Nothing holds the callback any more, and no thread was added.
    EXPECT_TRUE(record.released());
    EXPECT_LE(thread_count(), threads);
}

} // namespace
} // namespace pond_settings::watch
