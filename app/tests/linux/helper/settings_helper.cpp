// quorel_settings_helper
//
// The settings and onboarding windows in the framework, with the test pages
// of the bridge's tests as the embedded pages ("report" calls of the pages
// are printed as "page <text>"). It walks through the windows' life and
// prints what it sees, one line each, then ends:
//   the settings window opened at "general": "settings <width>x<height>",
//   "title <title>", "policy regular"; opened again at
//   "about": "settings windows <n>"; closed: "show still", "policy accessory";
//   the onboarding window opened twice: "onboarding <w>x<h> resizable <yes|no>",
//   "onboarding windows <n>"; closed: "onboarded <true|false>"; opened and
//   closed again: "prefs file kept <yes|no>".
//
// With an argument it walks another way:
//   minimize  the settings window opened at "general" is minimized; once
//             the window manager has hidden it: "minimized"; opened at
//             "about": once the page is told and the window shown again,
//             "restored", "settings windows <n>"; stays until a signal
//             ends it.
//   both      the settings and onboarding windows opened; once both pages
//             have loaded, the settings page calls "update_prefs" {rain:
//             true}; each "prefs-changed" a page gets is printed as
//             "prefs-changed to <label> keys <n> rain <true|false>"; ends
//             once both pages have one.
//   storage   the settings window opened at "storage" (its page prints what
//             local storage kept, then keeps "koi"); closed, then ends.

#include "quorel_desktop_lib/events.hpp"
#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/run.hpp"
#include "quorel_desktop_lib/settings_window.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>

namespace quorel_desktop_lib_tests {
const quorel_desktop_lib::assets::Assets& bridge();
} // namespace quorel_desktop_lib_tests

namespace {

using namespace quorel_desktop_lib;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

GtkWindow* native(const framework::AppHandle& app, std::string_view label) {
    const std::optional<framework::Window> window = app.get_window(label);
    return window ? GTK_WINDOW(window->native()) : nullptr;
}

ino_t prefs_inode(const framework::AppHandle& app) {
    struct stat info{};
    const std::optional<std::filesystem::path> file = prefs::path(app);
    if (!file || ::stat(file->c_str(), &info) != 0) return 0;
    return info.st_ino;
}

enum class Walk { Life, Minimize, Both, Storage };
Walk walk = Walk::Life;

bool iconified(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Runs `then` once the settings window's iconified state is `wanted` (now, or
// when the window manager has changed it).
void when_iconified(const framework::AppHandle& app, bool wanted, std::function<void()> then) {
    GtkWindow* window = native(app, "settings");
    if (window == nullptr) return;
    if (iconified(window) == wanted) {
        then();
        return;
    }
    struct Wait {
        bool wanted;
        std::function<void()> then;
        gulong handler = 0;
    };
    auto* wait = new Wait{wanted, std::move(then)};
    wait->handler = g_signal_connect_data(
        window, "window-state-event",
        G_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* event, gpointer data) -> gboolean {
            auto* waiting = static_cast<Wait*>(data);
            if (((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) != waiting->wanted) return FALSE;
            std::function<void()> next = std::move(waiting->then);
            g_signal_handler_disconnect(widget, waiting->handler); // frees `waiting`
            next();
            return FALSE;
        }),
        wait, [](gpointer data, GClosure*) { delete static_cast<Wait*>(data); }, GConnectFlags{});
}

void on_minimize_page(const framework::AppHandle& app, const std::string& text) {
    if (text == "loaded #general") {
        gtk_window_iconify(native(app, "settings"));
        when_iconified(app, true, [app] {
            say("minimized");
            settings_window::open(app, "about");
        });
    } else if (text == "event settings-navigate \"about\"") {
        when_iconified(app, false, [app] {
            say("restored");
            // Stays for the test to look at the window; ended by a signal.
            say("settings windows " + std::to_string(app.get_window("settings") ? 1 : 0));
        });
    }
}

void on_both_page(const framework::AppHandle& app, const std::string& label, const std::string& text) {
    static std::set<std::string> loaded;
    static std::set<std::string> told;
    if (text.starts_with("loaded ")) {
        loaded.insert(label);
        if (loaded.size() == 2) {
            const nlohmann::ordered_json call{
                {"cmd", "update_prefs"}, {"args", {{"changes", {{"rain", true}}}}}, {"id", "rain"}};
            (void)events::emit_to(app, "settings", "test-call", call);
        }
        return;
    }
    const std::string prefix = "event prefs-changed ";
    if (!text.starts_with(prefix)) return;
    const nlohmann::ordered_json payload = nlohmann::ordered_json::parse(text.substr(prefix.size()), nullptr, false);
    const bool rain = payload.is_object() && payload.value("rain", false);
    say("prefs-changed to " + label + " keys " + std::to_string(payload.is_object() ? payload.size() : 0) + " rain " +
        (rain ? "true" : "false"));
    told.insert(label);
    if (told.size() == 2) app.exit(0);
}

// The steps, each started by what the pages report.
void on_page(const framework::AppHandle& app, const std::string& label, const std::string& text) {
    say("page " + text);
    if (walk == Walk::Minimize) return on_minimize_page(app, text);
    if (walk == Walk::Both) return on_both_page(app, label, text);
    if (walk == Walk::Storage) {
        if (text == "kept set") {
            (void)app.get_window("settings")->close();
            app.exit(0);
        }
        return;
    }
    if (text == "loaded #general") {
        GtkWindow* window = native(app, "settings");
        int width = 0;
        int height = 0;
        gtk_window_get_size(window, &width, &height);
        say("settings " + std::to_string(width) + "x" + std::to_string(height));
        say(std::string("title ") + gtk_window_get_title(window));
        say(app.activation_policy() == framework::ActivationPolicy::Regular ? "policy regular" : "policy accessory");
    } else if (text == "prefs 26" && app.get_window("settings")) {
        GtkWindow* window = native(app, "settings");
        gtk_window_iconify(window);
        settings_window::open(app, "about");
    } else if (text == "event settings-navigate \"about\"") {
        say("settings windows " + std::to_string(app.get_window("settings") ? 1 : 0));
        (void)app.get_window("settings")->close();
        say(app.activation_policy() == framework::ActivationPolicy::Regular ? "policy regular" : "policy accessory");
        settings_window::open_onboarding(app);
        settings_window::open_onboarding(app);
    } else if (text == "loaded #onboarding") {
        GtkWindow* window = native(app, "onboarding");
        if (window == nullptr) return;
        static int opened = 0;
        if (++opened == 1) {
            int width = 0;
            int height = 0;
            gtk_window_get_size(window, &width, &height);
            say("onboarding " + std::to_string(width) + "x" + std::to_string(height) + " resizable " +
                (gtk_window_get_resizable(window) ? "yes" : "no"));
            std::size_t count = 0;
            for (GList* it = gtk_window_list_toplevels(); it != nullptr; it = it->next) {
                if (gtk_widget_get_visible(GTK_WIDGET(it->data)) &&
                    std::string(gtk_window_get_title(GTK_WINDOW(it->data)) ? gtk_window_get_title(GTK_WINDOW(it->data)) : "") ==
                        "Welcome to Quorel")
                    ++count;
            }
            say("onboarding windows " + std::to_string(count));
            (void)app.get_window("onboarding")->close();
            say(std::string("onboarded ") + (app.state<prefs::PrefsState>().get().onboarded ? "true" : "false"));
            // The saving thread writes the file: look at it once it has.
            prefs::PrefsState& prefs = app.state<prefs::PrefsState>();
            prefs.wait_saved();
            const ino_t before = prefs_inode(app);
            settings_window::open_onboarding(app);
            (void)app.get_window("onboarding")->close();
            prefs.wait_saved();
            say(std::string("prefs file kept ") + (before != 0 && prefs_inode(app) == before ? "yes" : "no"));
            app.exit(0);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "minimize") walk = Walk::Minimize;
    else if (mode == "both") walk = Walk::Both;
    else if (mode == "storage") walk = Walk::Storage;
    framework::Instance instance = framework::Instance::claim(run::IDENTIFIER);
    framework::Builder builder;
    builder
        .invoke_handler([](const framework::AppHandle& app, framework::Invoke& call) {
            if (call.command != "report") return run::invoke_handler(app, call);
            on_page(app, call.window, std::get<nlohmann::ordered_json>(call.arguments).at("text").get<std::string>());
            call.reply(nlohmann::ordered_json(nullptr));
            return true;
        })
        .setup([](const framework::AppHandle& app) -> std::expected<void, std::string> {
            app.manage(prefs::PrefsState(prefs::load(prefs::path(app))));
            app.manage(settings_window::StillFrames{
                .show_still_on_main = [](const framework::AppHandle&, std::optional<std::size_t> family) {
                    say(family ? "show still " + std::to_string(*family) : std::string("show still"));
                }});
            return {};
        });
    std::expected<framework::App, std::string> app =
        builder.build(std::move(instance), run::generated_context(quorel_desktop_lib_tests::bridge()));
    if (!app) {
        say("build failed: " + app.error());
        return 1;
    }
    app->run([](const framework::AppHandle& handle, const framework::RunEvent& event) {
        if (!std::holds_alternative<framework::Ready>(event)) {
            // The program's own exit: the last preference save is waited for.
            run::on_run_event(handle, event);
            return;
        }
        if (walk == Walk::Storage) {
            settings_window::open(handle, "storage");
            return;
        }
        settings_window::open(handle, "general");
        if (walk == Walk::Both) settings_window::open_onboarding(handle);
    });
}
