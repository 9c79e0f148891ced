// The scene library over temporary library folders: opening, the theme
// search, times of day and slots, the theme for a minute, scene kinds and
// the user-facing keys of an overrides file.

#include "pond_settings/lib.hpp"

#include "library_folder.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

#include <cmath>
#include <limits>

namespace pond_settings {
namespace {

namespace fs = std::filesystem;
using test_support::LibraryFolders;

// The least that opens: `$defs/settings` has to be there, and a number in its place is refused. It
// is built from a literal, so its `data()` ends in a zero byte and can also serve as a plain C
// string in the case table of the open errors.
constexpr std::string_view minimal_schema = R"({"$defs": {"settings": {"properties": {}}}})";

// gtest builds a new fixture for each test, so no file carries over between tests. A test starts
// with an empty user folder and a shipped folder holding only a schema and empty defaults, and
// adds the scenes and themes it needs.
class LibraryTest : public ::testing::Test {
protected:
    LibraryFolders folders;

    LibraryTest() {
        // Opening needs both of these files. A test that wants other content writes the same name
        // again, which replaces the whole file.
        shipped("settings.schema.json", minimal_schema);
        shipped("defaults.json", "{}");
    }

    void user(std::string_view relative, std::string_view content) {
        LibraryFolders::write(folders.user(), relative, content);
    }
    void shipped(std::string_view relative, std::string_view content) {
        LibraryFolders::write(folders.shipped(), relative, content);
    }

    // Throws where a gtest ASSERT might be expected, because those macros return without a value
    // and so only work in void functions.
    Library open() {
        auto library = Library::open(folders.user(), folders.shipped());
        // A failed open ends the test through gtest's exception report.
        if (!library) throw std::runtime_error(library.error());
        return std::move(*library);
    }

    // A success gives the text "opened", so a case that should have failed shows up as a plain
    // mismatch with the expected message.
    std::string open_error() {
        auto library = Library::open(folders.user(), folders.shipped());
        return library ? "opened" : library.error();
    }
};

TEST_F(LibraryTest, OpensWithTheUserFolderFirst) {
    Library library = open();
    // Stops the test here on a wrong size, before the next lines index into the list.
    ASSERT_EQ(library.files.roots.size(), 2u);
    EXPECT_EQ(library.files.roots[0], folders.user());
    EXPECT_EQ(library.files.roots[1], folders.shipped());

    // Without a user folder the list has one root, not an empty path in front of the shipped one.
    auto shipped_only = Library::open(std::nullopt, folders.shipped());
    ASSERT_TRUE(shipped_only) << shipped_only.error();
    EXPECT_EQ(shipped_only->files.roots, std::vector<fs::path>{folders.shipped()});
}

TEST_F(LibraryTest, OpenFailsWithTheFirstProblem) {
    struct Case {
        const char* schema; // nullptr: no file
        const char* defaults;
        const char* error;
    };
    // The third case has two problems, a bad schema and no defaults file, and expects the schema's
    // message: the schema is checked before the defaults are read.
    const Case cases[] = {
        {nullptr, "{}", "settings.schema.json: No such file or directory"},
        {"{", "{}",
         "settings.schema.json: parse error at line 1, column 2: syntax error while parsing object key - unexpected "
         "end of input; expected string literal"},
        {R"({"$defs": {"settings": 5}})", nullptr, "settings.schema.json: no $defs/settings"},
        {R"({"settings": {}})", "{}", "settings.schema.json: no $defs/settings"},
        {minimal_schema.data(), nullptr, "defaults.json: No such file or directory"},
        {minimal_schema.data(), "[1,", "defaults.json: parse error at line 1, column 4: syntax error while parsing "
                                       "value - unexpected end of input; expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        // Clears what the fixture or the previous case left, so that a nullptr really means a
        // missing file. Removing a file that is already gone is not an error.
        fs::remove(folders.shipped() / "settings.schema.json");
        fs::remove(folders.shipped() / "defaults.json");
        if (c.schema) shipped("settings.schema.json", c.schema);
        if (c.defaults) shipped("defaults.json", c.defaults);
        EXPECT_EQ(open_error(), c.error);
    }
}

TEST_F(LibraryTest, DefaultsComeFromTheShippedFolderWithoutSchemaMember) {
    shipped("defaults.json", R"({"water": {"clarity": 0.4}, "$schema": "./settings.schema.json", "koi": {}})");
    user("defaults.json", R"({"water": {"clarity": 0.9}})");
    user("settings.schema.json", "not json");
    // Neither user file counts here, not even the one that is no JSON. The members keep the order
    // of the file, water before koi, and only `$schema` is gone.
    EXPECT_EQ(open().defaults->dump(), R"({"water":{"clarity":0.4},"koi":{}})");

    // A list is kept as it is: composing it fails later, opening does not.
    shipped("defaults.json", R"([{"$schema": 1}])");
    // The `$schema` inside the list's element stays, since only a member of the top-level object
    // is dropped.
    EXPECT_EQ(open().defaults->dump(), R"([{"$schema":1}])");
}

TEST_F(LibraryTest, ThemeFileSearchesEachCandidateOverEveryRoot) {
    // The candidates are the scene's own folder, then koi-pond's, then `themes` itself, and each
    // is tried in both roots before the next. So for meadow and night the shipped
    // `koi-pond/night.json` wins over the user's `themes/night.json`: the better candidate counts
    // for more than the better root.
    user("themes/koi-pond/dusk.json", "{}");
    shipped("themes/canopy/dusk.json", "{}");
    shipped("themes/koi-pond/night.json", "{}");
    user("themes/night.json", "{}");
    shipped("themes/storm.json", "{}");
    shipped("themes/Dusk.json", "{}");
    // Must not be found for the scene "a/b". A scene name with a slash gets no folder of its own,
    // but the search still goes on to the shared candidates and ends at `themes/day.json`.
    shipped("themes/a/b/day.json", "{}");
    shipped("themes/day.json", "{}");
    fs::create_directories(folders.user() / "themes/koi-pond/dawn.json"); // a folder, not a file

    const Library library = open();
    struct Case {
        const char* scene;
        const char* theme;
        const char* found; // nullptr: nothing
    };
    // The theme "../day" finds nothing although `themes/koi-pond/../day.json` would lead to an
    // existing file. The paths found are relative to a root and don't tell which root held them.
    const Case cases[] = {
        {"canopy", "dusk", "themes/canopy/dusk.json"},
        {"meadow", "dusk", "themes/koi-pond/dusk.json"},
        {"meadow", "night", "themes/koi-pond/night.json"},
        {"meadow", "storm", "themes/storm.json"},
        {"meadow", "Dusk", "themes/Dusk.json"},
        {"meadow", "dawn", nullptr},
        {"meadow", "", nullptr},
        {"meadow", "../day", nullptr},
        {"meadow", "day.json", nullptr},
        {"a/b", "day", "themes/day.json"},
        {"", "dusk", "themes/koi-pond/dusk.json"},
    };
    for (const auto& c : cases) {
        auto found = Library::theme_file(library.files.roots, c.scene, c.theme);
        EXPECT_EQ(found.value_or("nothing"), c.found ? c.found : "nothing") << c.scene << " " << c.theme;
    }
}

TEST_F(LibraryTest, ThemeFileSkipsALinkOutOfItsFolder) {
    // Lies beside the two roots, inside the temporary folder but outside the library.
    LibraryFolders::write(folders.base(), "elsewhere/dusk.json", "{}");
    fs::create_directories(folders.user() / "themes/koi-pond");
    fs::create_symlink(folders.base() / "elsewhere/dusk.json", folders.user() / "themes/koi-pond/dusk.json");
    shipped("themes/dusk.json", "{}");
    const Library library = open();
    // The link stands at an earlier candidate than the shipped file. It is passed over and the
    // search goes on, so one bad link doesn't hide a usable theme further down.
    EXPECT_EQ(Library::theme_file(library.files.roots, "meadow", "dusk").value_or("nothing"), "themes/dusk.json");
}

TEST_F(LibraryTest, TimesFallBackToKoiPondAndSkipArtScenes) {
    shipped("scenes/koi-pond.json", R"({"times": {"night": "21:00"}})");
    shipped("scenes/canopy.json", R"({"times": {"dusk": "18:00", "dawn": "05:30"}})");
    shipped("scenes/plain.json", R"({"name": "Plain"})");
    shipped("scenes/bad-times.json", R"({"times": [1, 2]})");
    shipped("scenes/gallery.json", R"({"kind": "art", "times": {"night": "21:00"}})");
    shipped("scenes/odd.json", R"({"kind": "Art"})");
    shipped("scenes/broken.json", R"({"kind": )");
    const Library library = open();

    using Entries = std::vector<std::pair<std::string, std::uint32_t>>;
    // Times are minutes after midnight: 05:30 is 5 * 60 + 30 = 330 and 18:00 is 1080. Dawn comes
    // first although the file names dusk first.
    EXPECT_EQ(library.times("canopy")->entries, (Entries{{"dawn", 330}, {"dusk", 1080}}));
    // Only a scene without a file borrows koi-pond's times, here 21:00 as 1260.
    EXPECT_EQ(library.times("lake")->entries, (Entries{{"night", 1260}}));
    EXPECT_EQ(library.times("my scene")->entries, (Entries{{"night", 1260}}));
    // A scene file that exists but has no usable times gets the built-in ones, not koi-pond's.
    // With koi-pond's the result would be the single night entry.
    EXPECT_EQ(library.times("plain"), times::Times::default_());
    EXPECT_EQ(library.times("bad-times"), times::Times::default_());
    EXPECT_FALSE(library.times("gallery"));
    // A kind that isn't known and a file that doesn't parse give no times at all, like an art
    // scene. Neither falls back to koi-pond.
    EXPECT_FALSE(library.times("odd"));
    EXPECT_FALSE(library.times("broken"));
}

TEST_F(LibraryTest, SlotsListThoseWithAThemeFileInCanonicalOrder) {
    shipped("scenes/koi-pond.json", "{}");
    shipped("scenes/canopy.json", R"({"times": {"night": "04:00", "dawn": "06:00"}})");
    shipped("scenes/gallery.json", R"({"kind": "art"})");
    shipped("themes/koi-pond/night.json", "{}");
    shipped("themes/koi-pond/dusk.json", "{}");
    user("themes/day.json", "{}");
    shipped("themes/canopy/dawn.json", "{}");
    const Library library = open();

    using Names = std::vector<std::string_view>;
    EXPECT_EQ(library.slots("koi-pond"), (Names{"day", "dusk", "night"}));
    // Night starts at 04:00 here, before dawn at 06:00, yet dawn is listed first: the order is
    // that of the names, not of the clock. Day and dusk have theme files this scene could use, but
    // are left out because its times don't name them.
    EXPECT_EQ(library.slots("canopy"), (Names{"dawn", "night"}));
    // "lake" takes koi-pond's times, but looks for its own themes first.
    shipped("themes/lake/golden-hour.json", "{}");
    EXPECT_EQ(library.slots("lake"), (Names{"day", "golden-hour", "dusk", "night"}));
    // An art scene has no times and so no slots, even though the shared day theme exists.
    EXPECT_EQ(library.slots("gallery"), Names{});

    // The library stays open while its themes go, and the next call already finds none.
    fs::remove_all(folders.shipped() / "themes");
    fs::remove_all(folders.user() / "themes");
    EXPECT_EQ(library.slots("koi-pond"), Names{});
}

TEST_F(LibraryTest, ThemeAtFollowsTheClockOnlyForAuto) {
    shipped("scenes/koi-pond.json", "{}");
    shipped("scenes/gallery.json", R"({"kind": "art"})");
    shipped("scenes/broken.json", "{");
    const Library library = open();

    struct Case {
        const char* scene;
        const char* theme;
        double minute;
        const char* expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // No theme file exists in this test, so the names come from the times alone. Minute 0 is
    // before dawn and still belongs to the night of the day before; a negative minute and NaN give
    // night too. Scenes without times answer "day" for auto. Anything but the exact word "auto"
    // comes back unchanged, even "Auto" or "../x".
    const Case cases[] = {
        {"koi-pond", "auto", 330, "dawn"},
        {"koi-pond", "auto", 0, "night"},
        {"koi-pond", "auto", -30, "night"},
        {"koi-pond", "auto", 1000, "golden-hour"},
        {"koi-pond", "auto", nan, "night"},
        {"lake", "auto", 500, "day"},
        {"gallery", "auto", 330, "day"},
        {"broken", "auto", 330, "day"},
        {"gallery", "dawn", 1000, "dawn"},
        {"koi-pond", "Auto", 1000, "Auto"},
        {"koi-pond", "../x", 1000, "../x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(library.theme_at(c.scene, c.theme, c.minute), c.expected) << c.scene << " " << c.minute;
}

TEST_F(LibraryTest, ThemeQueriesSeeEditsAtOnce) {
    shipped("scenes/koi-pond.json", R"({"times": {"dusk": "00:00"}})");
    shipped("themes/koi-pond/dusk.json", "{}");
    const Library library = open();
    // A single entry at 00:00 covers the whole day, so minute 700 (11:40) falls in it.
    EXPECT_EQ(library.theme_at("koi-pond", "auto", 700), "dusk");
    EXPECT_EQ(library.slots("koi-pond"), std::vector<std::string_view>{"dusk"});

    shipped("scenes/koi-pond.json", R"({"times": {"night": "00:00"}})");
    EXPECT_EQ(library.theme_at("koi-pond", "auto", 700), "night");
    // Night is now the theme for the minute but has no file, so it is no slot: `theme_at` doesn't
    // look for the file, `slots` does.
    EXPECT_EQ(library.slots("koi-pond"), std::vector<std::string_view>{});
}

TEST(SceneKind, ReadsTheKindOfASceneValue) {
    struct Case {
        const char* value;
        const char* expected; // "dynamic", "art" or the error
    };
    // A value that isn't an object, or has no kind, counts as dynamic. Besides the plain string,
    // an object with one known name and null is accepted; another value or a second name makes it
    // an error that quotes the kind as it was read.
    const Case cases[] = {
        {"{}", "dynamic"},
        {"[]", "dynamic"},
        {"5", "dynamic"},
        {R"({"kind": "dynamic"})", "dynamic"},
        {R"({"kind": "art"})", "art"},
        {R"({"kind": {"art": null}})", "art"},
        {R"({"kind": {"dynamic": null}})", "dynamic"},
        {R"({"kind": "Art"})", R"(scenes/x.json: kind must be "dynamic" or "art", not "Art")"},
        {R"({"kind": 3})", R"(scenes/x.json: kind must be "dynamic" or "art", not 3)"},
        {R"({"kind": null})", R"(scenes/x.json: kind must be "dynamic" or "art", not null)"},
        {R"({"kind": {"art": 1}})", R"(scenes/x.json: kind must be "dynamic" or "art", not {"art":1})"},
        {R"({"kind": {"art": null, "dynamic": null}})",
         R"(scenes/x.json: kind must be "dynamic" or "art", not {"art":null,"dynamic":null})"},
    };
    for (const auto& c : cases) {
        auto kind = SceneKind::of(Json::parse(c.value), "x");
        // The error is asked for first, because the kind may only be read when there is one.
        const std::string shown = !kind ? kind.error() : *kind == SceneKind::Art ? "art" : "dynamic";
        EXPECT_EQ(shown, c.expected) << c.value;
    }
}

TEST(ShownOverrides, KeepsOnlyTheUserFacingKeys) {
    struct Case {
        const char* overrides;
        const char* shown;
    };
    // A group left with nothing to show is dropped, as is one that isn't an object. Below koi-life
    // each entry keeps just its `enabled`, whatever the entry is called. Values aren't checked:
    // "yes", null and whole objects pass as they are.
    const Case cases[] = {
        {"[1]", "{}"},
        {"null", "{}"},
        {"{}", "{}"},
        {R"({"water": {"clarity": 0.2, "showCurrentEffect": false}})", R"({"water":{"showCurrentEffect":false}})"},
        {R"({"water": {"currentBrightness": 2, "windSurface": {"a": [1]}, "showCurrentEffect": null}})",
         R"({"water":{"windSurface":{"a":[1]},"showCurrentEffect":null,"currentBrightness":2}})"},
        {R"({"water": {"clarity": 0.2}, "lotus": {"visibleLeafCount": 3}})", "{}"},
        {R"({"koi-life": {"hunger": {"enabled": false, "fillPerBite": 3}, "ripples": {"ambientSlots": 2}}})",
         R"({"koi-life":{"hunger":{"enabled":false}}})"},
        {R"({"koi-life": {"hunger": 5, "nonsense": {"enabled": "yes"}}})",
         R"({"koi-life":{"nonsense":{"enabled":"yes"}}})"},
        {R"({"koi-life": {"hunger": {}}, "koi": 5, "visitors": []})", "{}"},
        {R"({"water": {"windSurface": 1}, "visitors": {"enabled": true, "goose": 1}, "koi-life": {"a": {"enabled": 1}},
             "koi": {"initialCount": 9, "tinyEvery": 2}})",
         R"({"koi":{"initialCount":9},"koi-life":{"a":{"enabled":1}},"visitors":{"enabled":true},"water":{"windSurface":1}})"},
    };
    // Comparing the dumped text also tests the order, which is fixed and not taken from the input:
    // the last case starts with water and comes out starting with koi.
    for (const auto& c : cases) EXPECT_EQ(shown_overrides(Json::parse(c.overrides)).dump(), c.shown) << c.overrides;
}

} // namespace
} // namespace pond_settings
