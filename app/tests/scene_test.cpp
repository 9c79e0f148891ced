/*
 * Checks, row by row, how preferences and system conditions turn into a scene and into the reason
 * given for it. Each row edits a fresh Prefs through a small function, pairs it with conditions
 * and names the expected result. The first table compares whole scenes from decide; the second
 * compares the text from reason and then runs decide on the same input, so a disagreement between
 * the two shows up. Rows share no state, so their order does not matter.
 */
#include "quorel_desktop_lib/scene.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace quorel_desktop_lib::scene {
namespace {

using prefs::Prefs;

// The function edits a default-constructed Prefs, so a row states just what differs from the
// defaults. The rows count on empty conditions meaning that none of them holds.
struct Case {
    const char* name;
    std::function<void(Prefs&)> prefs;
    system::Conditions conditions;
    Scene expected;
};

// The decision with the default preferences' texts.
Scene with(bool paused, bool screensaver = false, std::string theme = "auto") {
    // These texts must equal what default preferences lead to. If a default changes, the rows that
    // expect a scene built here fail until this changes too.
    return Scene{.theme = std::move(theme), .frame_rate = "dynamic", .koi_mood = "calm", .paused = paused,
                 .screensaver = screensaver};
}

// Names for the first argument of with, so that a row does not show a bare true or false.
constexpr bool PAUSED = true;
constexpr bool PLAYING = false;

TEST(SceneDecide, FollowsThePreferencesAndConditions) {
    // The inner function runs long after this call has returned, so it must capture by value; a
    // reference to pause_mode would dangle. The copied pointer stays good because the rows pass
    // string literals.
    const auto mode = [](const char* pause_mode) { return [=](Prefs& p) { p.pause_mode = pause_mode; }; };
    const auto theme = [](const char* name) { return [=](Prefs& p) { p.theme = name; }; };
    // Rows without changes still need something callable: calling an empty std::function throws.
    const auto none = [](Prefs&) {};
    // The rows pin down precedence. A locked screen, sleeping displays, an inactive session or the
    // system screensaver pause even in always-on mode, and the first two do so with our own
    // screensaver showing. Our screensaver in turn beats the user's pause, the battery rule and
    // the mode. Mode and theme names are case-sensitive: "Always-On" falls back to covered, and
    // "System" passes through as a plain theme name.
    const Case cases[] = {
        {"defaults", none, {}, with(PLAYING)},
        {"locked with the own screensaver showing", none, {.screen_locked = true, .screensaver_showing = true},
         with(PAUSED, true)},
        {"displays asleep with the own screensaver, always-on", mode("always-on"),
         {.displays_asleep = true, .screensaver_showing = true}, with(PAUSED, true)},
        {"inactive session, always-on", mode("always-on"), {.session_inactive = true}, with(PAUSED)},
        {"system screensaver, always-on", mode("always-on"), {.system_screensaver = true}, with(PAUSED)},
        {"always-on, user pause",
         [](Prefs& p) {
             // The mode switches off just the covering rules; the user's own pause still holds.
             p.pause_mode = "always-on";
             p.paused = true;
         },
         {}, with(PAUSED)},
        {"always-on, covered and another app in front", mode("always-on"),
         {.covered = true, .other_app_in_front = true}, with(PLAYING)},
        {"always-on, on battery, pauseOnBattery off", mode("always-on"), {.on_battery = true}, with(PLAYING)},
        {"always-on, on battery, pauseOnBattery on",
         [](Prefs& p) {
             // Both the preference and the battery condition are needed; the rows before and after
             // this one each leave one out.
             p.pause_mode = "always-on";
             p.pause_on_battery = true;
         },
         {.on_battery = true}, with(PAUSED)},
        {"pauseOnBattery on, on mains", [](Prefs& p) { p.pause_on_battery = true; }, {}, with(PLAYING)},
        {"screensaver-only", mode("screensaver-only"), {}, with(PAUSED)},
        {"screensaver-only with the own screensaver, paused and on battery",
         [](Prefs& p) {
             // Three causes for a pause at once, the mode, the user and the battery, and the pond
             // still plays because our screensaver is showing.
             p.pause_mode = "screensaver-only";
             p.paused = true;
             p.pause_on_battery = true;
         },
         {.on_battery = true, .screensaver_showing = true}, with(PLAYING, true)},
        {"covered with the own screensaver", none, {.covered = true, .screensaver_showing = true},
         with(PLAYING, true)},
        {"desktop-front with only Covered", mode("desktop-front"), {.covered = true}, with(PLAYING)},
        {"desktop-front with another app in front", mode("desktop-front"), {.other_app_in_front = true},
         with(PAUSED)},
        {"covered with only another app in front", mode("covered"), {.other_app_in_front = true}, with(PLAYING)},
        {"covered with Covered", mode("covered"), {.covered = true}, with(PAUSED)},
        {"an unknown mode counts as covered", mode("Always-On"), {.covered = true}, with(PAUSED)},
        {"an unknown mode, uncovered", mode("never"), {.other_app_in_front = true}, with(PLAYING)},
        {"system, dark", theme("system"), {.dark_appearance = true}, with(PLAYING, false, "night")},
        {"system, light", theme("system"), {}, with(PLAYING, false, "day")},
        {"auto, dark", theme("auto"), {.dark_appearance = true}, with(PLAYING, false, "auto")},
        {"rain", theme("rain"), {}, with(PLAYING, false, "rain")},
        {"System is no keyword", theme("System"), {.dark_appearance = true}, with(PLAYING, false, "System")},
        {"texts are copied",
         [](Prefs& p) {
             p.frame_rate = "60";
             p.koi_mood = "playful";
             p.theme = "dawn";
         },
         {.covered = true},
         Scene{.theme = "dawn", .frame_rate = "60", .koi_mood = "playful", .paused = true, .screensaver = false}},
    };
    for (const Case& c : cases) {
        Prefs p;
        c.prefs(p);
        // Every row fails on the same source line, so the name is what tells which one it was.
        EXPECT_EQ(decide(p, c.conditions), c.expected) << c.name;
    }
}

// The reason names the first rule that settles the pond, paused or not.
TEST(SceneReason, NamesTheRuleThatDecides) {
    struct Row {
        const char* name;
        std::function<void(Prefs&)> prefs;
        system::Conditions conditions;
        std::string_view reason;
    };
    const auto none = [](Prefs&) {};
    // Always-on keeps the mode rule quiet, so the battery row can be covered as well and still
    // must answer "on battery".
    const auto battery = [](Prefs& p) {
        p.pause_on_battery = true;
        p.pause_mode = "always-on";
    };
    // Where a row sets two conditions that could each settle the matter, the expected text shows
    // which is asked first: sleeping displays before the lock, the system screensaver before ours,
    // ours before covered.
    const Row rows[] = {
        {"nothing", none, {}, "nothing pauses it"},
        {"asleep before locked", none, {.displays_asleep = true, .screen_locked = true}, "displays asleep"},
        {"locked", none, {.screen_locked = true}, "screen locked"},
        {"inactive", none, {.session_inactive = true}, "session inactive"},
        {"system screensaver over ours",
         none,
         {.system_screensaver = true, .screensaver_showing = true},
         "system screensaver"},
        {"ours over covered", none, {.covered = true, .screensaver_showing = true}, "screensaver"},
        {"covered", none, {.covered = true}, "covered"},
        {"screensaver-only", [](Prefs& p) { p.pause_mode = "screensaver-only"; }, {}, "screensaver-only mode"},
        {"desktop-front",
         [](Prefs& p) { p.pause_mode = "desktop-front"; },
         {.other_app_in_front = true},
         "other app in front"},
        {"the user", [](Prefs& p) { p.paused = true; }, {.on_battery = true}, "paused by the user"},
        {"battery", battery, {.on_battery = true, .covered = true}, "on battery"},
    };
    for (const Row& row : rows) {
        Prefs prefs;
        row.prefs(prefs);
        EXPECT_EQ(reason(prefs, row.conditions), row.reason) << row.name;
        // Two reasons leave the pond playing; any other text must go with a paused scene. A new
        // reason that lets it play has to be added here. The match is exact, so "system
        // screensaver" and "screensaver-only mode" count as pauses.
        const bool plays = row.reason == "nothing pauses it" || row.reason == "screensaver";
        EXPECT_EQ(decide(prefs, row.conditions).paused, !plays) << row.name;
    }
}

} // namespace
} // namespace quorel_desktop_lib::scene
