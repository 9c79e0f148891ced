#pragma once
// The library watcher's platform-free core: the seam to the platform's
// source of file-system changes, and the watcher thread's quiet-period loop
// over it. Internal to the watcher; the loop reads time only through the
// clock it is given, so it can be run with a fake source and a fake clock.

#include "pond_settings/watch.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pond_settings::watch {

using Clock = std::chrono::steady_clock;

constexpr Clock::duration quiet_period = std::chrono::milliseconds(150);

// What one wait on an event source brought. All empty when the time limit
// passed, or when the wait woke early with nothing.
struct Wake {
    std::vector<std::string> paths; // the paths that changes touched
    bool lost = false;              // changes were lost, JSON ones perhaps
    bool error = false;             // the source failed
    bool stopped = false;           // stopped: nothing more will come
};

// Where the watcher's changes come from: one implementation per platform
// (linux/inotify_source.hpp) and fakes in tests.
class EventSource {
public:
    virtual ~EventSource() = default;

    // Watcher thread: waits until changes come, the source fails or it is
    // stopped, or `limit` passes (no limit: waits as long as it takes).
    virtual Wake wait(std::optional<Clock::duration> limit) = 0;

    // Any thread: makes the wait in progress, and every later one, return
    // at once with `stopped`, together with the changes already waiting.
    virtual void stop() noexcept = 0;
};

// The watcher thread's whole work: waits on `source`; after a change to a
// JSON path (or lost changes) it waits for a quiet period, which every
// change or error restarts, and then calls `callback`. When the source
// stops, a quiet period still running ends in a last callback, and the
// loop returns.
void watch_loop(EventSource& source, const Watcher::Now& now, const Watcher::Callback& callback);

} // namespace pond_settings::watch
