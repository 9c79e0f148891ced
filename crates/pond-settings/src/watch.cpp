#include "pond_settings/watch.hpp"

#include "linux/inotify_source.hpp"
#include "watch_loop.hpp"
#include "watch_paths.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace pond_settings::watch {

void watch_loop(EventSource& source, const Watcher::Now& now, const Watcher::Callback& callback) {
    bool quiet = false;
    Clock::time_point deadline{}; // when the quiet period ends
    for (;;) {
        // Idle, the wait has no time limit: the thread sleeps until a change.
        std::optional<Clock::duration> limit;
        if (quiet) limit = std::max(deadline - now(), Clock::duration::zero());
        Wake wake = source.wait(limit);

        bool any = wake.error || wake.lost || !wake.paths.empty();
        bool json = wake.lost || std::ranges::any_of(wake.paths, [](const std::string& path) {
                        return has_json_extension(path);
                    });
        if (json || (quiet && any)) {
            quiet = true;
            deadline = now() + quiet_period;
        }

        if (wake.stopped) {
            // Dropped: a burst still waiting gets its callback now.
            if (quiet) callback();
            return;
        }
        // An early wake-up of the wait is not the end of the period.
        if (quiet && !any && now() >= deadline) {
            quiet = false;
            callback();
        }
    }
}

namespace {

// The source as the owner and the watcher thread share it. The thread
// touches the source only inside wait. Stopping it wakes a wait in
// progress, lets it return, reads what was still queued for the thread's
// next wait and closes the source, on the stopping thread: so the source's
// descriptors are closed when the owner's drop returns, even while the
// thread is in a callback, and the drop never waits for a callback.
class SharedSource final : public EventSource {
public:
    explicit SharedSource(std::unique_ptr<EventSource> source) : source_(std::move(source)) {}

    Wake wait(std::optional<Clock::duration> limit) override {
        EventSource* source = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!source_) return std::exchange(last_, stopped());
            waiting_ = true;
            source = source_.get();
        }
        Wake wake = source->wait(limit);
        {
            std::lock_guard lock(mutex_);
            waiting_ = false;
        }
        returned_.notify_all();
        return wake;
    }

    void stop() noexcept override {
        std::unique_lock lock(mutex_);
        if (!source_) return;
        source_->stop();
        returned_.wait(lock, [&] { return !waiting_; });
        last_ = source_->wait(Clock::duration::zero());
        source_.reset();
    }

private:
    static Wake stopped() {
        Wake wake;
        wake.stopped = true;
        return wake;
    }

    std::mutex mutex_;
    std::condition_variable returned_;
    std::unique_ptr<EventSource> source_; // null once stopped
    bool waiting_ = false;                // the thread is inside source_->wait
    Wake last_;                           // what the thread's next wait returns once stopped
};

} // namespace

Watcher::Watcher(std::shared_ptr<EventSource> source) : source_(std::move(source)) {}

Watcher& Watcher::operator=(Watcher&& other) noexcept {
    if (this != &other) {
        stop();
        source_ = std::move(other.source_);
    }
    return *this;
}

Watcher::~Watcher() { stop(); }

void Watcher::stop() noexcept {
    if (!source_) return;
    source_->stop();
    source_.reset();
}

std::expected<Watcher, std::string> Watcher::start(std::vector<std::filesystem::path> paths, Callback callback) {
    auto source = create_inotify_source(std::move(paths));
    if (!source) return std::unexpected(source.error());
    return start(std::move(*source), std::move(callback), Clock::now);
}

std::expected<Watcher, std::string> Watcher::start(std::unique_ptr<EventSource> source, Callback callback, Now now) {
    auto shared = std::make_shared<SharedSource>(std::move(source));
    try {
        std::thread([shared, callback = std::move(callback), now = std::move(now)] {
            watch_loop(*shared, now, callback);
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("cannot start the watcher thread: ") + e.what());
    }
    return Watcher(std::move(shared));
}

} // namespace pond_settings::watch
