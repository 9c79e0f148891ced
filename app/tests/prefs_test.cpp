/*
 * Pins down the preferences record from JSON text to disk: its exact written form, which texts the
 * reader takes, how single fields are repaired, and how a change is saved and reacted to. Two
 * fixtures carry the checks: DEFAULT_FILE, the default record byte for byte, and distinct(), a
 * record with every field away from its default, so that a lost or swapped field shows. change()
 * may return before its save is done, so tests call wait_saved() or drop the state before they
 * read the file, while a direct save() is finished when it returns. The last test forks two
 * writers to show that a reader never meets half a file.
 */
#include "quorel_desktop_lib/prefs.hpp"

#include "kill_mid_save.hpp"
#include "linux/support.hpp"
#include "quorel_desktop_lib/file_write.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace quorel_desktop_lib::prefs {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;

// The text is compared byte for byte, so key order, indent and the absent final line break are all
// part of the form. It has 26 keys and two braces, which gives the 28 lines expected below. A new
// field changes this text, KEYS, distinct() and the line and length counts in the tests.
const std::string DEFAULT_FILE = R"({
  "paused": false,
  "theme": "auto",
  "callOnClick": true,
  "feedOnOptionClick": true,
  "koiMood": "calm",
  "rain": false,
  "fireflies": true,
  "cloudShadows": true,
  "waterAcoustics": true,
  "sound": false,
  "frameRate": "dynamic",
  "pauseOnBattery": false,
  "pauseMode": "covered",
  "resumeDelay": false,
  "screensaverAfterMinutes": 0,
  "launchAtLogin": false,
  "onboarded": false,
  "pondScene": "koi-pond",
  "hiddenDisplays": [],
  "displayMode": "separate",
  "pondSize": "medium",
  "detail": "pixel",
  "antiAliasing": "off",
  "evenPixels": false,
  "plantLayout": 0,
  "plantAmount": 0.5
})";

// The order counts as much as the names: it is the order of writing, and also the order in which
// the array form fills the fields.
const std::vector<std::string> KEYS{
    "paused",       "theme",         "callOnClick",    "feedOnOptionClick", "koiMood",
    "rain",         "fireflies",     "cloudShadows",   "waterAcoustics",    "sound",
    "frameRate",    "pauseOnBattery", "pauseMode",     "resumeDelay",       "screensaverAfterMinutes",
    "launchAtLogin", "onboarded",    "pondScene",      "hiddenDisplays",    "displayMode",
    "pondSize",     "detail",        "antiAliasing",   "evenPixels",        "plantLayout",
    "plantAmount"};

// Every field valid and away from its default.
Prefs distinct() {
    // Each value must also survive sanitized() unchanged, since the sanitizing tests start from
    // this record and expect only the spoiled field to move.
    Prefs p;
    p.paused = true;
    p.theme = "dusk";
    p.call_on_click = false;
    p.feed_on_option_click = false;
    p.koi_mood = "playful";
    p.rain = true;
    p.fireflies = false;
    p.cloud_shadows = false;
    p.water_acoustics = false;
    p.sound = true;
    p.frame_rate = "30";
    p.pause_on_battery = true;
    p.pause_mode = "desktop-front";
    p.resume_delay = true;
    p.screensaver_after_minutes = 15;
    p.launch_at_login = true;
    p.onboarded = true;
    // Uses an upper-case letter, lower-case letters, a digit, an underscore and a hyphen, the
    // kinds of characters a scene name may hold.
    p.pond_scene = "Autumn_2-b";
    // The second name holds quotes, a backslash, a letter outside ASCII, a line break and a
    // control character, so each round trip also tests the escaping.
    p.hidden_displays = {"DP-1", "HDMI \"2\" \\ \u00e9\n\x01"};
    p.display_mode = "span";
    p.pond_size = "large";
    p.detail = "fit-half";
    p.anti_aliasing = "fxaa";
    p.even_pixels = true;
    // The largest value of an unsigned 32-bit field; a reader that went through a signed 32-bit
    // number would lose it.
    p.plant_layout = 4294967295u;
    p.plant_amount = 0.75;
    return p;
}

// Splits at line breaks and keeps empty lines. A text that ends in a line break gives an empty
// last line, and an empty text gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        // On the last line end is npos, so the length is huge and substr cuts it at the end of the
        // text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// Writes the bytes as given and empties an existing file first, so tests can plant texts that
// save() would not write and can use one path again and again.
void write_file(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// --- the JSON forms ---------------------------------------------------------

TEST(PrefsSerialize, TheDefaultsAreWrittenAsTwentyEightIndentedLines) {
    const std::string text = Prefs::default_().serialize(Form::Indented);
    EXPECT_EQ(text, DEFAULT_FILE);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[1], "  \"paused\": false,");
    EXPECT_EQ(lines[19], "  \"hiddenDisplays\": [],");
    EXPECT_EQ(lines.back(), "}");
    EXPECT_NE(text.back(), '\n');
}

// Neither "config" nor "quorel" exists yet, so save has to make both folders. A temporary file
// left behind would raise the count of entries to 2.
TEST(PrefsSerialize, SaveWritesTheIndentedFormIntoANewFolder) {
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "config" / "quorel" / "prefs.json";
    save(file, Prefs::default_());
    EXPECT_EQ(read_text(file), DEFAULT_FILE);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(PrefsSerialize, PlantAmountIsTheShortestTextWithWholeValuesAsFloats) {
    // The sum 0.1 + 0.2 needs 17 digits to read back as the same double, while 0.3 needs one.
    // Whole values keep ".0", and negative zero keeps its sign. 100.0 is outside the valid range
    // but is written as it is: serializing does not sanitize.
    const std::pair<double, std::string> cases[] = {
        {1.0, "1.0"},   {0.75, "0.75"}, {0.5, "0.5"}, {1.5, "1.5"}, {0.3, "0.3"},
        {0.1 + 0.2, "0.30000000000000004"}, {100.0, "100.0"}, {-0.0, "-0.0"},
    };
    for (const auto& [amount, written] : cases) {
        Prefs p;
        p.plant_amount = amount;
        const std::vector<std::string> lines = lines_of(p.serialize(Form::Indented));
        EXPECT_EQ(lines[26], "  \"plantAmount\": " + written) << written;
        // The closing brace in the search shows that the number ends there; without it "0.3" would
        // also be found in "0.30000000000000004".
        EXPECT_NE(p.serialize(Form::Compact).find("\"plantAmount\":" + written + "}"), std::string::npos) << written;
    }
}

TEST(PrefsSerialize, HiddenDisplaysStandOnTheirOwnLinesIndentedByFour) {
    Prefs p;
    p.hidden_displays = {"DP-1", "HDMI-2"};
    const std::string text = p.serialize(Form::Indented);
    EXPECT_NE(text.find("  \"hiddenDisplays\": [\n    \"DP-1\",\n    \"HDMI-2\"\n  ],\n  \"displayMode\""),
              std::string::npos)
        << text;
    // An empty list takes one line. Two names take four, the opening bracket, one line each and
    // the closing bracket, so 28 becomes 31.
    EXPECT_EQ(lines_of(text).size(), 31u);
    EXPECT_NE(p.serialize(Form::Compact).find(R"("hiddenDisplays":["DP-1","HDMI-2"],)"), std::string::npos);
}

TEST(PrefsSerialize, TextsEscapeQuotesBackslashesAndControlCharactersOnly) {
    Prefs p;
    p.hidden_displays = {"a\"b\\c\n\t\r\b\f\x01\x1f\x7f \u00e9\u732b"};
    EXPECT_NE(p.serialize(Form::Compact)
                  .find(R"(["a\"b\\c\n\t\r\b\f\u0001\u001f)" "\x7f \u00e9\u732b" R"("])"),
              std::string::npos);
}

TEST(PrefsSerialize, TheCompactFormHasNoWhiteSpaceAndEveryKeyInOrder) {
    const std::string text = distinct().serialize(Form::Compact);
    // ordered_json keeps the keys as they were written; the plain json type would sort them and
    // hide a wrong order.
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    EXPECT_EQ(keys, KEYS);
    EXPECT_EQ(Prefs::default_().serialize(Form::Compact).find_first_of(" \t\r\n"), std::string::npos);
    // The only spaces are those inside the texts of `distinct`.
    EXPECT_EQ(std::ranges::count(text, ' '), std::ranges::count(distinct().hidden_displays[1], ' '));
    // The line break inside that display name must appear as an escape, not as a raw character.
    EXPECT_EQ(text.find_first_of("\t\r\n"), std::string::npos);
}

// Runs each record through both ways in, the text reader and the reader of an already parsed
// value, which must agree. A rejected text would compare unequal, as the result would hold an
// error.
TEST(PrefsSerialize, BothFormsReadBackToTheSameRecord) {
    for (const Prefs& p : {Prefs::default_(), distinct()}) {
        for (Form form : {Form::Compact, Form::Indented}) {
            EXPECT_EQ(read_prefs(p.serialize(form)), p);
            EXPECT_EQ(prefs_from_value(pond_settings::Json::parse(p.serialize(form))), p);
        }
    }
}

// --- the file reader --------------------------------------------------------

// A valid file that sets every field away from its default; each rejected
// row spoils it in one place.
const std::string GOOD = distinct().serialize(Form::Indented);

// The members of GOOD on one line each, with `key`'s value written as `raw`.
std::string with_member(const std::string& key, const std::string& raw) {
    // The raw text is put in without quoting or checking, so it can break the JSON or bring more
    // members along: "true,\n  \"sound\": true" as the value of sound makes a repeated key. A key
    // that is not in the record leaves the members as they were.
    const nlohmann::ordered_json good = nlohmann::ordered_json::parse(GOOD);
    std::string text = "{";
    for (const auto& [name, member] : good.items()) {
        if (text.size() > 1) text += ",";
        text += "\n  \"" + name + "\": " + (name == key ? raw : member.dump());
    }
    return text + "\n}";
}

// Gives one true and then false up to the count, so array_of(3) is [true, false, false]. The
// smallest result has one value.
std::string array_of(std::size_t count) {
    std::string text = "[true";
    for (std::size_t i = 1; i < count; ++i) text += ", false";
    return text + "]";
}

// Arrays and objects by turns, `depth` deep.
std::string nested(std::size_t depth) {
    // Closing marks go in at the front, so the innermost container is closed first. A depth of 3
    // gives [{"k": []}].
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += i % 2 == 0 ? "[" : "{\"k\": ";
        close.insert(0, i % 2 == 0 ? "]" : "}");
    }
    return open + close;
}

TEST(PrefsReader, RejectedFilesGiveEveryDefault) {
    // Shows first that the sound text and the one rebuilt by with_member are both taken, so that a
    // rejection below comes from the spoiled place and not from the helper.
    ASSERT_EQ(read_prefs(GOOD), distinct());
    ASSERT_EQ(read_prefs(with_member("theme", "\"dusk\"")), distinct());
    // The reader is strict about form as well as value. 5.0 and 5e0 are whole numbers but written
    // as floats, and 4294967296 is one more than 32 bits hold. The comma case cuts the final line
    // break and brace, 2 characters, and puts them back after a comma.
    const std::pair<const char*, std::string> cases[] = {
        {"a byte order mark", "\xEF\xBB\xBF" + GOOD},
        {"a repeated key", with_member("sound", "true,\n  \"sound\": true")},
        {"a repeated key far apart", with_member("paused", "true,\n  \"plantAmount\": 1.0,\n  \"paused\": true")},
        {"a comma before the closing brace", GOOD.substr(0, GOOD.size() - 2) + ",\n}"},
        {"text after the object", GOOD + "\nx"},
        {"a second object after it", GOOD + "{}"},
        {"a NUL byte after it", GOOD + std::string(1, '\0') + "x"},
        {"bytes that are not UTF-8", with_member("theme", "\"d\xFFsk\"")},
        {"a cut UTF-8 sequence", with_member("pondScene", "\"caf\xC3\"")},
        {"an encoded surrogate", with_member("pondScene", "\"\xED\xA0\x80\"")},
        {"paused as text", with_member("paused", "\"true\"")},
        {"theme null", with_member("theme", "null")},
        {"minutes 5.0", with_member("screensaverAfterMinutes", "5.0")},
        {"minutes 5e0", with_member("screensaverAfterMinutes", "5e0")},
        {"minutes -1", with_member("screensaverAfterMinutes", "-1")},
        {"minutes 4294967296", with_member("screensaverAfterMinutes", "4294967296")},
        {"plant layout 1.5", with_member("plantLayout", "1.5")},
        {"plant amount as text", with_member("plantAmount", "\"0.5\"")},
        {"plant amount beyond a double", with_member("plantAmount", "1e400")},
        {"a hidden display that is no text", with_member("hiddenDisplays", "[\"DP-1\", 2]")},
        {"hidden displays as one text", with_member("hiddenDisplays", "\"DP-1\"")},
        {"malformed JSON in an unknown key's value", with_member("theme", "\"dusk\",\n  \"extra\": [1,]")},
        {"an unknown key nested a million deep",
         with_member("theme", "\"dusk\",\n  \"extra\": " + std::string(1000000, '[') + std::string(1000000, ']'))},
        {"containers 129 deep in all", with_member("theme", "\"dusk\",\n  \"extra\": " + nested(128))},
        {"an array of 27 values", array_of(27)},
        {"an array with a wrong type", "[true, 1]"},
        {"a text", "\"prefs\""},
        {"null", "null"},
        {"nothing", ""},
        {"white space only", " \n"},
    };
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "prefs.json";
    for (const auto& [name, text] : cases) {
        // One bad place costs the whole file: the reader gives an error, and load gives a full
        // default record instead of keeping the good fields.
        EXPECT_FALSE(read_prefs(text).has_value()) << name;
        write_file(file, text);
        EXPECT_EQ(load(file), Prefs::default_()) << name;
    }
}

// The exact words are pinned for a repeated key, a wrong type, a value out of range and a wrong
// length.
TEST(PrefsReader, ErrorsAreWordedByTheSharedMessageBuilder) {
    EXPECT_EQ(read_prefs(with_member("sound", "true,\n  \"sound\": false")).error(), "duplicate field `sound`");
    EXPECT_EQ(read_prefs(with_member("paused", "\"yes\"")).error(), "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(read_prefs(with_member("theme", "null")).error(), "invalid type: null, expected a string");
    // A negative number is of the right kind but out of range, so the message speaks of an invalid
    // value and not of an invalid type.
    EXPECT_EQ(read_prefs(with_member("screensaverAfterMinutes", "-1")).error(),
              "invalid value: integer `-1`, expected u32");
    // The second element is a boolean where the theme wants a text, yet the error names the
    // length: too many elements is reported ahead of a wrong type.
    EXPECT_EQ(read_prefs(array_of(27)).error(), "invalid length 27, expected fewer elements in array");
}

TEST(PrefsReader, ArraysOfUpToTwentySixValuesFillTheFieldsInOrder) {
    // An array may stop early, and the fields it does not reach keep their defaults.
    EXPECT_EQ(read_prefs("[]"), Prefs::default_());
    Prefs first_three;
    first_three.paused = true;
    first_three.theme = "night";
    first_three.call_on_click = false;
    // The three values fill paused, theme and callOnClick by position. White space around the
    // array is allowed.
    EXPECT_EQ(read_prefs(" [true, \"night\", false] \n"), first_three);

    std::string all = "[";
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(distinct().serialize(Form::Compact));
    // Drops the names and keeps the values in writing order, which makes a full array of 26. A
    // size of 1 means that only the bracket is there, so the first value gets no comma.
    for (const auto& [key, member] : object.items()) all += (all.size() > 1 ? "," : "") + member.dump();
    EXPECT_EQ(read_prefs(all + "]"), distinct());
}

TEST(PrefsReader, UnknownKeysAreSkippedAndGoneAfterTheNextSave) {
    // Names are matched by case, so "Sound" is unknown beside "sound". The "paused" inside "extra"
    // belongs to another object and is no repeat. With the outer object, "deep" brings the text to
    // 128 nested containers, which is still taken.
    const std::string text = R"({
  "version": 3,
  "paused": true,
  "extra": {"nested": [1, {"deep": null}], "paused": "x"},
  "Sound": "loud",
  "sound": true,
  "later": [],
  "LATER": {},
  "deep": )" + nested(127) + R"(
})";
    Prefs expected;
    expected.paused = true;
    expected.sound = true;
    ASSERT_EQ(read_prefs(text), expected);

    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "prefs.json";
    write_file(file, text);
    const Prefs loaded = load(file);
    EXPECT_EQ(loaded, expected);
    // The record has no room for unknown keys, so the saved file holds the 26 known ones only.
    save(file, loaded);
    EXPECT_EQ(read_text(file), expected.serialize(Form::Indented));
}

TEST(PrefsReader, AbsentKeysTakeTheirDefaultsAndNumbersTheirWholeRange) {
    EXPECT_EQ(read_prefs("{}"), Prefs::default_());
    EXPECT_EQ(read_prefs(" \t\r\n{}\r\n "), Prefs::default_());
    // A whole number is taken for plantAmount, though a float is refused where a whole number is
    // wanted. Both integer fields are given the largest 32-bit value.
    const auto read = read_prefs(R"({"plantLayout": 4294967295, "screensaverAfterMinutes": 4294967295,
                                     "plantAmount": 1, "hiddenDisplays": []})");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->plant_layout, 4294967295u);
    EXPECT_EQ(read->screensaver_after_minutes, 4294967295u);
    EXPECT_EQ(read->plant_amount, 1.0);
    // A well-typed value outside the valid set passes the reader.
    EXPECT_EQ(read_prefs(R"({"pauseMode": "never"})")->pause_mode, "never");
}

// prefs_from_value gets a value that is already parsed. Unknown keys are skipped there too, and an
// absent key takes its default, but a null is a wrong type and not an absent key.
TEST(PrefsReader, ValuesFromThePagesFollowTheSameTypeRules) {
    pond_settings::Json value = pond_settings::Json::parse(distinct().serialize(Form::Compact));
    value["unknown"] = {1, 2};
    EXPECT_EQ(prefs_from_value(value), distinct());
    for (const char* key : {"paused", "theme", "hiddenDisplays", "plantLayout", "plantAmount"}) {
        // A fresh copy in each round keeps the spoiling to one key at a time.
        pond_settings::Json spoiled = value;
        spoiled[key] = nullptr;
        EXPECT_FALSE(prefs_from_value(spoiled).has_value()) << key;
    }
    EXPECT_EQ(prefs_from_value(pond_settings::Json::object()), Prefs::default_());
    // Unlike an object with no members, a bare boolean is no record at all.
    EXPECT_FALSE(prefs_from_value(pond_settings::Json(true)).has_value());
}

// --- sanitizing and the small lookups ---------------------------------------

struct SanitizeCase {
    // Printed when the case fails, as the records alone do not tell which row it was.
    const char* name;
    Edit spoil;
    Edit fixed; // what sanitizing makes of the spoiled field
};

// Both edits start from distinct() and whole records are compared, so a repair that touched
// another field would fail as well.
TEST(PrefsSanitize, EachInvalidValueResetsOnlyItsOwnField) {
    // Makes an edit from a pointer to a text field and a value. Both are captured by copy, because
    // the edit runs long after this call has returned.
    const auto set_text = [](std::string Prefs::*field, std::string value) {
        return [field, value](Prefs& p) { p.*field = value; };
    };
    // Two kinds of repair: a finite plant amount moves to the nearer end of its range, so 2
    // becomes 1.5 and 0.1 becomes 0.3, while infinity, NaN and the other invalid values go back to
    // the default. Texts must match exactly, so "Covered" and " fxaa" with its leading space are
    // reset.
    const SanitizeCase cases[] = {
        {"unknown pause mode", set_text(&Prefs::pause_mode, "sometimes"), set_text(&Prefs::pause_mode, "covered")},
        {"pause mode in capitals", set_text(&Prefs::pause_mode, "Covered"), set_text(&Prefs::pause_mode, "covered")},
        {"plant amount 2", [](Prefs& p) { p.plant_amount = 2; }, [](Prefs& p) { p.plant_amount = 1.5; }},
        {"plant amount 0.1", [](Prefs& p) { p.plant_amount = 0.1; }, [](Prefs& p) { p.plant_amount = 0.3; }},
        {"plant amount -inf", [](Prefs& p) { p.plant_amount = -INFINITY; }, [](Prefs& p) { p.plant_amount = 0.5; }},
        {"plant amount NaN", [](Prefs& p) { p.plant_amount = NAN; }, [](Prefs& p) { p.plant_amount = 0.5; }},
        {"minutes 3", [](Prefs& p) { p.screensaver_after_minutes = 3; },
         [](Prefs& p) { p.screensaver_after_minutes = 0; }},
        {"minutes 45", [](Prefs& p) { p.screensaver_after_minutes = 45; },
         [](Prefs& p) { p.screensaver_after_minutes = 0; }},
        {"empty scene", set_text(&Prefs::pond_scene, ""), set_text(&Prefs::pond_scene, "koi-pond")},
        {"scene with a space", set_text(&Prefs::pond_scene, "a b"), set_text(&Prefs::pond_scene, "koi-pond")},
        {"scene with a dot", set_text(&Prefs::pond_scene, "a.b"), set_text(&Prefs::pond_scene, "koi-pond")},
        {"scene outside ASCII", set_text(&Prefs::pond_scene, "\u00e9"), set_text(&Prefs::pond_scene, "koi-pond")},
        {"scene with a slash", set_text(&Prefs::pond_scene, "../x"), set_text(&Prefs::pond_scene, "koi-pond")},
        {"theme System", set_text(&Prefs::theme, "System"), set_text(&Prefs::theme, "auto")},
        {"theme Dusk", set_text(&Prefs::theme, "Dusk"), set_text(&Prefs::theme, "auto")},
        {"frame rate 120", set_text(&Prefs::frame_rate, "120"), set_text(&Prefs::frame_rate, "dynamic")},
        {"display mode", set_text(&Prefs::display_mode, "mirror"), set_text(&Prefs::display_mode, "separate")},
        {"pond size", set_text(&Prefs::pond_size, "small"), set_text(&Prefs::pond_size, "medium")},
        {"detail", set_text(&Prefs::detail, "4x"), set_text(&Prefs::detail, "pixel")},
        {"anti-aliasing", set_text(&Prefs::anti_aliasing, " fxaa"), set_text(&Prefs::anti_aliasing, "off")},
        {"koi mood", set_text(&Prefs::koi_mood, "sleepy"), set_text(&Prefs::koi_mood, "calm")},
    };
    for (const SanitizeCase& c : cases) {
        Prefs spoiled = distinct();
        c.spoil(spoiled);
        Prefs expected = distinct();
        c.fixed(expected);
        EXPECT_EQ(spoiled.sanitized(), expected) << c.name;
    }
}

TEST(PrefsSanitize, ValidValuesStay) {
    // Sets one field of distinct() and expects the whole record back unchanged.
    const auto stays = [](const Edit& set, const char* name) {
        Prefs p = distinct();
        set(p);
        EXPECT_EQ(p.sanitized(), p) << name;
    };
    // Shows that distinct() itself is valid, on which the other cases here and the repairs above
    // depend.
    stays([](Prefs&) {}, "every field away from its default");
    stays([](Prefs& p) { p.plant_amount = 1; }, "plant amount 1");
    // Both ends of the range, 0.3 and 1.5, belong to it.
    stays([](Prefs& p) { p.plant_amount = 0.3; }, "plant amount 0.3");
    stays([](Prefs& p) { p.plant_amount = 1.5; }, "plant amount 1.5");
    stays([](Prefs& p) { p.pond_scene = "Koi_Pond-2"; }, "scene of letters, digits, - and _");
    // "system" in small letters is valid, though "System" is reset above.
    for (const char* theme : {"system", "auto", "dawn", "day", "golden-hour", "dusk", "night", "deep-clear", "rain"})
        stays([&](Prefs& p) { p.theme = theme; }, theme);
    // Only these minutes are kept; numbers between them, such as 3, and beyond them, such as 45,
    // go to 0.
    for (std::uint32_t minutes : {0u, 1u, 2u, 5u, 10u, 15u, 30u})
        stays([&](Prefs& p) { p.screensaver_after_minutes = minutes; }, "minutes");
    for (const char* mode : {"covered", "always-on", "desktop-front", "screensaver-only"})
        stays([&](Prefs& p) { p.pause_mode = mode; }, mode);
    for (const char* detail : {"pixel", "2x", "3x", "fit-half", "fit-full"})
        stays([&](Prefs& p) { p.detail = detail; }, detail);
    for (const char* rate : {"dynamic", "60", "30", "20"})
        stays([&](Prefs& p) { p.frame_rate = rate; }, rate);
    // Were the defaults not valid themselves, a missing file would load as a record unlike
    // Prefs::default_().
    EXPECT_EQ(Prefs::default_().sanitized(), Prefs::default_());
}

TEST(PrefsLookups, ThemeLabelsComeFromTheThemeTable) {
    // "auto" and "system" are valid themes but have no label, so a caller must handle an empty
    // result even for a sanitized record. The match is exact: "Dawn" is not "dawn".
    const std::map<std::string, std::optional<std::string_view>> cases{
        {"dawn", "Dawn"},   {"day", "Day"},         {"golden-hour", "Golden Hour"}, {"dusk", "Dusk"},
        {"night", "Night"}, {"deep-clear", "Deep Clear"}, {"rain", "Rain"},     {"auto", std::nullopt},
        {"system", std::nullopt}, {"Dawn", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [id, label] : cases) EXPECT_EQ(theme_label(id), label) << id;
}

TEST(PrefsLookups, FlagsByMenuIdAreWritable) {
    Prefs p;
    // Addresses are compared, not values: the pointer leads into the record itself, so a write
    // through it changes the record, and it must not outlive it.
    EXPECT_EQ(p.flag_mut("pause"), &p.paused);
    EXPECT_EQ(p.flag_mut("water-acoustics"), &p.water_acoustics);
    EXPECT_EQ(p.flag_mut("sound"), &p.sound);
    // fireflies and rain are flags of the record but cannot be reached by an id here. Null is the
    // answer for an unknown id, so callers check before they write.
    for (const char* id : {"fireflies", "Pause", "pause ", "rain", ""}) EXPECT_EQ(p.flag_mut(id), nullptr) << id;
    *p.flag_mut("sound") = true;
    EXPECT_TRUE(p.sound);
}

// --- the path, the start and the change rule --------------------------------

folders::Folders folders_of(std::map<std::string, std::string> variables) {
    // The lookup owns its map, so the texts it points to stay valid as long as the lookup itself
    // does. A null answer means that the variable is not set, as with getenv.
    return folders::resolve([variables = std::move(variables)](const char* name) -> const char* {
        const auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    });
}

TEST(PrefsPath, LiesInTheConfigFolder) {
    EXPECT_EQ(path(folders_of({{"HOME", "/home/ana"}})), fs::path("/home/ana/.config/quorel/prefs.json"));
    // An absolute XDG_CONFIG_HOME wins over HOME.
    EXPECT_EQ(path(folders_of({{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/etc/ana"}})),
              fs::path("/etc/ana/quorel/prefs.json"));
    // A relative XDG_CONFIG_HOME counts as unset, so the path falls back to .config under HOME.
    EXPECT_EQ(path(folders_of({{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "config"}})),
              fs::path("/home/ana/.config/quorel/prefs.json"));
    // With no usable config folder there is no path at all; the state folder does not take its
    // place.
    EXPECT_EQ(path(folders_of({{"XDG_CONFIG_HOME", "config"}, {"XDG_STATE_HOME", "/s"}})), std::nullopt);
    EXPECT_EQ(path(folders_of({})), std::nullopt);
}

TEST(PrefsPath, WithoutAFolderTheDefaultsHoldAndNothingIsSaved) {
    EXPECT_EQ(load(std::nullopt), Prefs::default_());
    PrefsState state;
    int reactions = 0;
    ::testing::internal::CaptureStderr();
    // Having nowhere to save is not an error: the change still holds, the reaction still runs, and
    // nothing is printed.
    EXPECT_TRUE(change(state, std::nullopt, [](Prefs& p) { p.sound = true; },
                       [&](const Prefs&, const Prefs&) { ++reactions; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(reactions, 1);
    EXPECT_TRUE(state.get().sound);
}

TEST(PrefsLoad, ReadsAndSanitizesOrFallsBackToTheDefaults) {
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "prefs.json";
    EXPECT_EQ(load(file), Prefs::default_()); // missing
    // The types are right, so the reader takes this file and only the bad values are repaired: the
    // pause mode goes back to its default, 2 becomes 1.5, and sound stays true.
    write_file(file, R"({"pauseMode": "sometimes", "sound": true, "plantAmount": 2})");
    Prefs expected;
    expected.sound = true;
    expected.plant_amount = 1.5;
    EXPECT_EQ(load(file), expected);
    fs::remove(file);
    // A folder in the file's place can be opened but not read as text, and load must treat it like
    // a missing file.
    fs::create_directory(file); // unreadable as a file
    EXPECT_EQ(load(file), Prefs::default_());
    EXPECT_FALSE(fs::exists(fs::path(folder.path()) / "prefs.json.tmp"));
}

TEST(PrefsLoad, WhatIsNoFileGivesTheDefaultsWithoutWaiting) {
    TempFolder folder;
    const fs::path pipe = fs::path(folder.path()) / "pipe.json";
    // Opening a pipe for reading normally waits for a writer. None comes here, so a load that
    // waited would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(load(pipe), Prefs::default_()); // no writer: read as empty
    if (fs::exists("/dev/zero")) {
        // This device has no end, so a load that read on until the end of the file would not
        // return.
        EXPECT_EQ(load(fs::path("/dev/zero")), Prefs::default_()); // endless
    }
}

TEST(PrefsLoad, ARejectedFileIsLeftAsItWas) {
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "prefs.json";
    // The byte order mark alone gets this text rejected; the JSON after it is sound.
    const std::string text = "\xEF\xBB\xBF{\"sound\": true}";
    write_file(file, text);
    // Setting the time far back makes a rewrite visible even if it put the same bytes there.
    const timespec long_ago[2] = {{.tv_sec = 1000000000, .tv_nsec = 123456789},
                                  {.tv_sec = 1000000000, .tv_nsec = 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), long_ago, 0), 0);

    EXPECT_EQ(load(file), Prefs::default_());
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(read_text(file), text);
    // The copy of a damaged file is made when a save replaces it, not when it is loaded, so the
    // folder still holds one entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// Records the old and new record of each call. The reaction holds a pointer to this Spy, so the
// Spy must stay in place while the reaction is in use.
struct Spy {
    std::vector<Change> calls;
    Reaction reaction() {
        return [this](const Prefs& old, const Prefs& new_) { calls.push_back({old, new_}); };
    }
};

TEST(PrefsChange, AnEqualRecordSavesNothingAndRunsNoReaction) {
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "quorel" / "prefs.json";
    PrefsState state(distinct());
    Spy spy;
    // The edits do run and assign fields, but each leaves a record equal to the one before. What
    // counts is the comparison afterwards, not whether a field was written.
    const Edit same_values[] = {
        [](Prefs& p) { p.sound = true; },
        [](Prefs& p) { p.hidden_displays = distinct().hidden_displays; },
        [](Prefs& p) { p = p.sanitized(); },
        [](Prefs&) {},
    };
    for (const Edit& edit : same_values) EXPECT_FALSE(change(state, file, edit, spy.reaction()));
    EXPECT_TRUE(spy.calls.empty());
    // Saving would have made this folder, so its absence shows that no save took place.
    EXPECT_FALSE(fs::exists(file.parent_path()));
    EXPECT_EQ(state.get(), distinct());
}

TEST(PrefsChange, ADifferenceIsSavedAndReactedTo) {
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "quorel" / "prefs.json";
    PrefsState state;
    std::vector<Change> calls;
    EXPECT_TRUE(change(state, file, [](Prefs& p) { p.hidden_displays.push_back("DP-1"); },
                       [&](const Prefs& old, const Prefs& new_) { calls.push_back({old, new_}); }));
    Prefs expected;
    expected.hidden_displays = {"DP-1"};
    // The reaction has run by the time change returns, so the calls are checked without waiting;
    // only the file needs a wait.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].old, Prefs::default_());
    EXPECT_EQ(calls[0].new_, expected);
    EXPECT_EQ(state.get(), expected);
    // Without this wait the file might not be there yet when it is read.
    state.wait_saved();
    EXPECT_EQ(read_text(file), expected.serialize(Form::Indented));
}

// A slider sends one change per step: the file ends with the newest record,
// and a state that is dropped first waits for that save.
TEST(PrefsChange, ABurstOfChangesEndsWithTheNewestRecordOnDisk) {
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "quorel" / "prefs.json";
    Prefs expected;
    {
        PrefsState state;
        for (int step = 0; step <= 120; ++step) {
            // Computed from the step and not by adding up, so rounding errors do not pile up: step
            // 0 gives 0.3 and step 120 gives 1.5.
            const double amount = 0.3 + 0.01 * step;
            EXPECT_TRUE(change(state, file, [amount](Prefs& p) { p.plant_amount = amount; },
                               [](const Prefs&, const Prefs&) {}));
        }
        // Taken from the state, so the file is compared with the exact double that was kept, not
        // with a typed 1.5 that may differ in its last digit.
        expected = state.get();
        EXPECT_DOUBLE_EQ(expected.plant_amount, 1.5);
    }
    EXPECT_EQ(read_text(file), expected.serialize(Form::Indented));
    EXPECT_EQ(load(file), expected);
}

TEST(PrefsChange, AFailedSaveIsPrintedAndTheChangeStillHolds) {
    TempFolder folder;
    // A file where the config folder's parent belongs.
    const fs::path blocker = fs::path(folder.path()) / "config";
    write_file(blocker, "");
    // The path leads to config/quorel/prefs.json, but config is a plain file, so the folder cannot
    // be made and the system answers "Not a directory".
    const fs::path file = *path(folders_of({{"XDG_CONFIG_HOME", blocker.string()}}));
    PrefsState state;
    Spy spy;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(change(state, file, [](Prefs& p) { p.paused = true; }, spy.reaction()));
    // The message comes from the save, so the wait must end before the captured output is read.
    state.wait_saved();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "failed to save prefs to " + file.string() + ": Not a directory\n");
    // The change in memory is not rolled back, and the reaction ran once as it does after a good
    // save.
    EXPECT_TRUE(state.get().paused);
    ASSERT_EQ(spy.calls.size(), 1u);
    EXPECT_TRUE(spy.calls[0].new_.paused);
}

TEST(PrefsChange, AReactionMayReadThePreferences) {
    PrefsState state;
    std::optional<Prefs> seen;
    // The reaction calls get() on the same state from inside change. It must return, and with the
    // new record, so change may hold no lock that get() needs while the reaction runs, and must
    // store the record first.
    EXPECT_TRUE(change(state, std::nullopt, [](Prefs& p) { p.theme = "rain"; },
                       [&](const Prefs&, const Prefs&) { seen = state.get(); }));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->theme, "rain");
}

TEST(PrefsSave, AFailedRenameRemovesTheTemporaryFile) {
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "prefs.json";
    fs::create_directory(file);
    fs::create_directory(file / "inside"); // a folder that is not empty cannot be replaced
    ::testing::internal::CaptureStderr();
    // A failed save returns normally and tells of the failure in one printed line; callers get no
    // error to handle.
    save(file, Prefs::default_());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed.starts_with("failed to save prefs to " + file.string() + ": ")) << printed;
    EXPECT_TRUE(printed.ends_with("\n"));
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    // The new text is written under another name and then renamed into place, so a failed rename
    // has to clear that name away.
    EXPECT_FALSE(fs::exists(fs::path(folder.path()) / "prefs.json.tmp"));
    EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST(PrefsSave, ALinkInTheFilesPlaceStaysALink) {
    TempFolder folder;
    const fs::path target = fs::path(folder.path()) / "dotfiles" / "quorel.json";
    const fs::path file = fs::path(folder.path()) / "quorel" / "prefs.json";
    fs::create_directories(target.parent_path());
    fs::create_directories(file.parent_path());
    write_file(target, "{}");
    // The target is relative to the folder of the link, not to the working folder, so save has to
    // resolve it from there.
    fs::create_symlink("../dotfiles/quorel.json", file);
    // Renaming onto the link would turn it into a plain file and leave the target old. The new
    // text must replace the target instead.
    save(file, distinct());
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(read_text(target), distinct().serialize(Form::Indented));
    EXPECT_EQ(load(file), distinct());
    // The folder of the target is looked at too, since a leftover temporary file could lie there.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(PrefsSave, ReplacesAnEarlierFileWhole) {
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "prefs.json";
    save(file, distinct());
    // The default text is the shorter one, so a tail left over from the first save would show.
    save(file, Prefs::default_());
    EXPECT_EQ(read_text(file), DEFAULT_FILE);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(PrefsSave, ADamagedFileIsKeptBesideItBeforeASaveReplacesIt) {
    TempFolder folder;
    const fs::path file = fs::path(folder.path()) / "prefs.json";
    const fs::path kept = fs::path(folder.path()) / "prefs.json.damaged";
    // The comma before the brace makes the whole text invalid, although a person could still read
    // the setting in it. That is why a copy is worth keeping.
    const std::string damaged = "{\"sound\": true,}";
    write_file(file, damaged);
    ASSERT_EQ(load(file), Prefs::default_());
    PrefsState state;
    ::testing::internal::CaptureStderr();
    // The save finds a file that the reader rejects and puts it aside under the new name before it
    // writes its own.
    EXPECT_TRUE(change(state, file, [](Prefs& p) { p.paused = true; }, [](const Prefs&, const Prefs&) {}));
    state.wait_saved();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed.starts_with(file.string() + ": ")) << printed;
    // The line gives the file, the reason and where the copy went. The reason in the middle is
    // left open here.
    EXPECT_TRUE(printed.ends_with("; kept as " + kept.string() + "\n")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(read_text(kept), damaged);
    EXPECT_TRUE(load(file).paused);

    // A sound file is replaced without a copy; the newest damaged one is kept.
    ::testing::internal::CaptureStderr();
    save(file, distinct());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_text(kept), damaged);
    write_file(file, "[1, 2");
    ::testing::internal::CaptureStderr();
    save(file, Prefs::default_());
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
    // There is one name for copies, so the second damaged text takes the place of the first, and
    // the folder ends with two entries.
    EXPECT_EQ(read_text(kept), "[1, 2");
    EXPECT_EQ(read_text(file), DEFAULT_FILE);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

// Two processes replace one file by turns with texts of their own while
// this one reads it: every reading is one whole text, and nothing is left
// beside the file.
TEST(FileWrite, TwoWritersOfOneFileNeverLeaveItTorn) {
    testing::MemoryFolder memory;
    TempFolder temporary;
    const fs::path folder = memory.path().empty() ? fs::path(temporary.path()) : fs::path(memory.path());
    const fs::path file = folder / "prefs.json";
    // The texts differ in letter and in length, so a mixture and a part of one both match neither.
    const std::string texts[2] = {std::string(40'000, 'a'), std::string(30'000, 'b')};
    // The file has to be there before the first reading, as a missing file counts as torn below.
    ASSERT_EQ(file_write::replace(file, texts[0]), 0);
    pid_t writers[2] = {};
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        // The child leaves by _exit, which skips destructors and the test framework. A normal
        // return would remove the temporary folder while the parent still reads in it.
        if (writers[w] == 0) {
            for (int i = 0; i < 300; ++i)
                if (file_write::replace(file, texts[w]) != 0) ::_exit(1);
            ::_exit(0);
        }
    }
    int torn = 0;
    int running = 2;
    while (running > 0) {
        // A moment without the file is counted as a tear, so replacing may not delete the old file
        // before the new one is in place.
        const std::string seen = read_text(file).value_or("<missing>");
        if (seen != texts[0] && seen != texts[1]) ++torn;
        for (pid_t& writer : writers) {
            int status = 0;
            // WNOHANG returns at once, so reading goes on while the writers work. A writer that
            // has ended is set to 0 and skipped from then on, because waitpid with 0 would wait
            // for other children.
            if (writer > 0 && ::waitpid(writer, &status, WNOHANG) == writer) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                writer = 0;
                --running;
            }
        }
    }
    EXPECT_EQ(torn, 0);
    // After 600 replacements by two processes the folder holds the file alone, so neither writer
    // left a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

} // namespace
} // namespace quorel_desktop_lib::prefs
