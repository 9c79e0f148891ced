// quorel_wallpaper_helper
//
// The wallpaper windows on a real X display, around fake ponds: the framework
// built as the program builds it, the window synchronisation with neighbours
// that print what they are asked, and the desktop watched. Its standard error
// (the program's log lines) goes to its standard output, so the lines of both
// arrive in order. Lines besides the log lines:
//   "synced"                       after every sync the helper runs itself
//   "window <label> <xid>"         the records after such a sync, in order
//   "spanning <yes|no>"            the span mode after such a sync
//   "pond <label> <w>x<h>"         a pond started on a window
//   "pond <label> stopped"         a pond stopped
//   "span started", "span stopped"
//   "dark <on|off>"                DarkAppearance reported
//   "event <label> <name> <json>"  an event sent to a page
//   "attached twice"               after SIGUSR2 (see below)
//   "covered <label> <on|off>"     with HELPER_OCCLUSION: each window's
//                                  Covered after every coverage change
//   "screensaver <on|off>"         ScreensaverShowing after every change of
//                                  a condition other than Covered
//   "tick"                         with HELPER_TICKS: every 100 ms, from a
//                                  timeout of the main loop
//
// Environment: HELPER_HIDDEN (display ids, separated by commas),
// HELPER_MODE (displayMode; "separate" when unset), HELPER_FAILURES (how many
// pond starts fail, with "no GPU adapter"; 0 when unset), HELPER_SPAN_FAILURES
// (the same for the pond across displays), HELPER_OCCLUSION (set: the
// windows' real occlusion watch reports to the program's conditions),
// HELPER_TICKS (set: "tick" lines).
// Signals: SIGUSR1 runs a sync; SIGUSR2 attaches every window to the desktop
// twice more; SIGWINCH starts the screensaver, or stops it when it shows;
// SIGTERM ends the helper.

#include "quorel_desktop_lib/desktop.hpp"
#include "quorel_desktop_lib/displays.hpp"
#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/native_pond.hpp"
#include "quorel_desktop_lib/occlusion.hpp"
#include "quorel_desktop_lib/run.hpp"
#include "quorel_desktop_lib/screensaver.hpp"
#include "quorel_desktop_lib/system.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

namespace framework = quorel_desktop_lib::framework;
namespace displays = quorel_desktop_lib::displays;
namespace desktop = quorel_desktop_lib::platform::linux::desktop;
namespace native_pond = quorel_desktop_lib::native_pond;

void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::putchar('\n');
    std::fflush(stdout);
}

std::string environment(const char* name, const char* otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : otherwise;
}

class FakeEngine final : public native_pond::Engine {
public:
    void shutdown() override {}
    void desktop_click_on(std::size_t, bool, double, double, double, double) override {}
};

class FakeWatch final : public displays::WindowWatch {};

// The fake ponds by window label.
std::map<std::string, std::shared_ptr<FakeEngine>> ponds;
int failures = 0;
int span_failures = 0;
bool span_running = false;

displays::Neighbours fake_neighbours() {
    displays::Neighbours neighbours;
    neighbours.prefs = [](const framework::AppHandle&) {
        displays::DisplayPrefs prefs;
        prefs.display_mode = environment("HELPER_MODE", "separate");
        std::string hidden = environment("HELPER_HIDDEN", "");
        for (std::size_t at = 0; !hidden.empty() && at != std::string::npos;) {
            const std::size_t comma = hidden.find(',', at);
            prefs.hidden_displays.push_back(hidden.substr(at, comma == std::string::npos ? comma : comma - at));
            at = comma == std::string::npos ? comma : comma + 1;
        }
        return prefs;
    };
    neighbours.start_pond = [](const framework::AppHandle&,
                               const displays::PondStart& start) -> std::expected<void, std::string> {
        if (failures > 0) {
            --failures;
            return std::unexpected(std::string("no GPU adapter"));
        }
        auto engine = std::make_shared<FakeEngine>();
        ponds[start.label] = engine;
        native_pond::PONDS.write()->push_back({.runner = engine, .rain = std::nullopt, .displays = {}});
        say("pond %s %ux%u", start.label.c_str(), start.size.first, start.size.second);
        return {};
    };
    neighbours.stop_pond = [](const std::string& label) {
        if (ponds.erase(label) != 0) say("pond %s stopped", label.c_str());
    };
    neighbours.ponds_running = [] { return !ponds.empty() || span_running; };
    neighbours.start_span = [](const framework::AppHandle&) -> std::expected<void, std::string> {
        if (span_failures > 0) {
            --span_failures;
            return std::unexpected(std::string("no GPU adapter"));
        }
        span_running = true;
        say("span started");
        return {};
    };
    neighbours.stop_span = [] {
        span_running = false;
        say("span stopped");
    };
    neighbours.report_dark = [](const framework::AppHandle&, bool dark) { say("dark %s", dark ? "on" : "off"); };
    if (std::getenv("HELPER_OCCLUSION") != nullptr) {
        neighbours.watch_occlusion = quorel_desktop_lib::platform::linux::occlusion::watch_wallpaper;
    } else {
        neighbours.watch_occlusion = [](const framework::AppHandle&, const framework::Window&,
                                        const std::string&) -> std::unique_ptr<displays::WindowWatch> {
            return std::make_unique<FakeWatch>();
        };
    }
    neighbours.screensaver_showing = [](const framework::AppHandle& app) {
        return quorel_desktop_lib::system::get(app).screensaver_showing;
    };
    neighbours.enter_screensaver = [](const framework::AppHandle& app, const framework::Window& window) {
        return quorel_desktop_lib::screensaver::enter(app, window);
    };
    neighbours.bundled_root = [](const framework::AppHandle&) {
        return std::optional<std::filesystem::path>("/usr/share/quorel/library");
    };
    neighbours.emit = [](const framework::AppHandle&, std::string_view label, std::string_view event,
                         const nlohmann::ordered_json& payload) {
        say("event %.*s %.*s %s", static_cast<int>(label.size()), label.data(), static_cast<int>(event.size()),
            event.data(), payload.dump().c_str());
    };
    return neighbours;
}

void sync_and_tell(const framework::AppHandle& app) {
    displays::sync(app);
    say("synced");
    const auto records = displays::WALLPAPERS.read();
    for (const displays::Wallpaper& record : *records) {
        const std::optional<desktop::View> view = desktop::view(*record.window);
        say("window %s %lu", record.window->label().c_str(), view ? view->window : 0UL);
    }
    say("spanning %s", displays::SPANNING ? "yes" : "no");
}

gboolean on_sync_signal(gpointer data) {
    sync_and_tell(*static_cast<framework::AppHandle*>(data));
    return G_SOURCE_CONTINUE;
}

gboolean on_attach_signal(gpointer) {
    std::vector<framework::Window> windows;
    {
        const auto records = displays::WALLPAPERS.read();
        for (const displays::Wallpaper& record : *records) windows.push_back(*record.window);
    }
    for (int round = 0; round < 2; ++round) {
        for (const framework::Window& window : windows) (void)desktop::attach_to_desktop(window);
    }
    say("attached twice");
    return G_SOURCE_CONTINUE;
}

gboolean on_screensaver_signal(gpointer data) {
    const framework::AppHandle& app = *static_cast<framework::AppHandle*>(data);
    if (quorel_desktop_lib::system::get(app).screensaver_showing) {
        quorel_desktop_lib::screensaver::stop(app);
    } else {
        quorel_desktop_lib::screensaver::start(app);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main() {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    failures = std::atoi(environment("HELPER_FAILURES", "0").c_str());
    span_failures = std::atoi(environment("HELPER_SPAN_FAILURES", "0").c_str());

    framework::Instance instance = framework::Instance::claim("com.kelvro.quorel");
    framework::Builder builder;
    builder.setup([](const framework::AppHandle& app) -> std::expected<void, std::string> {
        static framework::AppHandle handle = app;
        g_unix_signal_add(SIGUSR1, on_sync_signal, &handle);
        g_unix_signal_add(SIGUSR2, on_attach_signal, nullptr);
        g_unix_signal_add(SIGWINCH, on_screensaver_signal, &handle);
        if (std::getenv("HELPER_TICKS") != nullptr) {
            g_timeout_add(
                100,
                [](gpointer) -> gboolean {
                    say("tick");
                    return G_SOURCE_CONTINUE;
                },
                nullptr);
        }
        namespace system = quorel_desktop_lib::system;
        app.manage(system::ConditionsState());
        app.manage(system::Displays());
        app.manage(system::Links{
            .preferences = {},
            .coverage_changed =
                [](const framework::AppHandle& app) {
                    std::vector<std::string> labels;
                    {
                        const auto records = displays::WALLPAPERS.read();
                        for (const displays::Wallpaper& record : *records) labels.push_back(record.window->label());
                    }
                    for (const std::string& label : labels) {
                        say("covered %s %s", label.c_str(), system::for_display(app, label).covered ? "on" : "off");
                    }
                },
            .scene_inputs_changed =
                [](const framework::AppHandle& app) {
                    say("screensaver %s", system::get(app).screensaver_showing ? "on" : "off");
                },
        });
        displays::set_neighbours(fake_neighbours());
        displays::watch_screens(app);
        sync_and_tell(app);
        return {};
    });
    std::expected<framework::App, std::string> app =
        builder.build(std::move(instance), quorel_desktop_lib::run::generated_context({}));
    if (!app) {
        say("build failed: %s", app.error().c_str());
        return 2;
    }
    app->run(quorel_desktop_lib::run::on_run_event);
}
