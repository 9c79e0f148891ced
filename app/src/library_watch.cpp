#include "quorel_desktop_lib/events.hpp"
#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/library.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/tray.hpp"

#include <memory>
#include <utility>

namespace quorel_desktop_lib::library {

void refresh(const Refresh& refresh) {
    if (refresh.library != nullptr) refresh.library->forget_scenes();
    if (refresh.settings_changed) refresh.settings_changed();
    if (refresh.reload) refresh.reload();
    if (!refresh.menu) return;
    // The files are read on this thread; the menu's change is the main
    // thread's, and this thread does not wait for it (the main thread may be
    // waiting for a lock this thread's caller holds).
    refresh.menu(refresh.library != nullptr ? refresh.library->scenes() : std::vector<SceneEntry>{});
}

void refresh(const framework::AppHandle& app) {
    Refresh work;
    work.library = app.try_state<Library>();
    work.settings_changed = [&app] { (void)events::emit_to(app, "settings", events::POND_SETTINGS_CHANGED, nullptr); };
    work.reload = [&app] { reload(app); };
    const auto* menu = app.try_state<std::shared_ptr<tray::TrayMenu>>();
    if (menu != nullptr && *menu) {
        work.menu = [&app, menu = *menu](std::vector<SceneEntry> scenes) {
            app.run_on_main_thread([app, menu, scenes = std::move(scenes)] {
                if (tray::rebuild_scenes(*menu, scenes)) tray::render(app, prefs::get(app));
            });
        };
    }
    refresh(work);
}

} // namespace quorel_desktop_lib::library
