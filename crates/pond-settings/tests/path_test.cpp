// Setting paths: JSON Pointer text to steps, steps to dotted labels, and the
// non-throwing pointer lookup.

#include "pond_settings/path.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace pond_settings {
namespace {

// "key(a)" and "index(7)" for each step, joined by spaces.
std::string describe(const Path& path) {
    std::string text;
    for (const Seg& seg : path) {
        // The first step always adds some text, so the space lands only between steps, and an
        // empty path gives an empty string.
        if (!text.empty()) text += ' ';
        if (const auto* key = seg.as_key()) text += "key(" + *key + ")";
        else text += "index(" + std::to_string(*seg.as_index()) + ")";
    }
    return text;
}

// Text before the first slash is dropped, so "lotus" has no steps. A piece of digits alone is an
// index as long as it fits 64 bits; one above the maximum becomes a key. Escapes are decoded once:
// "~01" gives "~1", not "/".
TEST(ParsePointer, TurnsPiecesIntoKeysAndIndexes) {
    struct Case {
        const char* pointer;
        const char* steps;
    } cases[] = {
        {"", ""},
        {"lotus", ""},
        {"/", "key()"},
        {"a/b", "key(b)"},
        {"/lotus-leaves", "key(lotus-leaves)"},
        {"/koi-palettes/0/body", "key(koi-palettes) index(0) key(body)"},
        {"/a~1b/~0/~01", "key(a/b) key(~) key(~1)"},
        {"/~10", "key(/0)"},
        {"/~2/~", "key(~2) key(~)"},
        {"/007", "index(7)"},
        {"/18446744073709551615", "index(18446744073709551615)"},
        {"/18446744073709551616", "key(18446744073709551616)"},
        {"/+1/-1/1a/1.0/ 1", "key(+1) key(-1) key(1a) key(1.0) key( 1)"},
        {"/a/", "key(a) key()"},
        {"//", "key() key()"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(parse_pointer(c.pointer)), c.steps) << c.pointer;
}

TEST(Label, JoinsStepsWithDots) {
    EXPECT_EQ(label(Path{}), "settings");
    EXPECT_EQ(label(Path{"water", "windSurface"}), "water.windSurface");
    EXPECT_EQ(label(Path{"koi-palettes", 2, "body"}), "koi-palettes.2.body");
    EXPECT_EQ(label(Path{"lotus-leaves", 0}), "lotus-leaves.0");
    // Nothing is escaped, so these two paths share a label.
    EXPECT_EQ(label(Path{"", "a.b"}), ".a.b");
    // Labels are therefore for showing to people; a path can't be told from its label.
    EXPECT_EQ(label(Path{"", "a", "b"}), ".a.b");
    EXPECT_EQ(label(parse_pointer("/a~1b/007")), "a/b.7");
    // A key from a file shows at most eighty characters.
    EXPECT_EQ(label(Path{"water", std::string(80, 'k'), 3}), "water." + std::string(80, 'k') + ".3");
    // The ellipsis comes on top of the eighty characters, and the steps after the shortened key
    // still follow.
    EXPECT_EQ(label(Path{"water", std::string(1000, 'k'), 3}), "water." + std::string(80, 'k') + "\u2026.3");
}

TEST(Seg, KeysAndIndexesNeverMatch) {
    EXPECT_EQ(Seg("0"), Seg(std::string("0")));
    EXPECT_EQ(Seg(3), Seg(std::uint64_t{3}));
    // A literal 0 could also pass for a null pointer; this and the next line pin down that it
    // makes an index.
    EXPECT_NE(Seg("0"), Seg(0));
    EXPECT_TRUE(Seg(0).is_index());
    EXPECT_TRUE(Seg("").is_key());
    // Asking for the wrong kind gives a null pointer, which `describe` uses to tell the two apart.
    EXPECT_EQ(Seg(5).as_key(), nullptr);
    EXPECT_EQ(Seg("x").as_index(), nullptr);
}

TEST(ResolvePointer, FollowsRfc6901AndNeverThrows) {
    // The key "~2" is there to show that "/~2" finds nothing even so: a bad escape fails here,
    // while `parse_pointer` keeps it as text. Likewise "/a/b/01" finds nothing, though
    // `parse_pointer` would read 01 as index 1. On an object, "0" is an ordinary key.
    const Json doc = Json::parse(R"({"a": {"b": [10, 20, {"c": true}]}, "a/b": 1, "m~n": 2, "": 3,
        "0": "zero", "n": 5, "~2": 6})");
    struct Case {
        const char* pointer;
        const char* found; // dumped, or nullptr for nothing
    } cases[] = {
        {"/a/b/1", "20"},
        {"/a/b/2/c", "true"},
        {"/a~1b", "1"},
        {"/m~0n", "2"},
        {"/", "3"},
        {"/0", "\"zero\""},
        {"/a/b/01", nullptr},
        {"/a/b/-", nullptr},
        {"/a/b/3", nullptr},
        {"/a/b/+1", nullptr},
        {"/a/b/99999999999999999999999", nullptr},
        {"/a/b/x", nullptr},
        {"/n/0", nullptr},
        {"/missing", nullptr},
        {"/~2", nullptr},
        {"/a~", nullptr},
        {"a", nullptr},
        {"#/a", nullptr},
    };
    for (const auto& c : cases) {
        const Json* at = resolve_pointer(doc, c.pointer);
        if (!c.found) {
            EXPECT_EQ(at, nullptr) << c.pointer;
        } else {
            // Ends the test on a null pointer, before the next line reads through it.
            ASSERT_NE(at, nullptr) << c.pointer;
            EXPECT_EQ(at->dump(), c.found) << c.pointer;
        }
    }
    // Compares addresses: the empty pointer gives the document itself, not a copy.
    EXPECT_EQ(resolve_pointer(doc, ""), &doc);
    EXPECT_EQ(resolve_pointer(Json(7), "/x"), nullptr);
}

} // namespace
} // namespace pond_settings
