/*
 * Runs jobs one at a time on a worker thread and keeps only the newest waiting one; mutex_ guards
 * the state and changed_ announces every change of it.
 */
#include "quorel_desktop_lib/latest_job.hpp"

#include <utility>

namespace quorel_desktop_lib::latest_job {

LatestJob::~LatestJob() {
    {
        std::unique_lock lock(mutex_);
        // Accepted work is finished before the worker is told to stop.
        changed_.wait(lock, [this] { return !waiting_ && !running_; });
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void LatestJob::hand(Job job) {
    std::optional<Job> replaced; // dropped after the lock, whatever it holds
    {
        const std::lock_guard lock(mutex_);
        // A job still waiting is replaced and never runs; a running one is unaffected.
        replaced = std::exchange(waiting_, std::move(job));
        if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    }
    changed_.notify_all();
}

void LatestJob::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_ && !running_; });
}

void LatestJob::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return waiting_ || stopping_; });
        if (!waiting_) return;
        Job job = std::move(*waiting_);
        waiting_.reset();
        running_ = true;
        // Unlocked during the job, so hand can queue the next.
        lock.unlock();
        job();
        job = nullptr; // what the job holds goes before anyone hears it ended
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

} // namespace quorel_desktop_lib::latest_job
