// Times of day: reading a scene's "times" with its warnings, the slot list
// and the slot current at a minute.

#include "pond_settings/times.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pond_settings::times {
namespace {

using Entries = std::vector<std::pair<std::string, std::uint32_t>>;

struct Parsed {
    Times times;
    std::vector<std::string> warnings;
};

// Text that is not valid JSON throws here, so the cases must be well-formed even where they are
// wrong as times.
Parsed parse(const char* json) {
    Parsed out;
    const Json value = Json::parse(json);
    out.times = Times::parse(&value, out.warnings);
    return out;
}

const std::string not_an_object =
    "times: expected an object like { \"dawn\": \"05:30\", \u2026 }; using the default times";
// Follows "times." and the key, so an empty key gives "times.: not a time of day" and so on.
const std::string not_a_slot = ": not a time of day (use dawn, day, golden-hour, dusk, night)";

TEST(TimesParse, DefaultIsTheBuiltInDay) {
    // Times are minutes since midnight: 05:30 is 5 * 60 + 30 = 330, and 19:30 is 1170.
    EXPECT_EQ(Times::default_().entries,
              (Entries{{"dawn", 330}, {"day", 450}, {"golden-hour", 990}, {"dusk", 1080}, {"night", 1170}}));
    std::vector<std::string> warnings;
    // A null pointer means that no times were given and stays silent. A JSON null, tested below,
    // is a wrong value and draws a warning.
    EXPECT_EQ(Times::parse(nullptr, warnings), Times::default_());
    EXPECT_TRUE(warnings.empty());
}

TEST(TimesParse, ReadsEntriesAndWarnings) {
    struct Case {
        const char* json;
        Entries entries; // empty: the built-in day
        std::vector<std::string> warnings;
    };
    // Entries come out sorted by minute, so night at 04:00 precedes dawn at 06:00, and equal
    // minutes keep their written order. A bad entry is dropped with a warning while the good ones
    // stay; if none is left, the built-in day applies. "$comment" is skipped silently.
    const Case cases[] = {
        {"[]", {}, {not_an_object}},
        {"\"05:30\"", {}, {not_an_object}},
        {"null", {}, {not_an_object}},
        {"{}", {}, {}},
        {R"({"dusk": "18:00", "dawn": "05:30"})", {{"dawn", 330}, {"dusk", 1080}}, {}},
        {R"({"night": "04:00", "dawn": "06:00"})", {{"night", 240}, {"dawn", 360}}, {}},
        {R"({"$comment": "late", "night": "21:00"})", {{"night", 1260}}, {}},
        {R"({"Dawn": "05:30"})", {}, {"times.Dawn" + not_a_slot}},
        {R"({"": "05:30", "day": "8:00"})", {{"day", 480}}, {"times." + not_a_slot}},
        {R"({"day": "06:00", "dawn": "06:00"})", {{"day", 360}, {"dawn", 360}}, {}},
        {R"({"dawn": 330})", {}, {"times.dawn: 330 is not a time like \"18:30\""}},
        {R"({"dawn": "24:00"})", {}, {"times.dawn: \"24:00\" is not a time like \"18:30\""}},
        {R"({"dusk": "25:00", "night": null, "day": "7:05"})",
         {{"day", 425}},
         {"times.dusk: \"25:00\" is not a time like \"18:30\"", "times.night: null is not a time like \"18:30\""}},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.json);
        EXPECT_EQ(parsed.times.entries, c.entries.empty() ? Times::default_().entries : c.entries) << c.json;
        EXPECT_EQ(parsed.warnings, c.warnings) << c.json;
    }
}

// Both cuts keep 80 characters and add an ellipsis; for a value it stands inside the closing
// quote.
TEST(TimesParse, WarningsQuoteAtMostEightyCharactersOfAKeyOrValue) {
    const std::string long_key(1000, 'k'), long_value(1000, '9');
    const Parsed parsed = parse(("{\"" + long_key + "\": 1, \"dawn\": \"" + long_value + "\"}").c_str());
    EXPECT_EQ(parsed.warnings,
              (std::vector<std::string>{
                  "times." + long_key.substr(0, 80) + "\u2026" + not_a_slot,
                  "times.dawn: \"" + long_value.substr(0, 80) + "\u2026\" is not a time like \"18:30\"",
              }));
}

TEST(TimesParse, ReadsClockTimes) {
    // Each text breaks the form of two plain numbers around one colon, or leaves the range.
    // 4294967296 is 2 to the 32nd, which would wrap to hour 0 if it were read into 32 bits
    // unchecked.
    for (const char* text : {"6:60", "6", "6:", ":30", "06:30:00", "-1:30", "6 :30", "6: 30", "+:30", "++6:30",
                             "4294967296:00", "\xef\xbc\x96:30", "06.30", ""}) {
        Json times = {{"dawn", text}};
        std::vector<std::string> warnings;
        EXPECT_EQ(Times::parse(&times, warnings), Times::default_()) << text;
        EXPECT_EQ(warnings, std::vector<std::string>{"times.dawn: " + Json(text).dump() +
                                                     " is not a time like \"18:30\""})
            << text;
    }
    struct Case {
        const char* text;
        std::uint32_t minute;
    };
    // Blanks are accepted at the outer ends only, and each number may have one plus sign, a single
    // digit or leading zeros: 0000000000023:0059 is 23 * 60 + 59 = 1439.
    const Case accepted[] = {
        {" 06:30 ", 390}, {"+6:+30", 390}, {"7:05", 425}, {"07:5", 425}, {"+7:05", 425}, {"0:00", 0}, {"23:59", 1439},
        {"\u3000\t6:30\u2028", 390}, {"0000000000023:0059", 1439},
    };
    for (const auto& c : accepted) {
        Json times = {{"dawn", c.text}};
        std::vector<std::string> warnings;
        EXPECT_EQ(Times::parse(&times, warnings).entries, (Entries{{"dawn", c.minute}})) << c.text;
        EXPECT_TRUE(warnings.empty()) << c.text;
    }
}

// Slots are listed in the fixed order of the day, not by their minutes: night at 04:00 comes first
// in the entries but after dawn here.
TEST(TimesSlots, FollowTheCanonicalOrder) {
    using Names = std::vector<std::string_view>;
    EXPECT_EQ(parse(R"({"dusk": "18:00", "dawn": "05:30"})").times.slots(), (Names{"dawn", "dusk"}));
    EXPECT_EQ(parse(R"({"night": "04:00", "dawn": "06:00"})").times.slots(), (Names{"dawn", "night"}));
    EXPECT_EQ(Times::default_().slots(), (Names{"dawn", "day", "golden-hour", "dusk", "night"}));
}

TEST(TimesSlotAt, FindsTheLatestSlotThatHasBegun) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double minute;
        const char* slot;
    };
    // Minutes wrap around the day: -1110 + 1440 = 330 is dawn, and five days plus 990 is
    // golden-hour. Fractions are not rounded up, so 329.999 is still night. Before the first slot,
    // and for values that are not finite, the last slot applies.
    const Case cases[] = {
        {330, "dawn"},        {329.999, "night"}, {0, "night"},     {1439.5, "night"},
        {1440, "night"},      {-30, "night"},     {-1110, "dawn"},  {1000, "golden-hour"},
        {449.9999, "dawn"},   {450, "day"},       {1080, "dusk"},   {1170, "night"},
        {1440.0 * 5 + 990, "golden-hour"},        {inf, "night"},   {-inf, "night"},
        {std::nan(""), "night"},
    };
    const Times day = Times::default_();
    for (const auto& c : cases) EXPECT_EQ(day.slot_at(c.minute), c.slot) << c.minute;

    const Times equal = parse(R"({"day": "06:00", "dawn": "06:00"})").times;
    // Of two slots that begin together, the later entry wins. At 359 neither has begun, so the
    // last entry carries over from the day before, which is dawn again.
    EXPECT_EQ(equal.slot_at(360), "dawn");
    EXPECT_EQ(equal.slot_at(359), "dawn");

    const Times night = parse(R"({"$comment": "late", "night": "21:00"})").times;
    // A single slot lasts the whole day, before its own start as well as after it.
    for (double minute : {0.0, 600.0, 1260.0, 1439.0}) EXPECT_EQ(night.slot_at(minute), "night") << minute;
}

} // namespace
} // namespace pond_settings::times
