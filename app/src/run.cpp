#include "quorel_desktop_lib/run.hpp"

#include "quorel_desktop_lib/commands.hpp"
#include "quorel_desktop_lib/displays.hpp"
#include "quorel_desktop_lib/folders.hpp"
#include "quorel_desktop_lib/library.hpp"
#include "quorel_desktop_lib/native_pond.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/reactions.hpp"
#include "quorel_desktop_lib/settings_window.hpp"
#include "quorel_desktop_lib/tray.hpp"
#include "quorel_desktop_lib/updater.hpp"

#include "pond_settings/stop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

namespace quorel_desktop_lib::run {

namespace {

std::uint64_t unix_seconds_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec > 0 ? static_cast<std::uint64_t>(now.tv_sec) : 0;
}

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

std::string start_line(std::uint64_t unix_seconds, const std::filesystem::path& log) {
    return "quorel " QUOREL_VERSION " started (unix " + std::to_string(unix_seconds) + "), log: " + log.string() +
           "\n";
}

std::optional<std::filesystem::path> set_up_log(const std::optional<std::filesystem::path>& state_folder,
                                                int stream) {
    if (!state_folder) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(*state_folder, error);
    if (error) return std::nullopt;
    const std::filesystem::path log = *state_folder / "quorel.log";
    const std::filesystem::path old = *state_folder / "quorel.old.log";
    // The first start has no log to keep; any failure here is passed over.
    (void)::rename(log.c_str(), old.c_str());
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) return std::nullopt;
    if (file != stream) {
        const bool redirected = ::dup2(file, stream) >= 0;
        ::close(file);
        if (!redirected) return std::nullopt;
    }
    write_all(stream, start_line(unix_seconds_now(), log));
    return log;
}

void on_run_event(const framework::AppHandle&, const framework::RunEvent& event) {
    if (!std::holds_alternative<framework::Exit>(event)) return;
    native_pond::release();
    displays::end_all();
}

std::expected<void, std::string> setup(const framework::AppHandle& app) {
    // The program lives in the tray and shows no window of its own until one
    // is asked for; the framework keeps it running without one.
    // The preferences come first: everything after reads them.
    app.manage(prefs::PrefsState(prefs::load(prefs::path(app))));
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
    // Before the wallpapers: they read the library.
    library::init(app, [app] { library::refresh(app); });
    // The tray menu lists the library's scenes.
    if (std::expected<void, std::string> tray = tray::create(app, prefs::get(app)); !tray) return tray;
    app.manage(updater::UpdateState());
    app.manage(updater::ShowUpdate{[](const framework::AppHandle& app, const std::string& version) {
        tray::show_update(app, version);
    }});
    // The marker of an update installed by the last run: what's new is shown once.
    if (const std::optional<std::filesystem::path> marker = updater::marker(app)) {
        std::error_code error;
        if (std::filesystem::remove(*marker, error)) settings_window::open(app, "updates");
    }
    updater::start(updater::distribution(), [app] { updater::update_loop(app); });
    return {};
}

bool invoke_handler(const framework::AppHandle& app, framework::Invoke& call) {
    return commands::invoke(commands::services_of(app), call);
}

system::Report report_app_condition(framework::AppHandle app) {
    return [app = std::move(app)](system::Condition kind, bool on) {
        system::report_display(app, system::APP_LABEL, kind, on);
    };
}

void on_second_start(const framework::AppHandle& app) { settings_window::open(app, "general"); }

void run() {
    framework::Instance instance = framework::Instance::claim(IDENTIFIER);
    set_up_log(folders::from_process().state);
    if (!instance.single()) std::fputs("app: no session bus, not single-instance\n", stderr);

    framework::Builder builder;
    builder.plugin(updater::plugin())
        .plugin(framework::Plugin{.name = "login-item", .setup = {}})
        .invoke_handler(invoke_handler)
        .setup(setup)
        .on_second_start(on_second_start);
    framework::Context context = generated_context(assets::pages());
    std::expected<framework::App, std::string> app = builder.build(std::move(instance), std::move(context));
    if (!app) pond_settings::stop("error while building Quorel: " + app.error());
    app->run(on_run_event);
}

} // namespace quorel_desktop_lib::run
