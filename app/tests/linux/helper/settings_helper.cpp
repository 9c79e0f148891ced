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

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/run.hpp"
#include "quorel_desktop_lib/settings_window.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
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

// The steps, each started by what the pages report.
void on_page(const framework::AppHandle& app, const std::string& text) {
    say("page " + text);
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
            const ino_t before = prefs_inode(app);
            settings_window::open_onboarding(app);
            (void)app.get_window("onboarding")->close();
            say(std::string("prefs file kept ") + (before != 0 && prefs_inode(app) == before ? "yes" : "no"));
            app.exit(0);
        }
    }
}

} // namespace

int main() {
    framework::Instance instance = framework::Instance::claim(run::IDENTIFIER);
    framework::Builder builder;
    builder
        .invoke_handler([](const framework::AppHandle& app, framework::Invoke& call) {
            if (call.command != "report") return run::invoke_handler(app, call);
            on_page(app, std::get<nlohmann::ordered_json>(call.arguments).at("text").get<std::string>());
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
        if (std::holds_alternative<framework::Ready>(event)) settings_window::open(handle, "general");
    });
}
