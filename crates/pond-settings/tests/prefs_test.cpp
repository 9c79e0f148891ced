// The host's preference record read from "prefs.json": defaults, the
// lenient object and array forms, second names, and every error text.

#include "pond_settings/prefs.hpp"
#include "pond_settings/reader.hpp"

#include "library_folder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pond_settings::prefs {
namespace {

using test_support::LibraryFolders;

// Writes (creating or replacing) a whole file.
void write_file(const std::filesystem::path& file, std::string_view text) {
    // The helper takes a folder and a name, so the path is split into these two parts.
    LibraryFolders::write(file.parent_path(), file.filename().string(), text);
}

// Loads a prefs.json holding `json`; the error text, or "<read>".
struct Loaded {
    std::expected<Prefs, std::string> result;
    // The marker cannot be mistaken for a load error in these tests, because those begin with
    // "prefs.json: ". Success and failure can then be compared as plain text.
    std::string error() const { return result ? "<read>" : result.error(); }
};

Loaded load_text(std::string_view json) {
    // The folder object lives until the function returns. The load in the return statement is
    // finished before it is destroyed.
    LibraryFolders dir;
    write_file(dir.user() / "prefs.json", json);
    return {Prefs::load(dir.user())};
}

Prefs read_ok(std::string_view json) {
    auto loaded = load_text(json);
    EXPECT_TRUE(loaded.result) << json << ": " << loaded.error();
    // A failed load has already been recorded above. Falling back to the defaults lets the caller
    // go on to its own comparison, where value() would throw.
    return loaded.result.value_or(Prefs{});
}

TEST(PrefsLoad, DefaultsHoldTheDocumentedValues) {
    Prefs p;
    EXPECT_EQ(p.scene, "koi-pond");
    EXPECT_EQ(p.theme, "auto");
    EXPECT_EQ(p.koi_mood, KoiMood::Playful);
    EXPECT_EQ(p.frame_budget.calm_fps, 20u);
    EXPECT_EQ(p.frame_budget.lively_fps, 30u);
    // No cap is an empty optional and not 0. A cap of 0 in the file is a different setting and is
    // kept as 0.
    EXPECT_EQ(p.frame_budget.cap, std::nullopt);
    for (bool on : {p.pause_when_covered, p.call_on_click, p.feed_on_option_click, p.fireflies, p.cloud_shadows,
                    p.water_acoustics})
        EXPECT_TRUE(on);
    EXPECT_EQ(p.render_scale, 1.0);
    EXPECT_EQ(p.fit_display, 0.0);
    EXPECT_EQ(p.anti_aliasing, AntiAliasing::Off);
    EXPECT_FALSE(p.even_pixels);
    EXPECT_EQ(p.plant_layout, 0u);
    EXPECT_EQ(p.plant_amount, 0.5);

    // The one-byte size and the numbers below are fixed on purpose: reordering the enumerators or
    // changing the underlying type fails here, even though reading by name would still work.
    static_assert(sizeof(KoiMood) == 1 && sizeof(AntiAliasing) == 1);
    EXPECT_EQ(static_cast<int>(KoiMood::Calm), 1);
    EXPECT_EQ(static_cast<int>(AntiAliasing::Fxaa), 2);
}

TEST(PrefsLoad, NoFileGivesTheDefaults) {
    LibraryFolders missing_file;
    // Absence is not an error. A missing file, a folder of that name, a link to nothing and a
    // missing parent folder all give the defaults. value() throws if load reports an error
    // instead, which fails the test.
    EXPECT_EQ(Prefs::load(missing_file.user()).value(), Prefs{});

    LibraryFolders folder_named_so;
    std::filesystem::create_directory(folder_named_so.user() / "prefs.json");
    EXPECT_EQ(Prefs::load(folder_named_so.user()).value(), Prefs{});

    LibraryFolders dangling_link;
    std::filesystem::create_symlink(dangling_link.user() / "gone.json", dangling_link.user() / "prefs.json");
    EXPECT_EQ(Prefs::load(dangling_link.user()).value(), Prefs{});

    EXPECT_EQ(Prefs::load(missing_file.user() / "no-such-folder").value(), Prefs{});

    // Here the file exists but sets nothing. The empty object and the empty array mean the same.
    EXPECT_EQ(read_ok("{}"), Prefs{});
    EXPECT_EQ(read_ok("[]"), Prefs{});
}

TEST(PrefsLoad, FollowsALinkToTheFile) {
    LibraryFolders dir;
    write_file(dir.user() / "real.json", R"({"theme":"dusk"})");
    // Unlike the dangling link in the test above, this one has a target, so the record has to come
    // from real.json.
    std::filesystem::create_symlink(dir.user() / "real.json", dir.user() / "prefs.json");
    EXPECT_EQ(Prefs::load(dir.user()).value().theme, "dusk");
}

TEST(PrefsLoad, ReadsEveryFieldInBothForms) {
    // Every field gets a value other than its default. A field that the reader skips would keep
    // its default and make the comparison fail.
    Prefs expected;
    expected.scene = "autumn-pond";
    expected.theme = "night";
    expected.koi_mood = KoiMood::Calm;
    expected.frame_budget = {12, 60, 90};
    expected.pause_when_covered = false;
    expected.call_on_click = false;
    expected.feed_on_option_click = false;
    expected.fireflies = false;
    expected.cloud_shadows = false;
    expected.water_acoustics = false;
    expected.render_scale = 0.75;
    expected.fit_display = 1;
    expected.anti_aliasing = AntiAliasing::Msaa;
    expected.even_pixels = true;
    expected.plant_layout = 4294967295u;
    expected.plant_amount = 0.25;

    // fitDisplay is the integer 1 here and 1.0 in the next form, and both fill the same
    // floating-point field. plantLayout is the largest value an unsigned 32-bit field can hold.
    EXPECT_EQ(read_ok(R"({"scene":"autumn-pond","theme":"night","koiMood":"calm",
        "frameBudget":{"calmFps":12,"livelyFps":60,"cap":90},"pauseWhenCovered":false,"callOnClick":false,
        "feedOnOptionClick":false,"fireflies":false,"cloudShadows":false,"waterAcoustics":false,
        "renderScale":0.75,"fitDisplay":1,"antiAliasing":"msaa","evenPixels":true,"plantLayout":4294967295,
        "plantAmount":0.25})"),
              expected);
    // Keys in any order, second names and the one-key object form.
    EXPECT_EQ(read_ok(R"({"plantAmount":0.25,"plantLayout":4294967295,"evenPixels":true,
        "antiAliasing":{"msaa":null},"fitDisplay":1.0,"renderScale":0.75,"waterAcoustics":false,
        "cloudShadows":false,"fireflies":false,"feedOnOptionClick":false,"callOnClick":false,
        "pauseWhenCovered":false,"frameBudget":[12,60,90],"koiMood":{"calm":null},"theme":"night",
        "pondScene":"autumn-pond"})"),
              expected);
    // In the array form the position alone names the field, in the same order as the keys of the
    // first object: 16 elements, with the frame budget as a nested array. Moving a field in the
    // record changes the meaning of every array written before.
    EXPECT_EQ(read_ok(R"(["autumn-pond","night","calm",[12,60,90],false,false,false,false,false,false,
        0.75,1,"msaa",true,4294967295,0.25])"),
              expected);
}

TEST(PrefsLoad, MissingPartsTakeTheirDefaults) {
    Prefs pond;
    pond.scene = "pond";
    // A short array is accepted: the first element sets the scene and the other 15 fields keep
    // their defaults. The strict records, such as Offset, refuse a short array.
    EXPECT_EQ(read_ok(R"(["pond"])"), pond);

    Prefs autumn;
    autumn.scene = "autumn-pond";
    // "pondScene" is a second name for "scene" and fills the same field.
    EXPECT_EQ(read_ok(R"({"pondScene":"autumn-pond"})"), autumn);

    // Keys the application writes for itself, and directives, are skipped
    // with their values unread.
    EXPECT_EQ(read_ok(R"({"$schema":"x","sound":{"volume":"loud"},"rain":7,"hiddenDisplays":[1,2],
        "calm":null,"pondSize":null})"),
              Prefs{});

    struct Budget {
        const char* json;
        FrameBudget budget;
    };
    // A budget is filled over its defaults of 20, 30 and no cap. So [5] changes only the calm rate
    // and gives 5, 30 and no cap, and an unknown key such as "fps" is passed over. For the cap,
    // null means none while 0 stays 0.
    const Budget budgets[] = {
        {R"({"livelyFps":60})", {20, 60, std::nullopt}},
        {R"({"cap":null})", {20, 30, std::nullopt}},
        {R"({"cap":0})", {20, 30, 0}},
        {R"({"cap":4294967295})", {20, 30, 4294967295u}},
        {R"({"fps":5})", {}},
        {R"([])", {}},
        {R"([5])", {5, 30, std::nullopt}},
        {R"([5,6,7])", {5, 6, 7}},
    };
    // Each text is placed inside an otherwise empty record, so the nested budget is read through
    // the same path as a real file.
    for (const auto& b : budgets)
        EXPECT_EQ(read_ok(std::string(R"({"frameBudget":)") + b.json + "}").frame_budget, b.budget) << b.json;

    EXPECT_EQ(read_ok(R"({"antiAliasing":"fxaa"})").anti_aliasing, AntiAliasing::Fxaa);
    // An integer is accepted for a floating-point field, though the reverse is refused:
    // plantLayout does not take 1.0.
    EXPECT_EQ(read_ok(R"({"renderScale":2})").render_scale, 2.0);
    EXPECT_EQ(read_ok(R"({"renderScale":-1e300})").render_scale, -1e300); // never clamped
    EXPECT_EQ(read_ok(R"({"koiMood":"playful"})").koi_mood, KoiMood::Playful);
}

struct Case {
    // The message is the whole text, with the file name in front when it comes from load. The
    // U32Reader test uses the same struct without that prefix.
    const char* json;
    const char* message;
};

TEST(PrefsLoad, ReportsTheFirstProblemWithItsText) {
    // Reading stops at the first problem, so each row expects exactly one message. A duplicate is
    // reported under the main name "scene", whichever of the two names came first. In the last row
    // "koiMood" fails before the second scene name is reached, so the duplicate goes unmentioned.
    const Case cases[] = {
        {"null", "prefs.json: invalid type: null, expected struct Prefs"},
        {R"("pond")", "prefs.json: invalid type: string \"pond\", expected struct Prefs"},
        {"5", "prefs.json: invalid type: integer `5`, expected struct Prefs"},
        {R"({"scene":"a","pondScene":"b"})", "prefs.json: duplicate field `scene`"},
        {R"({"pondScene":"b","scene":"a"})", "prefs.json: duplicate field `scene`"},
        {R"({"scene":5})", "prefs.json: invalid type: integer `5`, expected a string"},
        {R"({"theme":null})", "prefs.json: invalid type: null, expected a string"},
        {R"({"koiMood":"Calm"})", "prefs.json: unknown variant `Calm`, expected `playful` or `calm`"},
        {R"({"koiMood":{"calm":1}})", "prefs.json: invalid type: integer `1`, expected unit variant"},
        {R"({"koiMood":{}})", "prefs.json: invalid value: map, expected map with a single key"},
        {R"({"koiMood":{"calm":null,"playful":null}})",
         "prefs.json: invalid value: map, expected map with a single key"},
        {R"({"koiMood":1})", "prefs.json: invalid type: integer `1`, expected string or map"},
        {R"({"antiAliasing":"taa"})", "prefs.json: unknown variant `taa`, expected one of `off`, `msaa`, `fxaa`"},
        {R"({"antiAliasing":{"FXAA":null}})",
         "prefs.json: unknown variant `FXAA`, expected one of `off`, `msaa`, `fxaa`"},
        {R"({"plantLayout":-1})", "prefs.json: invalid value: integer `-1`, expected u32"},
        {R"({"plantLayout":4294967296})", "prefs.json: invalid value: integer `4294967296`, expected u32"},
        {R"({"plantLayout":1.5})", "prefs.json: invalid type: floating point `1.5`, expected u32"},
        {R"({"plantLayout":1.0})", "prefs.json: invalid type: floating point `1.0`, expected u32"},
        {R"({"plantLayout":"1"})", "prefs.json: invalid type: string \"1\", expected u32"},
        {R"({"renderScale":"2"})", "prefs.json: invalid type: string \"2\", expected f64"},
        {R"({"plantAmount":null})", "prefs.json: invalid type: null, expected f64"},
        {R"({"fireflies":1})", "prefs.json: invalid type: integer `1`, expected a boolean"},
        {R"({"frameBudget":null})", "prefs.json: invalid type: null, expected struct FrameBudget"},
        {R"({"frameBudget":30})", "prefs.json: invalid type: integer `30`, expected struct FrameBudget"},
        {R"({"frameBudget":[20,30,null,1]})", "prefs.json: invalid length 4, expected fewer elements in array"},
        {R"({"frameBudget":{"calmFps":-5}})", "prefs.json: invalid value: integer `-5`, expected u32"},
        {R"({"frameBudget":{"livelyFps":null}})", "prefs.json: invalid type: null, expected u32"},
        {R"({"frameBudget":{"cap":2.5}})", "prefs.json: invalid type: floating point `2.5`, expected u32"},
        {R"({"frameBudget":{"cap":"none"}})", "prefs.json: invalid type: string \"none\", expected u32"},
        {"[1]", "prefs.json: invalid type: integer `1`, expected a string"},
        {R"(["a","b","calm",{},true,true,true,true,true,true,1,0,"off",false,0,0.5,null])",
         "prefs.json: invalid length 17, expected fewer elements in array"},
        // Elements are read before the length is judged.
        {R"(["a","b","calm",{},true,true,true,true,true,true,1,0,"off",false,-1,0.5,null])",
         "prefs.json: invalid value: integer `-1`, expected u32"},
        // Key order decides which problem is named.
        {R"({"fireflies":1,"plantLayout":1.5})", "prefs.json: invalid type: integer `1`, expected a boolean"},
        {R"({"plantLayout":1.5,"fireflies":1})", "prefs.json: invalid type: floating point `1.5`, expected u32"},
        {R"({"scene":"a","koiMood":"x","pondScene":"b"})",
         "prefs.json: unknown variant `x`, expected `playful` or `calm`"},
    };
    for (const auto& c : cases) EXPECT_EQ(load_text(c.json).error(), c.message) << c.json;
}

TEST(PrefsLoad, FileProblemsBeginWithTheFileName) {
    // In turn: an empty file, a cut-off object, a missing value, a cut-off word, two values in one
    // file, and a byte that is not valid UTF-8. Only the start of the message is checked, as the
    // rest is the parser's own wording.
    for (const char* broken : {"", "{", "{\"scene\":}", "nul", "{} {}", "{\"a\":\"\xff\"}"}) {
        std::string error = load_text(broken).error();
        EXPECT_TRUE(error.starts_with("prefs.json: ")) << error;
        // The JSON library starts its exception texts with a bracketed identifier. It has to be
        // removed before the text is shown to a user.
        EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
        EXPECT_NE(error, "<read>") << broken;
    }

    // At most 4 MiB, measured in bytes.
    std::string exact = "{}" + std::string(4'194'304 - 2, ' ');
    EXPECT_EQ(load_text(exact).error(), "<read>");
    EXPECT_EQ(load_text(exact + ' ').error(), "prefs.json: larger than 4 MiB");
}

TEST(PrefsLoad, ANulByteAfterTheRecordIsASyntaxError) {
    // The length has to be given, because a view built from the pointer alone would end at the
    // NUL. Each record is 13 bytes, so 13 + 1 + 13 = 27, and the NUL is byte 14, the column in the
    // message. Stopping at the NUL would accept the first record and silently drop the second.
    EXPECT_EQ(load_text(std::string_view("{\"scene\":\"a\"}\0{\"scene\":\"b\"}", 27)).error(),
              "prefs.json: parse error at line 1, column 14: syntax error while parsing value - invalid literal; "
              "last read: '\"a\"}<U+0000>'; expected end of input");
}

TEST(U32Reader, TakesWholeNumbersUpToTheLimit) {
    using reader::read_as;
    EXPECT_EQ(read_as<std::uint32_t>(Json::parse("0")).value(), 0u);
    EXPECT_EQ(read_as<std::uint32_t>(Json::parse("4294967295")).value(), 4294967295u);
    // Values built in code keep the signed form.
    EXPECT_EQ(read_as<std::uint32_t>(Json(std::int64_t{7})).value(), 7u);
    // The range is checked on the full 64-bit value before narrowing: 4294967296 cut to 32 bits
    // would be 0 and look valid. The largest unsigned and the smallest signed 64-bit numbers must
    // also appear in the message unchanged.
    const Case cases[] = {
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32"},
        {"3.0", "invalid type: floating point `3.0`, expected u32"},
        {"true", "invalid type: boolean `true`, expected u32"},
        {"[]", "invalid type: sequence, expected u32"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_as<std::uint32_t>(Json::parse(c.json)).error(), c.message) << c.json;
    // The upper limit holds on the signed path too, with the same text.
    EXPECT_EQ(read_as<std::uint32_t>(Json(std::int64_t{4294967296})).error(),
              "invalid value: integer `4294967296`, expected u32");
}

} // namespace
} // namespace pond_settings::prefs
