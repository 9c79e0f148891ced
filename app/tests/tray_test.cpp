/*
 * Checks the tray menu as a plain tree of items, without a toolkit: how it is built, how
 * preferences become check marks and enabled flags, and how menu ids turn into commands. A spy
 * view records the notifications, and small helpers flatten the tree into strings for comparison.
 * The command tests use a temporary scene library with recording services, where an event changes
 * the preferences and the menu is rendered again from them. The refresh tests add a queue that
 * stands for the main thread: the scene list is read by the refreshing side, and the menu changes
 * only when the queue is drained.
 */
#include "quorel_desktop_lib/tray.hpp"

#include "quorel_desktop_lib/library.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorel_desktop_lib::tray {
namespace {

namespace fs = std::filesystem;
using library::SceneEntry;

// Builds an entry with an empty description; the flags default to a visible scene that is not art.
SceneEntry scene(std::string id, std::string name, bool art = false, bool hidden = false) {
    return {.id = std::move(id), .name = std::move(name), .description = "", .art = art, .hidden = hidden};
}

// Two dynamic scenes, one art scene and a hidden one, with the art scene between the dynamic ones.
// Grouping therefore has to reorder the list, and three of the four entries get a menu item.
const std::vector<SceneEntry> MIXED{scene("koi-pond", "Koi Pond"), scene("secret", "Secret", false, true),
                                    scene("still-life", "Still Life", true), scene("autumn", "Autumn")};

// What the view was told, one line per call.
class SpyView final : public View {
public:
    void changed(const Item& item) override { calls.push_back("changed " + item.id); }
    // Looks the item up in the parent, so the view has to be told after the insertion. Separators
    // and the root menu have empty ids, which is why an expected line can read "inserted  into "
    // with two spaces.
    void inserted(const Item& parent, std::size_t position) override {
        calls.push_back("inserted " + parent.items[position]->id + " into " + parent.id);
    }
    // The item is passed on its own, since the parent need not hold it any more.
    void removed(const Item& parent, const Item& item) override {
        calls.push_back("removed " + item.id + " from " + parent.id);
    }
    std::vector<std::string> calls;
};

// Fills in the two fields the status line depends on and leaves the rest at their defaults.
scene::Scene decision(std::string theme, bool paused = false) {
    scene::Scene decided;
    decided.theme = std::move(theme);
    decided.paused = paused;
    return decided;
}

// Flattens one level only; a submenu shows up as its own line and needs a separate call for its
// children. "|disabled" is added just for disabled items, so a plain line also asserts that the
// item is enabled.
std::vector<std::string> layout(const Item& menu) {
    std::vector<std::string> lines;
    for (const ItemPtr& item : menu.items) {
        if (item->kind == Kind::Separator) lines.emplace_back("-");
        else lines.push_back(item->id + "|" + item->text + (item->enabled ? "" : "|disabled"));
    }
    return lines;
}

// Searches the menu and one level of submenus and returns the first match.
const Item& find(const Item& menu, std::string_view id) {
    for (const ItemPtr& item : menu.items) {
        if (item->id == id) return *item;
        if (item->kind == Kind::Submenu) {
            for (const ItemPtr& child : item->items)
                if (child->id == id) return *child;
        }
    }
    // Records a failure without stopping the test. The static empty item keeps the returned
    // reference valid, so the caller's next check can still run.
    ADD_FAILURE() << "no item " << id;
    static const Item none;
    return none;
}

// Collects ids in menu order, each parent before its children, so expected lists must follow the
// order of the menu and not the order in which preferences were set.
std::vector<std::string> checked(const Item& menu) {
    std::vector<std::string> ids;
    // A lambda cannot name itself, so it receives itself as a second argument in order to recurse.
    const auto walk = [&ids](const Item& item, const auto& self) -> void {
        for (const ItemPtr& child : item.items) {
            if (child->checked) ids.push_back(child->id);
            self(*child, self);
        }
    };
    walk(menu, walk);
    return ids;
}

// The menu is checked straight after build, before a render or a status call, so the status item
// is still empty and disabled. The indexes used by later tests, such as 5 for the scene submenu,
// follow from this order.
TEST(TrayMenuModel, HoldsTheTwentyTwoEntriesInOrder) {
    const std::shared_ptr<TrayMenu> menu = build({scene("koi-pond", "Koi Pond")});
    const std::vector<std::string> expected{
        "status||disabled", "-", "pause|Pause Wallpaper", "screensaver|Start Screensaver", "-", "scene|Scene",
        "theme|Theme", "sync-time|Sync Theme with Time", "water-acoustics|Water Acoustics", "resolution|Resolution",
        "-", "plants-shuffle|Shuffle Plants", "plants|Plant Cover", "-", "mood|Koi Mood", "visitors|Visitors",
        "sound|Ambient Sound", "-", "settings|Settings\u2026", "-", "about|About Quorel", "quit|Quit Quorel"};
    EXPECT_EQ(layout(*menu->menu), expected);
    EXPECT_EQ(find(*menu->menu, "settings").shortcut, "Ctrl+,");
    EXPECT_EQ(find(*menu->menu, "quit").shortcut, "Ctrl+Q");
    EXPECT_EQ(find(*menu->menu, "pause").kind, Kind::Check);
}

// Built without scenes, so the scene submenu shrinks to its separator and the closing note, while
// the fixed submenus are complete.
TEST(TrayMenuModel, SubmenusHoldTheirChoices) {
    const std::shared_ptr<TrayMenu> menu = build({});
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"theme",
         {"theme:dawn|Dawn", "theme:day|Day", "theme:golden-hour|Golden Hour", "theme:dusk|Dusk", "theme:night|Night",
          "-", "other-themes|Other Themes|disabled", "theme:deep-clear|Deep Clear", "theme:rain|Rain"}},
        {"resolution",
         {"detail:pixel|Retro", "detail:2x|Smooth 2\u00D7", "detail:3x|Smooth 3\u00D7", "-",
          "detail:fit-half|Fit Display, Half", "detail:fit-full|Fit Display, Full"}},
        {"plants",
         {"plants-original|Original Layout", "-", "plant-amount:0.3|30%", "plant-amount:0.5|50%",
          "plant-amount:0.75|75%", "plant-amount:1|100%", "plant-amount:1.25|125%", "plant-amount:1.5|150%"}},
        {"mood", {"mood:playful|Playful", "mood:calm|Calm"}},
        {"visitors",
         {"visitor-ball|Drop a Temari Ball", "visitor-goose|Invite the Goose", "-", "visitor-clear|Clear Visitors"}},
        {"scene", {"-", "scenes-soon|More scenes coming soon|disabled"}},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(layout(find(*menu->menu, id)), expected) << id;
}

// The second list holds a hidden art scene beside a dynamic one. The hidden scene does not count
// as a second kind, so no headings appear. Within a group the order of the list is kept.
TEST(TrayMenuModel, TheSceneSubmenuGroupsByKindOnlyWhenBothArePresent) {
    const std::vector<std::pair<std::vector<SceneEntry>, std::vector<std::string>>> cases{
        {MIXED,
         {"heading:Dynamic|Dynamic|disabled", "scene:koi-pond|Koi Pond", "scene:autumn|Autumn", "-",
          "heading:Art|Art|disabled", "scene:still-life|Still Life", "-",
          "scenes-soon|More scenes coming soon|disabled"}},
        {{scene("koi-pond", "Koi Pond"), scene("secret", "Secret", true, true)},
         {"scene:koi-pond|Koi Pond", "-", "scenes-soon|More scenes coming soon|disabled"}},
        {{scene("a", "A", true), scene("b", "B", true)},
         {"scene:a|A", "scene:b|B", "-", "scenes-soon|More scenes coming soon|disabled"}},
    };
    for (const auto& [scenes, expected] : cases) {
        const std::shared_ptr<TrayMenu> menu = build(scenes);
        EXPECT_EQ(layout(*menu->scene_menu), expected);
    }
    // The hidden scene gets no item, which leaves 3 of 4.
    EXPECT_EQ(build(MIXED)->scene_items.size(), 3u);
}

// Amounts between two choices go to the nearer one, and an exact tie goes to the lower: 0.625 lies
// 0.125 from both 0.5 and 0.75 and checks 0.5. Values outside the range check the first or last
// choice. The value 0.4 is no tie in binary floating point, where it is slightly nearer to 0.5.
TEST(TrayMenuRender, ChecksTheNearestPlantAmount) {
    const std::vector<std::pair<double, std::string>> cases{
        {0.4, "plant-amount:0.5"},   {0.625, "plant-amount:0.5"}, {0.875, "plant-amount:0.75"},
        {0.9, "plant-amount:1"},     {1.125, "plant-amount:1"},   {0.0, "plant-amount:0.3"},
        {9.0, "plant-amount:1.5"},   {1.5, "plant-amount:1.5"}};
    for (const auto& [amount, id] : cases) {
        const std::shared_ptr<TrayMenu> menu = build(MIXED);
        prefs::Prefs prefs;
        prefs.plant_amount = amount;
        render(*menu, prefs, "koi-pond", MIXED);
        std::vector<std::string> amounts;
        // Gathers every checked amount rather than testing the expected one, so that two marks at
        // once would fail.
        for (const ItemPtr& item : menu->amounts)
            if (item->checked) amounts.push_back(item->id);
        EXPECT_EQ(amounts, std::vector<std::string>{id}) << amount;
    }
}

// The same menu is rendered repeatedly with changed preferences, so marks from the previous round
// have to be cleared as well. "auto" checks the sync item and no theme; "system" checks neither.
TEST(TrayMenuRender, ChecksFollowThePreferences) {
    const std::shared_ptr<TrayMenu> menu = build(MIXED);
    prefs::Prefs prefs;
    prefs.theme = "auto";
    prefs.sound = true;
    // Switched off so that its item stays out of the expected list.
    prefs.water_acoustics = false;
    prefs.koi_mood = "playful";
    prefs.detail = "2x";
    render(*menu, prefs, "autumn", MIXED);
    EXPECT_EQ(checked(*menu->menu), (std::vector<std::string>{"scene:autumn", "sync-time", "detail:2x",
                                                              "plant-amount:0.5", "mood:playful", "sound"}));
    prefs.theme = "golden-hour";
    prefs.sound = false;
    render(*menu, prefs, "autumn", MIXED);
    EXPECT_EQ(checked(*menu->menu),
              (std::vector<std::string>{"scene:autumn", "theme:golden-hour", "detail:2x", "plant-amount:0.5",
                                        "mood:playful"}));
    prefs.theme = "rain";
    render(*menu, prefs, "autumn", MIXED);
    EXPECT_TRUE(find(*menu->menu, "theme:rain").checked);
    prefs.theme = "system";
    render(*menu, prefs, "autumn", MIXED);
    EXPECT_FALSE(find(*menu->menu, "theme:rain").checked);
    EXPECT_FALSE(menu->sync_time->checked);
}

// An art scene disables three items, and rendering a dynamic scene afterwards enables them again.
TEST(TrayMenuRender, AnArtSceneDisablesThemeSyncAndVisitorsOnly) {
    const std::shared_ptr<TrayMenu> menu = build(MIXED);
    prefs::Prefs prefs;
    // A nonzero layout keeps plants-original enabled. With the default of 0 it would be disabled
    // for a reason unrelated to the art scene.
    prefs.plant_layout = 7;
    render(*menu, prefs, "still-life", MIXED);
    EXPECT_EQ(layout(*menu->menu)[5], "scene|Scene");
    for (const std::string id : {"theme", "sync-time", "visitors"}) EXPECT_FALSE(find(*menu->menu, id).enabled) << id;
    for (const std::string id : {"plants", "mood", "resolution", "scene", "plants-original", "pause"})
        EXPECT_TRUE(find(*menu->menu, id).enabled) << id;
    render(*menu, prefs, "koi-pond", MIXED);
    for (const std::string id : {"theme", "sync-time", "visitors"}) EXPECT_TRUE(find(*menu->menu, id).enabled) << id;
}

// A layout of 0 means the original one, so there is nothing to go back to and the item is
// disabled.
TEST(TrayMenuRender, OriginalLayoutOnlyWithAShuffledLayout) {
    const std::shared_ptr<TrayMenu> menu = build(MIXED);
    prefs::Prefs prefs;
    render(*menu, prefs, "koi-pond", MIXED);
    EXPECT_FALSE(menu->plants_original->enabled);
    prefs.plant_layout = 12345;
    render(*menu, prefs, "koi-pond", MIXED);
    EXPECT_TRUE(menu->plants_original->enabled);
}

TEST(TrayMenuRender, TellsTheViewOnlyWhatChanged) {
    const std::shared_ptr<TrayMenu> menu = build(MIXED);
    prefs::Prefs prefs;
    // Rendered once before the view is attached, so the first round of marks is not recorded and
    // the following render should find nothing to change.
    render(*menu, prefs, "koi-pond", MIXED);
    auto view = std::make_shared<SpyView>();
    menu->view = view;
    render(*menu, prefs, "koi-pond", MIXED);
    EXPECT_TRUE(view->calls.empty());
    prefs.paused = true;
    render(*menu, prefs, "koi-pond", MIXED);
    // The status item is not reported although the pause would alter its text: this form of render
    // leaves the status to set_status.
    EXPECT_EQ(view->calls, std::vector<std::string>{"changed pause"});
}

// The theme part depends on the stored preference, and for "system" the name comes from the
// decided theme. An art scene drops that part altogether, an unknown theme appears by its id, and
// a scene missing from the list is called Classic. The pause is appended last in each form.
TEST(TrayStatus, NamesTheSceneItsThemeAndThePause) {
    struct Case {
        std::string theme;
        scene::Scene decision;
        std::string shown;
        std::string text;
    };
    const std::vector<Case> cases{
        {"auto", decision("auto"), "koi-pond", "Koi Pond \u00B7 following the clock"},
        {"system", decision("night"), "koi-pond", "Koi Pond \u00B7 Night, like the system"},
        {"golden-hour", decision("golden-hour"), "autumn", "Autumn \u00B7 Golden Hour"},
        {"moonlit", decision("moonlit"), "autumn", "Autumn \u00B7 moonlit"},
        {"auto", decision("auto"), "still-life", "Still Life"},
        {"auto", decision("auto"), "gone", "Classic \u00B7 following the clock"},
        {"auto", decision("auto", true), "koi-pond", "Koi Pond \u00B7 following the clock (paused)"},
        {"system", decision("day", true), "koi-pond", "Koi Pond \u00B7 Day, like the system (paused)"},
        {"dusk", decision("dusk", true), "koi-pond", "Koi Pond \u00B7 Dusk (paused)"},
        {"auto", decision("auto", true), "still-life", "Still Life (paused)"},
    };
    for (const Case& c : cases) {
        prefs::Prefs prefs;
        prefs.theme = c.theme;
        EXPECT_EQ(status_text(prefs, c.decision, c.shown, MIXED), c.text);
    }
}

// The first call changes the empty text and is reported once. The second finds the same text and
// stays silent.
TEST(TrayStatus, AnUnchangedTextChangesNothing) {
    const std::shared_ptr<TrayMenu> menu = build(MIXED);
    auto view = std::make_shared<SpyView>();
    menu->view = view;
    set_status(*menu, "Koi Pond \u00B7 Day");
    set_status(*menu, "Koi Pond \u00B7 Day");
    EXPECT_EQ(view->calls, std::vector<std::string>{"changed status"});
    EXPECT_EQ(menu->status->text, "Koi Pond \u00B7 Day");
}

// The second version is ignored: the item keeps the text for 2.1.0, and no further rows or
// notifications appear.
TEST(TrayUpdate, AddsOneInstallItemAboveASeparatorAndTheStatus) {
    const std::shared_ptr<TrayMenu> menu = build(MIXED);
    auto view = std::make_shared<SpyView>();
    menu->view = view;
    show_update(*menu, "2.1.0");
    show_update(*menu, "2.2.0");
    const std::vector<std::string> lines = layout(*menu->menu);
    // The 22 entries of the built menu plus the install item and its separator.
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], "install-update|Restart to Update to 2.1.0");
    EXPECT_EQ(lines[1], "-");
    EXPECT_EQ(lines[2], "status||disabled");
    // The separator goes in first and the install item is then placed above it. Both the separator
    // and the root menu have empty ids, hence the gaps in the first line.
    EXPECT_EQ(view->calls, (std::vector<std::string>{"inserted  into ", "inserted install-update into "}));
}

// Whole entries are compared, so a new description counts as another list even though the submenu
// would look the same.
TEST(TrayScenes, ARebuildHappensOnlyForAnotherList) {
    const std::shared_ptr<TrayMenu> menu = build({scene("koi-pond", "Koi Pond")});
    auto view = std::make_shared<SpyView>();
    menu->view = view;
    EXPECT_FALSE(rebuild_scenes(*menu, {scene("koi-pond", "Koi Pond")}));
    EXPECT_TRUE(view->calls.empty());
    std::vector<SceneEntry> described{scene("koi-pond", "Koi Pond")};
    described[0].description = "Now with words.";
    EXPECT_TRUE(rebuild_scenes(*menu, described));
    EXPECT_TRUE(rebuild_scenes(*menu, MIXED));
    EXPECT_EQ(layout(*menu->scene_menu)[0], "heading:Dynamic|Dynamic|disabled");
    EXPECT_EQ(menu->scene_items.size(), 3u);
    // A rebuild takes the old items out from the end: the closing note was the last of the three
    // rows and is the first to be reported.
    EXPECT_EQ(view->calls[0], "removed scenes-soon from scene");
}

// A second call with the same time produces the same candidate as the first, which is now the
// previous layout, so the seed moves on by one.
TEST(TrayShuffle, SeedsDifferFromThePreviousLayoutAndAreNeverZero) {
    const std::uint64_t now = 1'766'000'000'123'456'789ULL;
    const std::uint32_t first = shuffle_seed(0, now);
    const std::uint32_t second = shuffle_seed(first, now);
    EXPECT_NE(first, second);
    for (const std::uint32_t seed : {first, second}) {
        EXPECT_GE(seed, 1u);
        EXPECT_LE(seed, 2'147'483'647u);
    }
    // At the upper bound 0x7FFFFFFF, which is 2,147,483,647, the step wraps round to 1, because 0
    // stands for the original layout.
    EXPECT_EQ(second, first + 1 <= 0x7FFFFFFFu ? first + 1 : 1u);
    EXPECT_NE(shuffle_seed(0, std::nullopt), 0u);
    // An unavailable clock gives the same seed as a clock reading of 1, so it too yields a usable
    // layout.
    EXPECT_EQ(shuffle_seed(0, std::nullopt), shuffle_seed(0, 1));
}

// A scene library in a temporary folder, the preferences and the menu, with
// spies for what the commands reach beyond them.
struct Program {
    // Declared first because the two paths below read it while the members are initialised in
    // order, and so that the folder is removed after the members that use it.
    testing::TempFolder folder;
    fs::path shipped = fs::path(folder.path()) / "shipped";
    fs::path user = fs::path(folder.path()) / "user";
    std::unique_ptr<library::Library> library;
    prefs::PrefsState prefs;
    std::vector<std::string> seen;
    // Counts calls of prefs_changed, so a command that leaves the preferences as they were should
    // not raise it.
    int saves = 0;
    // The clock stands still unless a test moves it, so two shuffles in a row see the same
    // nanosecond.
    std::uint64_t now = 5'000;
    // Minutes since midnight; 720 is noon.
    double minute = 720.0;
    Services services;

    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before the caller goes on. An existing file is replaced.
        std::ofstream(file, std::ios::binary) << text;
    }

    // The scene files are written before the library is opened and listed. The services keep
    // pointers to the members and lambdas that capture this, so a Program has to stay where it was
    // built.
    Program() {
        write(shipped / "scenes" / "koi-pond.json", R"({"name": "Koi Pond"})");
        write(shipped / "scenes" / "still-life.json", R"({"name": "Still Life", "kind": "art"})");
        write(shipped / "scenes" / "dusky.json",
              R"({"name": "Dusky", "times": {"dawn": "06:00", "dusk": "11:00"}})");
        library = std::make_unique<library::Library>(user, shipped);
        services.prefs = &prefs;
        services.prefs_changed = [this](const prefs::Prefs&, const prefs::Prefs&) { ++saves; };
        services.library = library.get();
        services.menu = build(library->scenes());
        services.quit = [this] { seen.emplace_back("quit"); };
        services.start_screensaver = [this] { seen.emplace_back("screensaver"); };
        services.visitor = [this](int code) { seen.push_back("visitor " + std::to_string(code)); };
        // Reports a failure, so the test that triggers it also shows that an install error does
        // not stop later commands.
        services.install_update = [this]() -> std::expected<void, std::string> {
            seen.emplace_back("install");
            return std::unexpected(std::string("no network"));
        };
        services.open_settings = [this](std::string_view section) { seen.push_back("settings " + std::string(section)); };
        services.clock = [this] { return std::optional<std::uint64_t>(now); };
        services.minute = [this] { return minute; };
    }
};

// Both commands read the same frozen clock, so the second layout can differ only because the
// previous one is taken into account. Each command saves once and renders the menu again, which
// enables the item for the original layout.
TEST(TrayCommands, TwoShufflesInOneNanosecondGiveTwoLayouts) {
    Program program;
    on_menu_event(program.services, "plants-shuffle");
    const std::uint32_t first = program.prefs.get().plant_layout;
    on_menu_event(program.services, "plants-shuffle");
    const std::uint32_t second = program.prefs.get().plant_layout;
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_LE(std::max(first, second), 2'147'483'647u);
    EXPECT_EQ(program.saves, 2);
    EXPECT_TRUE(program.services.menu->plants_original->enabled);
    on_menu_event(program.services, "plants-original");
    EXPECT_EQ(program.prefs.get().plant_layout, 0u);
    EXPECT_FALSE(program.services.menu->plants_original->enabled);
}

// Starting from "auto", the first event stores the theme for the current minute and the second
// returns to "auto". The scene dusky has its own times, dawn at 06:00 and dusk at 11:00: minute
// 400 is 06:40 and gives dawn, 720 gives dusk, and 300 is 05:00, before the first entry, so dusk
// carries over from the day before.
TEST(TrayCommands, SyncTimeOffFreezesTheThemeTheSceneShows) {
    struct Case {
        std::string scene;
        double minute;
        std::string theme;
    };
    const std::vector<Case> cases{{"koi-pond", 720.0, "day"},      {"koi-pond", 1200.0, "night"},
                                  {"koi-pond", 180.0, "night"},    {"still-life", 720.0, "day"},
                                  {"dusky", 720.0, "dusk"},        {"dusky", 300.0, "dusk"},
                                  {"dusky", 400.0, "dawn"}};
    for (const Case& c : cases) {
        Program program;
        program.minute = c.minute;
        // Set directly on the record rather than through a menu event, so that the sync event is
        // the first command the test sends.
        program.prefs.change([&c](prefs::Prefs& record) { record.pond_scene = c.scene; });
        on_menu_event(program.services, "sync-time");
        EXPECT_EQ(program.prefs.get().theme, c.theme) << c.scene << " at " << c.minute;
        EXPECT_FALSE(program.services.menu->sync_time->checked);
        on_menu_event(program.services, "sync-time");
        EXPECT_EQ(program.prefs.get().theme, "auto");
        EXPECT_TRUE(program.services.menu->sync_time->checked);
    }
}

// Turning off "system" while the theme is "auto" must leave the theme alone. Once "system" is
// followed, turning it off stores the theme that the dark appearance stands for, which is night.
TEST(TrayCommands, StoppingASyncThatIsNotFollowedChangesNothing) {
    Program program;
    set_sync(program.services, "system", false);
    EXPECT_EQ(program.prefs.get().theme, "auto");
    EXPECT_EQ(program.saves, 0);
    // Program leaves this service unset; here it has to supply the appearance that decides between
    // the themes.
    program.services.conditions = [] {
        system::Conditions conditions;
        conditions.dark_appearance = true;
        return conditions;
    };
    set_sync(program.services, "system", true);
    EXPECT_EQ(program.prefs.get().theme, "system");
    set_sync(program.services, "system", false);
    EXPECT_EQ(program.prefs.get().theme, "night");
}

// The part after the prefix is stored as it stands. An amount of 7 is kept although the menu
// offers nothing above 1.5, and a scene id is accepted although the library has no such scene. The
// three plain ids flip a flag from its default.
TEST(TrayCommands, ChoicesSetTheirPreferenceAsGiven) {
    struct Case {
        std::string id;
        std::function<bool(const prefs::Prefs&)> holds;
    };
    const std::vector<Case> cases{
        {"plant-amount:0.75", [](const prefs::Prefs& p) { return p.plant_amount == 0.75; }},
        {"plant-amount:7", [](const prefs::Prefs& p) { return p.plant_amount == 7.0; }},
        {"theme:rain", [](const prefs::Prefs& p) { return p.theme == "rain"; }},
        {"detail:fit-full", [](const prefs::Prefs& p) { return p.detail == "fit-full"; }},
        {"mood:playful", [](const prefs::Prefs& p) { return p.koi_mood == "playful"; }},
        {"scene:odd name/..", [](const prefs::Prefs& p) { return p.pond_scene == "odd name/.."; }},
        {"pause", [](const prefs::Prefs& p) { return p.paused; }},
        {"water-acoustics", [](const prefs::Prefs& p) { return !p.water_acoustics; }},
        {"sound", [](const prefs::Prefs& p) { return p.sound; }},
    };
    for (const Case& c : cases) {
        Program program;
        on_menu_event(program.services, c.id);
        EXPECT_TRUE(c.holds(program.prefs.get())) << c.id;
        EXPECT_EQ(program.saves, 1) << c.id;
    }
}

// The whole text after the prefix has to be a number, so "0.5x" is refused like "x" or nothing at
// all.
TEST(TrayCommands, AnUnreadableAmountOrUnknownIdOnlyRendersAgain) {
    for (const std::string id : {"plant-amount:x", "plant-amount:", "plant-amount:0.5x", "nothing", "status"}) {
        Program program;
        // A check mark the toolkit turned over is put back.
        program.services.menu->amounts[0]->checked = true;
        on_menu_event(program.services, id);
        EXPECT_EQ(program.prefs.get(), prefs::Prefs()) << id;
        EXPECT_EQ(program.saves, 0) << id;
        EXPECT_FALSE(program.services.menu->amounts[0]->checked) << id;
        EXPECT_TRUE(program.services.menu->amounts[1]->checked) << id;
    }
}

// Choosing the current theme again is no change and is not saved. A flag changes each time, which
// makes one save for the theme plus two for the pause.
TEST(TrayCommands, TheSameChoiceTwiceSavesOnceAndAFlagTwiceFlipsBack) {
    Program program;
    on_menu_event(program.services, "theme:day");
    on_menu_event(program.services, "theme:day");
    EXPECT_EQ(program.saves, 1);
    EXPECT_TRUE(find(*program.services.menu->menu, "theme:day").checked);
    on_menu_event(program.services, "pause");
    on_menu_event(program.services, "pause");
    EXPECT_FALSE(program.prefs.get().paused);
    EXPECT_EQ(program.saves, 3);
}

// The visitor items map to the codes 2, 3 and 5, and about opens the settings at their own
// section. These commands leave the preferences unsaved.
TEST(TrayCommands, ActionsReachTheirServices) {
    Program program;
    for (const std::string id : {"quit", "screensaver", "visitor-ball", "visitor-goose", "visitor-clear",
                                 "install-update", "about", "settings"})
        on_menu_event(program.services, id);
    EXPECT_EQ(program.seen, (std::vector<std::string>{"quit", "screensaver", "visitor 2", "visitor 3", "visitor 5",
                                                      "install", "settings about", "settings general"}));
    EXPECT_EQ(program.saves, 0);
}

// The main thread of these tests: work handed over runs when `drain` says.
class MainQueue {
public:
    bool post(framework::Work work) {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        return true;
    }
    // The queue is swapped out under the lock and run without it, so work may post more work
    // without deadlock. Anything posted meanwhile waits for the next drain and is not in the
    // returned count.
    std::size_t drain() {
        std::deque<framework::Work> ready;
        {
            const std::lock_guard lock(mutex_);
            ready.swap(queue_);
        }
        for (framework::Work& work : ready) work();
        return ready.size();
    }

private:
    std::mutex mutex_;
    std::deque<framework::Work> queue_;
};

// The library watcher's refresh over a program of the tests.
library::Refresh refresh_of(Program& program, MainQueue& main, std::vector<std::string>& events) {
    // The callbacks hold references to the program, the queue and the event list, so these three
    // must outlive the refresh and any work still queued.
    library::Refresh refresh;
    refresh.library = program.library.get();
    refresh.settings_changed = [&events] { events.emplace_back("pond-settings-changed to settings"); };
    refresh.reload = [&program, &events] {
        // The callback runs for the scene the library actually loaded, so the recorded id can
        // differ from the stored preference when that scene is gone.
        program.library->reload(program.prefs.get().pond_scene, [&events](const library::Loaded& loaded) {
            events.push_back("scene-file-changed " + loaded.id);
            return std::expected<void, std::string>();
        });
    };
    refresh.menu = [&program, &main](std::vector<SceneEntry> scenes) {
        // The list is moved into the queued work, which then depends on nothing from the refresh
        // call that posted it.
        main.post([&program, scenes = std::move(scenes)] {
            // New scene items start without their marks, so a render follows a rebuild; with an
            // unchanged list neither the items nor the marks are touched.
            if (rebuild_scenes(*program.services.menu, scenes)) render(program.services);
        });
    };
    return refresh;
}

// Before the drain the submenu still has its 8 rows: two headings, three scenes, two separators
// and the note. Afterwards the new art scene stands between its heading and Still Life.
TEST(TrayLibraryRefresh, ANewSceneAppearsUnderItsHeading) {
    Program program;
    MainQueue main;
    std::vector<std::string> events;
    render(program.services);
    Program::write(program.user / "scenes" / "moss.json", R"({"name": "Moss", "kind": "art"})");
    library::refresh(refresh_of(program, main, events));
    EXPECT_EQ(layout(*program.services.menu->scene_menu).size(), 8u) << "the menu changes on the main thread only";
    EXPECT_EQ(main.drain(), 1u);
    EXPECT_EQ(layout(*program.services.menu->scene_menu),
              (std::vector<std::string>{"heading:Dynamic|Dynamic|disabled", "scene:dusky|Dusky",
                                        "scene:koi-pond|Koi Pond", "-", "heading:Art|Art|disabled",
                                        "scene:moss|Moss", "scene:still-life|Still Life", "-",
                                        "scenes-soon|More scenes coming soon|disabled"}));
    EXPECT_TRUE(find(*program.services.menu->scene_menu, "scene:koi-pond").checked);
    EXPECT_EQ(events, (std::vector<std::string>{"pond-settings-changed to settings", "scene-file-changed koi-pond"}));
}

// The preference still names moss after the file is deleted. The reload and the render must both
// settle on koi-pond for the event and the check mark to agree.
TEST(TrayLibraryRefresh, DeletingTheShownSceneChecksTheFallback) {
    Program program;
    MainQueue main;
    std::vector<std::string> events;
    Program::write(program.user / "scenes" / "moss.json", R"({"name": "Moss"})");
    // The library was listed while the program was being built, before this file existed, so the
    // list has to be dropped and the menu built anew.
    program.library->forget_scenes();
    program.services.menu = build(program.library->scenes());
    program.prefs.change([](prefs::Prefs& record) { record.pond_scene = "moss"; });
    (void)program.library->load("moss");
    render(program.services);
    ASSERT_TRUE(find(*program.services.menu->scene_menu, "scene:moss").checked);
    fs::remove(program.user / "scenes" / "moss.json");
    library::refresh(refresh_of(program, main, events));
    main.drain();
    EXPECT_TRUE(find(*program.services.menu->scene_menu, "scene:koi-pond").checked);
    EXPECT_EQ(events, (std::vector<std::string>{"pond-settings-changed to settings", "scene-file-changed koi-pond"}));
}

// The rewritten file changes the settings and drops the times, but the id, name and kind in the
// list stay the same. The menu work is still queued and finds nothing to rebuild, while the
// settings event is sent regardless.
TEST(TrayLibraryRefresh, AnUnchangedListLeavesTheMenuAlone) {
    Program program;
    MainQueue main;
    std::vector<std::string> events;
    auto view = std::make_shared<SpyView>();
    render(program.services);
    program.services.menu->view = view;
    Program::write(program.shipped / "scenes" / "dusky.json", R"({"name": "Dusky", "settings": {"koi": {}}})");
    library::refresh(refresh_of(program, main, events));
    main.drain();
    EXPECT_TRUE(view->calls.empty());
    EXPECT_EQ(events.front(), "pond-settings-changed to settings");
}

// Refreshes on a worker thread against renders and status changes on the
// main thread, while the worker holds a lock that the main thread's work
// also takes: the refresh never waits for the main thread, so both end.
TEST(TrayLibraryRefresh, RefreshesAgainstRendersNeverWaitForEachOther) {
    Program program;
    MainQueue main;
    std::vector<std::string> events;
    std::mutex scene_lock; // held by the worker around each refresh, taken by each render
    library::Refresh refresh = refresh_of(program, main, events);
    // Without the reload the worker just announces the settings and queues the menu work. The
    // event list is then written by the worker alone and is not read in this test.
    refresh.reload = {};
    std::atomic<bool> done = false;
    std::thread worker([&] {
        for (int round = 0; round < 400; ++round) {
            // Even rounds write an art scene and odd rounds a dynamic one, so successive lists
            // differ and the menu really gets rebuilt.
            Program::write(program.user / "scenes" / "moss.json",
                           round % 2 ? R"({"name": "Moss"})" : R"({"name": "Moss", "kind": "art"})");
            const std::lock_guard lock(scene_lock);
            library::refresh(refresh);
        }
        done = true;
    });
    prefs::Prefs prefs;
    while (!done) {
        {
            const std::lock_guard lock(scene_lock);
            // Flipped on each pass so that the render and the status call have something to
            // change.
            prefs.paused = !prefs.paused;
            render(*program.services.menu, prefs, "moss", program.library->scenes());
            set_status(*program.services.menu, prefs.paused ? "a" : "b");
        }
        // Drained after the lock is released, on the thread that also renders, so the menu is
        // changed by one thread only.
        main.drain();
    }
    worker.join();
    // The worker may have queued work after the last drain in the loop. This runs it, so the check
    // below sees the list from the final round.
    main.drain();
    EXPECT_TRUE(find(*program.services.menu->scene_menu, "scene:moss").enabled);
}

} // namespace
} // namespace quorel_desktop_lib::tray
