// The timer queue: one timerfd on the wall clock, armed for the earliest
// deadline, watched by the main loop. GLib's own timeouts count monotonic
// time, which stands still while the machine sleeps; an absolute timer on
// CLOCK_REALTIME fires when the wall clock reaches the deadline, after a sleep
// or a clock change too.

#include "pond_host/linux/dispatch.hpp"

#include "pond_settings/stop.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pond_host::linux::dispatch {

namespace {

using Nanoseconds = std::int64_t; // since the Unix epoch, on the wall clock

Nanoseconds wall_clock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

class TimerQueue {
public:
    TimerQueue() {
        fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0) pond_settings::stop(std::string("failed to create the host timers: ") + std::strerror(errno));
        source_ = g_unix_fd_source_new(fd_, G_IO_IN);
        // A unix-fd source calls back with the descriptor and its condition;
        // GLib takes every callback as a GSourceFunc.
        const GUnixFDSourceFunc on_ready = [](int, GIOCondition, gpointer queue) -> gboolean {
            static_cast<TimerQueue*>(queue)->fire();
            return G_SOURCE_CONTINUE;
        };
        g_source_set_callback(source_, G_SOURCE_FUNC(on_ready), this, nullptr);
        g_source_set_name(source_, "pond host timers");
        g_source_attach(source_, nullptr);
    }

    void add(Nanoseconds deadline, Closure closure) {
        const bool earliest = timers_.empty() || deadline < timers_.begin()->first;
        // After any equal deadline: equal deadlines run in arming order.
        timers_.emplace(deadline, std::make_unique<Closure>(std::move(closure)));
        if (earliest) arm();
    }

private:
    void fire() noexcept {
        std::uint64_t expirations = 0;
        while (read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
        // Only what is due now: closures arm timers of their own, which wait
        // for a later turn.
        const Nanoseconds now = wall_clock();
        std::vector<std::unique_ptr<Closure>> due;
        while (!timers_.empty() && timers_.begin()->first <= now) {
            due.push_back(std::move(timers_.begin()->second));
            timers_.erase(timers_.begin());
        }
        arm();
        for (auto& closure : due) run_once(closure.release());
    }

    // Sets the timerfd to the earliest deadline, or disarms it.
    void arm() {
        itimerspec when{};
        if (!timers_.empty()) {
            // 0 would disarm: the earliest possible instant is 1 ns.
            const Nanoseconds deadline = std::max<Nanoseconds>(timers_.begin()->first, 1);
            when.it_value.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
            when.it_value.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
        }
        if (timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
            pond_settings::stop(std::string("failed to arm the host timers: ") + std::strerror(errno));
        }
    }

    int fd_ = -1;
    GSource* source_ = nullptr;
    std::multimap<Nanoseconds, std::unique_ptr<Closure>> timers_;
};

TimerQueue& queue() {
    // Never destroyed: closures still waiting at exit may hold anything, and
    // must not run their destructors after what they hold is gone.
    static auto* const instance = new TimerQueue();
    return *instance;
}

} // namespace

void after(std::chrono::nanoseconds delay, Closure closure) {
    const Nanoseconds now = wall_clock();
    const Nanoseconds wait = std::max<Nanoseconds>(delay.count(), 0);
    const Nanoseconds deadline =
        wait > std::numeric_limits<Nanoseconds>::max() - now ? std::numeric_limits<Nanoseconds>::max() : now + wait;
    queue().add(deadline, std::move(closure));
}

void run_once(void* context) noexcept {
    const std::unique_ptr<Closure> closure(static_cast<Closure*>(context));
    (*closure)();
}

} // namespace pond_host::linux::dispatch
