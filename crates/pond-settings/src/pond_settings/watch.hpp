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

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pond_settings::watch {

struct StopSignal; // internal: how the owner tells the thread to end

class Watcher {
public:
    using Callback = std::function<void()>;

    // Watches `paths` (in order) and starts the thread. Adding a folder
    // can fail (no permission, too many watches): then the error comes back,
    // naming the folder, and nothing is left running.
    static std::expected<Watcher, std::string> start(std::vector<std::filesystem::path> paths, Callback callback);

    Watcher(Watcher&& other) noexcept = default;
    Watcher& operator=(Watcher&& other) noexcept;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher();

private:
    explicit Watcher(std::shared_ptr<StopSignal> stop);
    void stop() noexcept;

    std::shared_ptr<StopSignal> stop_;
};

} // namespace pond_settings::watch
