// The strict reader's rules and texts, on the value kinds and the shared
// records. Section records reuse the same machinery and are tested with
// their sections.

#include "pond_settings/reader.hpp"
#include "pond_settings/types.hpp"

#include "records_common.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pond_settings::types {
namespace {

using reader::read_as;

// Malformed text throws here, so an error that a test compares comes from the reader and not from
// the parser.
Json parse(const char* text) { return Json::parse(text); }

template <class T>
std::string error_of(const Json& value) {
    // The result holds either the value or the message. Success is turned into a marker, so a case
    // that wrongly reads shows up as a plain text difference.
    auto result = read_as<T>(value);
    if (result) return "<read>";
    return result.error();
}

struct Case {
    const char* json;
    const char* message;
};

TEST(GradeReader, ReportsEachProblemWithItsText) {
    // Grade has ten fields. An array of 9 is too short and one of 11 too long, each with its own
    // wording. Values that are present are judged before missing fields: with "tint" and a
    // three-element "lightDirection", the bad length is reported although "brightness" is absent.
    const Case cases[] = {
        {"{}", "missing field `tint`"},
        {"null", "invalid type: null, expected struct Grade"},
        {"[[1,1,1],1,1,1,0,0,[1,1,1],0,[0,1]]", "invalid length 9, expected struct Grade with 10 elements"},
        {"[[1,1,1],1,1,1,0,0,[1,1,1],0,[0,1],0,0]", "invalid length 11, expected fewer elements in array"},
        {R"({"tint":[1,1,1],"brightness":1,"contrast":1,"saturation":1,"vignette":0,"cloudStrength":0,
            "lightColor":[1,1,1],"lightStrength":0,"lightDirection":[0,1],"rainStrength":0,"exposure":1})",
         "unknown field `exposure`, expected one of `tint`, `brightness`, `contrast`, `saturation`, `vignette`, "
         "`cloudStrength`, `lightColor`, `lightStrength`, `lightDirection`, `rainStrength`"},
        {R"({"tint":"#ffeedd"})", "invalid type: string \"#ffeedd\", expected an array of length 3"},
        {R"({"tint":[1,1,1],"brightness":1,"contrast":1,"saturation":1,"vignette":0,"cloudStrength":0,
            "lightColor":[1,1,1],"lightStrength":0,"lightDirection":[0,1]})",
         "missing field `rainStrength`"},
        {R"({"tint":[1,1,1],"lightDirection":[1,2,3]})", "invalid length 3, expected fewer elements in array"},
        {"\"grade\"", "invalid type: string \"grade\", expected struct Grade"},
        {"2.5", "invalid type: floating point `2.5`, expected struct Grade"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Grade>(parse(c.json)), c.message) << c.json;
}

TEST(GradeReader, ObjectAndArrayFormsReadAlike) {
    auto object = read_grade(parse(R"({"tint":[0.9,1,1.1],"brightness":1,"contrast":0.95,"saturation":1.05,
        "vignette":0.2,"cloudStrength":0.1,"lightColor":[1,0.8,0.6],"lightStrength":0.12,
        "lightDirection":[-0.58,0.82],"rainStrength":0})"));
    // Array elements follow the order of the keys above, and the nested triples and the pair stay
    // arrays in both forms.
    auto array = read_grade(parse("[[0.9,1,1.1],1,0.95,1.05,0.2,0.1,[1,0.8,0.6],0.12,[-0.58,0.82],0]"));
    // Both results are dereferenced below, so the test has to stop if either read failed.
    ASSERT_TRUE(object) << object.error();
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(*object, *array);
    EXPECT_EQ(object->brightness, 1.0); // an integer is a number
    EXPECT_EQ(object->light_color, (Rgb{1, 0.8, 0.6}));
}

TEST(GradeReader, NeutralHoldsTheIdentityLook) {
    Grade g = Grade::neutral();
    EXPECT_EQ(g.tint, (Rgb{1, 1, 1}));
    EXPECT_EQ(g.brightness, 1);
    EXPECT_EQ(g.contrast, 1);
    EXPECT_EQ(g.saturation, 1);
    EXPECT_EQ(g.vignette, 0);
    EXPECT_EQ(g.cloud_strength, 0);
    EXPECT_EQ(g.light_color, (Rgb{1, 1, 1}));
    EXPECT_EQ(g.light_strength, 0);
    // The direction is not zero even though the strength is. Code that compares a grade with the
    // neutral one has to use these exact numbers.
    EXPECT_EQ(g.light_direction, (Pair{-0.58, 0.82}));
    EXPECT_EQ(g.rain_strength, 0);
}

TEST(SettingsEquality, FollowsIeeeNumbers) {
    Grade a = Grade::neutral();
    Grade b = a;
    a.vignette = 0.0;
    // The two zeros have different bits but are equal as numbers, so comparing grades byte by byte
    // would fail here.
    b.vignette = -0.0;
    EXPECT_EQ(a, b);

    Grade nan = Grade::neutral();
    nan.light_direction[1] = std::numeric_limits<double>::quiet_NaN();
    Grade copy = nan;
    // NaN is unequal to itself, so a grade holding one differs even from itself. A shortcut that
    // treats the same address as equal would break this.
    EXPECT_NE(nan, nan);
    EXPECT_NE(nan, copy);
    EXPECT_NE(nan, Grade::neutral());

    Grade changed = Grade::neutral();
    // One element of a nested array is enough to make two grades differ.
    changed.tint[2] = 0.5;
    EXPECT_NE(changed, Grade::neutral());
}

TEST(ColorReader, AcceptsOnlyHashAndSixHexDigits) {
    // Hex digits may be in either case, and the colour is packed with red in the highest of the
    // three bytes.
    EXPECT_EQ(read_color(parse(R"("#AbCdEf")")).value(), Color{0xABCDEF});
    EXPECT_EQ(read_color(parse(R"("#abcdef")")).value(), Color{0xABCDEF});
    EXPECT_EQ(read_color(parse(R"("#000000")")).value(), Color{0});
    EXPECT_EQ(read_color(parse(R"("#ffffff")")).value(), Color{0xFFFFFF});

    // The whole text has to match: no short form, no alpha digits, no leading space. In the row
    // with escapes, JSON decoding yields a real quote, backslash and line break, and the message
    // escapes them again so that it stays on one line. Values that are not text get the general
    // type error instead.
    const Case cases[] = {
        {R"("#fff")", R"("#fff" is not a "#rrggbb" colour)"},
        {R"("#12345")", R"("#12345" is not a "#rrggbb" colour)"},
        {R"("123456")", R"("123456" is not a "#rrggbb" colour)"},
        {R"("#12345678")", R"("#12345678" is not a "#rrggbb" colour)"},
        {R"(" #123456")", R"(" #123456" is not a "#rrggbb" colour)"},
        {R"("#12345g")", R"("#12345g" is not a "#rrggbb" colour)"},
        {R"("a\"b\\c\nd")", R"("a\"b\\c\nd" is not a "#rrggbb" colour)"},
        {"7", "invalid type: integer `7`, expected a string"},
        {"[1,2,3]", "invalid type: sequence, expected a string"},
        {"null", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Color>(parse(c.json)), c.message) << c.json;
}

TEST(ColorReader, WritesLowerCaseHex) {
    // Output is lower case whatever the input was, and padded to six digits, so 0 becomes #000000.
    EXPECT_EQ(Color{0xA0B1C2}.hex(), "#a0b1c2");
    EXPECT_EQ(Color{0}.hex(), "#000000");
    // Red is the top byte and blue the lowest: 0x123456 splits into 0x12, 0x34 and 0x56.
    EXPECT_EQ((Color{0x123456}.red()), 0x12);
    EXPECT_EQ((Color{0x123456}.blue()), 0x56);
}

TEST(LeafReader, CountsSwitchesAndNumbers) {
    // A count has to be written as an integer. 3.0 is refused although it is whole, and a negative
    // integer is reported as a wrong value, not a wrong type.
    const Case counts[] = {
        {"-1", "invalid value: integer `-1`, expected usize"},
        {"3.0", "invalid type: floating point `3.0`, expected usize"},
        {"2.5", "invalid type: floating point `2.5`, expected usize"},
        {R"("3")", "invalid type: string \"3\", expected usize"},
        {"true", "invalid type: boolean `true`, expected usize"},
    };
    for (const auto& c : counts) EXPECT_EQ(error_of<Count>(parse(c.json)), c.message) << c.json;
    EXPECT_EQ(read_as<Count>(parse("3")).value(), 3u);
    // Built in code from a signed integer, a JSON value keeps the signed
    // form; it is still a count.
    EXPECT_EQ(read_as<Count>(Json(3)).value(), 3u);
    // A negative number must be caught before it is converted to unsigned, where -2 would turn
    // into a huge count.
    EXPECT_EQ(read_as<Count>(Json(std::int64_t{-2})).error(), "invalid value: integer `-2`, expected usize");

    // Switches take only true and false: 1, the text "true" and null are not converted.
    EXPECT_EQ(error_of<bool>(parse("1")), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(error_of<bool>(parse(R"("true")")), "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(error_of<bool>(parse("null")), "invalid type: null, expected a boolean");
    // The check is on has_value() because the value read is false, and testing the value itself
    // would look like a failure.
    EXPECT_TRUE(read_as<bool>(parse("false")).has_value());

    EXPECT_EQ(error_of<double>(parse("true")), "invalid type: boolean `true`, expected f64");
    EXPECT_EQ(error_of<double>(parse(R"("64")")), "invalid type: string \"64\", expected f64");
    EXPECT_EQ(error_of<double>(parse("[]")), "invalid type: sequence, expected f64");
    EXPECT_EQ(error_of<double>(parse("{}")), "invalid type: map, expected f64");
    for (const char* three : {"3", "3.0", "3e0"}) EXPECT_EQ(read_as<double>(parse(three)).value(), 3.0) << three;
    EXPECT_EQ(read_as<double>(parse("-3")).value(), -3.0);
    // The largest unsigned 64-bit integer has no exact double. Both sides round to 2 to the power
    // of 64, so the comparison holds.
    EXPECT_EQ(read_as<double>(parse("18446744073709551615")).value(), 18446744073709551615.0);

    EXPECT_EQ(error_of<std::string>(parse("5")), "invalid type: integer `5`, expected a string");
}

TEST(LeafReader, FoundFloatsUseTheShortestForm) {
    // The message shows 0.1 and not the long decimal expansion of the stored double. It also keeps
    // the sign of -0.0 and the ".0" of 100.0, without which the number would look like an integer
    // in an error about floats.
    EXPECT_EQ(error_of<Count>(parse("0.1")), "invalid type: floating point `0.1`, expected usize");
    EXPECT_EQ(error_of<Count>(parse("-0.0")), "invalid type: floating point `-0.0`, expected usize");
    EXPECT_EQ(error_of<Count>(parse("100.0")), "invalid type: floating point `100.0`, expected usize");
}

TEST(LeafReader, PairsAndTriplesHaveExactLengths) {
    // Elements are read before surplus ones are counted: ["a",2,3] is both too long and of the
    // wrong type, and the type is what gets reported.
    const Case pairs[] = {
        {"[]", "invalid length 0, expected an array of length 2"},
        {"[1]", "invalid length 1, expected an array of length 2"},
        {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
        {R"(["a",2,3])", "invalid type: string \"a\", expected f64"},
        {"5", "invalid type: integer `5`, expected an array of length 2"},
        {"{}", "invalid type: map, expected an array of length 2"},
    };
    for (const auto& c : pairs) EXPECT_EQ(error_of<Pair>(parse(c.json)), c.message) << c.json;
    EXPECT_EQ(read_pair(parse("[15,6]")).value(), (Pair{15, 6}));

    EXPECT_EQ(error_of<Rgb>(parse("[0.5,0.5]")), "invalid length 2, expected an array of length 3");
    EXPECT_EQ(error_of<Rgb>(parse("[0.5,0.5,0.5,1]")), "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(read_rgb(parse("[2,3,4]")).value(), (Rgb{2, 3, 4}));
}

TEST(RecordReader, FindsProblemsInOrder) {
    // Keys are judged in the order of the text, so the first two rows hold the same two mistakes
    // and report different ones. This relies on a JSON type that keeps key order, as sorted keys
    // would put x first in both. Missing fields come last, in the order of the record: {"y":1}
    // lacks x.
    const Case cases[] = {
        {R"({"x":"bad","z":1})", "invalid type: string \"bad\", expected f64"},
        {R"({"z":1,"x":"bad"})", "unknown field `z`, expected `x` or `y`"},
        {"{}", "missing field `x`"},
        {R"({"y":1})", "missing field `x`"},
        {R"({"x":1})", "missing field `y`"},
        {"[1]", "invalid length 1, expected struct Offset with 2 elements"},
        {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
        {R"(["a",2,3])", "invalid type: string \"a\", expected f64"},
        {"true", "invalid type: boolean `true`, expected struct Offset"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Offset>(parse(c.json)), c.message) << c.json;

    auto offset = read_offset(parse("[1,2]"));
    ASSERT_TRUE(offset);
    EXPECT_EQ(*offset, (Offset{1, 2}));
    EXPECT_EQ(read_offset(parse(R"({"y":2,"x":1})")).value(), (Offset{1, 2}));
}

TEST(RecordReader, ReadsNestedRecords) {
    auto shadow = read_surface_shadow(parse(R"({"color":"#12352f","opacity":0.28,"offset":[1.5,2.8]})"));
    ASSERT_TRUE(shadow) << shadow.error();
    EXPECT_EQ(shadow->color, Color{0x12352F});
    EXPECT_EQ(shadow->offset, (Offset{1.5, 2.8}));
    // The forms can be mixed: an array outside with an object for the offset gives the same record
    // as the object outside with an array inside.
    EXPECT_EQ(read_surface_shadow(parse(R"(["#12352f",0.28,{"x":1.5,"y":2.8}])")).value(), *shadow);

    // "scale" is reported although "opacity" and "offset" are missing too, because unknown keys
    // are met while the object is being read.
    EXPECT_EQ(error_of<SurfaceShadow>(parse(R"({"color":"#12352f","scale":1})")),
              "unknown field `scale`, expected one of `color`, `opacity`, `offset`");
    // The message of a nested record is passed up as it is, without naming the field "offset" that
    // contains it.
    EXPECT_EQ(error_of<SurfaceShadow>(parse(R"({"color":"#12352f","opacity":1,"offset":{"x":1}})")),
              "missing field `y`");
}

TEST(ListReader, RefusesAnythingButAnArray) {
    EXPECT_EQ(error_of<std::vector<Offset>>(parse("{}")), "invalid type: map, expected a sequence");
    EXPECT_TRUE(read_as<std::vector<Offset>>(parse("[]")).value().empty());
    // Each element may use its own form. The first is a complete array, and the error comes from
    // the second.
    EXPECT_EQ(error_of<std::vector<Offset>>(parse(R"([[1,2],{"x":1}])")), "missing field `y`");
    auto nested = read_as<std::vector<std::vector<Offset>>>(parse("[[],[[1,2]]]"));
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->size(), 2u);
    // An empty list and a list holding one empty list are different values.
    EXPECT_NE(read_as<std::vector<std::vector<Offset>>>(parse("[]")).value(),
              read_as<std::vector<std::vector<Offset>>>(parse("[[]]")).value());
}

// A small enum for testing choices. The reader learns its names from a specialisation of
// reader::Variants, which has to stand in an enclosing namespace and before the first read of a
// Tone. That is why the namespaces close after this line and open again below.
enum class Tone { Accent, Marking };

} // namespace
} // namespace pond_settings::types

template <>
struct pond_settings::reader::Variants<pond_settings::types::Tone> {
    // The table serves both directions, reading a name and writing one. Its order is also the
    // order in which error texts list the accepted names.
    static constexpr std::array list = {
        std::pair{std::string_view("accent"), pond_settings::types::Tone::Accent},
        std::pair{std::string_view("marking"), pond_settings::types::Tone::Marking},
    };
};

namespace pond_settings::types {
namespace {

// A choice is its name as text, or an object whose single key is the name with null as its value.
// Names are matched with their case, so "Accent" is unknown, and two keys are refused even when
// both are valid.
TEST(ChoiceReader, ReadsTextOrSingleKeyMap) {
    EXPECT_EQ(read_as<Tone>(parse(R"("marking")")).value(), Tone::Marking);
    EXPECT_EQ(read_as<Tone>(parse(R"({"accent":null})")).value(), Tone::Accent);
    EXPECT_EQ(error_of<Tone>(parse(R"("Accent")")), "unknown variant `Accent`, expected `accent` or `marking`");
    EXPECT_EQ(error_of<Tone>(parse("1")), "invalid type: integer `1`, expected string or map");
    EXPECT_EQ(error_of<Tone>(parse(R"({"accent":null,"marking":null})")),
              "invalid value: map, expected map with a single key");
    // Writing uses the plain text form, whichever form was read.
    EXPECT_EQ(reader::write_value(Tone::Marking).dump(), R"("marking")");
}

TEST(Messages, JoinNamesByCount) {
    // The wording depends on the number of names: one stands alone, two are joined by "or", and
    // three or more become a list after "one of".
    std::string_view one[] = {"a"};
    std::string_view two[] = {"a", "b"};
    std::string_view three[] = {"a", "b", "c"};
    EXPECT_EQ(messages::one_of(one), "`a`");
    EXPECT_EQ(messages::one_of(two), "`a` or `b`");
    EXPECT_EQ(messages::one_of(three), "one of `a`, `b`, `c`");
    // A single element is written in the singular.
    EXPECT_EQ(messages::struct_with("KoiLifeRipples", 1), "struct KoiLifeRipples with 1 element");
    EXPECT_EQ(messages::unknown_variant("taa", std::span<const std::string_view>(three)),
              "unknown variant `taa`, expected one of `a`, `b`, `c`");
    EXPECT_EQ(messages::duplicate_field("scene"), "duplicate field `scene`");
}

TEST(Messages, QuoteAtMostEightyCharactersOfATextFromAFile) {
    std::string_view three[] = {"a", "b", "c"};
    // Repeats a piece that may be several bytes long. n therefore counts characters, as the limit
    // does, and not bytes.
    auto repeat = [](std::string_view piece, std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += piece;
        return text;
    };
    const std::string ellipsis = "\u2026";

    // Eighty characters are quoted whole, more are cut after the eightieth,
    // never inside a character.
    EXPECT_EQ(messages::quoted(repeat("a", 80)), "\"" + repeat("a", 80) + "\"");
    EXPECT_EQ(messages::quoted(repeat("a", 81)), "\"" + repeat("a", 80) + ellipsis + "\"");
    // The euro sign takes three bytes in UTF-8, so the 80 kept characters are 240 bytes. A limit
    // counted in bytes would cut much earlier, and could do so in the middle of a character.
    EXPECT_EQ(messages::quoted(repeat("\u20ac", 1000)), "\"" + repeat("\u20ac", 80) + ellipsis + "\"");
    EXPECT_EQ(messages::found(Json(repeat("\U0001F41F", 81))),
              "string \"" + repeat("\U0001F41F", 80) + ellipsis + "\"");
    // The limit applies before escaping: 80 quotes are kept and become 160 characters, each with
    // its backslash. Cutting the escaped text could leave a lone backslash at the end.
    EXPECT_EQ(messages::invalid_type(Json(repeat("\"", 100)), "f64"),
              "invalid type: string \"" + repeat("\\\"", 80) + ellipsis + "\", expected f64");
    // A key of a megabyte must not end up whole in the message. The accepted names come from the
    // program and are listed in full.
    EXPECT_EQ(messages::unknown_field(repeat("k", 1 << 20), three),
              "unknown field `" + repeat("k", 80) + ellipsis + "`, expected one of `a`, `b`, `c`");
    EXPECT_EQ(messages::unknown_variant(repeat("\u00e9", 81), three),
              "unknown variant `" + repeat("\u00e9", 80) + ellipsis + "`, expected one of `a`, `b`, `c`");
    EXPECT_EQ(messages::duplicate_field(repeat("d", 200)), "duplicate field `" + repeat("d", 80) + ellipsis + "`");
}

TEST(Writer, WritesFloatsAsFloatsAndNonFiniteAsNull) {
    // 100 must come out as 100.0, or a reader that tells integers from floats would see another
    // kind of number. The sign of the zero is kept as well.
    Offset offset{100, -0.0};
    EXPECT_EQ(reader::write_value(offset).dump(), R"({"x":100.0,"y":-0.0})");
    Pair pair{1.5, std::numeric_limits<double>::infinity()};
    Json written = reader::write_value(pair);
    // The library prints a non-finite number as null by itself, so the text below would not show
    // who replaced it. This line checks that the written value already holds null.
    EXPECT_TRUE(written[1].is_null());
    EXPECT_EQ(written.dump(), "[1.5,null]");
    EXPECT_EQ(reader::write_value(Count{7}).dump(), "7");
    SurfaceShadow shadow{Color{0x0A2B26}, 0.5, {4.8, 10.4}};
    EXPECT_EQ(reader::write_value(shadow).dump(), R"({"color":"#0a2b26","opacity":0.5,"offset":{"x":4.8,"y":10.4}})");
    // Writing and reading back gives an equal record, nested offset included. That works for
    // finite numbers only, since an infinite one is written as null and f64 does not accept null.
    EXPECT_EQ(read_surface_shadow(reader::write_value(shadow)).value(), shadow);
}

} // namespace
} // namespace pond_settings::types
