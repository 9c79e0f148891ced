/*
 * Opens the settings and onboarding windows, keeping at most one of each by looking it up by label
 * first, and reacts when they are destroyed. Both go through build, which applies the shared
 * options and reports failures, and a window that already exists goes through bring_forward. The
 * settings window also switches the activation policy to Regular while it is open and back to
 * Accessory afterwards.
 */
#include "quorel_desktop_lib/settings_window.hpp"

#include "quorel_desktop_lib/commands.hpp"
#include "quorel_desktop_lib/context.hpp"
#include "quorel_desktop_lib/events.hpp"
#include "quorel_desktop_lib/prefs.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace quorel_desktop_lib::settings_window {

namespace {

constexpr int SETTINGS_WIDTH = 755;
constexpr int SETTINGS_HEIGHT = 720;
constexpr int SETTINGS_MIN_HEIGHT = 440;

// The settings window's height on this screen: 720, or what the work area
// leaves, but not below the least height.
int settings_height(const framework::AppHandle& app) {
    const std::optional<framework::Area> area = app.work_area();
    if (!area || area->height <= 0) return SETTINGS_HEIGHT;
    // A work area 1080 high gives 720, one of 600 gives 600, and one of 300 gives 440, which is
    // then taller than the area.
    return std::max(SETTINGS_MIN_HEIGHT, std::min(SETTINGS_HEIGHT, area->height));
}

} // namespace

void open(const framework::AppHandle& app, std::string_view section) {
    if (const std::optional<framework::Window> window = app.get_window("settings")) {
        // Only the settings page listens; a failed send changes nothing.
        (void)events::emit_all(app, events::SETTINGS_NAVIGATE, nlohmann::ordered_json(std::string(section)));
        bring_forward(*window);
        return;
    }
    framework::WindowBuilder builder(app, "settings");
    // A new window gets its section from the page's fragment, whereas one already open is told by
    // the navigate event. Equal least and greatest widths leave only the height adjustable.
    builder.page("/settings.html#" + std::string(section))
        .title("Quorel Settings")
        .inner_size(SETTINGS_WIDTH, settings_height(app))
        .min_inner_size(SETTINGS_WIDTH, SETTINGS_MIN_HEIGHT)
        .max_inner_size(SETTINGS_WIDTH, 10'000)
        .icon_name(std::string(IDENTIFIER));
    const std::optional<framework::Window> window = build(std::move(builder));
    if (!window) return;
    app.set_activation_policy(framework::ActivationPolicy::Regular);
    (void)window->set_focus();
    (void)window->on_event([app](const framework::Window& target, framework::WindowEvent event) {
        on_settings_event(app, target, event);
    });
}

void open_onboarding(const framework::AppHandle& app) {
    if (const std::optional<framework::Window> window = app.get_window("onboarding")) {
        bring_forward(*window);
        return;
    }
    framework::WindowBuilder builder(app, "onboarding");
    builder.page("/settings.html#onboarding")
        .title("Welcome to Quorel")
        .inner_size(480, 640)
        .resizable(false)
        .minimizable(false)
        .maximizable(false);
    const std::optional<framework::Window> window = build(std::move(builder));
    if (!window) return;
    (void)window->on_event([app](const framework::Window& target, framework::WindowEvent event) {
        on_onboarding_event(app, target, event);
    });
}

// Prints the error and returns empty on failure, so callers only need to return.
std::optional<framework::Window> build(framework::WindowBuilder builder) {
    builder.overlay_title_bar(true).centered(true).focused(true);
    std::expected<framework::Window, std::string> built = builder.build();
    if (!built) {
        std::fprintf(stderr, "failed to open a window: %s\n", built.error().c_str());
        return std::nullopt;
    }
    (void)built->set_focus();
    return std::move(*built);
}

void bring_forward(const framework::Window& window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.set_focus();
}

void on_settings_event(const framework::AppHandle& app, const framework::Window&, framework::WindowEvent event) {
    if (event != framework::WindowEvent::Destroyed) return;
    // The handle is captured by value because this work may run after the event handler has
    // returned. Both the state and its callback may be absent, so each is checked.
    app.run_on_main_thread([app] {
        if (const StillFrames* still = app.try_state<StillFrames>(); still != nullptr && still->show_still_on_main)
            still->show_still_on_main(app, std::nullopt);
    });
    app.set_activation_policy(framework::ActivationPolicy::Accessory);
}

// Closing the window in whatever way counts as onboarded, so run_steps does not open it at the
// next start once the change is saved.
void on_onboarding_event(const framework::AppHandle& app, const framework::Window&, framework::WindowEvent event) {
    if (event != framework::WindowEvent::Destroyed) return;
    if (app.try_state<prefs::PrefsState>() == nullptr) return;
    (void)prefs::change(
        app, [](prefs::Prefs& record) { record.onboarded = true; }, commands::services_of(app).prefs_changed);
}

} // namespace quorel_desktop_lib::settings_window
