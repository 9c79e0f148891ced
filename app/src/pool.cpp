/*
 * Runs queued tasks on a fixed set of threads, oldest first: spawn queues under the lock and wakes
 * one worker, which runs the task with the lock released.
 */
#include "quorel_desktop_lib/pool.hpp"

#include <algorithm>
#include <utility>

namespace quorel_desktop_lib::pool {

Pool::Pool(std::size_t threads) {
    // With no worker at all, queued tasks would never run.
    const std::size_t count = std::max<std::size_t>(threads, 1);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

Pool::~Pool() {
    std::deque<Task> dropped;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    // `dropped` goes here, after the workers: a task's captures may reply.
}

bool Pool::spawn(Task task) {
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            lock.unlock();
            return false; // `task` goes with this frame, unrun
        }
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void Pool::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping wins over waiting tasks; one already running is finished, since the
            // destructor joins.
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Tasks must not throw: an exception leaving a thread's function ends the program.
        task();
    }
}

} // namespace quorel_desktop_lib::pool
