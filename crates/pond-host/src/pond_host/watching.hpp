#pragma once
// Library watching for ponds: one watcher over the scene library folders
// serves every pond of the application. Each pond registers once; after a
// burst of changes to ".json" files has been quiet for 150 ms, every pond
// still alive is reloaded on the main loop, in the order the ponds
// registered.
//
// The watcher is made from the library folders of the first pond whose
// registration gets that far (the user library folder, created when
// missing, then the shipped one) and then lives as long as the main thread;
// ponds registered later only join the list. When a folder cannot be
// watched, "reload: cannot watch the library: <error>" is printed and the
// next registration tries again.
//
// Does not: know what a reload does; the pond's own `reload` decides (the
// host's reload and the pause re-evaluation of its runner).
//
// Threads: `watch_files` and the reloads run on the main thread (the thread
// of the default GLib main context). The watcher's own thread only posts the
// reload to the main loop, carrying no data.
#include <filesystem>
#include <memory>
#include <vector>

namespace pond_host::watching {

// A pond as the watcher sees it.
class Pond {
public:
    virtual ~Pond() = default;
    // The pond's library folders in search order.
    virtual std::vector<std::filesystem::path> library_roots() const = 0;
    // Recomposes the pond after a library change.
    virtual void reload() = 0;
};

// Registers `pond` for reloads (dropping the handles of released ponds)
// and makes sure the shared watcher exists.
void watch_files(const std::weak_ptr<Pond>& pond);

// Reloads every registered pond that is still alive, in registration
// order. The list may change while the ponds reload.
void reload_all_on_main();

// Whether the shared watcher of this thread exists.
bool watching();

// The number of registered handles, released ponds included.
std::size_t registered();

} // namespace pond_host::watching
