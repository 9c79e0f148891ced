#include "linux/inotify_source.hpp"

#include "posix_file.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace pond_settings::watch {

namespace {

using posix_file::Fd;

// How long a wait rests after a failed poll, rather than fail again at once.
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

class InotifySource final : public EventSource {
public:
    InotifySource(Fd inotify, Fd stop) : inotify_(std::move(inotify)), stop_(std::move(stop)), tree_(inotify_.get()) {}

    std::expected<void, std::string> add_root(std::string folder) {
        auto added = tree_.add(folder, true, nullptr);
        if (added) roots_.push_back(std::move(folder));
        return added;
    }

    Wake wait(std::optional<Clock::duration> limit) override;
    void stop() noexcept override;

private:
    void drain(Wake& wake);
    void handle(const inotify_event& event, Wake& wake);

    Fd inotify_;
    Fd stop_; // an eventfd, raised by stop and never read
    Tree tree_;
    std::vector<std::string> roots_;
    bool inotify_broken_ = false;
};

Wake InotifySource::wait(std::optional<Clock::duration> limit) {
    pollfd fds[2] = {{inotify_broken_ ? -1 : inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    timespec time_left{};
    if (limit) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*limit).count();
        if (left > 0) {
            time_left.tv_sec = static_cast<time_t>(left / 1'000'000'000);
            time_left.tv_nsec = static_cast<long>(left % 1'000'000'000);
        }
    }
    Wake wake;
    int ready = ::ppoll(fds, 2, limit ? &time_left : nullptr, nullptr);
    if (ready < 0) {
        // Interrupted: an early wake-up with nothing.
        if (errno == EINTR) return wake;
        // A failing poll would fail again at once: rest for a quiet period
        // rather than spin (woken by a stop, unless that poll fails too),
        // then count it as a watcher error.
        pollfd stop_only{stop_.get(), POLLIN, 0};
        if (::ppoll(&stop_only, 1, &rest_after_error, nullptr) < 0) ::nanosleep(&rest_after_error, nullptr);
        wake.error = true;
        wake.stopped = stop_only.revents != 0;
        return wake;
    }
    if (fds[0].revents) drain(wake);
    // Changes that came with the stop are reported with it.
    if (fds[1].revents) wake.stopped = true;
    return wake;
}

void InotifySource::stop() noexcept {
    std::uint64_t one = 1;
    // Cannot fail short of a counter overflow.
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
}

// Reads every event queued now.
void InotifySource::drain(Wake& wake) {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return;
            // The queue cannot be read: a watcher error, and nothing more
            // will come from it.
            inotify_broken_ = true;
            wake.error = true;
            return;
        }
        if (got == 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto& event = *reinterpret_cast<const inotify_event*>(buffer + at);
            handle(event, wake);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
}

void InotifySource::handle(const inotify_event& event, Wake& wake) {
    if (event.mask & IN_Q_OVERFLOW) {
        // Events were lost, and folders may have appeared unseen: look
        // again.
        for (const auto& root : roots_)
            if (!tree_.add(root, true, nullptr)) wake.error = true;
        wake.lost = true;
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
    wake.paths.push_back(path);

    if (!folder) return;
    if (event.mask & IN_MOVE_SELF) {
        // A watched folder moved: where to is unknown, so it is no longer
        // part of the tree (a move inside the tree adds it again).
        tree_.remove(*folder);
    } else if ((event.mask & IN_ISDIR) && !name.empty()) {
        if (event.mask & IN_MOVED_FROM) {
            tree_.remove(path);
        } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            // Entries met below the new folder may have been written before
            // its watch existed: they count as changes.
            if (!tree_.add(path, false, &wake.paths)) wake.error = true;
        }
    }
}

} // namespace

std::expected<std::unique_ptr<EventSource>, std::string>
create_inotify_source(std::vector<std::filesystem::path> paths) {
    Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.get() < 0) return std::unexpected(failure("inotify", errno));
    Fd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (stop.get() < 0) return std::unexpected(failure("eventfd", errno));

    auto source = std::make_unique<InotifySource>(std::move(inotify), std::move(stop));
    for (auto& path : paths) {
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) continue;
        if (auto added = source->add_root(std::move(path).string()); !added) return std::unexpected(added.error());
    }
    return source;
}

} // namespace pond_settings::watch
