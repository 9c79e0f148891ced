// The library watcher in three layers: the quiet-period loop on a fake
// source and a fake clock (no real waiting), the inotify source on real
// folders (driven directly, so every check waits only for the kernel's
// events), and the Watcher that joins them on its thread.
//
// Waits are on a record or on the source with a deadline that only a
// failing test reaches; no test measures time.

#include "pond_settings/watch.hpp"

#include "linux/inotify_source.hpp"
#include "watch_loop.hpp"
#include "watch_paths.hpp"

#include "library_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pond_settings::watch {
namespace {

using namespace std::chrono_literals;
using test_support::LibraryFolders;

// Writes (creating or replacing) a whole file.
void write_file(const std::filesystem::path& file, std::string_view text) {
    LibraryFolders::write(file.parent_path(), file.filename().string(), text);
}

// Long enough for any loaded machine; only reached when a test fails.
constexpr auto patience = 10s;

TEST(WatchedPath, CountsOnlyTheJsonExtension) {
    for (const char* path : {"a.json", "a.b.json", "dir/a.json", "/lib/scenes/koi-pond.json", "..json", "x/..json",
                             "a.JSON.json"})
        EXPECT_TRUE(has_json_extension(path)) << path;
    for (const char* path : {"notes.txt", ".json", "dir/.json", "theme.JSON", "a.json.tmp", "json", "dir/json",
                             "a.json/b", "..", "dir/..", "a.", "", "a.jsonx", "a.Json"})
        EXPECT_FALSE(has_json_extension(path)) << path;
}

// ---------------------------------------------------------------------------
// Fakes

// The time of a loop under test: it moves only when the fake source or the
// callback moves it. Starts at the clock's epoch.
class FakeClock {
public:
    Clock::time_point now() {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(Clock::duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    void advance_to(Clock::time_point to) {
        std::lock_guard lock(mutex_);
        now_ = std::max(now_, to);
    }

private:
    std::mutex mutex_;
    Clock::time_point now_{};
};

Watcher::Now now_of(const std::shared_ptr<FakeClock>& clock) {
    return [clock] { return clock->now(); };
}

Wake changes(std::vector<std::string> paths) {
    Wake wake;
    wake.paths = std::move(paths);
    return wake;
}
Wake lost() {
    Wake wake;
    wake.lost = true;
    return wake;
}
Wake error() {
    Wake wake;
    wake.error = true;
    return wake;
}
Wake dropped(std::vector<std::string> paths = {}) {
    Wake wake = changes(std::move(paths));
    wake.stopped = true;
    return wake;
}

// Delivers wakes at set times of a fake clock. A wait returns the next one
// when it is due within the time limit, moving the clock to its time;
// otherwise it moves the clock on by the limit and returns nothing. With
// nothing to deliver and no limit it blocks until a push or a stop.
class FakeSource final : public EventSource {
public:
    explicit FakeSource(std::shared_ptr<FakeClock> clock, std::shared_ptr<std::atomic<bool>> closed = nullptr)
        : clock_(std::move(clock)), closed_(std::move(closed)) {}
    ~FakeSource() override {
        if (closed_) *closed_ = true;
    }

    void push(Clock::duration at, Wake wake) {
        std::lock_guard lock(mutex_);
        steps_.push_back({Clock::time_point{} + at, std::move(wake)});
        changed_.notify_all();
    }
    // Every wait's time limit, in order.
    std::vector<std::optional<Clock::duration>> limits() {
        std::lock_guard lock(mutex_);
        return limits_;
    }

    Wake wait(std::optional<Clock::duration> limit) override {
        std::unique_lock lock(mutex_);
        limits_.push_back(limit);
        for (;;) {
            auto now = clock_->now();
            if (!steps_.empty()) {
                auto at = steps_.front().at;
                bool due = stopped_ ? at <= now : !limit || at <= now + *limit;
                if (due) {
                    Wake wake = std::move(steps_.front().wake);
                    steps_.pop_front();
                    clock_->advance_to(at);
                    wake.stopped = wake.stopped || stopped_;
                    return wake;
                }
            }
            if (stopped_) return dropped();
            if (limit) {
                clock_->advance(*limit);
                return {};
            }
            changed_.wait(lock);
        }
    }

    void stop() noexcept override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    struct Step {
        Clock::time_point at;
        Wake wake;
    };

    std::shared_ptr<FakeClock> clock_;
    std::shared_ptr<std::atomic<bool>> closed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step> steps_;
    std::vector<std::optional<Clock::duration>> limits_;
    bool stopped_ = false;
};

// ---------------------------------------------------------------------------
// The quiet-period loop

struct Scripted {
    int at_ms;
    Wake wake;
};

// Runs the loop over `script` until it is dropped (at 10 s unless the
// script drops it before); each callback lasts `callback_ms`. The times of
// the callbacks, in ms.
std::vector<int> callbacks(const std::vector<Scripted>& script, int callback_ms = 0) {
    auto clock = std::make_shared<FakeClock>();
    FakeSource source(clock);
    for (const auto& step : script) source.push(std::chrono::milliseconds(step.at_ms), step.wake);
    source.push(10s, dropped());
    std::vector<int> calls;
    watch_loop(source, now_of(clock), [&] {
        auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch());
        calls.push_back(static_cast<int>(at.count()));
        clock->advance(std::chrono::milliseconds(callback_ms));
    });
    return calls;
}

std::vector<Scripted> ten_writes_50_ms_apart() {
    std::vector<Scripted> script;
    for (int i = 0; i < 10; ++i) script.push_back({50 * i, changes({"lib/theme-" + std::to_string(i) + ".json"})});
    return script;
}

TEST(QuietLoop, CallsBackOncePerBurstAfterTheQuietPeriod) {
    struct Case {
        const char* what;
        std::vector<Scripted> script;
        std::vector<int> calls;
        int callback_ms = 0;
    };
    const Case cases[] = {
        {"one save", {{0, changes({"lib/scenes/koi-pond.json"})}}, {150}},
        {"ten writes 50 ms apart", ten_writes_50_ms_apart(), {600}},
        {"two bursts", {{0, changes({"a.json"})}, {400, changes({"b.json"})}}, {150, 550}},
        {"a change that is not JSON", {{0, changes({"lib/notes.txt"})}}, {}},
        {"names that only look like JSON", {{0, changes({"lib/.json", "lib/theme.JSON", "lib/a.json.tmp"})}}, {}},
        {"a JSON path among others", {{0, changes({"lib/notes.txt", "lib/a.json"})}}, {150}},
        {"other changes in the quiet period postpone",
         {{0, changes({"day.json"})}, {50, changes({"notes.txt"})}},
         {200}},
        {"other changes before a JSON one do not count",
         {{0, changes({"notes.txt"})}, {100, changes({"day.json"})}},
         {250}},
        {"a change just before the end postpones", {{0, changes({"a.json"})}, {149, changes({"n.txt"})}}, {299}},
        {"a change just after the end starts nothing", {{0, changes({"a.json"})}, {151, changes({"n.txt"})}}, {150}},
        {"an error in the quiet period postpones", {{0, changes({"a.json"})}, {100, error()}}, {250}},
        {"an error while idle", {{0, error()}}, {}},
        {"lost changes count as JSON", {{0, lost()}}, {150}},
        {"an early wake-up does not end the period", {{0, changes({"a.json"})}, {100, {}}}, {150}},
        {"dropped in the quiet period", {{0, changes({"a.json"})}, {50, dropped()}}, {50}},
        {"dropped with a JSON change", {{20, dropped({"a.json"})}}, {20}},
        {"dropped while idle", {{0, changes({"a.json"})}, {500, dropped()}}, {150}},
        {"a change during the callback waits its turn",
         {{0, changes({"a.json"})}, {160, changes({"b.json"})}},
         {150, 330},
         30},
        {"another change during the callback starts nothing",
         {{0, changes({"a.json"})}, {160, changes({"n.txt"})}},
         {150},
         30},
        {"dropped after a change during the callback",
         {{0, changes({"a.json"})}, {160, changes({"b.json"})}, {170, dropped()}},
         {150, 180},
         30},
    };
    for (const auto& c : cases) EXPECT_EQ(callbacks(c.script, c.callback_ms), c.calls) << c.what;
}

TEST(QuietLoop, WaitsWithoutTimeLimitWhenIdle) {
    auto clock = std::make_shared<FakeClock>();
    FakeSource source(clock);
    source.push(0ms, changes({"a.json"}));
    source.push(1s, dropped());
    watch_loop(source, now_of(clock), [] {});
    std::vector<std::optional<Clock::duration>> expected{std::nullopt, quiet_period, std::nullopt};
    EXPECT_EQ(source.limits(), expected);
}

// ---------------------------------------------------------------------------
// The inotify source on real folders

std::unique_ptr<EventSource> inotify_source(std::vector<std::filesystem::path> paths) {
    auto source = create_inotify_source(std::move(paths));
    if (!source) {
        ADD_FAILURE() << source.error();
        return nullptr;
    }
    return std::move(*source);
}

// Waits on `source` until `path` is reported; every path reported until
// then (and with it).
std::vector<std::string> paths_until(EventSource& source, const std::filesystem::path& path) {
    std::vector<std::string> seen;
    auto give_up = Clock::now() + patience;
    for (auto now = Clock::now(); now < give_up; now = Clock::now()) {
        Wake wake = source.wait(give_up - now);
        seen.insert(seen.end(), wake.paths.begin(), wake.paths.end());
        if (std::ranges::find(wake.paths, path.string()) != wake.paths.end()) return seen;
    }
    ADD_FAILURE() << path << " was not reported";
    return seen;
}

TEST(InotifySource, ReportsEveryKindOfChangeWithItsPath) {
    LibraryFolders lib;
    const auto dir = lib.user();
    // Each change touches a path of its own, so that no event left over
    // from the change before can stand in for it.
    for (const char* name : {"rewrite.json", "touch.json", "move-away.json", "remove.json"}) write_file(dir / name, "{}");
    std::filesystem::create_directory(dir / "remove-folder.json");
    auto source = inotify_source({dir});
    ASSERT_TRUE(source);

    struct Case {
        const char* what;
        std::function<void()> change;
        const char* reported;
    };
    const Case cases[] = {
        {"created", [&] { write_file(dir / "new.json", "{}"); }, "new.json"},
        {"rewritten", [&] { write_file(dir / "rewrite.json", "[]"); }, "rewrite.json"},
        {"touched", [&] { ::utimensat(AT_FDCWD, (dir / "touch.json").c_str(), nullptr, 0); }, "touch.json"},
        {"moved into place",
         [&] {
             write_file(dir / "scene.json.partial", "{}");
             std::filesystem::rename(dir / "scene.json.partial", dir / "scene.json");
         },
         "scene.json"},
        {"moved away", [&] { std::filesystem::rename(dir / "move-away.json", dir / "moved.old"); }, "move-away.json"},
        {"removed", [&] { std::filesystem::remove(dir / "remove.json"); }, "remove.json"},
        {"a folder made", [&] { std::filesystem::create_directory(dir / "odd.json"); }, "odd.json"},
        {"a folder removed", [&] { std::filesystem::remove(dir / "remove-folder.json"); }, "remove-folder.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        paths_until(*source, dir / c.reported);
    }
}

TEST(InotifySource, OtherChangesReportNoJsonPath) {
    LibraryFolders lib;
    auto source = inotify_source({lib.user()});
    ASSERT_TRUE(source);
    for (const char* name : {"notes.txt", ".json", "theme.JSON", "a.json.tmp", "json", "a."})
        write_file(lib.user() / name, "{}");
    std::filesystem::rename(lib.user() / "notes.txt", lib.user() / "notes.md");
    std::filesystem::create_directory(lib.user() / "scenes");
    write_file(lib.user() / "scenes/readme.txt", "");
    std::filesystem::remove(lib.user() / "theme.JSON");
    write_file(lib.user() / "last.txt", "");

    auto seen = paths_until(*source, lib.user() / "last.txt");
    for (const auto& path : seen) EXPECT_FALSE(has_json_extension(path)) << path;
}

TEST(InotifySource, WatchesSubfoldersPresentAndNew) {
    LibraryFolders lib;
    std::filesystem::create_directories(lib.user() / "themes/seasons");
    auto source = inotify_source({lib.user()});
    ASSERT_TRUE(source);

    write_file(lib.user() / "themes/seasons/autumn.json", "{}");
    paths_until(*source, lib.user() / "themes/seasons/autumn.json");

    // Written at once after the folder is made, before or after its watch.
    std::filesystem::create_directory(lib.user() / "overrides");
    write_file(lib.user() / "overrides/koi-pond.json", "{}");
    paths_until(*source, lib.user() / "overrides/koi-pond.json");
    std::filesystem::create_directories(lib.user() / "scenes/mine/deep");
    write_file(lib.user() / "scenes/mine/deep/x.json", "{}");
    paths_until(*source, lib.user() / "scenes/mine/deep/x.json");
    // A file made once the new folder is surely watched.
    write_file(lib.user() / "scenes/mine/deep/y.json", "{}");
    paths_until(*source, lib.user() / "scenes/mine/deep/y.json");

    // A folder moved in from outside brings its files, and is watched.
    LibraryFolders outside;
    std::filesystem::create_directory(outside.user() / "pack");
    write_file(outside.user() / "pack/rain.json", "{}");
    std::filesystem::rename(outside.user() / "pack", lib.user() / "themes/pack");
    paths_until(*source, lib.user() / "themes/pack/rain.json");
    write_file(lib.user() / "themes/pack/wind.json", "{}");
    paths_until(*source, lib.user() / "themes/pack/wind.json");

    // One moved out is no longer watched.
    std::filesystem::rename(lib.user() / "themes/pack", outside.user() / "gone");
    paths_until(*source, lib.user() / "themes/pack");
    write_file(outside.user() / "gone/rain.json", "[]");
    write_file(lib.user() / "last.txt", "");
    for (const auto& path : paths_until(*source, lib.user() / "last.txt"))
        EXPECT_EQ(path.find("rain.json"), std::string::npos) << path;
}

TEST(InotifySource, SkipsPathsThatAreNotFoldersAtStart) {
    LibraryFolders lib;
    write_file(lib.user() / "file.json", "{}");
    std::filesystem::create_directory(lib.user() / "present");
    auto source = inotify_source({lib.user() / "missing", lib.user() / "file.json", lib.user() / "present"});
    ASSERT_TRUE(source);

    std::filesystem::create_directory(lib.user() / "missing");
    write_file(lib.user() / "missing/a.json", "{}");
    write_file(lib.user() / "file.json", "[]");
    write_file(lib.user() / "present/a.json", "{}");
    for (const auto& path : paths_until(*source, lib.user() / "present/a.json"))
        EXPECT_EQ(path, (lib.user() / "present/a.json").string());
}

TEST(InotifySource, FollowsARootThatIsALinkToAFolder) {
    LibraryFolders lib;
    std::filesystem::create_directories(lib.user() / "real/scenes");
    std::filesystem::create_directory_symlink(lib.user() / "real", lib.user() / "link");
    auto source = inotify_source({lib.user() / "link"});
    ASSERT_TRUE(source);
    write_file(lib.user() / "real/scenes/a.json", "{}");
    paths_until(*source, lib.user() / "link/scenes/a.json");
}

// inotify drops events once its queue is full and says so; whatever was
// lost may have been a JSON change, or a new folder.
TEST(InotifySource, ReportsLostChangesAndLooksAgain) {
    std::size_t queue = 16384;
    if (std::ifstream limit("/proc/sys/fs/inotify/max_queued_events"); limit) limit >> queue;
    if (queue > 1'000'000) GTEST_SKIP() << "the event queue holds " << queue;

    LibraryFolders lib;
    write_file(lib.user() / "a.txt", "");
    write_file(lib.user() / "b.txt", "");
    auto source = inotify_source({lib.user()});
    ASSERT_TRUE(source);

    // Overfill the queue (alternating, so that no change merges with the
    // one before), then make a folder whose creation is lost.
    const std::string a = (lib.user() / "a.txt").string(), b = (lib.user() / "b.txt").string();
    for (std::size_t i = 0; i < queue + 16; ++i) ::utimensat(AT_FDCWD, (i % 2 ? a : b).c_str(), nullptr, 0);
    std::filesystem::create_directory(lib.user() / "unseen");
    bool lost = false;
    for (auto give_up = Clock::now() + patience; !lost && Clock::now() < give_up;) lost = source->wait(1s).lost;
    ASSERT_TRUE(lost);

    write_file(lib.user() / "unseen/x.json", "{}");
    paths_until(*source, lib.user() / "unseen/x.json");
}

TEST(InotifySource, StopEndsTheWaitWithTheChangesAlreadyQueued) {
    LibraryFolders lib;
    auto source = inotify_source({lib.user()});
    ASSERT_TRUE(source);
    write_file(lib.user() / "a.json", "{}");
    source->stop();

    Wake wake = source->wait(patience);
    EXPECT_TRUE(wake.stopped);
    EXPECT_NE(std::ranges::find(wake.paths, (lib.user() / "a.json").string()), wake.paths.end());
    EXPECT_TRUE(source->wait(std::nullopt).stopped);
}

// ---------------------------------------------------------------------------
// The Watcher: its thread, its start and its drop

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
        return calls_;
    }
    // Waits until at least n calls were made.
    bool wait_calls(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return calls_ >= n; });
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
        ++calls_;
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
    std::size_t calls_ = 0;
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

// A watcher over a fake source, whose closing the test sees.
struct FakeWatched {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
    FakeSource* source = nullptr; // until closed
    Record record;
    std::optional<Watcher> watcher;

    FakeWatched() {
        auto fake = std::make_unique<FakeSource>(clock, closed);
        source = fake.get();
        auto started = Watcher::start(std::move(fake), record.callback(), now_of(clock));
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        watcher.emplace(std::move(*started));
    }
    // Drops the watcher on another thread; false if the drop is stuck
    // (then it lets the callback go so that the drop can end).
    bool drop_returns() {
        auto dropping = std::async(std::launch::async, [&] { watcher.reset(); });
        bool returned = dropping.wait_for(patience) == std::future_status::ready;
        if (!returned) record.let_go();
        return returned;
    }
    ~FakeWatched() {
        record.let_go();
        watcher.reset();
        EXPECT_TRUE(record.wait_released()) << "the watcher thread did not end";
    }
};

TEST(WatcherDrop, ClosesTheSourceOfAnIdleThread) {
    FakeWatched w;
    ASSERT_TRUE(w.drop_returns());
    EXPECT_TRUE(*w.closed);
    EXPECT_TRUE(w.record.wait_released());
    EXPECT_EQ(w.record.count(), 0u);
}

TEST(WatcherDrop, ClosesTheSourceDuringACallbackAndKeepsItsChanges) {
    FakeWatched w;
    w.record.hold();
    w.source->push(0ms, changes({"a.json"}));
    ASSERT_TRUE(w.record.wait_calls(1));
    // Made while the callback runs, then dropped: one last callback.
    w.source->push(0ms, changes({"b.json"}));
    ASSERT_TRUE(w.drop_returns()) << "the drop waited for the callback";
    EXPECT_TRUE(*w.closed);
    EXPECT_FALSE(w.record.released());
    w.record.let_go();
    EXPECT_TRUE(w.record.wait_released());
    EXPECT_EQ(w.record.count(), 2u);
}

TEST(Watcher, OneSaveCallsBack) {
    LibraryFolders lib;
    std::filesystem::create_directory(lib.user() / "scenes");
    Watched w({lib.user()});
    write_file(lib.user() / "scenes/koi-pond.json", R"({"kind":"dynamic"})");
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

std::size_t open_files() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Lowers the soft limit of open files for a while.
class FileLimit {
public:
    explicit FileLimit(rlim_t files) {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        rlimit lower = before_;
        lower.rlim_cur = std::min(files, before_.rlim_cur);
        ::setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
    FileLimit(const FileLimit&) = delete;
    FileLimit& operator=(const FileLimit&) = delete;

private:
    rlimit before_{};
};

TEST(Watcher, RestartsAnyNumberOfTimes) {
    LibraryFolders lib;
    // Descriptors for a few watchers to spare: watchers that left theirs
    // open after the drop would use them up within a few starts. Closing a
    // descriptor that holds watches takes the kernel milliseconds, so most
    // of the starts watch nothing.
    FileLimit limit(open_files() + 16);
    const struct {
        std::filesystem::path folder;
        int starts;
    } cases[] = {{lib.user(), 50}, {lib.user() / "missing", 2000}};
    for (const auto& c : cases) {
        for (int i = 0; i < c.starts; ++i) {
            auto started = Watcher::start({c.folder}, [] {});
            ASSERT_TRUE(started) << c.folder << ", start " << i << ": " << started.error();
        }
    }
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
    std::size_t files = open_files();
    auto started = Watcher::start({lib.user() / "missing", lib.user()}, record.callback());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), deep.first_unnamable() + ": File name too long");
    // Nothing holds the callback any more, and no thread or descriptor was
    // added.
    EXPECT_TRUE(record.released());
    EXPECT_LE(thread_count(), threads);
    EXPECT_EQ(open_files(), files);
}

} // namespace
} // namespace pond_settings::watch
