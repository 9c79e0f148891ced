#include "pond_settings/watch.hpp"

#include "posix_file.hpp"
#include "watch_paths.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

// Linux inotify watches one folder per watch, so the tree is watched folder
// by folder and every folder that appears in it is added (and scanned, for
// whatever was written into it before its watch existed). The kernel's event
// queue is the channel between the file system and the thread: a change made
// while the callback runs waits there. The thread waits in poll on that
// queue and on an eventfd that the owner signals on drop, so it is never
// blocked where the owner cannot reach it; while a burst is quiet-waiting,
// the poll's time limit is what is left of the 150 ms.

namespace pond_settings::watch {

namespace {

using posix_file::Fd;

using Clock = std::chrono::steady_clock;

constexpr auto quiet_period = std::chrono::milliseconds(150);
// How long the thread rests after a failed poll before it polls again.
constexpr timespec rest_after_error{0, 150'000'000};

// What a change looks like to inotify: any write, creation, removal, move
// or metadata change in a folder, and the folder's own removal or move.
constexpr std::uint32_t folder_events = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_DELETE_SELF |
                                        IN_MODIFY | IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO | IN_EXCL_UNLINK |
                                        IN_ONLYDIR;

std::string failure(const std::string& path, int error) {
    return path + ": " + std::system_category().message(error);
}

// The watched folders by watch descriptor, so that an event's folder and
// name make its path.
class Tree {
public:
    explicit Tree(int inotify) : inotify_(inotify) {}

    // Watches `folder` and every folder below it. A root given to the
    // watcher may be a link to a folder; links below it are not followed,
    // as they are not part of the tree. Entries met below the new folder
    // are appended to `found` when it is given: they may have been written
    // before their folder was watched.
    std::expected<void, std::string> add(const std::string& folder, bool follow_link, std::vector<std::string>* found) {
        std::vector<std::string> pending{folder};
        for (bool top = true; !pending.empty(); top = false) {
            std::string dir = std::move(pending.back());
            pending.pop_back();
            std::uint32_t mask = folder_events | (top && follow_link ? 0 : IN_DONT_FOLLOW);
            int wd = ::inotify_add_watch(inotify_, dir.c_str(), mask);
            if (wd < 0) {
                // A folder below that went away (or was replaced) between
                // its listing and now is nothing to watch any more.
                if (!top && (errno == ENOENT || errno == ENOTDIR)) continue;
                return std::unexpected(failure(dir, errno));
            }
            folders_[wd] = dir;

            DIR* listing = ::opendir(dir.c_str());
            if (!listing) {
                if (!top && (errno == ENOENT || errno == ENOTDIR)) continue;
                return std::unexpected(failure(dir, errno));
            }
            // errno is cleared before each readdir: lstat below may set it,
            // and only readdir's own failure ends the listing.
            for (errno = 0; const dirent* entry = ::readdir(listing); errno = 0) {
                std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                std::string path = dir + '/';
                path += name;
                bool is_folder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat info {};
                    is_folder = ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
                }
                if (is_folder) pending.push_back(path);
                if (found) found->push_back(std::move(path));
            }
            int listing_error = errno;
            ::closedir(listing);
            if (listing_error) return std::unexpected(failure(dir, listing_error));
        }
        return {};
    }

    // Stops watching `folder` and everything below it (moved away).
    void remove(const std::string& folder) {
        for (auto it = folders_.begin(); it != folders_.end();) {
            const std::string& path = it->second;
            if (path == folder || (path.starts_with(folder) && path[folder.size()] == '/')) {
                ::inotify_rm_watch(inotify_, it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The kernel dropped the watch (its folder is gone).
    void forget(int wd) { folders_.erase(wd); }

    const std::string* folder(int wd) const {
        auto it = folders_.find(wd);
        return it == folders_.end() ? nullptr : &it->second;
    }

private:
    int inotify_;
    std::unordered_map<int, std::string> folders_;
};

} // namespace

// An eventfd that the owner raises on drop. Shared, so that it stays open
// until both the owner and the thread are done with it.
struct StopSignal {
    Fd event;
};

namespace {

// The watcher thread's whole state.
class Loop {
public:
    Loop(Fd inotify, std::shared_ptr<StopSignal> stop, Watcher::Callback callback)
        : inotify_(std::move(inotify)), tree_(inotify_.get()), stop_(std::move(stop)), callback_(std::move(callback)) {}

    std::expected<void, std::string> add_root(std::string folder) {
        auto added = tree_.add(folder, true, nullptr);
        if (added) roots_.push_back(std::move(folder));
        return added;
    }

    void run();

private:
    // The outcome of one batch of inotify events.
    struct Batch {
        bool any = false;  // an event or a watcher error
        bool json = false; // a change to a JSON path
        void note(std::string_view path) {
            any = true;
            json = json || has_json_extension(path);
        }
        void error() { any = true; }
    };

    void drain(Batch& batch);
    void handle(const inotify_event& event, Batch& batch);

    Fd inotify_;
    Tree tree_;
    std::vector<std::string> roots_;
    std::shared_ptr<StopSignal> stop_;
    Watcher::Callback callback_;
    bool inotify_broken_ = false;
};

void Loop::run() {
    bool quiet = false;
    Clock::time_point deadline{};
    for (;;) {
        pollfd fds[2] = {{inotify_broken_ ? -1 : inotify_.get(), POLLIN, 0}, {stop_->event.get(), POLLIN, 0}};
        timespec limit{};
        if (quiet) {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
            if (left.count() > 0) {
                limit.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
                limit.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
            }
        }
        int ready = ::ppoll(fds, 2, quiet ? &limit : nullptr, nullptr);
        if (ready == 0) {
            // Nothing came within what was left of the quiet period. An
            // early wake-up of the poll is not the end of the period.
            if (Clock::now() < deadline) continue;
            quiet = false;
            callback_();
            continue;
        }

        Batch batch;
        if (ready < 0) {
            if (errno == EINTR) continue;
            // A failing poll would fail again at once: rest for a quiet
            // period rather than spin, then count it as a watcher error.
            ::nanosleep(&rest_after_error, nullptr);
            batch.error();
        } else if (fds[0].revents) {
            drain(batch);
        }
        if (batch.any) {
            if (quiet || batch.json) {
                quiet = true;
                deadline = Clock::now() + quiet_period;
            }
        }
        if (ready > 0 && fds[1].revents) {
            // Dropped: a burst still waiting gets its callback now.
            if (quiet) callback_();
            return;
        }
    }
}

// Reads every event queued now.
void Loop::drain(Batch& batch) {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return;
            // The queue cannot be read: a watcher error, and nothing more
            // will come from it.
            inotify_broken_ = true;
            batch.error();
            return;
        }
        if (got == 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto& event = *reinterpret_cast<const inotify_event*>(buffer + at);
            handle(event, batch);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

void Loop::handle(const inotify_event& event, Batch& batch) {
    if (event.mask & IN_Q_OVERFLOW) {
        // Events were lost, a JSON change perhaps among them, and folders
        // may have appeared unseen: look again, and count it as a change.
        for (const auto& root : roots_)
            if (!tree_.add(root, true, nullptr)) batch.error();
        batch.any = batch.json = true;
        return;
    }
    if (event.mask & IN_IGNORED) {
        tree_.forget(event.wd);
        return;
    }

    const std::string* folder = tree_.folder(event.wd);
    std::string_view name(event.len ? event.name : "");
    name = name.substr(0, name.find('\0'));
    // An event still queued for a folder that has been dropped keeps its
    // name, which is all the JSON test looks at.
    std::string path = folder ? *folder : std::string();
    if (!name.empty()) {
        if (!path.empty()) path += '/';
        path += name;
    }
    batch.note(path);

    if (!folder) return;
    if (event.mask & IN_MOVE_SELF) {
        // A watched folder moved: where to is unknown, so it is no longer
        // part of the tree (a move inside the tree adds it again).
        tree_.remove(*folder);
    } else if ((event.mask & IN_ISDIR) && !name.empty()) {
        if (event.mask & IN_MOVED_FROM) {
            tree_.remove(path);
        } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            std::vector<std::string> found;
            if (!tree_.add(path, false, &found)) batch.error();
            for (const auto& entry : found) batch.note(entry);
        }
    }
}

} // namespace

Watcher::Watcher(std::shared_ptr<StopSignal> stop) : stop_(std::move(stop)) {}

Watcher& Watcher::operator=(Watcher&& other) noexcept {
    if (this != &other) {
        stop();
        stop_ = std::move(other.stop_);
    }
    return *this;
}

Watcher::~Watcher() { stop(); }

void Watcher::stop() noexcept {
    if (!stop_) return;
    std::uint64_t one = 1;
    // Cannot fail short of a counter overflow; the descriptor stays open
    // until both ends have let go of it.
    [[maybe_unused]] auto written = ::write(stop_->event.get(), &one, sizeof one);
    stop_.reset();
}

std::expected<Watcher, std::string> Watcher::start(std::vector<std::filesystem::path> paths, Callback callback) {
    Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.get() < 0) return std::unexpected(failure("inotify", errno));
    auto stop = std::make_shared<StopSignal>(StopSignal{Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))});
    if (stop->event.get() < 0) return std::unexpected(failure("eventfd", errno));

    auto loop = std::make_unique<Loop>(std::move(inotify), stop, std::move(callback));
    for (auto& path : paths) {
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) continue;
        if (auto added = loop->add_root(std::move(path).string()); !added) return std::unexpected(added.error());
    }

    try {
        std::thread([loop = std::move(loop)] { loop->run(); }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("cannot start the watcher thread: ") + e.what());
    }
    return Watcher(std::move(stop));
}

} // namespace pond_settings::watch
