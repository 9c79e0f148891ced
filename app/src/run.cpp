/*
 * Starts the program and connects its modules to one another. run claims the instance, sets up the
 * log, builds the framework app and runs it with on_run_event, which shuts down the ponds and
 * displays on exit. Setup goes through program_steps, which packs the start-up actions into
 * closures, and run_steps, which calls them in a fixed order. That order matters because the steps
 * share state managed on the app: the preferences are loaded before the callbacks that read them
 * are registered, and the pond parts are in place before the wallpaper windows are synced.
 */
#include "quorel_desktop_lib/run.hpp"

#include "quorel_desktop_lib/bridge.hpp"
#include "quorel_desktop_lib/clicks.hpp"
#include "quorel_desktop_lib/commands.hpp"
#include "quorel_desktop_lib/displays.hpp"
#include "quorel_desktop_lib/displays_span.hpp"
#include "quorel_desktop_lib/events.hpp"
#include "quorel_desktop_lib/folders.hpp"
#include "quorel_desktop_lib/idle.hpp"
#include "quorel_desktop_lib/library.hpp"
#include "quorel_desktop_lib/login_item.hpp"
#include "quorel_desktop_lib/native_pond.hpp"
#include "quorel_desktop_lib/native_pond_host.hpp"
#include "quorel_desktop_lib/screens.hpp"
#include "quorel_desktop_lib/sound.hpp"
#include "quorel_desktop_lib/occlusion.hpp"
#include "quorel_desktop_lib/power.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/reactions.hpp"
#include "quorel_desktop_lib/screensaver.hpp"
#include "quorel_desktop_lib/session.hpp"
#include "quorel_desktop_lib/settings_window.hpp"
#include "quorel_desktop_lib/tray.hpp"
#include "quorel_desktop_lib/updater.hpp"

#include "pond_settings/stop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>

namespace quorel_desktop_lib::run {

namespace {

// A failed clock_gettime leaves the zeroed struct, and a clock set before 1970 gives negative
// seconds; both come back as 0, where a bare cast would turn the negative value into a huge one.
std::uint64_t unix_seconds_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec > 0 ? static_cast<std::uint64_t>(now.tv_sec) : 0;
}

// write may take only part of the text, so each pass resumes at done. An interrupted call is
// retried; any other error, or a write of nothing, gives up silently and leaves the text cut
// short.
void write_all(int stream, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(stream, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

} // namespace

// QUOREL_VERSION is joined to its neighbours as adjacent string literals, so it must be defined as
// a quoted literal.
std::string start_line(std::uint64_t unix_seconds, const std::filesystem::path& log) {
    return "quorel " QUOREL_VERSION " started (unix " + std::to_string(unix_seconds) + "), log: " + log.string() +
           "\n";
}

// Returns the log's path only once the stream writes to it. Without a state folder, or when
// creating the folder, opening the file or redirecting fails, the result is empty and the program
// can go on without a log.
std::optional<std::filesystem::path> set_up_log(const std::optional<std::filesystem::path>& state_folder,
                                                int stream) {
    if (!state_folder) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(*state_folder, error);
    if (error) return std::nullopt;
    const std::filesystem::path log = *state_folder / "quorel.log";
    // The rename replaces an earlier quorel.old.log, so just one previous log is kept.
    const std::filesystem::path old = *state_folder / "quorel.old.log";
    // The first start has no log to keep; any failure here is passed over.
    (void)::rename(log.c_str(), old.c_str());
    // O_TRUNC empties the file even when the rename failed and the last log is still there.
    // O_CLOEXEC applies to this descriptor only; the copy dup2 makes does not inherit it.
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) return std::nullopt;
    // open hands out the lowest free descriptor, so if the stream was closed at start the file may
    // already sit on it. Closing it in that case would throw the log away.
    if (file != stream) {
        const bool redirected = ::dup2(file, stream) >= 0;
        ::close(file);
        if (!redirected) return std::nullopt;
    }
    write_all(stream, start_line(unix_seconds_now(), log));
    return log;
}

// The ponds are released before the displays end, and the wait for the save comes last. try_state
// gives null if the preferences step has not run, and then there is no save to wait for.
void on_run_event(const framework::AppHandle& app, const framework::RunEvent& event) {
    if (!std::holds_alternative<framework::Exit>(event)) return;
    native_pond::release();
    displays::end_all();
    // The last preference change reaches the disk before the process ends.
    if (prefs::PrefsState* prefs = app.try_state<prefs::PrefsState>()) prefs->wait_saved();
}

// The menu is the one step whose failure ends the start: its error is returned and the steps after
// it are not called. The others return no error, so a problem in them has to be handled where it
// happens.
std::expected<void, std::string> run_steps(const Steps& steps) {
    steps.activation_policy();
    const prefs::Prefs own = steps.preferences();
    steps.conditions();
    steps.library();
    steps.sound_loops();
    steps.battery();
    steps.session();
    steps.wallpapers();
    steps.screens();
    steps.desktop_clicks();
    if (std::expected<void, std::string> menu = steps.menu(own); !menu) return menu;
    steps.update_state();
    steps.whats_new();
    steps.update_loop();
    steps.launch_at_login();
    steps.idle_timer();
    // own is the snapshot taken when the preferences were loaded, so changes made by later steps,
    // such as the launch-at-login sync, do not show in it.
    if (!own.onboarded) steps.onboarding();
    return {};
}

// remove returns true only if it deleted something, so one call both tests for the marker and uses
// it up: the page opens once per marker. A missing marker or a failed removal opens nothing.
void show_whats_new(const std::optional<std::filesystem::path>& marker, const std::function<void()>& open_updates) {
    if (!marker) return;
    std::error_code error;
    if (std::filesystem::remove(*marker, error)) open_updates();
}

// The system's answer wins over the stored preference, since the user can change it outside the
// program. If it can't be read, the stored value is left as it was.
void sync_launch_at_login(prefs::PrefsState& state, const std::optional<std::filesystem::path>& file,
                          const std::expected<bool, std::string>& system, const prefs::Reaction& react) {
    if (!system) {
        std::fprintf(stderr, "failed to read launch at login: %s\n", system.error().c_str());
        return;
    }
    (void)prefs::change(state, file, [on = *system](prefs::Prefs& record) { record.launch_at_login = on; }, react);
}

// The null check must come first, because building a string_view from a null pointer is undefined.
// The match is exact, so "x11" or an unset variable gives no line.
std::optional<std::string> session_type_line(const char* session_type) {
    if (session_type == nullptr || std::string_view(session_type) != "wayland") return std::nullopt;
    return "wallpaper: Wayland session: Quorel needs an X11 session\n";
}

// Opens nothing itself: the returned work owns its handle and opens the window when it is run.
framework::Work open_onboarding_on_main(framework::AppHandle app) {
    return [app = std::move(app)] { settings_window::open_onboarding(app); };
}

namespace {

// The ambient and rain loops (waiting until sound is switched on), and the
// pond bridge's parts: the reactions' (each pond's update, the sound switch,
// the spanning pond's restart), the spanning pond's engine, and the ponds'
// side of the visitor and preview commands and of the settings window's end
// of the preview.
void load_sound_loops(const framework::AppHandle& app) {
    // Decodes nothing yet: it stores an empty record marked as waiting, and take_loops accepts
    // loops from another thread only while that mark is set.
    sound::prepare();
    reactions::Parts parts = native_pond::parts();
    // stop_span is called without a handle, so it keeps its own; start_span is given one by its
    // caller.
    parts.stop_span = [app] { displays::stop_span(app); };
    parts.start_span = [](const framework::AppHandle& app) { return displays::start_span(app); };
    (void)app.manage(std::move(parts));
    (void)app.manage(native_pond::span_parts(app));
    // A visitor lands in the pond under the pointer; with the pointer off
    // every display, in the main display's pond.
    (void)app.manage(bridge::Ponds{
        .act = [](std::uint8_t code) { native_pond::act_on_main(code, platform::linux::screens::pointer()); },
        .show_still = [](std::optional<std::uint32_t> family) { native_pond::show_still_on_main(family); },
    });
    // Closing the settings window ends a koi-family preview it started.
    (void)app.manage(settings_window::StillFrames{
        .show_still_on_main = [](const framework::AppHandle&, std::optional<std::size_t> family) {
            // An empty family, which is what the settings window sends when it is destroyed, stays
            // empty and is not turned into family 0.
            native_pond::show_still_on_main(family ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*family))
                                                   : std::nullopt);
        },
    });
}

// What the wallpaper windows need of the rest of the program.
displays::Neighbours wallpaper_neighbours(const framework::AppHandle& app) {
    displays::Neighbours neighbours;
    neighbours.prefs = [](const framework::AppHandle& app) {
        // This is a local copy, so moving its members out leaves the managed preferences
        // untouched.
        prefs::Prefs prefs = prefs::get(app);
        return displays::DisplayPrefs{.hidden_displays = std::move(prefs.hidden_displays),
                                      .display_mode = std::move(prefs.display_mode)};
    };
    // Each window's pond is started by the pond bridge; in span mode one
    // pond covers every window.
    neighbours.start_pond = [](const framework::AppHandle& app, const displays::PondStart& start) {
        return native_pond::start(app, start);
    };
    neighbours.stop_pond = [](const std::string& label) { native_pond::stop(label); };
    neighbours.start_span = [](const framework::AppHandle& app) { return displays::start_span(app); };
    neighbours.stop_span = [app] { displays::stop_span(app); };
    neighbours.ponds_running = [] { return !native_pond::PONDS.read()->empty(); };
    neighbours.forget_display = [](const framework::AppHandle& app, const std::string& label) {
        return system::forget_display(app, label);
    };
    neighbours.scene_inputs_changed = [](const framework::AppHandle& app) { scene_inputs_changed(app); };
    neighbours.report_dark = [](const framework::AppHandle& app, bool dark) {
        system::report_display(app, system::APP_LABEL, system::Condition::DarkAppearance, dark);
    };
    neighbours.screensaver_showing = [](const framework::AppHandle& app) {
        return system::get(app).screensaver_showing;
    };
    neighbours.enter_screensaver = [](const framework::AppHandle& app, const framework::Window& window) {
        return screensaver::enter(app, window);
    };
    neighbours.watch_occlusion = [](const framework::AppHandle& app, const framework::Window& window,
                                    const std::string& label) { return platform::linux::occlusion::watch_wallpaper(app, window, label);
    };
    neighbours.bundled_root = [](const framework::AppHandle&) { return library::bundled_root(); };
    neighbours.emit = [](const framework::AppHandle& app, std::string_view label, std::string_view event,
                         const nlohmann::ordered_json& payload) {
        (void)events::emit_to(app, label, event, payload);
    };
    return neighbours;
}

} // namespace

// Only fills in the closures; nothing runs until run_steps calls them. Each one captures the
// handle by value, so the steps do not depend on the caller's reference staying alive.
Steps program_steps(const framework::AppHandle& app) {
    Steps steps;
    // The program lives in the tray: no taskbar entry of its own.
    steps.activation_policy = [app] { app.set_activation_policy(framework::ActivationPolicy::Accessory); };
    steps.preferences = [app] {
        // The file is only read here: a value the sanitizing replaced reaches
        // it with the next saved change.
        prefs::Prefs own = prefs::load(prefs::path(app));
        // The state is built from a copy, which leaves own free to be returned as the snapshot for
        // the menu and onboarding steps.
        app.manage(prefs::PrefsState(own));
        return own;
    };
    steps.conditions = [app] {
        app.manage(system::ConditionsState());
        app.manage(system::Displays());
        // A change of the system's conditions reaches the ponds through the reactions.
        app.manage(system::Links{
            .preferences =
                [](const framework::AppHandle& app) {
                    const prefs::Prefs prefs = prefs::get(app);
                    return system::PrefsView{prefs.display_mode, prefs.pause_mode, prefs.resume_delay};
                },
            .coverage_changed = [](const framework::AppHandle& app) { coverage_changed(app); },
            .scene_inputs_changed = [](const framework::AppHandle& app) { scene_inputs_changed(app); },
        });
    };
    steps.library = [app] { library::init(app, [app] { library::refresh(app); }); };
    steps.sound_loops = [app] { load_sound_loops(app); };
    steps.battery = [app] { power::watch_power_source(app); };
    steps.session = [app] { session::watch_session(app); };
    steps.wallpapers = [app] {
        if (const std::optional<std::string> line = session_type_line(std::getenv("XDG_SESSION_TYPE")))
            std::fputs(line->c_str(), stderr);
        // The neighbours are set first, so the callbacks are in place by the time sync runs.
        displays::set_neighbours(wallpaper_neighbours(app));
        displays::sync(app);
    };
    steps.screens = [app] { displays::watch_screens(app); };
    steps.desktop_clicks = [app] { platform::linux::clicks::watch_desktop_clicks(app); };
    steps.menu = [app](const prefs::Prefs& own) { return tray::create(app, own); };
    // Runs after the menu step and before the update loop, so the tray has been created and this
    // state is managed before the loop can report a version.
    steps.update_state = [app] {
        app.manage(updater::UpdateState());
        app.manage(updater::ShowUpdate{[](const framework::AppHandle& app, const std::string& version) {
            tray::show_update(app, version);
        }});
    };
    steps.whats_new = [app] { show_whats_new(updater::marker(app), [app] { settings_window::open(app, "updates"); }); };
    steps.update_loop = [app] { updater::start(updater::distribution(), [app] { updater::update_loop(app); }); };
    steps.launch_at_login = [app] {
        sync_launch_at_login(app.state<prefs::PrefsState>(), prefs::path(app), login_item::os::is_enabled(),
                             [app](const prefs::Prefs& old, const prefs::Prefs& new_) { prefs_changed(app, old, new_); });
    };
    steps.idle_timer = [app] { idle::arm(app); };
    steps.onboarding = [app] { settings_window::open_onboarding(app); };
    return steps;
}

std::expected<void, std::string> setup(const framework::AppHandle& app) { return run_steps(program_steps(app)); }

bool invoke_handler(const framework::AppHandle& app, framework::Invoke& call) {
    return commands::invoke(commands::services_of(app), call);
}

system::Report report_app_condition(framework::AppHandle app) {
    return [app = std::move(app)](system::Condition kind, bool on) {
        system::report_display(app, system::APP_LABEL, kind, on);
    };
}

// If the settings window is already open, open sends it to the general section and brings it
// forward instead of making another.
void on_second_start(const framework::AppHandle& app) { settings_window::open(app, "general"); }

void run() {
    framework::Instance instance = framework::Instance::claim(IDENTIFIER);
    set_up_log(folders::from_process().state);
    // This is only reported; the start goes on without the single-instance guarantee.
    if (!instance.single()) std::fputs("app: no session bus, not single-instance\n", stderr);

    framework::Builder builder;
    builder.plugin(updater::plugin())
        .plugin(framework::Plugin{.name = "login-item", .setup = {}})
        .invoke_handler(invoke_handler)
        .setup(setup)
        .on_second_start(on_second_start);
    framework::Context context = generated_context(assets::pages());
    std::expected<framework::App, std::string> app = builder.build(std::move(instance), std::move(context));
    // The next line dereferences app, so this relies on stop not returning.
    if (!app) pond_settings::stop("error while building Quorel: " + app.error());
    app->run(on_run_event);
}

} // namespace quorel_desktop_lib::run
