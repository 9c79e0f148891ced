// The tray icon as trays see it: over a private session bus with a
// StatusNotifier watcher, as an XEmbed icon in a small panel, and with
// neither.

#include "buses.hpp"
#include "support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

// Runs the tray helper as a child process and checks what a tray sees of it. `call` makes the
// D-Bus requests, and `property`, `item_path` and `layout` turn the replies into values the tests
// can compare. Because the helper, the watcher and the panel work at their own pace, the tests
// wait for a printed line or repeat a question with `poll` before they judge. The tests on a
// missing or late host read the helper's error file once it has printed "grace over", since before
// that the absence of the no-host message proves nothing.
constexpr const char* NO_HOST_LINE = "tray: no tray host; start Quorel again to open its settings";

// The child starts from the quiet environment and gets the test's display and bus. The XDG folders
// point below `home`, such as `<home>/XDG_CONFIG_HOME`, so the settings of the user who runs the
// tests neither change the result nor get changed.
Environment helper_environment(const std::string& display, const std::string& bus, const TempFolder& home) {
    Environment environment = quiet_environment();
    environment.set("DISPLAY", display).set("DBUS_SESSION_BUS_ADDRESS", bus);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.set(name, home.path() + "/" + name);
    return environment;
}

// Polls `find` until it gives a value or the deadline passes.
template <class T>
std::optional<T> poll(const std::function<std::optional<T>()>& find, std::chrono::milliseconds limit = patience) {
    // The deadline is tested between tries, so a slow `find` can end after it. An empty result
    // means "not yet" and a value ends the wait, whatever it is: `poll<bool>` returning false
    // would still count as found.
    const Clock::time_point deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (std::optional<T> found = find()) return found;
        // The short pause keeps the loop from flooding the bus or starting programs without a
        // break.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Calls a method and waits up to 5000 ms for its reply. The caller owns the returned tuple and
// must unref it; null means the call failed. A floating `parameters` is consumed by the call, so
// callers don't free it. The failure is recorded here, so a failed call inside `poll` fails the
// test even if a later try succeeds.
GVariant* call(Client& client, const std::string& service, const std::string& path, const char* interface,
               const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(client.connection(), service.c_str(), path.c_str(), interface, method,
                                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error != nullptr) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

// Get answers with a tuple holding one variant, "(v)". The value is taken out of both wrappers and
// belongs to the caller; null means the call failed, which `call` has already recorded.
GVariant* property(Client& client, const std::string& service, const std::string& path, const char* interface,
                   const char* name) {
    GVariant* reply = call(client, service, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, name));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

// The first object under `path` of `service` with the StatusNotifierItem
// interface.
std::optional<std::string> item_path(Client& client, const std::string& service, const std::string& path) {
    GVariant* reply = call(client, service, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    if (reply == nullptr) return std::nullopt;
    const gchar* xml = nullptr;
    // `xml` points into `reply`, so the reply is released only after the text has been parsed.
    g_variant_get(reply, "(&s)", &xml);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_variant_unref(reply);
    if (node == nullptr) return std::nullopt;
    std::optional<std::string> found;
    // The object itself is tested before its children, so the search goes depth first and the
    // outermost match on a branch wins.
    if (g_dbus_node_info_lookup_interface(node, "org.kde.StatusNotifierItem") != nullptr) found = path;
    // Child names are relative to their parent. The root is replaced by an empty string to avoid a
    // double slash: "/" with child "a" gives "/a", and "/a" with child "b" gives "/a/b". The loop
    // ends at the first match, and `nodes` may be null for an object without children.
    for (GDBusNodeInfo** child = node->nodes; !found && child != nullptr && *child != nullptr; ++child)
        found = item_path(client, service, (path == "/" ? "" : path) + "/" + (*child)->path);
    g_dbus_node_info_unref(node);
    return found;
}

// One exported menu entry: its number, label, kind and the marks that matter.
struct Entry {
    // The number by which the menu's Event method addresses the entry.
    int id = 0;
    std::string label;
    std::string type;
    // The exported "toggle-state": 0 for off, 1 for on; -1 stays when the entry exports none.
    int toggle = -1;
    // Tells that a shortcut is exported, not which keys it has.
    bool shortcut = false;
};

// Appends the node and then its descendants, depth first. The result is one flat list in menu
// order, so a label inside a submenu is found just like one at the top.
void walk(GVariant* node, std::vector<Entry>& entries) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    // The "@" formats hand out new references to the two containers, which are released at the
    // end, after the children have been walked.
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    Entry entry;
    entry.id = id;
    const gchar* text = nullptr;
    // "&s" lends a pointer into `properties`; the assignment copies the text, so the entry
    // outlives the variant.
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
    gint32 toggle = -1;
    if (g_variant_lookup(properties, "toggle-state", "i", &toggle)) entry.toggle = toggle;
    entry.shortcut = g_variant_lookup_value(properties, "shortcut", nullptr) != nullptr;
    entries.push_back(entry);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Children come as an array of variants, so each one is unwrapped twice: first the array
        // element, then the node inside it.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        walk(child, entries);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
}

// Fetches the whole menu: parent 0 is the root, depth -1 means all levels, and an empty name list
// asks for all properties. The root itself is the first entry. An empty list means the call
// failed.
std::vector<Entry> layout(Client& client, const std::string& service, const std::string& menu) {
    std::vector<Entry> entries;
    GVariant* reply = call(client, service, menu, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (reply == nullptr) return entries;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    walk(root, entries);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
}

// Returns the first entry with that label, or null. The pointer goes into `entries`, so the vector
// must outlive it.
const Entry* find(const std::vector<Entry>& entries, const std::string& label) {
    for (const Entry& entry : entries)
        if (entry.label == label) return &entry;
    return nullptr;
}

TEST(TrayOnTheBus, TheItemRegistersAndItsMenuAnswers) {
    auto bus = PrivateBus::start(BusType::Session);
    ASSERT_TRUE(bus) << bus.error();
    auto client = Client::open(*bus);
    ASSERT_TRUE(client) << client.error();
    Environment watcher_environment = quiet_environment();
    watcher_environment.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    auto watcher = Process::spawn("/usr/bin/status-notifier-watcher", {}, watcher_environment);
    ASSERT_TRUE(watcher) << watcher.error();
    // The watcher must own its name before the helper starts, so that the helper finds a host at
    // once. The long grace passed below keeps its end out of this test.
    ASSERT_TRUE(client->wait_for_owner("org.kde.StatusNotifierWatcher"));

    TempFolder home;
    auto helper = Process::spawn(QUOREL_TRAY_HELPER, {"60000"}, helper_environment(shared_server().name(), bus->address(), home));
    ASSERT_TRUE(helper) << helper.error();
    ASSERT_TRUE(helper->wait_for_line("ready"));

    // "ready" doesn't promise that the registration has reached the watcher, so its list is read
    // until it has an item. The bus is private, so the first item is the helper's.
    const std::optional<std::string> item = poll<std::string>([&]() -> std::optional<std::string> {
        GVariant* items = property(*client, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                   "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
        if (items == nullptr) return std::nullopt;
        std::optional<std::string> first;
        if (g_variant_n_children(items) > 0) {
            GVariant* name = g_variant_get_child_value(items, 0);
            first = g_variant_get_string(name, nullptr);
            g_variant_unref(name);
        }
        g_variant_unref(items);
        return first;
    });
    ASSERT_TRUE(item);
    // "<bus name><object path>", or the bus name alone: then the item is
    // the object that has the item's interface.
    const std::size_t slash = item->find('/');
    // ":1.5/Item" splits into ":1.5" and "/Item". For ":1.5" alone `slash` is npos, `substr` gives
    // the whole string, and the path is searched for from the root.
    const std::string service = item->substr(0, slash);
    const std::string path = slash == std::string::npos ? item_path(*client, service, "/").value_or("/") : item->substr(slash);

    GVariant* icon = property(*client, service, path, "org.kde.StatusNotifierItem", "IconName");
    ASSERT_NE(icon, nullptr);
    EXPECT_STREQ(g_variant_get_string(icon, nullptr), "com.kelvro.quorel-symbolic");
    g_variant_unref(icon);
    GVariant* menu_path = property(*client, service, path, "org.kde.StatusNotifierItem", "Menu");
    ASSERT_NE(menu_path, nullptr);
    const std::string menu = g_variant_get_string(menu_path, nullptr);
    g_variant_unref(menu_path);

    // The menu may be exported before its entries are there; the presence of "Quit Quorel" is
    // taken as the sign that it is filled.
    const std::optional<std::vector<Entry>> entries = poll<std::vector<Entry>>([&]() -> std::optional<std::vector<Entry>> {
        std::vector<Entry> got = layout(*client, service, menu);
        if (find(got, "Quit Quorel") == nullptr) return std::nullopt;
        return got;
    });
    ASSERT_TRUE(entries);
    for (const std::string label : {"Pause Wallpaper", "Scene", "Theme", "Golden Hour", "Smooth 2\u00D7", "50%",
                                    "Drop a Temari Ball", "Settings\u2026", "About Quorel", "Quit Quorel",
                                    "More scenes coming soon"})
        EXPECT_NE(find(*entries, label), nullptr) << label;
    EXPECT_TRUE(find(*entries, "Settings\u2026")->shortcut);
    EXPECT_TRUE(find(*entries, "Quit Quorel")->shortcut);
    EXPECT_EQ(find(*entries, "Pause Wallpaper")->toggle, 0);
    EXPECT_EQ(find(*entries, "50%")->toggle, 1);
    EXPECT_EQ(find(*entries, "Water Acoustics")->toggle, 1);

    // The Event call names its entry by number, not by label, so the number is taken from the
    // layout just read.
    const int pause = find(*entries, "Pause Wallpaper")->id;
    GVariant* done = call(*client, service, menu, "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", pause, "clicked", g_variant_new_int32(0), 0u));
    if (done != nullptr) g_variant_unref(done);
    EXPECT_TRUE(helper->wait_for_line("paused true"));
    // The printed line shows that the click arrived; the layout is fetched anew to see the change
    // in the exported menu too. The toggle value is returned rather than the entry, which points
    // into the local `now`.
    const std::optional<int> toggled = poll<int>([&]() -> std::optional<int> {
        const std::vector<Entry> now = layout(*client, service, menu);
        const Entry* entry = find(now, "Pause Wallpaper");
        if (entry == nullptr || entry->toggle != 1) return std::nullopt;
        return entry->toggle;
    });
    EXPECT_TRUE(toggled);
}

// The helper with a short grace on a bus of its own and a display of its
// own; its standard error, once the grace is over.
struct GraceRun {
    std::string errors;
    std::vector<std::string> lines;
};

TEST(TrayHost, NoHostIsToldOnceAfterTheGrace) {
    auto server = XServer::start();
    ASSERT_TRUE(server) << server.error();
    auto bus = PrivateBus::start(BusType::Session);
    ASSERT_TRUE(bus) << bus.error();
    // Declared before the helper, so it is destroyed after it: the helper is gone when the folder
    // with its error file is removed. The same order holds in the tests below.
    TempFolder home;
    const std::string errors = home.path() + "/errors";
    auto helper = Process::spawn(QUOREL_TRAY_HELPER, {"300"}, helper_environment(server->name(), bus->address(), home),
                                 Placement{.folder = "", .error_file = errors});
    ASSERT_TRUE(helper) << helper.error();
    ASSERT_TRUE(helper->wait_for_line("grace over"));
    const std::string text = read_text(errors).value_or("");
    // Equal first and last positions mean at most one occurrence. They are also equal when the
    // message is missing, which the next check rules out.
    EXPECT_EQ(text.find(NO_HOST_LINE), text.rfind(NO_HOST_LINE));
    EXPECT_NE(text.find(NO_HOST_LINE), std::string::npos) << text;
}

TEST(TrayHost, AWatcherStartedWithinTheGraceIsAHost) {
    auto server = XServer::start();
    ASSERT_TRUE(server) << server.error();
    auto bus = PrivateBus::start(BusType::Session);
    ASSERT_TRUE(bus) << bus.error();
    auto client = Client::open(*bus);
    ASSERT_TRUE(client) << client.error();
    TempFolder home;
    const std::string errors = home.path() + "/errors";
    // The grace leaves room for a loaded machine: the helper's start, the
    // watcher's and the registration all fall inside it.
    auto helper = Process::spawn(QUOREL_TRAY_HELPER, {"10000"}, helper_environment(server->name(), bus->address(), home),
                                 Placement{.folder = "", .error_file = errors});
    ASSERT_TRUE(helper) << helper.error();
    // The watcher is started only after this line, so the helper comes up without a host and has
    // to notice one that appears later.
    ASSERT_TRUE(helper->wait_for_line("ready"));
    Environment watcher_environment = quiet_environment();
    watcher_environment.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    auto watcher = Process::spawn("/usr/bin/status-notifier-watcher", {}, watcher_environment);
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE(client->wait_for_owner("org.kde.StatusNotifierWatcher"));
    // The message could still come while the grace runs, so the error file is read only
    // afterwards.
    ASSERT_TRUE(helper->wait_for_line("grace over"));
    const std::string text = read_text(errors).value_or("");
    EXPECT_EQ(text.find(NO_HOST_LINE), std::string::npos) << text;
}

TEST(TrayHost, AnXEmbedTrayEmbedsTheIconAndAClickOpensTheMenu) {
    auto server = XServer::start();
    ASSERT_TRUE(server) << server.error();
    // No watcher is started on this bus, which leaves the XEmbed panel as the host to be found.
    auto bus = PrivateBus::start(BusType::Session);
    ASSERT_TRUE(bus) << bus.error();
    Environment panel_environment = quiet_environment();
    panel_environment.set("DISPLAY", server->name());
    auto panel = Process::spawn("/usr/bin/trayer", {"--edge", "top", "--align", "left", "--widthtype", "pixel",
                                                    "--width", "200", "--height", "32"},
                                panel_environment);
    ASSERT_TRUE(panel) << panel.error();
    // The panel owns the tray selection once `xdotool` finds its window.
    ASSERT_TRUE(poll<bool>([&]() -> std::optional<bool> {
        auto search = Process::spawn("/usr/bin/xdotool", {"search", "--class", "trayer"}, panel_environment);
        // A failed start of `xdotool` counts as "not yet" and is tried again, like a search that
        // prints no window.
        if (!search) return std::nullopt;
        // Reading to the end of the output is what fills `lines()` before it is examined.
        search->wait_exit();
        if (search->lines().empty()) return std::nullopt;
        return true;
    }));

    TempFolder home;
    const std::string errors = home.path() + "/errors";
    auto helper = Process::spawn(QUOREL_TRAY_HELPER, {"300"}, helper_environment(server->name(), bus->address(), home),
                                 Placement{.folder = "", .error_file = errors});
    ASSERT_TRUE(helper) << helper.error();
    ASSERT_TRUE(helper->wait_for_line("grace over"));
    EXPECT_EQ(read_text(errors).value_or("").find(NO_HOST_LINE), std::string::npos);

    // The embedded icon sits in the panel's top-left corner: a click there
    // opens the menu.
    const auto clicked = poll<bool>([&]() -> std::optional<bool> {
        // The point 8,12 lies inside the panel, which is 200 pixels wide and 32 high at the top
        // left. The click is repeated until the menu is reported, because the icon may not be in
        // place at the first one.
        auto click = Process::spawn("/usr/bin/xdotool", {"mousemove", "8", "12", "click", "1"}, panel_environment);
        if (!click) return std::nullopt;
        click->wait_exit();
        // A short limit of its own lets a lost click be followed by another; the default limit
        // would use up the whole time of the `poll` around it.
        if (!helper->wait_for_line("menu shown", std::chrono::milliseconds(500))) return std::nullopt;
        return true;
    });
    EXPECT_TRUE(clicked);
    const std::string text = read_text(errors).value_or("");
    // GLib marks failed preconditions with CRITICAL on standard error, so a menu that opens with
    // such a complaint still fails the test.
    EXPECT_EQ(text.find("CRITICAL"), std::string::npos) << text;
}

} // namespace
} // namespace quorel_desktop_lib::testing
