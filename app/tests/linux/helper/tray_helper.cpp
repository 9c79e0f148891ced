// quorel_tray_helper <grace-ms>
//
// The program's tray menu on a private display and bus, for the tray's
// tests: the framework built as the program does, default preferences (not
// saved), an empty scene library state, and the tray with a grace of
// <grace-ms> before it decides that no tray host runs. It prints:
//   "ready"        once the tray exists;
//   "menu shown"   each time the menu pops up on the display;
//   "grace over"   a little after the grace, once its decision is made;
//   "paused <on>"  each time the preference `paused` changes.
// Standard error carries the tray's own lines.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/library.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/run.hpp"
#include "quorel_desktop_lib/tray.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

namespace framework = quorel_desktop_lib::framework;
namespace prefs = quorel_desktop_lib::prefs;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

struct Watch {
    framework::AppHandle app;
    bool menu_shown = false;
    bool paused = false;
};

gboolean look(gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node != nullptr; node = node->next) {
        GtkWidget* window = GTK_WIDGET(node->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(window)) shown = true;
    }
    g_list_free(windows);
    if (shown && !watch->menu_shown) say("menu shown");
    watch->menu_shown = shown;
    const bool paused = prefs::get(watch->app).paused;
    if (paused != watch->paused) say(paused ? "paused true" : "paused false");
    watch->paused = paused;
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorel_tray_helper <grace-ms>\n");
        return 2;
    }
    const std::chrono::milliseconds grace(std::atoi(argv[1]));
    framework::Instance instance = framework::Instance::claim("com.kelvro.quorel.TrayTest");
    framework::Builder builder;
    builder.setup([grace](const framework::AppHandle& app) -> std::expected<void, std::string> {
        app.manage(prefs::PrefsState(prefs::Prefs()));
        app.manage(quorel_desktop_lib::library::Library(std::nullopt, std::nullopt));
        quorel_desktop_lib::run::link_services(app);
        if (auto made = quorel_desktop_lib::tray::create(app, prefs::get(app), grace); !made) return made;
        auto* watch = new Watch{.app = app, .menu_shown = false, .paused = false};
        g_timeout_add(20, look, watch);
        g_timeout_add(static_cast<guint>(grace.count()) + 200, [](gpointer) -> gboolean {
            say("grace over");
            return G_SOURCE_REMOVE;
        }, nullptr);
        say("ready");
        return {};
    });
    std::expected<framework::App, std::string> app =
        builder.build(std::move(instance), quorel_desktop_lib::run::generated_context({}));
    if (!app) {
        std::printf("build failed: %s\n", app.error().c_str());
        return 2;
    }
    app->run([](const framework::AppHandle&, const framework::RunEvent&) {});
}
