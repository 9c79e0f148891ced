// The shipped scene library as a pond uses it: opened, every scene composed
// with each theme of its slots, and the changes between compositions.

#include "pond_settings/effects.hpp"
#include "pond_settings/lib.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pond_settings {
namespace {

// The folder comes from a macro that must be defined when this test is compiled.
const std::filesystem::path library_dir{QUOREL_LIBRARY_DIR};

// Returns an optional because a fatal assertion cannot be used in a function with a result. The
// failure is recorded here, and callers still need ASSERT_TRUE before they use the library.
std::optional<Library> open_shipped() {
    auto library = Library::open(std::nullopt, library_dir);
    if (!library) {
        ADD_FAILURE() << library.error();
        return std::nullopt;
    }
    return std::move(*library);
}

// Joined into one text so that a comparison with "" prints the warnings themselves when it fails,
// not just their number.
std::string lines(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += text + "\n";
    return out;
}

// Composes and expects no warning; nothing when the composition fails.
std::optional<Composed> compose_cleanly(const Library& library, std::string_view scene, std::string_view theme) {
    auto composed = library.compose(scene, theme);
    if (!composed) {
        ADD_FAILURE() << scene << " with " << theme << ": " << composed.error();
        return std::nullopt;
    }
    // Warnings fail the test but do not hold back the composition, so the caller's further checks
    // still run.
    EXPECT_EQ(lines(composed->warnings), "") << scene << " with " << theme;
    EXPECT_EQ(composed->scene, scene);
    return std::move(*composed);
}

// Compared as a whole with a scene's slots, so the order counts as well as the names.
const std::vector<std::string_view> day_slots = {"dawn", "day", "golden-hour", "dusk", "night"};

TEST(ShippedLibrary, Opens) {
    auto library = Library::open(std::nullopt, library_dir);
    ASSERT_TRUE(library) << library.error();
    EXPECT_TRUE(library->defaults->is_object());
    // "$schema" is no settings section, and the settings reader refuses unknown fields, so the key
    // must not be left among the defaults.
    EXPECT_FALSE(library->defaults->contains("$schema"));
}

TEST(ShippedLibrary, KoiPondFollowsTheWholeDay) {
    const auto library = open_shipped();
    ASSERT_TRUE(library);
    EXPECT_EQ(library->slots("koi-pond"), day_slots);
    // The time is given in minutes since midnight, so 6 * 60 is six in the morning. These checks
    // stay at three hours and do not pin where one slot gives way to the next.
    EXPECT_EQ(library->theme_at("koi-pond", "auto", 6 * 60), "dawn");
    EXPECT_EQ(library->theme_at("koi-pond", "auto", 12 * 60), "day");
    EXPECT_EQ(library->theme_at("koi-pond", "auto", 23 * 60), "night");
}

TEST(ShippedLibrary, ComposesEverySceneWithEachThemeOfItsSlots) {
    const auto library = open_shipped();
    ASSERT_TRUE(library);
    for (const auto& listed : library->files.list("scenes")) {
        SCOPED_TRACE(listed.stem);
        const auto slots = library->slots(listed.stem);
        // A scene without slots is taken to be an art scene, and the kind is then checked against
        // that. The theme passed is arbitrary, but one has to be given.
        if (slots.empty()) {
            // An art scene: one fixed look, whatever the theme.
            const auto composed = compose_cleanly(*library, listed.stem, "day");
            // A fatal assertion leaves the whole test, so scenes after the first one that fails to
            // compose are not tried.
            ASSERT_TRUE(composed);
            EXPECT_EQ(composed->kind, SceneKind::Art);
            EXPECT_FALSE(composed->times);
            continue;
        }
        EXPECT_EQ(slots, day_slots);
        for (std::string_view slot : slots) {
            const auto composed = compose_cleanly(*library, listed.stem, slot);
            ASSERT_TRUE(composed);
            EXPECT_EQ(composed->kind, SceneKind::Dynamic);
            EXPECT_EQ(composed->theme, slot);
        }
        // The themes the menu offers besides the times of day.
        for (std::string_view theme : {"deep-clear", "rain"}) {
            const auto composed = compose_cleanly(*library, listed.stem, theme);
            ASSERT_TRUE(composed);
            EXPECT_EQ(composed->theme, theme);
        }
    }
}

TEST(ShippedLibrary, ComposesEveryPlantChoice) {
    // Not const, unlike in the other tests, because the plant choice is a member of the library
    // and is set before each composition.
    auto library = open_shipped();
    ASSERT_TRUE(library);
    for (const auto& listed : library->files.list("scenes")) {
        SCOPED_TRACE(listed.stem);
        // The pairs vary both numbers, and the last one takes the second to 2147483647, the
        // largest 32-bit signed integer, where arithmetic on it could overflow.
        for (const plants::Plants choice : {plants::Plants{0.3, 0}, plants::Plants{1.5, 0},
                                            plants::Plants{0.5, 7}, plants::Plants{1.5, 2147483647}}) {
            library->plants = choice;
            // The result is dropped on purpose: compose_cleanly records failures and warnings
            // itself, and the loop goes on to the next choice.
            compose_cleanly(*library, listed.stem, "day");
        }
    }
}

TEST(ShippedLibrary, RainsOnlyInTheRain) {
    const auto library = open_shipped();
    ASSERT_TRUE(library);
    for (std::string_view slot : day_slots) {
        const auto composed = compose_cleanly(*library, "koi-pond", slot);
        ASSERT_TRUE(composed);
        // Exactly 0 is asked for, so a trace of rain in a time-of-day theme fails. For the rain
        // theme below any strength above 0 will do, which leaves its amount free to be tuned.
        EXPECT_EQ(composed->grade.rain_strength, 0) << slot;
    }
    const auto rain = compose_cleanly(*library, "koi-pond", "rain");
    ASSERT_TRUE(rain);
    EXPECT_GT(rain->grade.rain_strength, 0);
}

TEST(ShippedLibrary, NightfallAsksForTheLooksAndKeepsTheButterflies) {
    const auto library = open_shipped();
    ASSERT_TRUE(library);
    const auto day = compose_cleanly(*library, "koi-pond", "day");
    const auto night = compose_cleanly(*library, "koi-pond", "night");
    ASSERT_TRUE(day && night);
    const auto changes = effects::diff(library->schema, *day->value, *night->value);
    // The whole set is compared, so a theme edit that brings in a further reaction fails here, as
    // does one that loses a reaction.
    EXPECT_EQ(changes.effects, (std::set<std::string>{"butterflies:keep", "water"}));
}

TEST(ShippedLibrary, SceneChangesNameTheirReactions) {
    const auto library = open_shipped();
    ASSERT_TRUE(library);
    const auto pond = compose_cleanly(*library, "koi-pond", "day");
    const auto lagoon = compose_cleanly(*library, "sky-pool", "day");
    ASSERT_TRUE(pond && lagoon);
    const auto changes = effects::diff(library->schema, *pond->value, *lagoon->value);
    // The lagoon's water and bed take their own tints, and the frog stays away.
    EXPECT_TRUE(changes.effects.contains("water"));
    // Checked one by one with contains and not as a whole set, so further differences between the
    // two scenes may add reactions without breaking this test.
    EXPECT_TRUE(changes.effects.contains("pond-bed"));
    EXPECT_TRUE(changes.effects.contains("frog:refresh"));
}

} // namespace
} // namespace pond_settings
