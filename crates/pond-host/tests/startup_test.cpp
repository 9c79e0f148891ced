// The start-up record: the library opened, the overrides laid over the
// preferences and the starting scene composed.

#include "pond_host/startup.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace pond_host::startup {
namespace {

// Fixes the time of day, so that a theme chosen by the clock does not depend on when the test
// runs.
Overrides at(double minute) {
    Overrides overrides;
    overrides.minute = minute;
    return overrides;
}

Paths folders(const std::filesystem::path& library, const std::filesystem::path& data) {
    Paths paths;
    paths.library = library;
    paths.data = data;
    return paths;
}

// The data folder does not exist, so nothing saved on the machine running the tests can change the
// result.
Paths shipped_only() { return folders(QUOREL_LIBRARY_DIR, "/nonexistent"); }

// Theme "auto" is settled by the minute: each theme holds from its own start until the next one's.
// 16:30 is minute 990, exactly the start of golden hour, and already counts as it. 02:00 comes
// before the first start of the day, so the night of the evening before still holds.
TEST(Startup, ComposesTheSceneOfThePreferencesAtTheFixedMinute) {
    pond_settings::prefs::Prefs prefs; // koi-pond, theme "auto"
    struct Case {
        double minute;
        const char* theme;
    };
    // koi-pond's times: dawn 05:30, day 07:30, golden hour 16:30, dusk 18:00, night 19:30.
    for (const Case c : {Case{8 * 60, "day"}, Case{5 * 60 + 45, "dawn"}, Case{23 * 60, "night"},
                         Case{2 * 60, "night"}, Case{16 * 60 + 30, "golden-hour"}}) {
        // The preferences are passed unchanged each time; only the minute differs between the
        // cases.
        const auto start = Startup::with(shipped_only(), prefs, at(c.minute));
        ASSERT_TRUE(start) << start.error();
        EXPECT_EQ(start->composed.scene, "koi-pond");
        EXPECT_EQ(start->composed.theme, c.theme) << c.minute;
        EXPECT_EQ(start->prefs.theme, "auto"); // the preference itself stays
    }
}

// Minute 600 is 10:00, which "auto" would make day, so the night theme below can only come from
// the override.
TEST(Startup, OverridesReplaceSceneThemeAndMood) {
    pond_settings::prefs::Prefs prefs;
    // No override touches the plants, so these two must reach the library's plant settings
    // although the scene is replaced.
    prefs.plant_amount = 0.8;
    prefs.plant_layout = 3;
    const Overrides overrides{.minute = 600.0,
                              .scene = "sky-pool",
                              .theme = "night",
                              .mood = pond_settings::prefs::KoiMood::Calm};
    const auto start = Startup::with(shipped_only(), prefs, overrides);
    ASSERT_TRUE(start) << start.error();
    // The overrides are laid over the preferences in the record too, not only over the composed
    // scene.
    EXPECT_EQ(start->prefs.scene, "sky-pool");
    EXPECT_EQ(start->prefs.theme, "night");
    EXPECT_EQ(start->prefs.koi_mood, pond_settings::prefs::KoiMood::Calm);
    EXPECT_EQ(start->composed.scene, "sky-pool");
    EXPECT_EQ(start->composed.theme, "night");
    EXPECT_EQ(start->library.plants.amount, 0.8);
    EXPECT_EQ(start->library.plants.layout, 3u);
    EXPECT_EQ(start->overrides.scene, "sky-pool");
}

TEST(Startup, AMissingSceneFallsBackWithAWarningLine) {
    pond_settings::prefs::Prefs prefs;
    prefs.scene = "no-such-pond";
    prefs.theme = "day";
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this call alone, so the text checked below was printed
    // during start-up.
    const auto start = Startup::with(shipped_only(), prefs, {});
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->composed.scene, "koi-pond");
    ASSERT_FALSE(start->composed.warnings.empty());
    // rfind with position 0 matches only at the very beginning, so this asks that the first
    // warning is the first line printed; further lines may follow.
    EXPECT_EQ(printed.rfind("settings: " + start->composed.warnings.front() + "\n", 0), 0u) << printed;
}

// The user's overrides that cannot be composed (a hand edit that does not
// parse) never keep the pond from starting: the scene is composed without
// them, with a line naming the file. A scene that cannot be composed at all
// is still the error.
TEST(Startup, OverridesThatDoNotComposeAreLeftOutWithAWarningLine) {
    test_support::TempFolder user;
    std::filesystem::create_directories(user.path() / "overrides");
    Paths paths = shipped_only();
    paths.user_library = user.path();
    pond_settings::prefs::Prefs prefs;
    prefs.theme = "day";

    // The stream is a temporary, closed at the end of the statement, so the whole file is on hand
    // before start-up reads it. This first round proves that the override is picked up at all;
    // without it the fallback below would show nothing.
    std::ofstream(user.path() / "overrides" / "koi-pond.json") << R"({"koi": {"initialCount": 3}})";
    auto start = Startup::with(paths, prefs, {});
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->composed.settings.koi.initial_count, 3);

    // Opening the stream again empties the file first. The text now ends after a comma with its
    // brace unclosed, so it does not parse, though the count of 3 can still be read in it.
    std::ofstream(user.path() / "overrides" / "koi-pond.json") << R"({"koi": {"initialCount": 3},)";
    ::testing::internal::CaptureStderr();
    start = Startup::with(paths, prefs, {});
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->composed.scene, "koi-pond");
    // The count must not be salvaged from the broken file: it is left out as a whole.
    EXPECT_NE(start->composed.settings.koi.initial_count, 3);
    EXPECT_TRUE(printed.starts_with("settings: overrides/koi-pond.json: ")) << printed;
    EXPECT_TRUE(printed.ends_with("; starting without overrides/koi-pond.json\n")) << printed;

    std::filesystem::create_directories(user.path() / "scenes");
    // A scene in the user's folder is taken ahead of the shipped one of the same name, so this
    // broken file is what start-up meets. The broken overrides are still in place, yet the error
    // has to name the scene.
    std::ofstream(user.path() / "scenes" / "koi-pond.json") << "{";
    start = Startup::with(paths, prefs, {});
    ASSERT_FALSE(start);
    EXPECT_TRUE(start.error().starts_with("scenes/koi-pond.json: ")) << start.error();
}

TEST(Startup, ALibraryThatCannotBeOpenedIsTheError) {
    test_support::TempFolder empty;
    // The folder exists but is empty, so opening the library fails at its schema, the file that
    // the error names.
    const auto start = Startup::with(folders(empty.path(), empty.path()), {}, {});
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().rfind("settings.schema.json: ", 0), 0u) << start.error();
}

TEST(Overrides, MinuteOfDayIsTheFixedMinuteOrTheLocalClock) {
    EXPECT_EQ(at(1234.5).minute_of_day(), 1234.5);
    // Without a fixed minute the value comes from the clock, so only its range can be checked:
    // midnight is 0, and 1440 (24 times 60) is never reached.
    const double now = Overrides{}.minute_of_day();
    EXPECT_GE(now, 0.0);
    EXPECT_LT(now, 1440.0);
}

} // namespace
} // namespace pond_host::startup
