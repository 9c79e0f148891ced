// Library files over temporary library folders: reading under the limits,
// the lookup order, imports and directives with their texts, and listing.

#include "pond_settings/files.hpp"

#include "library_folder.hpp"
#include "unicode_text.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace pond_settings::files {
namespace {

namespace fs = std::filesystem;
using test_support::LibraryFolders;

// Runs the library file reader over real files in a temporary user folder and shipped folder, and
// compares values and error texts exactly. Most tests write files through the fixture and call its
// load(), which resolves imports and directives and returns compact JSON or the error. The
// read_json tests go one level lower and parse a single file with no directive applied. An
// ImportStack holds the state of one reading, both the chain of open files and what was already
// read, so a test that shares one between loads sees remembered files, while the fixture's load()
// starts afresh.
std::vector<Listed> listed(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    std::vector<Listed> out;
    for (const auto& [stem, name] : pairs) out.push_back({stem, name});
    return out;
}

// Google Test constructs the fixture anew for each test, so folders and files are not shared
// between tests.
class FilesTest : public ::testing::Test {
protected:
    // Must stay declared before files: members are initialized in the order of their declaration,
    // and files takes its roots from here.
    LibraryFolders folders;
    // The order of the roots is the lookup order. The user's folder stands first, which lets a
    // user's copy win over a shipped one.
    Files files{{folders.user(), folders.shipped()}};

    void user(std::string_view relative, std::string_view content) {
        LibraryFolders::write(folders.user(), relative, content);
    }
    void shipped(std::string_view relative, std::string_view content) {
        LibraryFolders::write(folders.shipped(), relative, content);
    }

    // The loaded value as compact JSON, or the error text.
    std::string load(std::string_view name) {
        // A new stack makes this call a reading of its own, so a file rewritten between two calls
        // is read again from the disk.
        ImportStack stack;
        auto value = files.load(name, stack);
        // Holds after a failed load as well: whatever was pushed on the chain must have been taken
        // off again.
        EXPECT_TRUE(stack.paths.empty());
        const std::string shown = value ? value->dump() : value.error();
        // Messages name files relative to the library, so the full path of a root must not appear
        // in any text returned here.
        for (const auto& root : files.roots)
            EXPECT_EQ(shown.find(root.string()), std::string::npos) << "a message names a root: " << shown;
        return shown;
    }
};

TEST_F(FilesTest, ReadsAFileOfExactlyTheLimit) {
    std::string text = "{}";
    // White space after the value keeps the JSON valid, so only the size can decide. The limit
    // itself is allowed, and one byte more is refused.
    text.resize(max_file_bytes, ' ');
    user("scenes/x.json", text);
    EXPECT_EQ(load("scenes/x.json"), "{}");

    text.push_back(' ');
    user("scenes/x.json", text);
    EXPECT_EQ(load("scenes/x.json"), "scenes/x.json: larger than 4 MiB");
}

TEST_F(FilesTest, ReadJsonBeginsEveryErrorWithTheShownName) {
    const fs::path root = folders.user();
    LibraryFolders::write(root, "syntax.json", "{\"a\": }");
    // 0xC3 opens a two-byte character, but 0x28 cannot continue it. Seven bytes stand before it,
    // so it is byte 7 counted from 0 and column 8 counted from 1.
    LibraryFolders::write(root, "utf8.json", "{\"a\": \"\xC3\x28\"}");
    // These three bytes would encode the surrogate U+D800, which UTF-8 does not allow.
    LibraryFolders::write(root, "surrogate.json", "\"\xED\xA0\x80\"");
    // Brackets are balanced here, so depth is the only fault: the 129th opening bracket, in column
    // 129, is one more than allowed.
    LibraryFolders::write(root, "deep.json", std::string(129, '[') + std::string(129, ']'));
    LibraryFolders::write(root, "huge.json", "[1e400]");
    fs::create_directories(root / "folder.json");

    struct Case {
        const char* file;
        const char* message;
    };
    // The messages start with "shown", the name passed to read_json, and not with the name of the
    // file on disk. System errors, syntax errors and the reader's own limits all follow this form.
    const Case cases[] = {
        {"missing.json", "shown: No such file or directory"},
        {"folder.json", "shown: Is a directory"},
        {"syntax.json", "shown: parse error at line 1, column 7: syntax error while parsing value - unexpected '}'; "
                        "expected '[', '{', or a literal"},
        {"utf8.json", "shown: invalid UTF-8 at byte 7 (line 1, column 8)"},
        {"surrogate.json", "shown: invalid UTF-8 at byte 1 (line 1, column 2)"},
        {"deep.json", "shown: nested more than 128 deep at line 1, column 129"},
        {"huge.json", "shown: number overflow parsing '1e400'"},
    };
    for (const auto& c : cases) {
        auto value = read_json(root / c.file, "shown");
        ASSERT_FALSE(value) << c.file;
        EXPECT_EQ(value.error(), c.message) << c.file;
    }

    // Exactly 128 levels are still accepted.
    LibraryFolders::write(root, "deep.json", std::string(128, '[') + std::string(128, ']'));
    EXPECT_TRUE(read_json(root / "deep.json", "shown"));
    // The brackets stand inside a key and, after an escaped quote, inside a value. They are text
    // and open nothing, so this is one plain object.
    LibraryFolders::write(root, "brackets.json", "{\"[[[\": \"\\\"{{{\"}");
    EXPECT_TRUE(read_json(root / "brackets.json", "shown"));
}

// The text written to a file and read back: the value as compact JSON, or
// the error text.
std::string read_back(const fs::path& root, std::string_view text) {
    // Overwrites the same file at each call, so a test can run many texts through it without
    // inventing names.
    LibraryFolders::write(root, "text.json", text);
    auto value = read_json(root / "text.json", "shown");
    return value ? value->dump() : value.error();
}

TEST_F(FilesTest, ANulByteIsASyntaxErrorWhereItStands) {
    using namespace std::string_view_literals;
    struct Case {
        // A string_view with its length, because a conversion from a plain C string would stop at
        // the first NUL and lose the very byte under test.
        std::string_view text;
        const char* message;
    };
    const Case cases[] = {
        {"123\0garbage"sv, "shown: parse error at line 1, column 4: syntax error while parsing value - invalid "
                           "literal; last read: '123<U+0000>'; expected end of input"},
        {"{\"a\": 1}\0"sv, "shown: parse error at line 1, column 9: syntax error while parsing value - invalid "
                           "literal; last read: '1}<U+0000>'; expected end of input"},
        {"[1,\n\0]"sv, "shown: parse error at line 2, column 1: syntax error while parsing value - invalid literal; "
                       "last read: '1,<U+000A><U+0000>'"},
        {"\0"sv, "shown: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last "
                 "read: '<U+0000>'"},
        {"tru\0e"sv, "shown: parse error at line 1, column 4: syntax error while parsing value - invalid literal; "
                     "last read: 'tru<U+0000>'"},
        // Inside a text it is a control character that must be escaped.
        {"[\"a\0b\"]"sv, "shown: parse error at line 1, column 4: syntax error while parsing value - invalid string: "
                        "control character U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>'"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_back(folders.user(), c.text), c.message) << c.message;
    // Escaped, it is an ordinary character.
    EXPECT_EQ(read_back(folders.user(), R"(["a\u0000b"])"), R"(["a\u0000b"])");
}

TEST_F(FilesTest, ManyMembersKeepTheirOrderAndTheirNumberForms) {
    // Unsigned, negative and floating point numbers in turn, and an object
    // of the same members as the last one's value.
    std::string members;
    // The remainder of i picks the form: 3 gives 3, 4 gives -4 and 5 gives 5.5. Zero falls in the
    // unsigned case, so no "-0" arises.
    for (int i = 0; i < 30000; ++i) {
        if (i) members += ',';
        members += "\"k" + std::to_string(i) + "\":";
        members += i % 3 == 0 ? std::to_string(i) : i % 3 == 1 ? "-" + std::to_string(i) : std::to_string(i) + ".5";
    }
    // The same members appear again inside "last", so the outer object has 30001 members and the
    // inner one 30000.
    const std::string text = "{" + members + ",\"last\":{" + members + "}}";
    user("many.json", text);
    auto value = read_json(folders.user() / "many.json", "many.json");
    ASSERT_TRUE(value) << value.error();
    // The text is already compact, and halves are exact in binary, so equality with the dump
    // proves order, values and number forms at once.
    EXPECT_EQ(value->dump(), text);
    ASSERT_EQ(value->size(), 30001u);
    EXPECT_TRUE((*value)["k3"].is_number_unsigned());
    // is_number_integer() is also true for unsigned numbers, so the second condition is needed to
    // show that -4 is stored as signed.
    EXPECT_TRUE((*value)["k4"].is_number_integer() && !(*value)["k4"].is_number_unsigned());
    EXPECT_TRUE((*value)["k5"].is_number_float());
    EXPECT_EQ((*value)["last"].size(), 30000u);
}

TEST_F(FilesTest, ARepeatedKeyTakesTheLaterValueInTheFirstPlace) {
    // a and b keep the first and second place although their last values come later, and c follows
    // them. The later value replaces the earlier one and is not merged with it.
    EXPECT_EQ(read_back(folders.user(), R"({"a": 1, "b": 2, "a": {"x": 3}, "c": [], "b": null})"),
              R"({"a":{"x":3},"b":null,"c":[]})");
    // The rule holds in objects inside arrays and inside other objects as well.
    EXPECT_EQ(read_back(folders.user(), R"([{"a": 1, "a": 2}, {"a": {"b": 1, "b": 2}}])"),
              R"([{"a":2},{"a":{"b":2}}])");

    // Also among many members.
    std::string text = "{", expected = "{";
    for (int i = 0; i < 1000; ++i) {
        // expected is built with "new" already in place for k7 and k998, while text gives both 0
        // here and repeats them at its end.
        const std::string member = "\"k" + std::to_string(i) + "\":" + (i == 7 || i == 998 ? "\"new\"" : "0");
        text += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":0";
        expected += (i ? "," : "") + member;
    }
    // k998 comes twice more, "old" and then "new", so the last of three values must win. k7 stands
    // between them, which shows that repeats need not be adjacent.
    text += R"(,"k998":"old","k7":"new","k998":"new"})";
    expected += "}";
    EXPECT_EQ(read_back(folders.user(), text), expected);
}

TEST_F(FilesTest, ParseErrorsQuoteWholeCharactersAndAtMostEightyOfThem) {
    auto repeat = [](std::string_view piece, std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += piece;
        return text;
    };
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count bytes while the excerpt counts characters. A quote and 1000 two-byte
    // characters put the tab in column 2002. Its excerpt keeps 72 characters, since <U+0009> takes
    // up 8 of the 80. In the last case nine <U+000A> and the x make 73, and a tenth would make 81,
    // so it is left out whole.
    const Case cases[] = {
        // An editor's curly quotes: the excerpt ends with the whole character.
        {"{\"a\": \u201cx\u201d}", "shown: parse error at line 1, column 7: syntax error while parsing value - "
                                   "invalid literal; last read: '\"a\": \u201c'"},
        {"[\U0001F600]", "shown: parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
                        "last read: '[\U0001F600'"},
        // A long excerpt keeps its last eighty characters, a control
        // character counting as the eight it shows.
        {repeat("1", 1'000'000), "shown: number overflow parsing '\u2026" + repeat("1", 80) + "'"},
        {"\"" + repeat("\u00e9", 1000) + "\t\"",
         "shown: parse error at line 1, column 2002: syntax error while parsing value - invalid string: control "
         "character U+0009 (HT) must be escaped to \\u0009 or \\t; last read: '\u2026" +
             repeat("\u00e9", 72) + "<U+0009>'"},
        {"[1" + repeat("\n", 1000) + "x]", "shown: parse error at line 1001, column 1: syntax error while parsing array "
                                         "- invalid literal; last read: '\u2026" +
                                             repeat("<U+000A>", 9) + "x'; expected ']'"},
    };
    for (const auto& c : cases) {
        const std::string message = read_back(folders.user(), c.text);
        EXPECT_EQ(message, c.message);
        // Cutting an excerpt inside a multi-byte character would make the message itself invalid
        // UTF-8.
        EXPECT_FALSE(unicode::invalid_utf8_at(message)) << message;
    }
}

TEST_F(FilesTest, InvalidUtf8IsPlacedByLineAndColumn) {
    // The bad byte is byte 10. The second line starts at byte 2, so the column is 10 - 2 + 1 = 9.
    EXPECT_EQ(read_back(folders.user(), "{\n  \"a\": \"\xC3\x28\"}"),
              "shown: invalid UTF-8 at byte 10 (line 2, column 9)");
    // 0xFF cannot occur anywhere in UTF-8. Bytes are counted from 0, but lines and columns from 1.
    EXPECT_EQ(read_back(folders.user(), "\xFF"), "shown: invalid UTF-8 at byte 0 (line 1, column 1)");
    // The character is cut short after two of its three bytes, and the place given is its first
    // byte. The two-byte é and the \r count towards byte 9 but not towards the column, which
    // starts again after \n.
    EXPECT_EQ(read_back(folders.user(), "[\"\u00e9\",\r\n\"\xE2\x82\"]"),
              "shown: invalid UTF-8 at byte 9 (line 2, column 2)");
}

TEST_F(FilesTest, ReadJsonAppliesNoDirective) {
    // load() would refuse both members, the first for its type and the second as an unknown
    // directive. read_json returns them as ordinary data.
    user("a.json", R"({"$import": 5, "$note": 1})");
    auto value = read_json(folders.user() / "a.json", "a.json");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->dump(), R"({"$import":5,"$note":1})");
}

TEST_F(FilesTest, TheUsersCopyWinsEvenWhenItIsInvalid) {
    shipped("scenes/x.json", R"({"from": "shipped"})");
    shipped("scenes/y.json", R"({"from": "shipped"})");
    user("scenes/x.json", R"({"from": "user"})");
    EXPECT_EQ(load("scenes/x.json"), R"({"from":"user"})");
    EXPECT_EQ(load("scenes/y.json"), R"({"from":"shipped"})");

    // A broken user copy reports its own error. Falling back to the shipped file would hide the
    // mistake from the user.
    user("scenes/x.json", "{");
    EXPECT_EQ(load("scenes/x.json"), "scenes/x.json: parse error at line 1, column 2: syntax error while parsing "
                                     "object key - unexpected end of input; expected string literal");

    // A folder where the file belongs does not count; the shipped file does.
    fs::create_directories(folders.user() / "scenes" / "y.json");
    EXPECT_EQ(load("scenes/y.json"), R"({"from":"shipped"})");
    EXPECT_EQ(load("scenes/z.json"), "scenes/z.json: no such file in the library folders");
}

TEST_F(FilesTest, ReportsImportLoopsWithTheirChain) {
    user("scenes/x.json", R"({"$import": "scenes/x.json"})");
    EXPECT_EQ(load("scenes/x.json"), "import loop: scenes/x.json \u2192 scenes/x.json");

    user("scenes/x.json", R"({"$import": "common/b.json"})");
    // The doubled slash is another spelling of the same file. The chain compares names as written,
    // so scenes//x.json is entered once more and the loop is found only when common/b.json comes
    // up a second time.
    user("common/b.json", R"({"$import": "scenes//x.json"})");
    EXPECT_EQ(load("scenes/x.json"),
              "import loop: scenes/x.json \u2192 common/b.json \u2192 scenes//x.json \u2192 common/b.json");
}

TEST_F(FilesTest, AChainHoldsAtMostSixteenFiles) {
    // Links c0 to c15 in a row, each with its own "at". The last one written here is replaced just
    // below, so that the chain ends at the sixteenth file.
    for (int i = 0; i < 16; ++i)
        user("chain/c" + std::to_string(i) + ".json",
             R"({"$import": "chain/c)" + std::to_string(i + 1) + R"(.json", "at": )" + std::to_string(i) + "}");
    user("chain/c15.json", R"({"last": true})");
    // Each importing file lays its "at" over the one below, so the outermost value 0 remains.
    // "last" comes first because it is from the innermost file.
    EXPECT_EQ(load("chain/c0.json"), R"({"last":true,"at":0})");

    // c16 is now the seventeenth file when the chain starts at c0, but the sixteenth when it
    // starts at c1.
    user("chain/c15.json", R"({"$import": "chain/c16.json"})");
    user("chain/c16.json", "{}");
    EXPECT_EQ(load("chain/c0.json"), "chain/c16.json: imports are nested more than 16 deep");
    // The same file is fine nearer the top of a chain.
    EXPECT_EQ(load("chain/c1.json"), R"({"at":1})");

    // A loop is a loop at any depth.
    user("chain/c15.json", R"({"$import": "chain/c0.json"})");
    // Sixteen files are open when c0 comes up again, so it would also be one too many. The loop
    // must therefore be looked for before the depth is checked, or the message would speak of
    // nesting.
    std::string chain = "import loop: ";
    for (int i = 0; i < 16; ++i) chain += "chain/c" + std::to_string(i) + ".json \u2192 ";
    EXPECT_EQ(load("chain/c0.json"), chain + "chain/c0.json");
}

TEST_F(FilesTest, ReportsDirectiveProblemsWithTheirPlace) {
    user("common/list.json", "[1, 2]");
    // This file exists so that a path cut at its NUL would find something to read. The case below
    // must be refused by the path rule instead.
    user("parts/notes.txt", R"({"private": true})");
    struct Case {
        const char* content;
        const char* message;
    };
    // A place is the chain of keys and array indexes from the top of the file, with "/" for the
    // top itself. Keys are shown as they are, so the key "a/b" reads /a/b. A refused import path
    // is blamed on the importing file, while a missing import is reported under its own name.
    const Case cases[] = {
        {R"({"$import": 5})", "scenes/x.json at /: $import must be a path"},
        {R"({"settings": {"$import": 5}})", "scenes/x.json at /settings: $import must be a path"},
        {R"({"settings": {"water": {"$import": null}}})", "scenes/x.json at /settings/water: $import must be a path"},
        {R"({"settings": {"koi-palettes": [{}, {"$import": []}]}})",
         "scenes/x.json at /settings/koi-palettes/1: $import must be a path"},
        {R"({"a/b": {"$import": true}})", "scenes/x.json at /a/b: $import must be a path"},
        {R"({"settings": {}, "$note": 1})", "scenes/x.json at /: unknown directive \"$note\""},
        {R"({"$import": "../x.json"})",
         "scenes/x.json at /: \"../x.json\" must be a .json path inside the library folder"},
        {R"({"$import": "common/list.json", "a": 1})",
         "scenes/x.json at /: only an imported object can have settings beside $import"},
        // The import is loaded before other keys are looked at.
        {R"({"$note": 1, "$import": "common/none.json"})", "common/none.json: no such file in the library folders"},
        {R"({"$note": 1, "$import": "x.JSON"})",
         "scenes/x.json at /: \"x.JSON\" must be a .json path inside the library folder"},
        // The system would end the path at the NUL, before its ".json".
        {R"({"$import": "parts/notes.txt\u0000.json"})",
         "scenes/x.json at /: \"parts/notes.txt\\u0000.json\" must be a .json path inside the library folder"},
        // The first error ends the walk.
        {R"({"a": [{"$import": 1}], "b": {"$import": 2}})", "scenes/x.json at /a/0: $import must be a path"},
    };
    for (const auto& c : cases) {
        user("scenes/x.json", c.content);
        EXPECT_EQ(load("scenes/x.json"), c.message) << c.content;
    }
}

TEST_F(FilesTest, MessagesQuoteAtMostEightyCharactersOfAnImportOrAKey) {
    const std::string path(5000, 'p');
    const std::string key(5000, 'k');
    // Imports and keys keep their first 80 characters and the ellipsis follows, whereas the
    // excerpts of parse errors keep their last 80.
    const std::string cut_path = std::string(80, 'p') + "\u2026";
    const std::string cut_key = std::string(80, 'k') + "\u2026";

    user("scenes/x.json", R"({"$import": ")" + path + R"(.json"})");
    EXPECT_EQ(load("scenes/x.json"), cut_path + ": no such file in the library folders");

    user("scenes/x.json", R"({"settings": {")" + key + R"(": {"$import": 5}}})");
    EXPECT_EQ(load("scenes/x.json"), "scenes/x.json at /settings/" + cut_key + ": $import must be a path");

    // A file name may be 255 bytes long: it is cut in a loop's chain too.
    const std::string looping = "scenes/" + path.substr(0, 200) + ".json";
    user(looping, R"({"$import": ")" + looping + R"("})");
    // "scenes/" takes up 7 of the 80 characters, which leaves 73 for the file name.
    const std::string cut_looping = "scenes/" + path.substr(0, 73) + "\u2026";
    EXPECT_EQ(load(looping), "import loop: " + cut_looping + " \u2192 " + cut_looping);
}

TEST(ImportPath, FollowsTheRule) {
    // An empty part, a "." part after the first, a folder whose name starts with a dot and a slash
    // at the end are all accepted. "..a.json" is an ordinary name, because only a part that is
    // exactly ".." means the parent folder.
    for (const char* accepted : {"common/water.json", "a//b.json", "a/./b.json", "x.y.json", "x.json", "a/b.json/",
                                 "a/.b/c.json", "..a.json"})
        EXPECT_TRUE(is_import_path(accepted)) << accepted;
    // A ".." part is refused even where the path would stay inside, as in a/../b.json. The ending
    // must be .json in lower case with a stem before it, and the path may not begin with "/" or
    // "./".
    for (const char* refused :
         {"", "/x.json", "./x.json", "../x.json", "a/../b.json", "x.JSON", "x.json5", ".json", "a/.json", "x", "a/..",
          "json", "x.json/.."})
        EXPECT_FALSE(is_import_path(refused)) << refused;
    using namespace std::string_view_literals;
    // The literals carry their length, so the bytes after a NUL reach the check. The message is
    // cut at the NUL to keep it printable.
    for (std::string_view refused : {"x.txt\0.json"sv, "a\0/b.json"sv, "x.json\0"sv, "\0"sv})
        EXPECT_FALSE(is_import_path(refused)) << refused.substr(0, refused.find('\0'));
}

TEST_F(FilesTest, DirectivesVanishAtEveryDepth) {
    // Only keys are directives: the value "$import" under "c" stays as text. The object under
    // "$comment" is dropped unread, or its $import of 5 would be an error.
    user("scenes/x.json", R"({"$schema": "s", "a": {"$comment": "c", "b": [{"$comment": 1, "c": "$import"}]},
                             "$comment": {"$import": 5}})");
    EXPECT_EQ(load("scenes/x.json"), R"({"a":{"b":[{"c":"$import"}]}})");
}

TEST_F(FilesTest, AnImportAloneYieldsTheImportedValue) {
    // An imported file has its own directives removed too, so only k is left in the second item.
    shipped("common/list.json", "[1, {\"$comment\": 0, \"k\": 2}]");
    shipped("common/number.json", "2.50");
    // $comment beside $import does not count as a local setting. With an ordinary member there,
    // importing a list would be refused.
    user("scenes/x.json", R"({"$import": "common/list.json", "$comment": "only the list"})");
    EXPECT_EQ(load("scenes/x.json"), R"([1,{"k":2}])");
    user("scenes/x.json", R"({"n": {"$import": "common/number.json"}})");
    EXPECT_EQ(load("scenes/x.json"), R"({"n":2.5})");
}

TEST_F(FilesTest, LocalMembersAreLaidOverTheImportedObject) {
    shipped("common/base.json", R"({"a": 1, "b": {"c": 1, "d": 2}})");
    // $import stands between two local members, and its place makes no difference: the imported
    // members come first, b is merged so that c survives and d becomes 3, and e is added at the
    // end.
    user("scenes/x.json", R"({"b": {"d": 3}, "$import": "common/base.json", "e": 4})");
    EXPECT_EQ(load("scenes/x.json"), R"({"a":1,"b":{"c":1,"d":3},"e":4})");

    // Imports are looked up from the roots, never beside the importing file.
    user("themes/t.json", R"({"settings": {"$import": "common/base.json", "a": [2]}})");
    // A decoy beside the importing file. If imports were looked up from there, "wrong" would show
    // in the result.
    user("themes/common/base.json", R"({"wrong": true})");
    EXPECT_EQ(load("themes/t.json"), R"({"settings":{"a":[2],"b":{"c":1,"d":2}}})");
}

// "{dir}/f0.json" … "{dir}/f{levels - 1}.json": each file but the last
// imports the next one `fan` times, the last is a leaf; each is padded to
// about `bytes` bytes.
void fan_out(const fs::path& root, const std::string& dir, int levels, int fan, std::size_t bytes) {
    // The file of each level is written once, so the folder holds only `levels` files, while the
    // expanded tree has fan times as many nodes at each further level.
    for (int level = 0; level < levels; ++level) {
        std::string text = R"({"parts": [)";
        // The condition on level leaves the last file without imports, since there is no next file
        // to name.
        for (int i = 0; level + 1 < levels && i < fan; ++i)
            text += (i ? ", " : "") + std::string(R"({"$import": ")") + dir + "/f" + std::to_string(level + 1) +
                    R"(.json"})";
        text += "], \"leaf\": " + std::string(level + 1 < levels ? "false" : "true") + ", \"pad\": \"";
        // Fills the open "pad" text, leaving two bytes for the closing quote and brace, so the
        // file is exactly `bytes` long. `bytes` must exceed the length of what is already written,
        // or resize would cut the imports off.
        text.resize(bytes - 2, 'x');
        text += "\"}";
        LibraryFolders::write(root, dir + "/f" + std::to_string(level) + ".json", text);
    }
}

std::size_t count(std::string_view text, std::string_view part) {
    std::size_t found = 0;
    // Goes on one character after each match, so overlapping matches would count as well.
    for (auto at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++found;
    return found;
}

TEST_F(FilesTest, FannedOutImportsResolveFullyOrAreRefused) {
    // 1,111 files' worth of text: every import is resolved in full.
    fan_out(folders.user(), "small", 4, 10, 2'300);
    // 1 + 10 + 100 + 1000 files of 2,300 bytes make about 2.5 MB, well below 16 MiB. The thousand
    // files of the last level are the leaves counted here.
    EXPECT_EQ(count(load("small/f0.json"), "\"leaf\":true"), 1'000u);

    // 18 KB of files that would expand to ten million leaves.
    fan_out(folders.user(), "fan", 8, 10, 2'300);
    // Eight levels would expand to about 25 GB, so the reading has to stop at the limit and not
    // measure the finished value.
    EXPECT_EQ(load("fan/f0.json"), "fan/f0.json: imports expand to more than 16 MiB");
}

TEST_F(FilesTest, OneReadingExpandsAtMostSixteenMebibytes) {
    // Every import counts its file's whole text, white space included, and
    // so does the file asked for.
    const std::size_t part = max_expanded_bytes / 16;
    // A very short value in a large file: if only the parsed value were counted, the limit would
    // not come near.
    std::string blob = "[]";
    blob.resize(part, ' ');
    shipped("common/blob.json", blob);
    std::string scene = R"({"parts": [)";
    std::string expected = R"({"parts":[)";
    // Fifteen imports of one part each, and the scene padded to one part as well, add up to
    // exactly the sixteen parts allowed.
    for (int i = 0; i < 15; ++i) {
        scene += (i ? ", " : "") + std::string(R"({"$import": "common/blob.json"})");
        expected += i ? ",[]" : "[]";
    }
    scene += "]}";
    scene.resize(part, ' ');
    user("scenes/x.json", scene);
    EXPECT_EQ(load("scenes/x.json"), expected + "]}");

    // The file named is the outermost one, wherever the limit is passed.
    scene.push_back(' ');
    // The sum is now one byte over the limit, which is enough to refuse the reading.
    user("scenes/x.json", scene);
    EXPECT_EQ(load("scenes/x.json"), "scenes/x.json: imports expand to more than 16 MiB");
}

TEST_F(FilesTest, OneReadingReadsEachFileOnce) {
    shipped("common/water.json", R"({"clarity": 0.5})");
    user("scenes/x.json", R"({"water": {"$import": "common/water.json"}})");
    user("themes/t.json", R"({"water": {"$import": "common/water.json"}, "again": {"$import": "common/water.json"}})");
    // This stack is passed to both loads, which makes them one reading.
    ImportStack reading;
    auto scene = files.load("scenes/x.json", reading);
    ASSERT_TRUE(scene) << scene.error();

    // Gone from the disk, the file is still what this reading read; a new
    // reading finds it gone.
    fs::remove(folders.shipped() / "common/water.json");
    auto theme = files.load("themes/t.json", reading);
    ASSERT_TRUE(theme) << theme.error();
    // Both imports are answered from what the first load read, since the file no longer exists.
    EXPECT_EQ(theme->dump(), R"({"water":{"clarity":0.5},"again":{"clarity":0.5}})");
    EXPECT_TRUE(reading.paths.empty());
    // The fixture's load() uses a new stack, so nothing is remembered and the missing file is
    // noticed.
    EXPECT_EQ(load("themes/t.json"), "common/water.json: no such file in the library folders");
}

TEST_F(FilesTest, AFileReadBeforeIsStillJudgedWhereItIsImported) {
    for (int i = 1; i < 16; ++i)
        user("chain/c" + std::to_string(i) + ".json", R"({"$import": "chain/c)" + std::to_string(i + 1) + R"(.json"})");
    user("chain/c16.json", "{}");
    // Near the top the chain is short; the same files at the end of a long
    // chain are one too many.
    user("scenes/x.json", R"({"near": {"$import": "chain/c15.json"}, "far": {"$import": "chain/c1.json"}})");
    // "near" opens only x, c15 and c16. "far" opens x and then c1 to c16, which makes 17 files.
    // c16 was already read for "near", so the depth must be checked before a remembered file is
    // used.
    EXPECT_EQ(load("scenes/x.json"), "chain/c16.json: imports are nested more than 16 deep");
}

TEST_F(FilesTest, TheImportStackIsRestored) {
    shipped("common/ok.json", "{}");
    shipped("common/bad.json", R"({"$import": 1})");
    // The stack starts with an entry of its own, so emptying it after a load would be caught as
    // well as leaving something behind.
    const std::vector<std::string> outer{"outer.json"};
    ImportStack stack;
    stack.paths = outer;
    EXPECT_TRUE(files.load("common/ok.json", stack));
    EXPECT_EQ(stack.paths, outer);
    // The failure arises inside bad.json, after its name was put on the chain, so the error path
    // has to take it off too.
    EXPECT_FALSE(files.load("common/bad.json", stack));
    EXPECT_EQ(stack.paths, outer);
}

TEST_F(FilesTest, NeverLooksOutsideTheLibraryFolders) {
    LibraryFolders::write(folders.base(), "outside.json", "{}");
    // Simply joining these names to a root would leave it: ".." climbs out, and
    // std::filesystem::path drops the left side when the right side is absolute.
    for (const char* name : {"../outside.json", "/etc/passwd", "scenes/../../outside.json"})
        EXPECT_EQ(load(name), std::string(name) + ": no such file in the library folders");
}

TEST_F(FilesTest, ALinkOutOfItsLibraryFolderIsNoFileThere) {
    LibraryFolders::write(folders.base(), "elsewhere/secret.json", R"({"name": "Secret"})");
    user("scenes/x.json", R"({"$import": "common/secret.json"})");
    // Two ways out of the folder: a link that is the file itself, and below it a link in the place
    // of a folder on the way to the file.
    fs::create_symlink(folders.base() / "elsewhere/secret.json", folders.user() / "scenes/secret.json");
    fs::create_directory_symlink(folders.base() / "elsewhere", folders.user() / "common");
    // Into the shipped folder is out of the user's folder too.
    shipped("themes/t.json", R"({"name": "Shipped theme"})");
    fs::create_directories(folders.user() / "themes");
    // The target lies in a library folder, but not in the one that holds the link, and each root
    // is judged by itself.
    fs::create_symlink(folders.shipped() / "themes/t.json", folders.user() / "themes/u.json");

    EXPECT_EQ(load("scenes/secret.json"), "scenes/secret.json: no such file in the library folders");
    EXPECT_EQ(load("scenes/x.json"), "common/secret.json: no such file in the library folders");
    EXPECT_EQ(load("themes/u.json"), "themes/u.json: no such file in the library folders");
    // has() and list() must agree with load(), or a name would be offered that cannot be opened.
    EXPECT_FALSE(files.has("scenes", "secret"));
    EXPECT_FALSE(files.has("themes", "u"));
    EXPECT_EQ(files.list("scenes"), listed({{"x", "x"}}));
    EXPECT_EQ(files.list("themes"), listed({{"t", "Shipped theme"}}));

    // The lookup goes on with the next root.
    shipped("scenes/secret.json", R"({"name": "Shipped"})");
    // The link in the user's folder does not hide the shipped file of the same name. It counts as
    // absent, so the next root answers.
    EXPECT_EQ(load("scenes/secret.json"), R"({"name":"Shipped"})");
    EXPECT_TRUE(files.has("scenes", "secret"));
    EXPECT_EQ(files.list("scenes"), listed({{"secret", "Shipped"}, {"x", "x"}}));
}

TEST_F(FilesTest, LinksWithinALibraryFolderAreFollowed) {
    user("common/real.json", R"({"name": "Real"})");
    fs::create_directories(folders.user() / "scenes");
    // A relative target is resolved from the folder that holds the link, here scenes, so this one
    // leads to common/real.json in the same root.
    fs::create_symlink("../common/real.json", folders.user() / "scenes/relative.json");
    fs::create_symlink(folders.user() / "common/real.json", folders.user() / "scenes/absolute.json");
    user("scenes/x.json", R"({"$import": "scenes/relative.json"})");
    for (const char* name : {"scenes/relative.json", "scenes/absolute.json", "scenes/x.json"})
        EXPECT_EQ(load(name), R"({"name":"Real"})") << name;
    EXPECT_TRUE(files.has("scenes", "relative"));
    // The names come from the files the links lead to. The two equal names are listed in the order
    // of their stems.
    const auto all = listed({{"absolute", "Real"}, {"relative", "Real"}, {"x", "x"}});
    EXPECT_EQ(files.list("scenes"), all);

    // A root that is itself a link.
    fs::create_directory_symlink(folders.user(), folders.base() / "linked");
    // The absolute link inside names the real folder, not the linked one. Whether a file lies
    // within the root must be judged by the root's real location, or that file would count as
    // outside.
    const Files linked{{folders.base() / "linked"}};
    ImportStack stack;
    auto value = linked.load("scenes/x.json", stack);
    EXPECT_EQ(value ? value->dump() : value.error(), R"({"name":"Real"})");
    EXPECT_TRUE(linked.has("scenes", "absolute"));
    EXPECT_EQ(linked.list("scenes"), all);
}

TEST_F(FilesTest, ResolveNamedChecksTheNameAndTheValue) {
    user("scenes/list.json", "[]");
    user("scenes/ok.json", R"({"$comment": "x", "name": "Ok"})");
    struct Case {
        const char* dir;
        const char* name;
        const char* what;
        const char* result;
    };
    // The name is checked before any file is looked for, and its message takes the kind from the
    // folder: "scenes" gives "scene". The last argument appears only when the value is not an
    // object. Directives are resolved on the way, so $comment is gone from the last result.
    const Case cases[] = {
        {"scenes", "", "a scene", "\"\" is not a scene name"},
        {"scenes", "my scene", "a scene", "\"my scene\" is not a scene name"},
        {"scenes", "../ok", "a scene", "\"../ok\" is not a scene name"},
        {"overrides", "x.y", "overrides", "\"x.y\" is not a override name"},
        {"scenes", "list", "a scene", "scenes/list.json: a scene must be a JSON object"},
        {"overrides", "list", "overrides", "overrides/list.json: no such file in the library folders"},
        {"scenes", "ok", "a scene", R"({"name":"Ok"})"},
    };
    for (const auto& c : cases) {
        auto value = files.resolve_named(c.dir, c.name, c.what);
        EXPECT_EQ(value ? value->dump() : value.error(), c.result) << c.name;
    }
}

TEST_F(FilesTest, HasFindsRegularFilesOnly) {
    // has() does not parse: a file with broken content still exists.
    shipped("scenes/a.json", "not even JSON");
    user("scenes/target.txt", "{}");
    fs::create_directories(folders.user() / "scenes" / "dir.json");
    // The name of the link decides, not that of its target, so a link called link.json to a .txt
    // file counts. A link to a folder does not, whatever its name.
    fs::create_symlink(folders.user() / "scenes" / "target.txt", folders.user() / "scenes" / "link.json");
    fs::create_symlink(folders.user() / "scenes" / "dir.json", folders.user() / "scenes" / "dirlink.json");
    EXPECT_TRUE(files.has("scenes", "a"));
    EXPECT_TRUE(files.has("scenes", "link"));
    EXPECT_FALSE(files.has("scenes", "dir"));
    EXPECT_FALSE(files.has("scenes", "dirlink"));
    EXPECT_FALSE(files.has("scenes", "b"));
    EXPECT_FALSE(files.has("scenes", ""));
    EXPECT_FALSE(files.has("overrides", "a"));
}

TEST_F(FilesTest, ListsEachStemOnceSortedByDisplayName) {
    shipped("scenes/a1.json", R"({"name": "gamma"})");
    shipped("scenes/b2.json", R"({"name": "Shipped name"})");
    // The same stem exists in both folders. It is listed once, with the name from the user's copy.
    user("scenes/b2.json", R"({"name": "Alpha"})");
    user("scenes/c3.json", R"({"name": "beta"})");
    user("scenes/blank.json", R"({"name": "  "})");
    // An ideographic space and a line break, so a name made only of Unicode white space is as
    // blank as one made of spaces.
    user("scenes/wide.json", "{\"name\": \"\u3000\\n\"}");
    user("scenes/bad.json", "{");
    // Listing reads a name only from the file itself and follows no import, so this entry shows
    // its stem and not "From import".
    user("scenes/imports.json", R"({"$import": "common/named.json"})");
    user("common/named.json", R"({"name": "From import"})");
    user("scenes/number.json", R"({"name": 5})");
    // The spaces around a name are kept, and they sort before letters, which puts this entry
    // first.
    user("scenes/padded.json", R"({"name": " delta "})");
    // Left out: not a library name, not ".json" in lower case, no stem, a
    // folder, a name that is not UTF-8.
    user("scenes/My Scene.json", "{}");
    user("scenes/a.JSON", "{}");
    user("scenes/.json", "{}");
    user("scenes/notes.txt", "{}");
    fs::create_directories(folders.user() / "scenes" / "x.json");
    user("scenes/\xff.json", "{}");

    // A broken file, a blank name, a number as name and a missing name all fall back to the stem
    // and stay in the list. The stem is then sorted among the names, so "bad" stands between
    // "Alpha" and "beta".
    EXPECT_EQ(files.list("scenes"), listed({{"padded", " delta "},
                                            {"b2", "Alpha"},
                                            {"bad", "bad"},
                                            {"c3", "beta"},
                                            {"blank", "blank"},
                                            {"a1", "gamma"},
                                            {"imports", "imports"},
                                            {"number", "number"},
                                            {"wide", "wide"}}));
}

TEST_F(FilesTest, ListSortsByTheUnicodeLowerCase) {
    shipped("scenes/a.json", "{\"name\": \"\u00e9clair2\"}");
    shipped("scenes/b.json", "{\"name\": \"\u00c9CLAIR\"}");
    shipped("scenes/c.json", R"({"name": "zebra"})");
    shipped("scenes/d.json", R"({"name": "Same"})");
    shipped("scenes/e.json", R"({"name": "same"})");
    // In lower case the first two names are equal and come in the order of their stems. "éclair"
    // is the beginning of "éclair2" and so precedes it, although its stem is the later one. é has
    // a higher code than z, so "zebra" comes before both.
    EXPECT_EQ(files.list("scenes"), listed({{"d", "Same"},
                                            {"e", "same"},
                                            {"c", "zebra"},
                                            {"b", "\u00c9CLAIR"},
                                            {"a", "\u00e9clair2"}}));
}

TEST_F(FilesTest, ListShowsTheStemOfAFileOverTheSizeLimit) {
    std::string text = R"({"name": "At the limit"})";
    text.resize(max_file_bytes, ' ');
    user("scenes/exact.json", text);
    text = R"({"name": "Over"})";
    // One byte over the limit the name is not read, although it stands at the very start of the
    // file. The entry stays under its stem, so the user still sees that the file is there.
    text.resize(max_file_bytes + 1, ' ');
    user("scenes/over.json", text);
    EXPECT_EQ(files.list("scenes"), listed({{"exact", "At the limit"}, {"over", "over"}}));
}

TEST_F(FilesTest, ListOfMissingFoldersIsEmpty) {
    EXPECT_TRUE(files.list("scenes").empty());
    // A root that does not exist is treated like an empty one and raises no error.
    Files none{{folders.base() / "nowhere"}};
    EXPECT_TRUE(none.list("scenes").empty());
}

} // namespace
} // namespace pond_settings::files
