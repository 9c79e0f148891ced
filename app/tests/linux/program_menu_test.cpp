// The whole program driven as a user drives it: on a small desktop of two
// monitors under openbox, with the private CPU Vulkan driver and a session
// bus carrying a StatusNotifier watcher, a click on the desktop calls the koi
// of the pond under the pointer, the tray menu pauses the wallpaper and its
// "Quit Quorel" ends the program, each pond saving its memory once.

#include "buses.hpp"
#include "desktop_support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The lines of `text` that start with `start`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& start) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.starts_with(start)) found.push_back(line);
        at = end + 1;
    }
    return found;
}

// Xvfb with two 640 × 360 monitors side by side (the left one the server's
// output, primary; the right one a monitor without an output) under
// openbox: small ponds the CPU Vulkan driver keeps drawing at their rate.
struct SmallDesktop {
    std::unique_ptr<XServer> server;
    std::unique_ptr<TempFolder> home;
    std::unique_ptr<XProbe> probe;
    std::unique_ptr<Process> window_manager;

    static std::expected<std::unique_ptr<SmallDesktop>, std::string> start() {
        auto desktop = std::make_unique<SmallDesktop>();
        std::expected<XServer, std::string> started = XServer::start("1280x360x24");
        if (!started) return std::unexpected(started.error());
        desktop->server = std::make_unique<XServer>(std::move(*started));
        desktop->home = std::make_unique<TempFolder>();
        for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
                 {"--newmode", "left360", "0", "640", "0", "0", "0", "360", "0", "0", "0"},
                 {"--addmode", "screen", "left360"},
                 {"--output", "screen", "--mode", "left360", "--pos", "0x0", "--fb", "1280x360", "--primary"},
                 {"--setmonitor", "RIGHT", "640/169x360/95+640+0", "none"}}) {
            if (auto done = desktop->run("xrandr", arguments); !done) return std::unexpected(done.error());
        }
        std::expected<std::unique_ptr<XProbe>, std::string> probe = XProbe::open(desktop->display());
        if (!probe) return std::unexpected(probe.error());
        desktop->probe = std::move(*probe);
        std::expected<Process, std::string> manager =
            Process::spawn("/usr/bin/openbox", {}, desktop->tool_environment(), Placement{.folder = {}, .error_file = "/dev/null"});
        if (!manager) return std::unexpected(manager.error());
        desktop->window_manager = std::make_unique<Process>(std::move(*manager));
        if (!eventually([&] { return desktop->probe->window_manager() != 0; }))
            return std::unexpected(std::string("openbox did not start"));
        return desktop;
    }

    const std::string& display() const { return server->name(); }
    Environment tool_environment() const { return quiet_environment().set("DISPLAY", display()).set("HOME", home->path()); }

    // Runs a program of /usr/bin on this desktop to its end with status 0.
    std::expected<void, std::string> run(const std::string& program, const std::vector<std::string>& arguments) const {
        std::expected<Process, std::string> process = Process::spawn("/usr/bin/" + program, arguments, tool_environment());
        if (!process) return std::unexpected(process.error());
        const std::optional<int> status = process->wait_exit();
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::unexpected(program + " failed");
        return {};
    }
};

// A method call on the bus; the reply, or the error's text.
std::expected<GVariant*, std::string> call(Client& client, const std::string& service, const std::string& path,
                                           const char* interface, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(client.connection(), service.c_str(), path.c_str(), interface, method,
                                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
    if (error != nullptr) {
        std::string text = error->message;
        g_error_free(error);
        return std::unexpected(text);
    }
    return reply;
}

// A property's value (a new reference), or none.
GVariant* property(Client& client, const std::string& service, const std::string& path, const char* interface,
                   const char* name) {
    std::expected<GVariant*, std::string> reply =
        call(client, service, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(*reply, "(v)", &value);
    g_variant_unref(*reply);
    return value;
}

// The first object under `path` of `service` with the StatusNotifierItem
// interface.
std::optional<std::string> item_path(Client& client, const std::string& service, const std::string& path) {
    std::expected<GVariant*, std::string> reply =
        call(client, service, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    if (!reply) return std::nullopt;
    const gchar* xml = nullptr;
    g_variant_get(*reply, "(&s)", &xml);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_variant_unref(*reply);
    if (node == nullptr) return std::nullopt;
    std::optional<std::string> found;
    if (g_dbus_node_info_lookup_interface(node, "org.kde.StatusNotifierItem") != nullptr) found = path;
    for (GDBusNodeInfo** child = node->nodes; !found && child != nullptr && *child != nullptr; ++child)
        found = item_path(client, service, (path == "/" ? "" : path) + "/" + (*child)->path);
    g_dbus_node_info_unref(node);
    return found;
}

// A menu entry's number and label, with its check mark (-1: none).
struct Entry {
    int id = 0;
    std::string label;
    int toggle = -1;
};

void walk(GVariant* node, std::vector<Entry>& entries) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    Entry entry;
    entry.id = id;
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
    gint32 toggle = -1;
    if (g_variant_lookup(properties, "toggle-state", "i", &toggle)) entry.toggle = toggle;
    entries.push_back(entry);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        walk(child, entries);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
}

// The tray item's menu as a dbusmenu client reads it.
struct TrayMenu {
    Client& client;
    std::string service;
    std::string path;

    std::vector<Entry> entries() const {
        std::vector<Entry> found;
        std::expected<GVariant*, std::string> reply =
            call(client, service, path, "com.canonical.dbusmenu", "GetLayout",
                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (!reply) return found;
        guint32 revision = 0;
        GVariant* root = nullptr;
        g_variant_get(*reply, "(u@(ia{sv}av))", &revision, &root);
        walk(root, found);
        g_variant_unref(root);
        g_variant_unref(*reply);
        return found;
    }

    std::optional<Entry> entry(const std::string& label) const {
        for (const Entry& entry : entries())
            if (entry.label == label) return entry;
        return std::nullopt;
    }

    // The entry once the menu answers with it: a program busy drawing on a
    // loaded machine may let one call time out.
    std::optional<Entry> wait_for(const std::string& label) const {
        std::optional<Entry> found;
        eventually([&] { return (found = entry(label)).has_value(); });
        return found;
    }

    // Chooses the entry as a tray host does; the error's text when the
    // call failed.
    std::expected<void, std::string> choose(const Entry& entry) const {
        std::expected<GVariant*, std::string> reply =
            call(client, service, path, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
        if (!reply) return std::unexpected(reply.error());
        g_variant_unref(*reply);
        return {};
    }
};

// The menu of the first item the watcher registered, once the item answers
// with its "Quit Quorel" entry.
std::optional<TrayMenu> find_menu(Client& client) {
    std::optional<TrayMenu> found;
    eventually([&] {
        GVariant* items = property(client, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                   "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
        if (items == nullptr) return false;
        std::string item;
        if (g_variant_n_children(items) > 0) {
            GVariant* name = g_variant_get_child_value(items, 0);
            item = g_variant_get_string(name, nullptr);
            g_variant_unref(name);
        }
        g_variant_unref(items);
        if (item.empty()) return false;
        // "<bus name><object path>", or the bus name alone: then the item is
        // the object that has the item's interface.
        const std::size_t slash = item.find('/');
        const std::string service = item.substr(0, slash);
        const std::optional<std::string> path =
            slash == std::string::npos ? item_path(client, service, "/") : item.substr(slash);
        if (!path) return false;
        GVariant* menu = property(client, service, *path, "org.kde.StatusNotifierItem", "Menu");
        if (menu == nullptr) return false;
        TrayMenu candidate{.client = client, .service = service, .path = g_variant_get_string(menu, nullptr)};
        g_variant_unref(menu);
        if (!candidate.entry("Quit Quorel")) return false;
        found.emplace(candidate);
        return true;
    });
    return found;
}

TEST(ProgramThroughTheMenu, ADesktopClickCallsThePausePersistsAndQuitSavesEachPondOnce) {
    std::expected<std::unique_ptr<SmallDesktop>, std::string> desktop = SmallDesktop::start();
    ASSERT_TRUE(desktop) << desktop.error();
    std::expected<PrivateBus, std::string> bus = PrivateBus::start(BusType::Session);
    ASSERT_TRUE(bus) << bus.error();
    std::expected<Client, std::string> client = Client::open(*bus);
    ASSERT_TRUE(client) << client.error();
    Environment watcher_environment = quiet_environment();
    watcher_environment.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    std::expected<Process, std::string> watcher =
        Process::spawn("/usr/bin/status-notifier-watcher", {}, watcher_environment);
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE(client->wait_for_owner("org.kde.StatusNotifierWatcher"));

    TempFolder home;
    TempFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    const fs::path prefs_file = fs::path(home.path()) / ".config" / "quorel" / "prefs.json";
    fs::create_directories(prefs_file.parent_path());
    std::ofstream(prefs_file, std::ios::binary) << R"({"onboarded": true, "displayMode": "separate"})";
    const fs::path log = fs::path(home.path()) / ".local" / "state" / "quorel" / "quorel.log";
    const auto log_text = [&] { return read_text(log.string()).value_or(""); };
    const auto prefs_text = [&] { return read_text(prefs_file.string()).value_or(""); };

    Environment environment = (*desktop)->tool_environment();
    // Each pond reports its frame budget every 15 s instead of every minute:
    // time enough for the click below to fall into one report whole.
    environment.set("HOME", home.path())
        .set("DBUS_SESSION_BUS_ADDRESS", bus->address())
        .set("VK_DRIVER_FILES", QUOREL_LAVAPIPE_ICD)
        .set("XDG_RUNTIME_DIR", runtime.path())
        .set("POND_STATS_EVERY", "15");
    skip_leak_checks(environment);
    std::expected<Process, std::string> program = Process::spawn(QUOREL_PROGRAM, {}, environment);
    ASSERT_TRUE(program) << program.error();

    // The tray comes after the ponds and the desktop click watch.
    const std::optional<TrayMenu> menu = find_menu(*client);
    ASSERT_TRUE(menu) << log_text();
    ASSERT_TRUE(eventually([&] { return count_of(log_text(), "render: scale") >= 2; })) << log_text();

    // A plain click on the empty desktop of the left monitor: the pond there
    // is called, which its next frame-budget report counts as call time. The
    // first period of a pond holds its start, which on a loaded machine can
    // take all of it: the click comes once both ponds have reported, at the
    // start of their second periods, and those reports are read.
    const auto reports = [&] { return lines_starting(log_text(), "budget "); };
    ASSERT_TRUE(eventually([&] { return reports().size() >= 2; }, std::chrono::seconds(60))) << log_text();
    ASSERT_TRUE((*desktop)->run("xdotool", {"mousemove", "320", "180", "click", "1"}));
    ASSERT_TRUE(eventually([&] { return reports().size() >= 4; }, std::chrono::seconds(60))) << log_text();
    const std::vector<std::string> seconds = reports();
    EXPECT_EQ(std::count_if(seconds.begin() + 2, seconds.begin() + 4,
                            [](const std::string& line) { return line.contains("reasons: call="); }),
              1)
        << log_text();

    // "Pause Wallpaper" is a check item that stores the pause.
    const std::optional<Entry> pause = menu->wait_for("Pause Wallpaper");
    ASSERT_TRUE(pause);
    EXPECT_EQ(pause->toggle, 0);
    EXPECT_FALSE(prefs_text().contains("\"paused\": true")) << prefs_text();
    ASSERT_TRUE(menu->choose(*pause));
    EXPECT_TRUE(eventually([&] { return prefs_text().contains("\"paused\": true"); })) << prefs_text();
    // The menu is served on the main thread, where the choice is handled to
    // its end, the ponds' pause included: once the mark shows, no pond saves
    // its memory before the quit's own save.
    ASSERT_TRUE(eventually([&] {
        const std::optional<Entry> now = menu->entry("Pause Wallpaper");
        return now && now->toggle == 1;
    }));

    // Quitting through the menu: the program may be gone before it answers.
    const std::size_t saved_before = count_of(log_text(), "memory: saved (");
    const std::optional<Entry> quit = menu->wait_for("Quit Quorel");
    ASSERT_TRUE(quit);
    (void)menu->choose(*quit);
    const std::optional<int> status = program->wait_exit();
    ASSERT_TRUE(status) << log_text();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << log_text();
    EXPECT_EQ(count_of(log_text(), "memory: saved ("), saved_before + 2) << log_text();
    // The pause outlives the program.
    EXPECT_TRUE(prefs_text().contains("\"paused\": true")) << prefs_text();
}

} // namespace
} // namespace quorel_desktop_lib::testing
