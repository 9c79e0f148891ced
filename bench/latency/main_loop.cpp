// How long the real program's main loop keeps its work waiting while its pond
// draws. The program runs on a private Xvfb of one 1920 × 1080 monitor with a
// private session bus and a StatusNotifier watcher (its tray menu is then
// served over D-Bus), its pond at the detail that fills the display; its
// main loop runs a 10 ms timeout that writes how late it ran
// ("QUOREL_LATENCY_LOG", see app/src/quorel_desktop_lib/latency.hpp). The
// probe reads those delays for four stretches of time:
//   start                 from the program's start to its first frame shown
//   drawing               the pond draws (from the first frame on)
//   painted scene chosen  the tray menu's scene "Maple" (a painted scene) is
//                         chosen, and the painting is made
//   settings window opens a second start of the program opens the settings
//                         window of the first
// and prints for each the number of delays, their 99th percentile and the
// largest. The machine's load is printed too: the numbers mean little on a
// loaded machine without it.
//
// Run by hand (it takes about a minute and a half):
//   quorel_latency_probe [seconds per stretch]
// with the GPU driver in the environment (VK_DRIVER_FILES). Fails (status 1)
// when the program shows no first frame within 60 s or its menu cannot be
// used.

#include "../probe_support.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorel_bench::probe;

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A method call on the bus; the reply (a new reference) or none.
GVariant* call(GDBusConnection* bus, const std::string& service, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), interface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return reply;
}

// The first object under `path` of `service` with the StatusNotifierItem
// interface.
std::optional<std::string> item_path(GDBusConnection* bus, const std::string& service, const std::string& path) {
    GVariant* reply = call(bus, service, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    if (reply == nullptr) return std::nullopt;
    const gchar* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_variant_unref(reply);
    if (node == nullptr) return std::nullopt;
    std::optional<std::string> found;
    if (g_dbus_node_info_lookup_interface(node, "org.kde.StatusNotifierItem") != nullptr) found = path;
    for (GDBusNodeInfo** child = node->nodes; !found && child != nullptr && *child != nullptr; ++child)
        found = item_path(bus, service, (path == "/" ? "" : path) + "/" + (*child)->path);
    g_dbus_node_info_unref(node);
    return found;
}

// The id of the menu entry labelled `label` in a dbusmenu layout node.
std::optional<int> entry_id(GVariant* node, const std::string& label) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    std::optional<int> found;
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
    for (gsize i = 0; !found && i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        found = entry_id(child, label);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return found;
}

// Chooses the tray menu's entry `label` as a tray host does; false when the
// menu or the entry was not found within 30 s.
bool choose_menu_entry(const std::string& address, const std::string& label) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        if (error != nullptr) g_error_free(error);
        return false;
    }
    bool chosen = false;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
    while (!chosen && Clock::now() < give_up) {
        GVariant* reply =
            call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                 "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"));
        std::string item;
        if (reply != nullptr) {
            GVariant* items = nullptr;
            g_variant_get(reply, "(v)", &items);
            if (g_variant_n_children(items) > 0) {
                GVariant* name = g_variant_get_child_value(items, 0);
                item = g_variant_get_string(name, nullptr);
                g_variant_unref(name);
            }
            g_variant_unref(items);
            g_variant_unref(reply);
        }
        if (!item.empty()) {
            const std::size_t slash = item.find('/');
            const std::string service = item.substr(0, slash);
            const std::optional<std::string> path =
                slash == std::string::npos ? item_path(bus, service, "/") : item.substr(slash);
            GVariant* menu_reply = path ? call(bus, service, *path, "org.freedesktop.DBus.Properties", "Get",
                                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"))
                                        : nullptr;
            if (menu_reply != nullptr) {
                GVariant* menu = nullptr;
                g_variant_get(menu_reply, "(v)", &menu);
                const std::string menu_path = g_variant_get_string(menu, nullptr);
                g_variant_unref(menu);
                g_variant_unref(menu_reply);
                GVariant* layout = call(bus, service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
                if (layout != nullptr) {
                    guint32 revision = 0;
                    GVariant* root = nullptr;
                    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
                    const std::optional<int> id = entry_id(root, label);
                    g_variant_unref(root);
                    g_variant_unref(layout);
                    if (id) {
                        GVariant* done = call(bus, service, menu_path, "com.canonical.dbusmenu", "Event",
                                              g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u));
                        if (done != nullptr) {
                            g_variant_unref(done);
                            chosen = true;
                        }
                    }
                }
            }
        }
        if (!chosen) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    g_object_unref(bus);
    return chosen;
}

struct Sample {
    double at; // seconds of CLOCK_MONOTONIC
    double delay_ms;
};

std::vector<Sample> read_samples(const fs::path& file) {
    std::vector<Sample> samples;
    std::ifstream in(file);
    Sample sample{};
    while (in >> sample.at >> sample.delay_ms) samples.push_back(sample);
    return samples;
}

void report(const std::string& name, const std::vector<Sample>& samples, double from, double to) {
    std::vector<double> delays;
    for (const Sample& sample : samples) {
        if (sample.at >= from && sample.at < to) delays.push_back(sample.delay_ms);
    }
    if (delays.empty()) {
        std::printf("  %-22s %6s\n", name.c_str(), "none");
        return;
    }
    std::ranges::sort(delays);
    const std::size_t rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(delays.size()))) - 1;
    std::printf("  %-22s %6zu %9.1f %9.1f\n", name.c_str(), delays.size(), delays[std::min(rank, delays.size() - 1)],
                delays.back());
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds < 1 || argc > 2) {
        std::fprintf(stderr, "usage: quorel_latency_probe [seconds per stretch]\n");
        return 2;
    }
    std::optional<Desktop> desktop = Desktop::start();
    if (!desktop) return 1;
    desktop->prefs(R"({"onboarded": true, "detail": "fit-full"})");
    const pid_t watcher = spawn({"status-notifier-watcher"}, {"DBUS_SESSION_BUS_ADDRESS=" + desktop->bus()});
    const fs::path delays = desktop->root() / "latency.txt";
    const std::vector<std::string> environment =
        desktop->program_environment({"QUOREL_LATENCY_LOG=" + delays.string()});

    const std::string load_before = load();
    const double started = monotonic_seconds();
    const pid_t program = spawn({QUOREL_PROGRAM}, environment);
    Follow log(desktop->log());
    bool first_frame = false;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(60);
    while (!first_frame && Clock::now() < give_up) {
        for (const std::string& line : log.new_lines())
            first_frame = first_frame || line == "frames: first frame shown";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!first_frame) {
        std::fprintf(stderr, "latency probe: no first frame within 60 s; the log:\n%s", log.text().c_str());
        end(program);
        end(watcher);
        return 1;
    }
    const double shown = monotonic_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double drawn = monotonic_seconds();

    const bool chosen = choose_menu_entry(desktop->bus(), "Maple");
    const double chose = monotonic_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double painted = monotonic_seconds();

    // A second start hands over to the first, which opens its settings.
    const pid_t second = spawn({QUOREL_PROGRAM}, environment);
    int status = 0;
    waitpid(second, &status, 0);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double opened = monotonic_seconds();
    const std::string load_after = load();

    end(program);
    end(watcher);
    const std::vector<Sample> samples = read_samples(delays);
    std::printf("main-loop delays of a 10 ms timeout (load before: %s, after: %s)\n", load_before.c_str(),
                load_after.c_str());
    std::printf("  %-22s %6s %9s %9s\n", "stretch", "count", "p99 ms", "worst ms");
    report("start", samples, started, shown);
    report("drawing", samples, shown, drawn);
    report("painted scene chosen", samples, drawn, painted);
    report("settings window opens", samples, painted, opened);
    if (!chosen) {
        std::fprintf(stderr, "latency probe: the tray menu's entry \"Maple\" could not be chosen\n");
        return 1;
    }
    std::printf("  (the menu answered %.1f s after it was first asked)\n", chose - drawn);
    return 0;
}
