// Composing a scene over temporary library folders whose defaults are the
// whole settings fixture and whose schema describes a few sections: the
// order and texts of warnings, every failure, the grade, the overrides,
// plant layout and that nothing is cached.

#include "pond_settings/lib.hpp"

#include "fixture.hpp"
#include "library_folder.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pond_settings {
namespace {

namespace fs = std::filesystem;
using test_support::LibraryFolders;
using Strings = std::vector<std::string>;

// Only the members that the tests touch are described. The limits here produce the expected
// clamping, such as 1 to 48 for koi.initialCount, and x-count-from ties the length of lotus-leaves
// to lotus.visibleLeafCount. The section "extra" is described although the fixture has no such
// section, which one test depends on.
constexpr std::string_view test_schema = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$defs": {
    "leaf": {"properties": {
      "x": {"x-kind": "num"}, "y": {"x-kind": "num"}, "radius": {"x-kind": "num", "minimum": 1},
      "angle": {"x-kind": "num"}, "phase": {"x-kind": "num"}, "palette": {"x-kind": "num"}}},
    "leaves": {"x-kind": "list", "x-count-from": "/lotus/visibleLeafCount",
               "anyOf": [{"type": "array", "items": {"$ref": "#/$defs/leaf"}}, {"type": "null"}]},
    "settings": {"properties": {
      "koi": {"properties": {"initialCount": {"x-kind": "num", "type": "integer", "minimum": 1, "maximum": 48}}},
      "water": {"properties": {
        "showCurrentEffect": {"x-kind": "bool"},
        "currentBrightness": {"x-kind": "num", "minimum": 0, "maximum": 2},
        "clarity": {"x-kind": "num", "minimum": 0, "maximum": 1},
        "colorTint": {"x-kind": "rgb", "items": {"minimum": 0, "maximum": 2}},
        "windSurface": {"properties": {"enabled": {"x-kind": "bool"}, "lens": {"x-kind": "num"}}}}},
      "lotus": {"properties": {"visibleLeafCount": {"x-kind": "num", "minimum": 0}}},
      "lotus-leaves": {"$ref": "#/$defs/leaves"},
      "koi-life": {"properties": {
        "hunger": {"properties": {"enabled": {"x-kind": "bool"}, "fillPerBite": {"x-kind": "num"}}},
        "ripples": {"properties": {"ambientSlots": {"x-kind": "num"}}}}},
      "visitors": {"properties": {"enabled": {"x-kind": "bool"}}},
      "extra": {"properties": {"a": {"x-kind": "num"}}}
    }}
  }
})";

// A complete grade whose brightness tells where it came from.
std::string grade_with(double brightness) {
    // All ten fields are written out, because a grade object that lacks one is refused. The number
    // goes through Json so that its text is valid JSON whatever the locale.
    return R"({"tint": [1, 0.9, 0.8], "brightness": )" + Json(brightness).dump() +
           R"(, "contrast": 1.1, "saturation": 0.9, "vignette": 0.2, "cloudStrength": 0.1,
              "lightColor": [1, 0.8, 0.6], "lightStrength": 0.15, "lightDirection": [0.5, 0.5],
              "rainStrength": 0})";
}

// The composition, which must have succeeded.
Composed must(std::expected<Composed, std::string> composed) {
    // Throws instead of using a gtest assertion, since a fatal assertion cannot be used in a
    // function that returns a value. gtest reports the exception as a failure of the running test.
    if (!composed) throw std::runtime_error("composition failed: " + composed.error());
    return std::move(*composed);
}

// A library whose shipped folder holds the test schema, the whole fixture as
// its defaults, the scene "koi-pond" and its theme "day", both empty.
class TestLibrary {
public:
    LibraryFolders folders;
    // Kept without the "$schema" member, so tests can compare a composed value with it directly.
    Json defaults = test_support::load_fixture();

    TestLibrary() {
        // The schema link is added to a copy, which leaves the member above as the expected result
        // of an untouched composition.
        Json shipped_defaults = defaults;
        shipped_defaults["$schema"] = "./settings.schema.json";
        shipped("defaults.json", shipped_defaults.dump());
        shipped("settings.schema.json", test_schema);
        shipped("scenes/koi-pond.json", "{}");
        shipped("themes/koi-pond/day.json", "{}");
    }

    // Writes into the user's folder, whose scenes, themes and overrides are looked up beside the
    // shipped ones.
    void user(std::string_view relative, std::string_view content) {
        LibraryFolders::write(folders.user(), relative, content);
    }
    void shipped(std::string_view relative, std::string_view content) {
        LibraryFolders::write(folders.shipped(), relative, content);
    }
    // Removes from the shipped folder only. A path that does not exist is no error.
    void remove(std::string_view relative) { fs::remove(folders.shipped() / relative); }

    // Opens the folders afresh on each call. Tests that need one library across several
    // compositions, or want to set its options, keep the returned object themselves.
    Library open() const {
        auto library = Library::open(folders.user(), folders.shipped());
        // A failed open ends the test through gtest's exception report.
        if (!library) throw std::runtime_error(library.error());
        return std::move(*library);
    }

    std::expected<Composed, std::string> compose(std::string_view scene, std::string_view theme) const {
        return open().compose(scene, theme);
    }

    Composed composed(std::string_view scene, std::string_view theme) const { return must(compose(scene, theme)); }

    // Success becomes the text "composed", so one string comparison covers both outcomes and a
    // wrong result shows its message in the test output.
    std::string error(std::string_view scene, std::string_view theme) const {
        auto composed = compose(scene, theme);
        return composed ? "composed" : composed.error();
    }
};

// The fixture's first lotus leaf, n times.
std::string leaves(const Json& defaults, std::size_t n) {
    // Starting from an array makes n = 0 give "[]" and not "null".
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(defaults["lotus-leaves"][0]);
    return list.dump();
}

// The order follows the work: the scene and theme that were not found, then the times and settings
// of the scene, the settings of the theme, the overrides, and last the plant count, which can be
// judged only once all layers are merged.
TEST(Compose, WarningsComeInOrderWithTheirTexts) {
    TestLibrary library;
    // Asks for 40 leaves but lists 30, names one slot that does not exist and puts clarity above
    // its maximum of 1.
    library.shipped("scenes/koi-pond.json", R"({"times": {"noon": "12:00", "dusk": "18:00"}, "settings": {
        "water": {"clarity": 1.5}, "lotus": {"visibleLeafCount": 40},
        "lotus-leaves": )" + leaves(library.defaults, 30) + "}}");
    library.shipped("themes/koi-pond/day.json", R"({"settings": {"water": {"murk": 1}}})");
    library.shipped("overrides/koi-pond.json", R"({"koi": {"initialCount": 99}})");

    // Neither "lake" nor "sunset" exists, so both fall back and the files written above are the
    // ones used.
    const Composed composed = library.composed("lake", "sunset");
    EXPECT_EQ(composed.warnings,
              (Strings{
                  "scenes/lake.json: not found, using koi-pond",
                  "theme \"sunset\" for koi-pond: not found, using day",
                  "scenes/koi-pond.json: times.noon: not a time of day (use dawn, day, golden-hour, dusk, night)",
                  "scenes/koi-pond.json: water.clarity: 1.5 is outside 0\u20261, using 1",
                  "themes/koi-pond/day.json: water.murk: unknown setting, ignored",
                  "overrides/koi-pond.json: koi.initialCount: 99 is outside 1\u202648, using 48",
                  "lotus.visibleLeafCount: 40 asks for more than the 30 items in lotus-leaves; all 30 are used",
              }));
    EXPECT_EQ(composed.scene, "koi-pond");
    EXPECT_EQ(composed.theme, "day");
    EXPECT_EQ(composed.kind, SceneKind::Dynamic);
    ASSERT_TRUE(composed.times);
    // The unknown slot is dropped and the good one stays alone: 18 * 60 = 1080. The default times
    // do not fill the gaps.
    EXPECT_EQ(composed.times->entries, (decltype(composed.times->entries){{"dusk", 1080}}));
    // The count stays as asked; the pond uses every item there is.
    EXPECT_EQ((*composed.value)["lotus"]["visibleLeafCount"].dump(), "40");
    // Here the clamped number replaces the asked one, unlike the leaf count above.
    EXPECT_EQ((*composed.value)["koi"]["initialCount"].dump(), "48");
}

// A count equal to the number of items is fine, and only one above it warns.
TEST(Compose, CountsWarnOnlyWhenAskingForMore) {
    struct Case {
        const char* count;
        // How many leaves the scene lists. Zero checks that an empty list is still compared with
        // the count.
        std::size_t items;
        const char* warning; // nullptr: none
    };
    // The counts are texts, so they reach the scene file exactly as the warning should quote them.
    // 29.5 stays within 30 items, while 30.5 goes beyond them.
    const Case cases[] = {
        {"30", 30, nullptr},
        {"29.5", 30, nullptr},
        {"30.5", 30, "lotus.visibleLeafCount: 30.5 asks for more than the 30 items in lotus-leaves; all 30 are used"},
        {"1", 0, "lotus.visibleLeafCount: 1 asks for more than the 0 items in lotus-leaves; all 0 are used"},
    };
    for (const auto& c : cases) {
        TestLibrary library;
        // The closing "}}" ends the settings object and then the scene.
        library.shipped("scenes/koi-pond.json", std::string(R"({"settings": {"lotus": {"visibleLeafCount": )") +
                                                    c.count + R"(}, "lotus-leaves": )" +
                                                    leaves(library.defaults, c.items) + "}}");
        const Composed composed = library.composed("koi-pond", "day");
        EXPECT_EQ(composed.warnings, c.warning ? Strings{c.warning} : Strings{}) << c.count;
    }
}

// Each case breaks one library in one way and expects a single message that begins with the file,
// or the settings, at fault.
TEST(Compose, FailsWithOneText) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        // Written over the files that TestLibrary has already placed, so a case lists only what
        // differs.
        std::map<std::string, std::string> files; // shipped files; "" removes one
        const char* scene;
        const char* theme;
        const char* error;
    };
    // Built from the complete grade by erasing one field, so the missing field is the only thing
    // wrong with it.
    const std::string grade_without_vignette = [] {
        Json grade = Json::parse(grade_with(1));
        grade.erase("vignette");
        return R"({"grade": )" + grade.dump() + "}";
    }();
    // The s suffix keeps an embedded NUL in the content, where a plain literal would end at it.
    // When a missing scene or theme falls back to a file that is missing too, the error names the
    // fallback file. The null grade case has bad settings as well, and the grade is the one
    // reported.
    const Case cases[] = {
        {"no scene at all", {{"scenes/koi-pond.json", ""}}, "lake", "day",
         "scenes/koi-pond.json: no such file in the library folders"},
        {"scene not JSON", {{"scenes/lake.json", "{"}}, "lake", "day",
         "scenes/lake.json: parse error at line 1, column 2: syntax error while parsing object key - unexpected end "
         "of input; expected string literal"},
        {"scene with a NUL", {{"scenes/lake.json", "{}\0{\"kind\": 5}"s}}, "lake", "day",
         "scenes/lake.json: parse error at line 1, column 3: syntax error while parsing value - invalid literal; "
         "last read: '{}<U+0000>'; expected end of input"},
        {"scene a list", {{"scenes/lake.json", "[]"}}, "lake", "day", "scenes/lake.json: a scene must be a JSON object"},
        {"scene kind", {{"scenes/x.json", R"({"kind": "Art"})"}}, "x", "day",
         R"(scenes/x.json: kind must be "dynamic" or "art", not "Art")"},
        {"scene import", {{"scenes/x.json", R"({"$import": "common/none.json"})"}}, "x", "day",
         "common/none.json: no such file in the library folders"},
        {"overrides a list", {{"overrides/x.json", "[1]"}, {"scenes/x.json", "{}"}}, "x", "day",
         "overrides/x.json: overrides must be a JSON object"},
        {"overrides not JSON", {{"overrides/koi-pond.json", "{\"koi\": }"}}, "koi-pond", "day",
         "overrides/koi-pond.json: parse error at line 1, column 9: syntax error while parsing value - unexpected "
         "'}'; expected '[', '{', or a literal"},
        {"overrides with a NUL", {{"overrides/koi-pond.json", "{\"koi\": {}}\n\0"s}}, "koi-pond", "day",
         "overrides/koi-pond.json: parse error at line 2, column 1: syntax error while parsing value - invalid "
         "literal; last read: '\"koi\": {}}<U+000A><U+0000>'; expected end of input"},
        {"theme a list", {{"themes/koi-pond/day.json", "[]"}}, "koi-pond", "day",
         "themes/koi-pond/day.json: a theme must be a JSON object"},
        {"no day theme", {{"themes/koi-pond/day.json", ""}}, "koi-pond", "sunset",
         "themes/koi-pond/day.json: no such file in the library folders"},
        {"theme not JSON", {{"themes/dusk.json", "nope"}}, "koi-pond", "dusk",
         "themes/dusk.json: parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
         "last read: 'no'"},
        {"null grade", {{"themes/koi-pond/day.json", R"({"grade": null, "settings": 5})"}}, "koi-pond", "day",
         "themes/koi-pond/day.json: grade: invalid type: null, expected struct Grade"},
        {"grade without vignette", {{"themes/koi-pond/day.json", grade_without_vignette}}, "koi-pond", "day",
         "themes/koi-pond/day.json: grade: missing field `vignette`"},
        {"grade colour text", {{"themes/dusk.json", R"({"grade": {"tint": "#ffffff"}})"}}, "koi-pond", "dusk",
         "themes/dusk.json: grade: invalid type: string \"#ffffff\", expected an array of length 3"},
        {"art without grade", {{"scenes/gallery.json", R"({"kind": "art"})"}}, "gallery", "day",
         "scenes/gallery.json: grade: invalid type: null, expected struct Grade"},
        {"defaults lack a section",
         {{"defaults.json", [] {
               // Gives a file that is valid JSON, so the failure comes from reading the merged
               // value as Settings.
               Json defaults = test_support::load_fixture();
               defaults.erase("sky-pool");
               return defaults.dump();
           }()}},
         "koi-pond", "day", "settings: missing field `sky-pool`"},
    };
    for (const auto& c : cases) {
        // A new library for each case keeps the files of one case out of the next.
        TestLibrary library;
        for (const auto& [path, content] : c.files) {
            // No case needs an empty file, so empty content is free to mean removal.
            if (content.empty())
                library.remove(path);
            else
                library.shipped(path, content);
        }
        EXPECT_EQ(library.error(c.scene, c.theme), c.error) << c.name;
    }
}

// A list of `count` imports of `path`, as the member "parts" of an object.
std::string imports_of(std::string_view path, int count) {
    // For path "a.json" and count 2 the text is {"parts": [{"$import": "a.json"}, {"$import":
    // "a.json"}]}.
    std::string text = R"({"parts": [)";
    for (int i = 0; i < count; ++i) {
        text += i ? ", " : "";
        text += R"({"$import": ")" + std::string(path) + "\"}";
    }
    return text + "]}";
}

// The files on disk stay small while their expansion does not: about 1 MB of strings imported
// 1,000 times would come to about 1 GB.
TEST(Compose, ABigListImportedManyTimesIsRefused) {
    TestLibrary library;
    Json big = Json::array();
    for (int i = 0; i < 1'024; ++i) big.push_back(std::string(1'000, 'k'));
    library.shipped("common/big.json", big.dump());
    library.shipped("scenes/lake.json", imports_of("common/big.json", 1'000));
    EXPECT_EQ(library.error("lake", "day"), "scenes/lake.json: imports expand to more than 16 MiB");
}

TEST(Compose, TheSceneTheOverridesAndTheThemeShareOneExpansionLimit) {
    TestLibrary library;
    // The blanks after "[]" keep the file valid JSON with an empty value, while its size is a
    // sixteenth of the limit. The test therefore depends on imports being charged by file size and
    // not by the value they yield.
    std::string blob = "[]";
    blob.resize(files::max_expanded_bytes / 16, ' ');
    library.shipped("common/blob.json", blob);
    // Six blobs take 6/16 of the limit, and together with the overrides below 12/16, which still
    // fits.
    library.shipped("scenes/lake.json", imports_of("common/blob.json", 6));
    library.shipped("overrides/lake.json", imports_of("common/blob.json", 6));
    library.shipped("themes/lake/day.json", "{}");
    EXPECT_EQ(library.error("lake", "day"), "composed");

    // Each within the limit alone, together beyond it.
    library.shipped("themes/lake/day.json", imports_of("common/blob.json", 6));
    // The theme brings the sum to 18/16. It is the file named, so the scene and the overrides have
    // been charged before it.
    EXPECT_EQ(library.error("lake", "day"), "themes/lake/day.json: imports expand to more than 16 MiB");
}

// Runs `work` in a child process whose address space may grow only `spare`
// bytes beyond what it holds when it starts; how the child ended: "exit N"
// or "signal N".
std::string with_little_memory(std::size_t spare, const std::function<int()>& work) {
    // The limit has to fall on a child, because a lowered hard limit could not be raised again for
    // the tests that follow.
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        // Read in the child, so the figure is the address space that this process holds.
        std::ifstream status("/proc/self/status");
        std::size_t held_kb = 0;
        // "VmSize:" is seven characters long. stoul skips the blanks after it and stops at the
        // unit.
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmSize:")) held_kb = std::stoul(line.substr(7));
        // The kernel reports kilobytes and setrlimit takes bytes, hence the factor 1024.
        const rlimit limit{.rlim_cur = held_kb * 1024 + spare, .rlim_max = held_kb * 1024 + spare};
        // Exit code 90 marks a failed setup and differs from the 0 and 3 that the caller's work
        // returns. _exit leaves without running destructors or exit handlers, so the child does
        // not tear down what the parent still uses.
        if (held_kb == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(90);
        ::_exit(work());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return "lost";
    // A child killed by a signal has no exit code, so the two endings are told apart before either
    // is read.
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// What the composition of a library that imports too much takes is bounded
// before anything is copied: with little memory to spare it is refused with
// its message, never ended by the allocator, and a sound library still
// composes there. (The sanitizers' shadow memory cannot live under such a
// limit.)
TEST(Compose, ALibraryThatExpandsTooFarIsRefusedBeforeItTakesTheMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space";
#endif
    TestLibrary library;
    // 21 KB of files that would expand to ten million copies of the last.
    for (int level = 0; level < 8; ++level) {
        // Levels 0 to 6 each import the next level ten times and level 7 imports nothing, so f7 is
        // reached 10^7 times. With 2,000 characters of padding in each copy, full expansion would
        // take about 20 GB.
        std::string text = R"({"parts": [)";
        for (int i = 0; level < 7 && i < 10; ++i)
            text += (i ? ", " : "") + std::string(R"({"$import": "fan/f)") + std::to_string(level + 1) + R"(.json"})";
        text += R"(], "pad": ")" + std::string(2'000, 'x') + "\"}";
        library.shipped("fan/f" + std::to_string(level) + ".json", text);
    }
    // The imports sit in a section that the schema knows, reached through the scene's settings.
    library.shipped("scenes/fan.json", R"({"settings": {"extra": {"$import": "fan/f0.json"}}})");
    Json big = Json::array();
    for (int i = 0; i < 1'024; ++i) big.push_back(std::string(1'000, 'k'));
    library.shipped("common/big.json", big.dump());
    // The second shape is wide and not deep: one level of imports with a large file behind each.
    library.shipped("scenes/big.json", imports_of("common/big.json", 1'000));
    // Each scene gets an empty day theme of its own, which leaves the scene as the only file that
    // can go over the limit.
    library.shipped("themes/fan/day.json", "{}");
    library.shipped("themes/big/day.json", "{}");

    struct Case {
        const char* scene;
        std::string error;
    };
    // The last case composes an ordinary scene under the same limits, which shows that the
    // refusals do not merely come from too little memory to work at all.
    const Case cases[] = {
        {"fan", "scenes/fan.json: imports expand to more than 16 MiB"},
        {"big", "scenes/big.json: imports expand to more than 16 MiB"},
        {"koi-pond", "composed"},
    };
    // 48, 96 and 256 MiB, all far below what either scene would take when fully expanded.
    for (const std::size_t spare : {std::size_t{48} << 20, std::size_t{96} << 20, std::size_t{256} << 20}) {
        for (const Case& c : cases) {
            // The comparison runs inside the child, since only an exit code comes back: 0 for the
            // expected text and 3 for another one.
            const std::string ended =
                with_little_memory(spare, [&] { return library.error(c.scene, "day") == c.error ? 0 : 3; });
            EXPECT_EQ(ended, "exit 0") << c.scene << " with " << (spare >> 20) << " MiB to spare";
        }
    }
}

// error throws when opening fails, so getting this text shows that the library opened and only the
// composition failed. The message speaks of a length because records may also be given as lists,
// one element for each field.
TEST(Compose, ListDefaultsOpenButDoNotCompose) {
    TestLibrary library;
    library.shipped("defaults.json", "[]");
    EXPECT_EQ(library.error("koi-pond", "day"), "settings: invalid length 0, expected struct Settings with 25 elements");
}

TEST(Compose, GradeComesFromTheThemeOrNeutral) {
    TestLibrary library;
    library.shipped("themes/koi-pond/dusk.json", R"({"grade": )" + grade_with(0.75) + "}");
    // A grade written as a list, with fields taken by position: the second element is the
    // brightness, 2, and the tenth is the rain strength, 3.
    library.shipped("themes/koi-pond/night.json", R"({"grade": [[1, 1, 1], 2, 1, 1, 0, 0, [1, 1, 1], 0, [0, 1], 3]})");

    // The day theme is an empty object, so nothing supplies a grade.
    EXPECT_EQ(library.composed("koi-pond", "day").grade, types::Grade::neutral());

    const types::Grade dusk = library.composed("koi-pond", "dusk").grade;
    EXPECT_EQ(dusk.brightness, 0.75);
    EXPECT_EQ(dusk.tint, (types::Rgb{1, 0.9, 0.8}));
    EXPECT_EQ(dusk.light_direction, (types::Pair{0.5, 0.5}));

    const types::Grade night = library.composed("koi-pond", "night").grade;
    EXPECT_EQ(night.brightness, 2);
    EXPECT_EQ(night.rain_strength, 3);
}

// The two dusk themes differ in brightness, 0.5 and 2, which tells which file was used. The
// scene's own theme wins although it is only shipped and the other lies in the user's folder.
TEST(Compose, ASceneOwnThemeBeatsASharedOneOfTheUser) {
    TestLibrary library;
    library.shipped("scenes/canopy.json", "{}");
    library.shipped("themes/canopy/dusk.json", R"({"grade": )" + grade_with(0.5) + "}");
    library.user("themes/koi-pond/dusk.json", R"({"grade": )" + grade_with(2) + "}");

    const Composed canopy = library.composed("canopy", "dusk");
    EXPECT_EQ(canopy.theme, "dusk");
    EXPECT_EQ(canopy.grade.brightness, 0.5);
    // The user's file is readable and in use for koi-pond, so canopy did not pass it over because
    // of a fault in it.
    EXPECT_EQ(library.composed("koi-pond", "dusk").grade.brightness, 2);
}

TEST(Compose, ArtSceneTakesItsOwnGradeAndNoTheme) {
    TestLibrary library;
    // The bad times entry would bring a warning in a dynamic scene. Here neither a warning nor
    // times may appear.
    library.shipped("scenes/gallery.json", R"({"kind": "art", "grade": )" + grade_with(0.6) +
                                               R"(, "times": {"noon": 5}, "settings": {"water": {"clarity": 0.3}}})");
    // Never read for an art scene.
    library.shipped("themes/koi-pond/day.json", "not JSON");
    // A readable theme with another clarity: if it were applied, the result would be 0.9 and not
    // the scene's 0.3.
    library.shipped("themes/koi-pond/dusk.json", R"({"settings": {"water": {"clarity": 0.9}}})");
    // Overrides still apply to art scenes, as the last check in the loop confirms.
    library.shipped("overrides/gallery.json", R"({"water": {"showCurrentEffect": false}})");

    struct Case {
        const char* asked;
        const char* theme;
    };
    // The asked theme is only reported back, not loaded: "dusk" and "auto" come through as they
    // are, while "../x" and the empty text become "day".
    for (const Case& c : {Case{"../x", "day"}, Case{"dusk", "dusk"}, Case{"auto", "auto"}, Case{"", "day"}}) {
        const Composed composed = library.composed("gallery", c.asked);
        EXPECT_EQ(composed.theme, c.theme);
        EXPECT_EQ(composed.kind, SceneKind::Art);
        EXPECT_EQ(composed.warnings, Strings{});
        EXPECT_FALSE(composed.times);
        EXPECT_EQ(composed.grade.brightness, 0.6);
        EXPECT_EQ((*composed.value)["water"]["clarity"].dump(), "0.3");
        EXPECT_EQ((*composed.value)["water"]["showCurrentEffect"].dump(), "false");
    }
}

// The composed value is the defaults with exactly these members changed.
void expect_only(const Json& value, Json expected, const std::vector<std::pair<Json::json_pointer, Json>>& changes) {
    // expected is a copy made for this call, so the caller's defaults stay as they were.
    for (const auto& [pointer, changed] : changes) expected[pointer] = changed;
    // Comparing the texts is stricter than comparing the values: 7 and 7.0 are equal as JSON
    // numbers but print differently.
    EXPECT_EQ(value.dump(), expected.dump());
}

TEST(Compose, OverridesChangeOnlyTheUserFacingKeysTheyName) {
    using Ptr = Json::json_pointer;
    TestLibrary library;

    // clarity is named as well but must not change, so the expected difference holds only
    // showCurrentEffect.
    library.shipped("overrides/koi-pond.json", R"({"water": {"clarity": 0.2, "showCurrentEffect": false}})");
    expect_only(*library.composed("koi-pond", "day").value, library.defaults,
                {{Ptr("/water/showCurrentEffect"), false}});

    // Of the three values only hunger.enabled gets through. fillPerBite and ambientSlots are known
    // to the schema and are still left out.
    library.shipped("overrides/koi-pond.json",
                    R"({"koi-life": {"hunger": {"enabled": false, "fillPerBite": 3}, "ripples": {"ambientSlots": 2}}})");
    expect_only(*library.composed("koi-pond", "day").value, library.defaults, {{Ptr("/koi-life/hunger/enabled"), false}});

    // The user's overrides lie over the theme, the theme over the scene.
    library.shipped("scenes/koi-pond.json", R"({"settings": {"water": {"clarity": 0.25, "currentBrightness": 0.5},
        "visitors": {"enabled": false}, "koi": {"initialCount": 3}}})");
    library.shipped("themes/koi-pond/day.json", R"({"settings": {"water": {"clarity": 0.5, "colorTint": "#ff8000"},
        "koi": {"initialCount": 5}}})");
    library.shipped("overrides/koi-pond.json", R"({"koi": {"initialCount": 7.4}, "water": {"currentBrightness": 1.5}})");
    // Each key shows one layer winning: clarity goes from 0.25 to the theme's 0.5,
    // currentBrightness ends at the override's 1.5, and visitors.enabled keeps the scene's false.
    // The colour #ff8000 becomes 255/255, 128/255 and 0, and the count 7.4 is rounded to 7 because
    // the schema asks for an integer.
    expect_only(*library.composed("koi-pond", "day").value, library.defaults,
                {{Ptr("/water/clarity"), 0.5},
                 {Ptr("/water/currentBrightness"), 1.5},
                 {Ptr("/water/colorTint"), Json::parse("[1, 0.5019607843137255, 0]")},
                 {Ptr("/visitors/enabled"), false},
                 {Ptr("/koi/initialCount"), 7}});
}

TEST(Compose, ASectionTheDefaultsLackIsSkippedQuietly) {
    TestLibrary library;
    // "extra" passes the schema but has no place in the defaults, so it vanishes without a word.
    // The number given for lotus is there to show that warnings still work.
    library.shipped("scenes/koi-pond.json", R"({"settings": {"extra": {"a": 1}, "lotus": 5}})");
    const Composed composed = library.composed("koi-pond", "day");
    EXPECT_EQ(composed.warnings, Strings{"scenes/koi-pond.json: lotus: expected an object"});
    EXPECT_EQ(composed.value->dump(), library.defaults.dump());
}

// The name holds a space. It is treated like a scene that was not found and does not make the
// composition fail.
TEST(Compose, ASceneThatIsNoLibraryNameFallsBack) {
    TestLibrary library;
    library.shipped("themes/day.json", "{}");
    const Composed composed = library.composed("my scene", "day");
    EXPECT_EQ(composed.warnings, Strings{"scenes/my scene.json: not found, using koi-pond"});
    EXPECT_EQ(composed.scene, "koi-pond");
}

TEST(Compose, UsesTheShippedDefaultsWithoutTheirSchemaMember) {
    TestLibrary library;
    // Either file would change the outcome if it were used: list defaults make composition fail,
    // as another test shows, and an empty schema describes no settings.
    library.user("defaults.json", "[]");
    library.user("settings.schema.json", "{}");
    const Composed composed = library.composed("koi-pond", "day");
    EXPECT_EQ(composed.value->dump(), library.defaults.dump());
    EXPECT_EQ(composed.warnings, Strings{});
    auto read = types::read_settings(library.defaults);
    ASSERT_TRUE(read) << read.error();
    // The typed settings must equal a direct read of the fixture, so the text and the record of
    // one composition agree.
    EXPECT_EQ(composed.settings, *read);
}

// One opened library serves all the compositions, so a value kept from an earlier one would show
// up as a stale result.
TEST(Compose, SeesEveryEditBetweenTwoCompositions) {
    TestLibrary library;
    const Library opened = library.open();
    // The fixture's own clarity is 0, which the edits below then replace step by step.
    EXPECT_EQ((*must(opened.compose("koi-pond", "day")).value)["water"]["clarity"].dump(), "0");

    library.shipped("scenes/koi-pond.json", R"({"settings": {"water": {"clarity": 0.25}}})");
    EXPECT_EQ((*must(opened.compose("koi-pond", "day")).value)["water"]["clarity"].dump(), "0.25");

    // This theme replaces the shipped empty one of the same path and also lies over the scene's
    // 0.25.
    library.user("themes/koi-pond/day.json", R"({"settings": {"water": {"clarity": 0.5}}, "grade": )" +
                                                 grade_with(0.8) + "}");
    const Composed themed = must(opened.compose("koi-pond", "day"));
    EXPECT_EQ((*themed.value)["water"]["clarity"].dump(), "0.5");
    EXPECT_EQ(themed.grade.brightness, 0.8);

    library.user("overrides/koi-pond.json", R"({"water": {"showCurrentEffect": false}})");
    EXPECT_EQ((*must(opened.compose("koi-pond", "day")).value)["water"]["showCurrentEffect"].dump(), "false");
}

TEST(Compose, LaysOutPlantsOfLivingScenesOnly) {
    TestLibrary library;
    library.shipped("scenes/gallery.json", R"({"kind": "art", "grade": )" + grade_with(1) + "}");
    Library opened = library.open();
    // The layout is an option of the opened library and not of a file, which is why this object is
    // not const.
    opened.plants.layout = 7;

    const Composed living = must(opened.compose("koi-pond", "day"));
    // Checks only that the leaves moved away from the defaults, not where they went.
    EXPECT_NE(living.value->at("lotus-leaves").dump(), library.defaults["lotus-leaves"].dump());
    const Composed art = must(opened.compose("gallery", "day"));
    // The art scene sets nothing itself, so any difference from the defaults would come from the
    // layout.
    EXPECT_EQ(art.value->dump(), library.defaults.dump());
}

} // namespace
} // namespace pond_settings
