/*
 * Builds the tray menu as a tree of shared Items, keeps it in step with the preferences and turns
 * chosen ids into actions. The id of a clickable item is its command: on_menu_event splits an id
 * such as "mood:calm" into prefix and value, stores the value and renders again. render derives
 * check marks and enabled states from the preferences and the scene list, and the setters tell the
 * View only about real changes. create makes the menu, puts it under management and then builds
 * the indicator from it; until the view is set, changes reach only the Items. The second half ties
 * this to the running program, gathering callbacks in services_of and posting menu updates to the
 * main thread.
 */
#include "quorel_desktop_lib/tray.hpp"

#include "quorel_desktop_lib/commands.hpp"
#include "quorel_desktop_lib/settings_window.hpp"

#include "pond_settings/times.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

namespace quorel_desktop_lib::tray {

namespace {

constexpr std::string_view SEPARATOR_DOT = " \u00B7 ";

// Compares with the Item's stored state first, so render can run as often as needed without
// sending the view updates that change nothing.
void set_checked(TrayMenu& menu, Item& item, bool checked) {
    if (item.checked == checked) return;
    item.checked = checked;
    if (menu.view) menu.view->changed(item);
}

void set_enabled(TrayMenu& menu, Item& item, bool enabled) {
    if (item.enabled == enabled) return;
    item.enabled = enabled;
    if (menu.view) menu.view->changed(item);
}

// The item enters the tree before the view is told, so the reported position already holds it.
void append(TrayMenu& menu, Item& parent, ItemPtr item) {
    parent.items.push_back(std::move(item));
    if (menu.view) menu.view->inserted(parent, parent.items.size() - 1);
}

void insert(TrayMenu& menu, Item& parent, std::size_t position, ItemPtr item) {
    parent.items.insert(parent.items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
    if (menu.view) menu.view->inserted(parent, position);
}

// Checks exactly the item of `items` whose id is `id`.
void check_only(TrayMenu& menu, const std::vector<ItemPtr>& items, std::string_view id) {
    // An id that matches none of the items clears the whole group.
    for (const ItemPtr& item : items) set_checked(menu, *item, item->id == id);
}

// The result points into `scenes` and is good only while that vector lives unchanged; null means
// that no entry has the id.
const library::SceneEntry* find_scene(const std::vector<library::SceneEntry>& scenes, std::string_view id) {
    const auto it = std::ranges::find(scenes, id, &library::SceneEntry::id);
    return it == scenes.end() ? nullptr : &*it;
}

// An id that is not in the list counts as not art.
bool is_art(const std::vector<library::SceneEntry>& scenes, std::string_view id) {
    return std::ranges::any_of(scenes, [id](const library::SceneEntry& entry) { return entry.id == id && entry.art; });
}

void change_prefs(const Services& services, const prefs::Edit& edit) {
    if (services.prefs == nullptr) return;
    // prefs::change is handed a callable in either case; without a callback it is one that does
    // nothing.
    const prefs::Reaction react =
        services.prefs_changed ? services.prefs_changed : prefs::Reaction([](const prefs::Prefs&, const prefs::Prefs&) {});
    prefs::change(*services.prefs, services.prefs_file, edit, react);
}

std::string shown_of(const Services& services, const prefs::Prefs& prefs) {
    if (services.library == nullptr) return std::string(library::FALLBACK_SCENE);
    return services.library->shown_scene(prefs.pond_scene);
}

// The theme that the shown scene has at `minute` when it follows the clock:
// its time-of-day slot, "day" for an art scene or a file that does not
// resolve.
std::string clock_theme(const Services& services, const prefs::Prefs& prefs, double minute) {
    if (services.library == nullptr) return "day";
    const std::string shown = services.library->shown_scene(prefs.pond_scene);
    auto resolved = services.library->files().resolve_named("scenes", shown, "a scene");
    if (!resolved) return "day";
    const pond_settings::Json& file = *resolved;
    if (file.is_object()) {
        const auto kind = file.find("kind");
        if (kind != file.end() && kind->is_string() && kind->get<std::string>() == "art") return "day";
    }
    // Stays null when the file is not an object or has no "times" key, and parse is handed that
    // null.
    const pond_settings::Json* times = nullptr;
    if (file.is_object()) {
        const auto found = file.find("times");
        if (found != file.end()) times = &*found;
    }
    // parse needs a place for its warnings; they are dropped here because only the slot is wanted.
    std::vector<std::string> warnings;
    return std::string(pond_settings::times::Times::parse(times, warnings).slot_at(minute));
}

} // namespace

// The other makers start from this one and change the kind or the children. Items are shared so
// that TrayMenu can keep pointers to the same objects that sit in the tree.
ItemPtr plain(std::string id, std::string text, bool enabled, std::string shortcut) {
    return std::make_shared<Item>(Item{.kind = Kind::Plain,
                                       .id = std::move(id),
                                       .text = std::move(text),
                                       .enabled = enabled,
                                       .checked = false,
                                       .shortcut = std::move(shortcut),
                                       .items = {}});
}

ItemPtr check(std::string id, std::string text) {
    ItemPtr item = plain(std::move(id), std::move(text));
    item->kind = Kind::Check;
    return item;
}

// Separators all carry an empty id, so they cannot be told apart or found by id.
ItemPtr separator() {
    ItemPtr item = plain("", "");
    item->kind = Kind::Separator;
    return item;
}

ItemPtr submenu(std::string id, std::string text, std::vector<ItemPtr> items) {
    ItemPtr item = plain(std::move(id), std::move(text));
    item->kind = Kind::Submenu;
    item->items = std::move(items);
    return item;
}

// Joins prefix and value with a colon: "theme" and "golden-hour" give "theme:golden-hour". render
// compares against this form and on_menu_event takes it apart, so the three have to agree.
std::vector<ItemPtr> choices(std::string_view prefix,
                             const std::vector<std::pair<std::string_view, std::string_view>>& table) {
    std::vector<ItemPtr> items;
    items.reserve(table.size());
    for (const auto& [value, text] : table)
        items.push_back(check(std::string(prefix) + ":" + std::string(value), std::string(text)));
    return items;
}

std::string amount_id(double amount) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, amount);
    return "plant-amount:" + std::string(buffer, written.ptr);
}

// Rounded because the product can fall just below the whole number: 0.29 * 100.0 is slightly under
// 29, and cutting it off would show 28%.
std::string amount_text(double amount) {
    return std::to_string(static_cast<long long>(std::round(amount * 100.0))) + "%";
}

// The stored amount need not be one of those offered, so the closest one gets the mark. If 0.5 and
// 1.0 were the choices, 0.7 would give distances of 0.2 and 0.3 and pick 0.5. On a tie the earlier
// candidate stays, since only a smaller distance replaces it.
std::string nearest_amount_id(double amount) {
    double best = PLANT_AMOUNTS[0];
    double best_distance = std::fabs(amount - best);
    for (const double candidate : PLANT_AMOUNTS) {
        const double distance = std::fabs(amount - candidate);
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return amount_id(best);
}

// Places the same ItemPtr in the tree and in the named members, so that render can reach an item
// without searching. Nothing is checked yet, and the first render sets the marks.
std::shared_ptr<TrayMenu> build(const std::vector<library::SceneEntry>& scenes) {
    auto menu = std::make_shared<TrayMenu>();
    menu->status = plain("status", "", false);
    ItemPtr pause = check("pause", "Pause Wallpaper");
    ItemPtr screensaver = plain("screensaver", "Start Screensaver");

    menu->themes = choices("theme", {{"dawn", "Dawn"}, {"day", "Day"}, {"golden-hour", "Golden Hour"}, {"dusk", "Dusk"},
                                     {"night", "Night"}});
    // A separate list for the caption between the groups, but with the same "theme" prefix, so a
    // click on either list is handled by one branch.
    menu->other_themes = choices("theme", {{"deep-clear", "Deep Clear"}, {"rain", "Rain"}});
    std::vector<ItemPtr> theme_items = menu->themes;
    theme_items.push_back(separator());
    theme_items.push_back(plain("other-themes", "Other Themes", false));
    theme_items.insert(theme_items.end(), menu->other_themes.begin(), menu->other_themes.end());
    menu->theme_menu = submenu("theme", "Theme", std::move(theme_items));

    menu->sync_time = check("sync-time", "Sync Theme with Time");
    ItemPtr water = check("water-acoustics", "Water Acoustics");
    ItemPtr sound = check("sound", "Ambient Sound");
    // The ids of these items must be names that flag_mut knows: render reads the flag through the
    // id, and the last branch of on_menu_event toggles it the same way.
    menu->flags = {pause, water, sound};

    menu->details = choices("detail", {{"pixel", "Retro"},
                                       {"2x", "Smooth 2\u00D7"},
                                       {"3x", "Smooth 3\u00D7"},
                                       {"fit-half", "Fit Display, Half"},
                                       {"fit-full", "Fit Display, Full"}});
    // The split goes by position: the first three entries stand above the separator and the two
    // fit entries below it. Adding or moving a row in the table means changing this 3 as well.
    std::vector<ItemPtr> detail_items(menu->details.begin(), menu->details.begin() + 3);
    detail_items.push_back(separator());
    detail_items.insert(detail_items.end(), menu->details.begin() + 3, menu->details.end());
    ItemPtr resolution = submenu("resolution", "Resolution", std::move(detail_items));

    menu->scene_menu = submenu("scene", "Scene", {});
    menu->scene_items = fill_scene_menu(*menu, *menu->scene_menu, scenes);
    // Kept for rebuild_scenes, which compares a new list with it to see whether the submenu has to
    // change.
    menu->shown_list = scenes;

    menu->moods = choices("mood", {{"playful", "Playful"}, {"calm", "Calm"}});
    ItemPtr mood = submenu("mood", "Koi Mood", menu->moods);

    menu->visitors_menu = submenu("visitors", "Visitors",
                                  {plain("visitor-ball", "Drop a Temari Ball"), plain("visitor-goose", "Invite the Goose"),
                                   separator(), plain("visitor-clear", "Clear Visitors")});

    ItemPtr shuffle = plain("plants-shuffle", "Shuffle Plants");
    menu->plants_original = plain("plants-original", "Original Layout");
    // Ids and captions both come from the number, so a new value in PLANT_AMOUNTS needs no other
    // change here.
    for (const double amount : PLANT_AMOUNTS) menu->amounts.push_back(check(amount_id(amount), amount_text(amount)));
    std::vector<ItemPtr> plant_items{menu->plants_original, separator()};
    plant_items.insert(plant_items.end(), menu->amounts.begin(), menu->amounts.end());
    ItemPtr plants = submenu("plants", "Plant Cover", std::move(plant_items));

    // The root is itself a submenu with an empty id, which lets the indicator take the whole tree
    // as one Item.
    menu->menu = submenu("", "",
                         {menu->status,
                          separator(),
                          pause,
                          screensaver,
                          separator(),
                          menu->scene_menu,
                          menu->theme_menu,
                          menu->sync_time,
                          water,
                          resolution,
                          separator(),
                          shuffle,
                          plants,
                          separator(),
                          mood,
                          menu->visitors_menu,
                          sound,
                          separator(),
                          plain("settings", "Settings\u2026", true, "Ctrl+,"),
                          separator(),
                          plain("about", "About Quorel"),
                          plain("quit", "Quit Quorel", true, "Ctrl+Q")});
    return menu;
}

// Appends to the submenu and returns just the scene items, leaving out headings and separators, so
// the caller can check them by id. Hidden scenes get no item. It removes nothing, so a submenu
// that is filled again must be emptied first.
std::vector<ItemPtr> fill_scene_menu(TrayMenu& menu, Item& submenu, const std::vector<library::SceneEntry>& scenes) {
    std::vector<const library::SceneEntry*> visible;
    for (const library::SceneEntry& entry : scenes)
        if (!entry.hidden) visible.push_back(&entry);
    // Headings appear only when both kinds are visible. Two dynamic scenes and one art scene give
    // a heading, two items, a separator, a heading, one item and then the closing note; the
    // returned vector holds three items.
    const bool both = std::ranges::any_of(visible, [](const auto* entry) { return entry->art; }) &&
                      std::ranges::any_of(visible, [](const auto* entry) { return !entry->art; });
    std::vector<ItemPtr> appended;
    for (const auto& [art, caption] : {std::pair{false, std::string_view("Dynamic")}, std::pair{true, std::string_view("Art")}}) {
        std::vector<const library::SceneEntry*> group;
        for (const auto* entry : visible)
            if (entry->art == art) group.push_back(entry);
        if (group.empty()) continue;
        if (both) {
            // appended is still empty at the first group, so the separator goes only between the
            // groups and not above the first heading.
            if (!appended.empty()) append(menu, submenu, separator());
            append(menu, submenu, plain("heading:" + std::string(caption), std::string(caption), false));
        }
        for (const auto* entry : group) {
            ItemPtr item = check("scene:" + entry->id, entry->name);
            append(menu, submenu, item);
            appended.push_back(std::move(item));
        }
    }
    append(menu, submenu, separator());
    append(menu, submenu, plain("scenes-soon", "More scenes coming soon", false));
    return appended;
}

void render(TrayMenu& menu, const prefs::Prefs& prefs, std::string_view shown,
            const std::vector<library::SceneEntry>& scenes) {
    // flag_mut hands out pointers for writing and needs a record that is not const, so the flags
    // are read from a copy.
    prefs::Prefs record = prefs;
    for (const ItemPtr& item : menu.flags) {
        if (const bool* flag = record.flag_mut(item->id)) set_checked(menu, *item, *flag);
    }
    // With the theme set to "auto" this id matches none of the items, so both theme groups end up
    // without a mark and the sync item carries it instead.
    const std::string theme_id = "theme:" + prefs.theme;
    check_only(menu, menu.themes, theme_id);
    check_only(menu, menu.other_themes, theme_id);
    check_only(menu, menu.moods, "mood:" + prefs.koi_mood);
    check_only(menu, menu.details, "detail:" + prefs.detail);
    {
        // rebuild_scenes replaces this vector under the same mutex, so the loop cannot see it
        // change halfway.
        const std::lock_guard lock(menu.scene_items_mutex);
        check_only(menu, menu.scene_items, "scene:" + std::string(shown));
    }
    // A layout of 0 is the original one, so going back is offered only while a shuffled layout is
    // in use.
    set_enabled(menu, *menu.plants_original, prefs.plant_layout != 0);
    check_only(menu, menu.amounts, nearest_amount_id(prefs.plant_amount));
    // An art scene disables the theme menu, the clock sync and the visitors; their check marks are
    // still kept up to date.
    const bool art = is_art(scenes, shown);
    set_checked(menu, *menu.sync_time, prefs.theme == "auto");
    set_enabled(menu, *menu.theme_menu, !art);
    set_enabled(menu, *menu.sync_time, !art);
    set_enabled(menu, *menu.visitors_menu, !art);
}

// Combines scene name, theme and pause state. A scene named "Classic" with a decided theme
// labelled "Day", the preference "system" and the pause on gives "Classic · Day, like the system
// (paused)". For an art scene the theme part is left out.
std::string status_text(const prefs::Prefs& prefs, const scene::Scene& decision, std::string_view shown,
                        const std::vector<library::SceneEntry>& scenes) {
    const library::SceneEntry* entry = find_scene(scenes, shown);
    const std::string name = entry ? entry->name : std::string("Classic");
    std::string text;
    if (is_art(scenes, shown)) {
        text = name;
    } else if (decision.theme == "auto") {
        text = name + std::string(SEPARATOR_DOT) + "following the clock";
    } else {
        const std::optional<std::string_view> label = prefs::theme_label(decision.theme);
        // A theme without a label is shown by its raw value.
        text = name + std::string(SEPARATOR_DOT) + std::string(label ? *label : std::string_view(decision.theme));
        if (prefs.theme == "system") text += ", like the system";
    }
    if (decision.paused) text += " (paused)";
    return text;
}

void set_status(TrayMenu& menu, const std::string& text) {
    const std::lock_guard lock(menu.status_mutex);
    // status_text holds the text written last, so the view hears of the status line only when the
    // words differ.
    if (menu.status_text == text) return;
    menu.status->text = text;
    if (menu.view) menu.view->changed(*menu.status);
    menu.status_text = text;
}

void show_update(TrayMenu& menu, std::string_view version) {
    // The id shows that the entry is in the menu already, so repeated calls do not stack up
    // further copies.
    if (std::ranges::any_of(menu.menu->items, [](const ItemPtr& item) { return item->id == "install-update"; })) return;
    // Both inserts go to position 0, so the separator has to go in first to end up below the
    // update item.
    insert(menu, *menu.menu, 0, separator());
    insert(menu, *menu.menu, 0, plain("install-update", "Restart to Update to " + std::string(version)));
}

// Returns false and leaves the submenu alone when the list equals the one shown. After a rebuild
// the new items are unchecked, so a render has to follow before the shown scene is marked.
bool rebuild_scenes(TrayMenu& menu, const std::vector<library::SceneEntry>& scenes) {
    const std::lock_guard shown(menu.shown_list_mutex);
    if (menu.shown_list == scenes) return false;
    Item& submenu = *menu.scene_menu;
    while (!submenu.items.empty()) {
        // The local pointer keeps the item alive after pop_back, so removed() gets a valid Item
        // that has already left the tree.
        const ItemPtr item = submenu.items.back();
        submenu.items.pop_back();
        if (menu.view) menu.view->removed(submenu, *item);
    }
    std::vector<ItemPtr> items = fill_scene_menu(menu, submenu, scenes);
    {
        // Locked only for the swap; the new items are built in a local vector first, which keeps
        // the time that render may have to wait short.
        const std::lock_guard lock(menu.scene_items_mutex);
        menu.scene_items = std::move(items);
    }
    menu.shown_list = scenes;
    return true;
}

// Scrambles the time so that two clicks close together give very different seeds. The 64-bit
// products wrap around, which is well defined for unsigned numbers, and a missing time counts as
// 1.
std::uint32_t shuffle_seed(std::uint32_t previous, std::optional<std::uint64_t> since_epoch) {
    std::uint64_t z = since_epoch.value_or(1) + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z = z ^ (z >> 31);
    std::uint32_t value = static_cast<std::uint32_t>(z);
    while (true) {
        // The mask limits the seed to 31 bits, 0 is kept for the original layout, and the previous
        // seed must not come again. If the scrambled value is 0x80000000, the first try gives 0
        // and the next gives 1, or 2 when 1 was the previous seed. At most two values are refused,
        // so the loop ends by the third try.
        const std::uint32_t seed = value & 0x7FFFFFFFU;
        value = seed + 1;
        if (seed != 0 && seed != previous) return seed;
    }
}

std::optional<std::uint64_t> clock_nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // A clock set before 1970 has no unsigned value; shuffle_seed puts its own default in place of
    // the nullopt.
    if (now.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

// Minutes since local midnight, with the fraction: 14:30:15 gives 14 * 60 + 30 + 15 / 60 = 870.25.
// A clock before 1970 is read as the epoch itself, and a failed conversion gives 0.0.
double local_minute() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const double ms = now.tv_sec < 0 ? 0.0
                                     : static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    const double whole = std::floor(ms / 1000.0);
    const time_t seconds = static_cast<time_t>(whole);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return 0.0;
    return local.tm_hour * 60.0 + local.tm_min + (local.tm_sec + (ms / 1000.0 - whole)) / 60.0;
}

void render(const Services& services) {
    if (!services.menu || services.prefs == nullptr) return;
    const prefs::Prefs prefs = services.prefs->get();
    // Without a library the list is empty, so no scene counts as art and the theme controls stay
    // enabled.
    const std::vector<library::SceneEntry> scenes = services.library ? services.library->scenes() : std::vector<library::SceneEntry>{};
    render(*services.menu, prefs, shown_of(services, prefs), scenes);
}

// `sync` is the theme value that stands for following something, such as "auto" for the clock.
// Switching on stores it; switching off stores a concrete theme worked out for this moment, so the
// preference no longer follows.
void set_sync(const Services& services, std::string_view sync, bool on) {
    if (services.prefs == nullptr) return;
    const prefs::Prefs prefs = services.prefs->get();
    std::string theme;
    if (on) {
        theme = std::string(sync);
    } else if (prefs.theme != sync) {
        // Switching off a mode that is not in force must leave the theme alone: with "auto"
        // stored, turning "system" off changes nothing.
        return;
    } else if (sync == "auto") {
        // The clock case goes through the scene's own time slots, while any other mode takes the
        // theme that scene::decide gives for the current conditions.
        theme = clock_theme(services, prefs, services.minute ? services.minute() : local_minute());
    } else {
        const system::Conditions conditions = services.conditions ? services.conditions() : system::Conditions{};
        theme = scene::decide(prefs, conditions).theme;
    }
    change_prefs(services, [&theme](prefs::Prefs& record) { record.theme = theme; });
}

void on_menu_event(const Services& services, std::string_view id) {
    // Handles the choices whose value is a string in Prefs; the member pointer names the field to
    // write.
    const auto set_text = [&services](std::string prefs::Prefs::*member, std::string_view value) {
        change_prefs(services, [member, value](prefs::Prefs& record) { record.*member = std::string(value); });
    };
    // The prefix includes its colon, so the id "theme" of the submenu itself does not match
    // "theme:". nullopt means another prefix, while an empty view means that nothing follows the
    // colon.
    const auto after = [id](std::string_view prefix) -> std::optional<std::string_view> {
        if (!id.starts_with(prefix)) return std::nullopt;
        return id.substr(prefix.size());
    };
    if (id == "quit") {
        if (services.quit) services.quit();
    } else if (id == "screensaver") {
        if (services.start_screensaver) services.start_screensaver();
    } else if (id == "visitor-ball" || id == "visitor-goose" || id == "visitor-clear") {
        if (services.visitor) services.visitor(id == "visitor-ball" ? 2 : id == "visitor-goose" ? 3 : 5);
    } else if (id == "install-update") {
        if (services.install_update) {
            // A failed install is only printed, and the handler carries on to the render below.
            if (std::expected<void, std::string> installed = services.install_update(); !installed)
                std::fprintf(stderr, "updater: %s\n", installed.error().c_str());
        }
    } else if (id == "plants-shuffle") {
        const auto clock = services.clock ? services.clock : clock_nanoseconds;
        // The previous seed is read from the record inside the edit, so the new one differs from
        // the layout being replaced. services.clock, when set, takes the place of the system
        // clock.
        change_prefs(services, [&clock](prefs::Prefs& record) { record.plant_layout = shuffle_seed(record.plant_layout, clock()); });
    } else if (id == "plants-original") {
        change_prefs(services, [](prefs::Prefs& record) { record.plant_layout = 0; });
    } else if (const auto amount = after("plant-amount:")) {
        double value = 0.0;
        const char* end = amount->data() + amount->size();
        const auto read = std::from_chars(amount->data(), end, value);
        // The whole rest of the id must be a number: "0.5" is stored, while "0.5x" stops before
        // the end and an empty text fails to parse, and both leave the preferences as they are.
        if (read.ec == std::errc() && read.ptr == end && !amount->empty())
            change_prefs(services, [value](prefs::Prefs& record) { record.plant_amount = value; });
    } else if (id == "about" || id == "settings") {
        if (services.open_settings) services.open_settings(id == "about" ? "about" : "general");
    } else if (id == "sync-time") {
        // The stored theme decides the direction of the toggle, not the check mark on the item.
        const bool following = services.prefs && services.prefs->get().theme == "auto";
        set_sync(services, "auto", !following);
    } else if (const auto theme = after("theme:")) {
        set_text(&prefs::Prefs::theme, *theme);
    } else if (const auto detail = after("detail:")) {
        set_text(&prefs::Prefs::detail, *detail);
    } else if (const auto mood = after("mood:")) {
        set_text(&prefs::Prefs::koi_mood, *mood);
    } else if (const auto scene = after("scene:")) {
        set_text(&prefs::Prefs::pond_scene, *scene);
    } else if (services.prefs != nullptr) {
        const std::string key(id);
        change_prefs(services, [&key](prefs::Prefs& record) {
            // An id left over from the branches above is tried as a flag name; where flag_mut
            // gives null, the record stays untouched.
            if (bool* flag = record.flag_mut(key)) *flag = !*flag;
        });
    }
    // Reached from every branch, so the marks follow whatever the event has stored.
    render(services);
}

} // namespace quorel_desktop_lib::tray

// --- the application's ------------------------------------------------------

namespace quorel_desktop_lib::tray {

namespace {

using MenuState = std::shared_ptr<TrayMenu>;

// The managed state is the shared pointer itself. Returning a copy keeps the menu alive for the
// caller, and null means that create has not put one under management.
std::shared_ptr<TrayMenu> menu_of(const framework::AppHandle& app) {
    const MenuState* state = app.try_state<MenuState>();
    return state ? *state : nullptr;
}

system::Conditions conditions_of(const framework::AppHandle& app) {
    // Before the condition states exist every condition reads off.
    if (app.try_state<system::ConditionsState>() == nullptr || app.try_state<system::Displays>() == nullptr)
        return {};
    return system::get(app);
}

std::vector<library::SceneEntry> scenes_of(const framework::AppHandle& app) { return library::scenes(app); }

} // namespace

std::optional<std::filesystem::path> icon_folder() {
    std::error_code error;
    // On Linux this link names the running executable, so the icons are found whatever the working
    // directory is.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.has_parent_path()) return std::nullopt;
    // A program inside the build tree takes the source tree's icons.
    const std::filesystem::path inside = program.lexically_normal().lexically_relative(QUOREL_BUILD_TREE);
    if (!inside.empty() && *inside.begin() != "..") return std::filesystem::path(QUOREL_SOURCE_TRAY_ICONS);
    return (program.parent_path() / QUOREL_TRAY_ICONS_FROM_BIN).lexically_normal();
}

// Callbacks whose source may be missing are left empty, and on_menu_event tests them before a
// call. The lambdas hold the handle by value, so the result does not depend on the caller's
// reference.
Services services_of(const framework::AppHandle& app) {
    commands::Services commands = commands::services_of(app);
    const Links* links = app.try_state<Links>();
    Services services;
    services.prefs = commands.prefs;
    services.prefs_file = commands.prefs_file;
    services.prefs_changed = commands.prefs_changed;
    services.library = commands.library;
    services.conditions = [app] { return conditions_of(app); };
    services.menu = menu_of(app);
    // The function is copied into the lambda, so no pointer to the links is kept.
    if (links != nullptr && links->quit) services.quit = [app, quit = links->quit] { quit(app); };
    // The screensaver and the visitors are reached through the pages'
    // command bodies, where the program has them.
    if (const auto body = commands.bodies.find("start_screensaver"); body != commands.bodies.end() && body->second) {
        services.start_screensaver = [run = body->second] {
            // The call comes from the menu and not from a page, so window and reply stay empty and
            // the result is dropped.
            framework::Invoke call{.command = "start_screensaver", .arguments = commands::Json::object(), .window = {}, .reply = {}};
            (void)run(call);
        };
    }
    if (links != nullptr && links->visitor_on_main) {
        services.visitor = [app, visit = links->visitor_on_main](int code) {
            (void)app.run_on_main_thread([visit, code] { visit(static_cast<std::uint8_t>(code)); });
        };
    }
    services.install_update = commands.install_update;
    services.open_settings = [app](std::string_view section) { settings_window::open(app, section); };
    return services;
}

std::expected<void, std::string> create(const framework::AppHandle& app, const prefs::Prefs& prefs,
                                        std::chrono::milliseconds grace) {
    std::shared_ptr<TrayMenu> menu = build(scenes_of(app));
    // Must come before the two renders, which find the menu through menu_of and do nothing without
    // it.
    app.manage(menu);
    render(app, prefs);
    render_status(app);
    std::expected<std::shared_ptr<View>, std::string> view =
        indicator(*menu->menu, IndicatorOptions{.icons = icon_folder().value_or(std::filesystem::path()),
                                                .grace = grace,
                                                .on_event = [app](std::string_view id) { on_menu_event(app, id); },
                                                .dark = conditions_of(app).dark_appearance});
    // An icon that cannot be made ends the start with its error.
    if (!view) return std::unexpected(view.error());
    // From here on the setters report to the view; until then they change only the Items.
    menu->view = std::move(*view);
    return {};
}

void render(const framework::AppHandle& app, const prefs::Prefs& prefs) {
    // Both captures are copies, since the work may run after the caller's references are gone.
    // Scene and scene list are read when it runs.
    app.run_on_main_thread([app, prefs] {
        const std::shared_ptr<TrayMenu> menu = menu_of(app);
        if (!menu) return;
        render(*menu, prefs, library::shown_scene(app), scenes_of(app));
    });
}

void render_status(const framework::AppHandle& app) {
    app.run_on_main_thread([app] {
        const std::shared_ptr<TrayMenu> menu = menu_of(app);
        if (!menu) return;
        // Read when the work runs and not when it is posted, so of several queued calls the last
        // one still writes the current state.
        const prefs::Prefs prefs = prefs::get(app);
        const system::Conditions conditions = conditions_of(app);
        set_status(*menu, status_text(prefs, scene::decide(prefs, conditions), library::shown_scene(app), scenes_of(app)));
        if (menu->view) menu->view->appearance(conditions.dark_appearance);
    });
}

void show_update(const framework::AppHandle& app, std::string_view version) {
    // The view is copied into a string because its text may be gone by the time the main thread
    // gets to it.
    app.run_on_main_thread([app, version = std::string(version)] {
        if (const std::shared_ptr<TrayMenu> menu = menu_of(app)) show_update(*menu, version);
    });
}

// Services are gathered anew for each event, so a link or command body that was added after create
// is still found.
void on_menu_event(const framework::AppHandle& app, std::string_view id) { on_menu_event(services_of(app), id); }

void set_sync(const framework::AppHandle& app, std::string_view sync, bool on) { set_sync(services_of(app), sync, on); }

} // namespace quorel_desktop_lib::tray
