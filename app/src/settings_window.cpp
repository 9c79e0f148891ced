#include "quorel_desktop_lib/settings_window.hpp"

#include <cstdio>
#include <string>

namespace quorel_desktop_lib::settings_window {

void open(const framework::AppHandle& app, std::string_view /*section*/) {
    std::optional<framework::Window> window = app.get_window("settings");
    if (!window) {
        std::expected<framework::Window, std::string> built = framework::WindowBuilder(app, "settings")
                                                                  .title("Quorel Settings")
                                                                  .inner_size(755, 720)
                                                                  .min_inner_size(755, 440)
                                                                  .max_inner_size(755, 10'000)
                                                                  .build();
        if (!built) {
            std::fprintf(stderr, "failed to open a window: %s\n", built.error().c_str());
            return;
        }
        window = std::move(*built);
    }
    // A window that cannot be brought forward stays as it is.
    (void)window->present();
}

} // namespace quorel_desktop_lib::settings_window
