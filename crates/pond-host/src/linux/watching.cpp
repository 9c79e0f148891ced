#include "pond_host/watching.hpp"

#include "diagnostics.hpp"
#include "pond_settings/watch.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace pond_host::watching {

namespace {

// Both belong to the main thread and live as long as it does.
thread_local std::vector<std::weak_ptr<Pond>> reload_list;
thread_local std::optional<pond_settings::watch::Watcher> watcher;

gboolean reload_all_source(gpointer) {
    reload_all_on_main();
    return G_SOURCE_REMOVE;
}

} // namespace

void watch_files(const std::weak_ptr<Pond>& pond) {
    std::erase_if(reload_list, [](const std::weak_ptr<Pond>& p) { return p.expired(); });
    reload_list.push_back(pond);
    if (watcher) return;

    const std::shared_ptr<Pond> alive = pond.lock();
    if (!alive) return;
    const std::vector<std::filesystem::path> roots = alive->library_roots();
    if (!roots.empty()) {
        // The user library folder may not exist yet; a failure here only
        // means it is not watched.
        std::error_code ignored;
        std::filesystem::create_directories(roots.front(), ignored);
    }

    // The callback runs on the watcher's thread: it only posts the reload
    // to the main loop (the default context, which is safe to add to from
    // any thread).
    auto started = pond_settings::watch::Watcher::start(roots, [] {
        g_idle_add_full(G_PRIORITY_DEFAULT, reload_all_source, nullptr, nullptr);
    });
    if (!started) {
        diagnostics::print("reload: cannot watch the library: " + started.error());
        return;
    }
    watcher.emplace(std::move(*started));
}

void reload_all_on_main() {
    // A copy, so that a pond registered or released during the reloads can
    // change the list.
    const std::vector<std::weak_ptr<Pond>> ponds = reload_list;
    for (const std::weak_ptr<Pond>& handle : ponds) {
        if (const std::shared_ptr<Pond> pond = handle.lock()) pond->reload();
    }
}

bool watching() { return watcher.has_value(); }

std::size_t registered() { return reload_list.size(); }

} // namespace pond_host::watching
