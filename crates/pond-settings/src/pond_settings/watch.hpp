#pragma once
// Watches the library folders and calls back once per burst of changes to
// JSON files, when the burst has been quiet for 150 ms.
//
// Every folder given that exists when the watcher starts is watched with
// everything below it, folders created later included; a path that is
// missing or not a folder is skipped and stays unwatched even if it appears
// later. A change counts when the last component of a path it touches has
// the extension "json", exactly (not "theme.JSON", ".json" or
// "a.json.tmp"); any change or watcher error inside the quiet period, JSON
// or not, starts the 150 ms again. The watcher knows nothing of what the
// callback does.
//
// Threads: Watcher::start and the destructor run on the owner's thread. The
// callback runs on the watcher's own detached thread, never on two threads
// at once; changes made while it runs are handled after it returns. It must
// not throw, and since it may still run after the Watcher is gone, it must
// own (or share) whatever it touches.
//
// Dropping the Watcher stops the watching and ends the thread without
// waiting for it: a burst still in its quiet period gets one last callback
// first. No thread is left waiting on the folders.
//
// Descriptors: the watcher's file descriptors are closed by the time the
// drop returns, so a watcher can be started and dropped any number of
// times. The thread touches them only while it waits for changes, never
// while it calls back; the drop wakes that wait, lets it return (at once),
// reads for the thread whatever changes were still queued and closes the
// descriptors itself (on Linux that takes the kernel a few milliseconds
// when folders were watched). It waits for no callback, neither one in
// progress nor the last one, which the thread makes after the drop has
// returned. (Closing them under a thread that still waits on them could
// make it read a reused descriptor; joining the thread would wait for its
// callbacks.)

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pond_settings::watch {

class EventSource; // internal: where the changes come from (watch_loop.hpp)

class Watcher {
public:
    using Callback = std::function<void()>;
    // The time as the thread measures the quiet period.
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // Watches `paths` (in order) and starts the thread. Adding a folder
    // can fail (no permission, too many watches): then the error comes back,
    // naming the folder, and nothing is left running.
    [[nodiscard]] static std::expected<Watcher, std::string> start(std::vector<std::filesystem::path> paths,
                                                                   Callback callback);

    // Starts the thread over any source of changes, measuring time with
    // `now`: the start above does so with the platform's file-system source
    // and the steady clock, tests with a fake source and a fake clock. Fails
    // only when the thread cannot be started.
    [[nodiscard]] static std::expected<Watcher, std::string> start(std::unique_ptr<EventSource> source,
                                                                   Callback callback, Now now);

    Watcher(Watcher&& other) noexcept = default;
    Watcher& operator=(Watcher&& other) noexcept;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher();

private:
    explicit Watcher(std::shared_ptr<EventSource> source);
    void stop() noexcept;

    // Shared with the thread; stopping it closes the source it holds.
    std::shared_ptr<EventSource> source_;
};

} // namespace pond_settings::watch
