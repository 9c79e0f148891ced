#pragma once
// A worker thread that runs only the newest of the jobs handed to it: a job
// handed while an earlier one still waits replaces that one, which is dropped
// unrun; a running job runs to its end. It is made for saving a small file
// whose newest content is all that counts, off the main thread: a burst of
// changes writes the file once or twice, never once per change.
//
// Does not: run two jobs at once, time a job out, or start its thread before
// the first job comes.
//
// Threads: `hand` and `wait` from any thread but the worker's own. Dropping
// it waits for the last job, as `wait` does, and ends the thread.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quorel_desktop_lib::latest_job {

class LatestJob {
public:
    using Job = std::move_only_function<void()>;

    LatestJob() = default;
    LatestJob(const LatestJob&) = delete;
    LatestJob& operator=(const LatestJob&) = delete;
    ~LatestJob();

    // Queues `job` in place of any job that has not started yet.
    void hand(Job job);

    // Returns once no job waits and none runs.
    void wait();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> waiting_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace quorel_desktop_lib::latest_job
