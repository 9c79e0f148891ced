#pragma once
// The asynchronous runtime of the pages' commands: a small, fixed set of
// worker threads taking tasks from one queue, in the order they came.
//
// A task runs once, on one worker; tasks may run at the same time on
// different workers. Dropping the pool stops it taking tasks, drops the
// tasks not yet started (unrun: whatever they own is released, a reply
// channel among it) and waits for the running ones to end.
//
// Does not: time out a task, or run one on the caller's thread.
//
// Threads: `spawn` from any thread; the pool is dropped by its owner, never
// from one of its own tasks.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorel_desktop_lib::pool {

class Pool {
public:
    using Task = std::move_only_function<void()>;

    // `threads` workers (at least one), started at once.
    explicit Pool(std::size_t threads);
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool();

    // Queues `task`; false (and `task` dropped unrun) once the pool stops.
    bool spawn(Task task);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace quorel_desktop_lib::pool
