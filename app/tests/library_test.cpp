/*
 * Exercises the scene library on real files in a temporary folder: listing and loading scenes,
 * sending changed ones, saving overrides and setting up the folders at the start. A user folder
 * and a shipped one are read together, and a user's file takes the place of the shipped file of
 * the same name. The library keeps its scene list until told to forget it, and keeps the last
 * loaded scene as the current one, so the order of writes, forget_scenes and loads matters in
 * these tests. Failures are checked by their exact text, either in the returned error or on the
 * error stream.
 */
#include "quorel_desktop_lib/library.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quorel_desktop_lib::library {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;

// Makes the missing parent folders and replaces a file that is there. The stream closes on return,
// so the text is in the file before the library looks for it.
void write_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// A user library and a shipped one in a fresh folder.
struct Folders {
    // Has to stay the first member: the two paths below are built from its path.
    TempFolder temporary;
    fs::path user = fs::path(temporary.path()) / "data" / "quorel" / "library";
    fs::path bundled = fs::path(temporary.path()) / "shipped";

    // Three shipped scenes and two of the user's. The user's two are bad on purpose: one is no
    // JSON, the other has a wrong type in each of its fields.
    Folders() {
        write_file(bundled / "scenes" / "koi-pond.json",
                   R"({"name": "Koi Pond", "description": "Koi under lilies.", "settings": {}})");
        write_file(bundled / "scenes" / "still-life.json", R"({"name": "Still Life", "kind": "art"})");
        write_file(bundled / "scenes" / "secret.json", R"({"name": "Secret", "hidden": true})");
        write_file(user / "scenes" / "broken.json", "not json at all");
        write_file(user / "scenes" / "odd.json", R"({"kind": 5, "hidden": "yes", "description": 7})");
    }
    Library library() const { return Library(user, bundled); }
};

TEST(LibraryScenes, ListsEveryFileHiddenOnesIncludedAndOffersTheVisibleOnes) {
    Folders folders;
    Library library = folders.library();
    // Entries of both folders are merged in the order of their ids. A file that does not parse is
    // still listed under its id, and a field of the wrong type counts as absent: "hidden": "yes"
    // leaves the scene visible, and "kind": 5 is not art.
    const std::vector<SceneEntry> expected{
        {.id = "broken", .name = "broken", .description = "", .art = false, .hidden = false},
        {.id = "koi-pond", .name = "Koi Pond", .description = "Koi under lilies.", .art = false, .hidden = false},
        {.id = "odd", .name = "odd", .description = "", .art = false, .hidden = false},
        {.id = "secret", .name = "Secret", .description = "", .art = false, .hidden = true},
        {.id = "still-life", .name = "Still Life", .description = "", .art = true, .hidden = false},
    };
    EXPECT_EQ(library.scenes(), expected);
    // The list for the page leaves out the hidden "secret" but keeps the "hidden" field in the
    // others, so four of the five entries remain.
    EXPECT_EQ(list_scenes(library).dump(),
              R"([{"id":"broken","name":"broken","description":"","art":false,"hidden":false},)"
              R"({"id":"koi-pond","name":"Koi Pond","description":"Koi under lilies.","art":false,"hidden":false},)"
              R"({"id":"odd","name":"odd","description":"","art":false,"hidden":false},)"
              R"({"id":"still-life","name":"Still Life","description":"","art":true,"hidden":false}])");
}

TEST(LibraryScenes, TheListIsKeptUntilItIsForgotten) {
    Folders folders;
    Library library = folders.library();
    ASSERT_EQ(library.scenes().size(), 5u);
    // The user's new file hides the shipped one of the same name, but the list was already read,
    // so the old description stays until forget_scenes. Index 1 is koi-pond, right after "broken".
    write_file(folders.user / "scenes" / "koi-pond.json", R"({"name": "Koi Pond", "description": "New words."})");
    EXPECT_EQ(library.scenes()[1].description, "Koi under lilies.");
    library.forget_scenes();
    EXPECT_EQ(library.scenes()[1].description, "New words.");
}

TEST(LibraryScenes, TheShownSceneIsAListedVisibleOneElseKoiPond) {
    Folders folders;
    Library library = folders.library();
    // A hidden scene, an unknown one, one that differs in case and an empty preference all fall
    // back to koi-pond. "broken" is accepted because being listed and visible is enough; its
    // content is not judged here.
    const std::pair<std::string, std::string> cases[] = {
        {"still-life", "still-life"}, {"broken", "broken"},   {"secret", "koi-pond"},
        {"missing", "koi-pond"},      {"Koi-Pond", "koi-pond"}, {"", "koi-pond"},
    };
    for (const auto& [preference, shown] : cases) EXPECT_EQ(library.shown_scene(preference), shown) << preference;
}

TEST(LibraryLoad, TheShownSceneIsReadWithItsImportsAndKeptAsCurrent) {
    Folders folders;
    // The import path counts from the library folder, not from the scenes folder of the importing
    // file. The imported keys come first, which is why "settings" precedes "name" below, and
    // "$import" and "$comment" do not reach the result.
    write_file(folders.bundled / "common" / "base.json", R"({"settings": {"koi": {"count": 3}}, "$comment": "x"})");
    write_file(folders.bundled / "scenes" / "koi-pond.json", R"({"$import": "common/base.json", "name": "Koi Pond"})");
    Library library = folders.library();
    EXPECT_FALSE(library.current());
    const Loaded loaded = library.load("koi-pond");
    EXPECT_EQ(loaded.to_json().dump(),
              R"({"id":"koi-pond","scene":{"settings":{"koi":{"count":3}},"name":"Koi Pond"},"error":null})");
    EXPECT_EQ(library.current(), loaded);
    EXPECT_EQ(get_scene_file(library, "koi-pond"), loaded.to_json());
}

TEST(LibraryLoad, AMissingFallbackGivesAnErrorRecordAndALine) {
    Folders folders;
    // With the fallback itself gone, asking for "nowhere" ends in an error about koi-pond: the
    // record carries the id that was tried last, not the one asked for.
    fs::remove(folders.bundled / "scenes" / "koi-pond.json");
    Library library = folders.library();
    ::testing::internal::CaptureStderr();
    const Loaded loaded = library.load("nowhere");
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.to_json().dump(),
              R"({"id":"koi-pond","scene":null,"error":"scenes/koi-pond.json: no such file in the library folders"})");
    EXPECT_EQ(output, "scene koi-pond: scenes/koi-pond.json: no such file in the library folders\n");
}

TEST(LibraryReload, SendsOnlyWhatDiffersFromTheCurrentFile) {
    Folders folders;
    Library library = folders.library();
    std::vector<std::string> sent;
    const SendScene send = [&](const Loaded& loaded) -> std::expected<void, std::string> {
        sent.push_back(loaded.to_json().dump());
        return {};
    };
    // Five calls give three sends. The first has nothing to compare with, the second finds the
    // same file, the third sees the user's new file, the fourth another scene and the fifth again
    // no change.
    library.reload("koi-pond", send); // nothing current yet
    library.reload("koi-pond", send);
    write_file(folders.user / "scenes" / "koi-pond.json", R"({"name": "Mine"})");
    library.reload("koi-pond", send);
    library.forget_scenes();
    library.reload("still-life", send);
    library.reload("still-life", send);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], R"({"id":"koi-pond","scene":{"name":"Mine"},"error":null})");
    EXPECT_EQ(sent[2], R"({"id":"still-life","scene":{"name":"Still Life","kind":"art"},"error":null})");

    ::testing::internal::CaptureStderr();
    library.forget_scenes();
    // The current scene is still-life, so koi-pond differs and the sender is called. Its error
    // does not come back to the caller; it becomes a line on the error stream.
    library.reload("koi-pond", [](const Loaded&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no page bridge"));
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to send scene file: no page bridge\n");
}

// --- the overrides file -------------------------------------------------------

struct Saved {
    // A null JSON value on success, otherwise the error text for the page.
    std::expected<Json, std::string> answer;
    int reloads = 0;
};

// Saves with a callback that counts, so that a test can tell whether the ponds were told to
// reload.
Saved save(Library& library, std::string_view scene, const Json& overrides) {
    Saved saved{.answer = Json(), .reloads = 0};
    saved.answer = save_pond_overrides(library, scene, overrides, [&] { ++saved.reloads; });
    return saved;
}

TEST(LibraryOverrides, AnObjectIsWrittenPrettyInTheOrderReceivedThenEmptyDeletesIt) {
    Folders folders;
    Library library = folders.library();
    const fs::path file = folders.user / "overrides" / "koi-pond.json";
    // The keys are out of alphabetical order on purpose, "water" before "a" and "tint" before "b",
    // so a sorting JSON type or writer would fail the text comparison below.
    Saved saved = save(library, "koi-pond", Json::parse(R"({"water": {"tint": "#102030", "b": [1, 2.5]}, "a": {}})"));
    ASSERT_TRUE(saved.answer) << saved.answer.error();
    EXPECT_EQ(*saved.answer, Json(nullptr));
    EXPECT_EQ(saved.reloads, 1);
    EXPECT_EQ(read_text(file), "{\n  \"water\": {\n    \"tint\": \"#102030\",\n    \"b\": [\n      1,\n      2.5\n"
                               "    ]\n  },\n  \"a\": {}\n}\n");
    // The text is first written to this neighbour and then renamed over the real file; a save that
    // succeeds leaves none behind.
    EXPECT_FALSE(fs::exists(file.string() + ".partial"));

    // An empty object means no overrides, which is stored as no file rather than as "{}".
    saved = save(library, "koi-pond", Json::object());
    EXPECT_EQ(saved.answer, Json(nullptr));
    EXPECT_EQ(saved.reloads, 1);
    EXPECT_FALSE(fs::exists(file));
    // Gone already: still no error, and the ponds still reload.
    saved = save(library, "koi-pond", Json::object());
    EXPECT_EQ(saved.answer, Json(nullptr));
    EXPECT_EQ(saved.reloads, 1);

}

// Only what composes is written: an object, no deeper than a library file
// may be, for a scene the library has. Anything else is the command's error,
// and the file stays as it was.
TEST(LibraryOverrides, WhatCannotComposeIsRefusedAndNothingIsWritten) {
    Folders folders;
    Library library = folders.library();
    const fs::path file = folders.user / "overrides" / "koi-pond.json";
    write_file(file, "{\"old\": true}\n");
    const std::string not_object = file.string() + ": overrides must be a JSON object";
    // The outer object is level 1 and the loop adds 127 more, which makes 128. The copy is taken
    // at that point; inner still points into the first object, so the one further level lands
    // there and not in the copy.
    Json deep = Json::object();
    Json* inner = &deep;
    for (int level = 1; level < 128; ++level) inner = &((*inner)["a"] = Json::object());
    Json deepest = deep;
    (*inner)["a"] = Json::object(); // 129 levels
    struct Case {
        const char* scene;
        Json overrides;
        std::string error;
    };
    const std::vector<Case> cases{
        {"koi-pond", Json(nullptr), not_object},
        {"koi-pond", Json(1), not_object},
        {"koi-pond", Json::array({Json::object()}), not_object},
        {"koi-pond", Json("{}"), not_object},
        {"koi-pond", deep, file.string() + ": nested more than 128 deep"},
        {"no-such-scene", Json::parse(R"({"a": 1})"), "scenes/no-such-scene.json: no such file in the library folders"},
    };
    for (const Case& c : cases) {
        const Saved saved = save(library, c.scene, c.overrides);
        // The values are cut to 40 characters in the message, as the deep one would fill the
        // screen.
        EXPECT_EQ(saved.answer, std::unexpected(c.error)) << c.overrides.dump().substr(0, 40);
        EXPECT_EQ(saved.reloads, 0);
    }
    // One file serves all the cases, so this single check shows that none of the refusals touched
    // it.
    EXPECT_EQ(read_text(file), "{\"old\": true}\n");
    EXPECT_FALSE(fs::exists(folders.user / "overrides" / "no-such-scene.json"));
    // 128 levels are a library file's most: written.
    EXPECT_EQ(save(library, "koi-pond", deepest).answer, Json(nullptr));
    // A scene of the user's own folder has overrides as well.
    EXPECT_EQ(save(library, "odd", Json::parse(R"({"a": 1})")).answer, Json(nullptr));
}

TEST(LibraryOverrides, ANameOutsideTheRuleIsRefusedAndNothingIsWritten) {
    Folders folders;
    Library library = folders.library();
    // The name becomes part of a file path, so separators, dots, spaces and the empty name are
    // refused before anything is made on disk. Even the overrides folder must not appear.
    for (const std::string name : {"a/b", "a.b", "", "my scene", "../x"}) {
        const Saved saved = save(library, name, Json::parse(R"({"a": 1})"));
        EXPECT_EQ(saved.answer, std::unexpected("\"" + name + "\" is not a scene name")) << name;
        EXPECT_EQ(saved.reloads, 0) << name;
    }
    EXPECT_FALSE(fs::exists(folders.user / "overrides"));
    Library no_user(std::nullopt, folders.bundled);
    // The value 1 is no object either, yet the answer is about the folder: without a user library
    // there is no file path to put in the other message.
    EXPECT_EQ(save(no_user, "koi-pond", Json(1)).answer, std::unexpected(std::string("no user library")));
}

// A folder in a file's place fails every write, also for root.
TEST(LibraryOverrides, AFailedWriteOrRenameKeepsTheOldFileAndReloadsNothing) {
    Folders folders;
    Library library = folders.library();
    const fs::path file = folders.user / "overrides" / "koi-pond.json";
    const fs::path partial = file.string() + ".partial";
    write_file(file, "{\"old\": true}\n");

    // Blocks the first step, writing the partial file. The rename is then not reached, and the old
    // overrides stay as they were.
    fs::create_directories(partial);
    Saved saved = save(library, "koi-pond", Json::parse(R"({"new": true})"));
    EXPECT_EQ(saved.answer, std::unexpected(partial.string() + ": Is a directory"));
    EXPECT_EQ(saved.reloads, 0);
    EXPECT_EQ(read_text(file), "{\"old\": true}\n");
    fs::remove(partial);

    fs::remove(file);
    // Blocks the second step instead: the partial file is written, but cannot be renamed over a
    // folder. The folder inside keeps this one from being empty, as an empty one could be removed
    // like a file by the deletion tried further down.
    fs::create_directories(file / "inside");
    saved = save(library, "koi-pond", Json::parse(R"({"new": true})"));
    EXPECT_EQ(saved.answer, std::unexpected(file.string() + ": Is a directory"));
    EXPECT_EQ(saved.reloads, 0);
    // After a failed rename the new text stays in the partial file.
    EXPECT_EQ(read_text(partial), "{\n  \"new\": true\n}\n");
    // Deleting it fails alike.
    saved = save(library, "koi-pond", Json::object());
    EXPECT_EQ(saved.answer, std::unexpected(file.string() + ": Is a directory"));
    EXPECT_EQ(saved.reloads, 0);

    // A file where the overrides folder belongs.
    fs::remove_all(folders.user / "overrides");
    // The error now names the overrides folder rather than the scene's file, because making the
    // folder is what fails.
    write_file(folders.user / "overrides", "");
    saved = save(library, "koi-pond", Json::parse(R"({"a": 1})"));
    EXPECT_EQ(saved.answer, std::unexpected((folders.user / "overrides").string() + ": Not a directory"));
    EXPECT_EQ(saved.reloads, 0);
}

TEST(LibraryOverrides, PondSettingsAreTheShownSceneAndItsOverrides) {
    Folders folders;
    Library library = folders.library();
    const fs::path file = folders.user / "overrides" / "koi-pond.json";
    // The hidden "secret" is not shown, so the settings are those of koi-pond. A missing overrides
    // file is no error and reads as an empty object.
    EXPECT_EQ(get_pond_settings(library, "secret"), Json::parse(R"({"scene": "koi-pond", "overrides": {}})"));
    // "b" stands before "a" so that the dump below also shows that reading keeps the order of the
    // file.
    write_file(file, R"({"b": 1, "a": [true]})");
    const std::expected<Json, std::string> settings = get_pond_settings(library, "koi-pond");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->dump(), R"({"scene":"koi-pond","overrides":{"b":1,"a":[true]}})");
    // Loading the settings refreshes the current scene file.
    EXPECT_EQ(library.current()->id, "koi-pond");

    // A file cut off in the middle. The test pins the path at the start of the error and that some
    // reason follows it, but not the parser's own words.
    write_file(file, "{\"a\": ");
    const std::expected<Json, std::string> broken = get_pond_settings(library, "koi-pond");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with(file.string() + ": ")) << broken.error();
    EXPECT_GT(broken.error().size(), file.string().size() + 2);
}

// An overrides file that is there but cannot be read is no "no overrides":
// the page would save over the user's overrides with its next edit.
TEST(LibraryOverrides, AnUnreadableOverridesFileIsAnErrorNotAnEmptyObject) {
    Folders folders;
    Library library = folders.library();
    const fs::path file = folders.user / "overrides" / "koi-pond.json";
    // A folder in the file's place exists but cannot be read as a file, which must be told apart
    // from a missing one.
    fs::create_directories(file);
    EXPECT_EQ(get_pond_settings(library, "koi-pond"), std::unexpected(file.string() + ": Is a directory"));
}

TEST(LibraryOverrides, TheFileIsNamedAfterTheSceneInTheUserFolder) {
    Folders folders;
    Library library = folders.library();
    // The answer is either a path or an error, and the name is checked before the path is built.
    // The file need not exist.
    EXPECT_EQ(library.overrides_file("koi-pond"), folders.user / "overrides" / "koi-pond.json");
    EXPECT_EQ(library.overrides_file("a b"), std::unexpected(std::string("\"a b\" is not a scene name")));
}

// --- the start ----------------------------------------------------------------

struct Started {
    std::unique_ptr<Library> library;
    std::string output;
};

// Runs init with the error stream captured and returns both the library and what was printed. When
// a test assigns the result to an earlier Started, the new library is made before the old one is
// destroyed.
Started start(const std::optional<fs::path>& user, const std::optional<fs::path>& bundled) {
    ::testing::internal::CaptureStderr();
    auto library = std::make_unique<Library>(init(user, bundled, [] {}));
    // The output is fetched after init has returned, so it holds the lines of the whole start.
    return Started{std::move(library), ::testing::internal::GetCapturedStderr()};
}

TEST(LibraryInit, MakesTheScenesFolderAndCopiesTheSchemaOnlyWhenItsBytesDiffer) {
    Folders folders;
    fs::remove_all(folders.user);
    write_file(folders.bundled / "settings.schema.json", "{\"type\": \"object\"}");
    const fs::path copy = folders.user / "settings.schema.json";

    Started started = start(folders.user, folders.bundled);
    EXPECT_EQ(started.output, "");
    EXPECT_TRUE(fs::is_directory(folders.user / "scenes"));
    EXPECT_EQ(read_text(copy), "{\"type\": \"object\"}");
    EXPECT_TRUE(started.library->watching());

    // Equal bytes: left alone (its time stays where the test put it).
    const utimbuf long_ago{.actime = 1'000'000, .modtime = 1'000'000};
    ASSERT_EQ(::utime(copy.c_str(), &long_ago), 0);
    started = start(folders.user, folders.bundled);
    EXPECT_EQ(fs::last_write_time(copy).time_since_epoch(),
              fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1'000'000)).time_since_epoch());

    // One byte more: copied again.
    write_file(copy, "{\"type\": \"object\"} ");
    started = start(folders.user, folders.bundled);
    EXPECT_EQ(read_text(copy), "{\"type\": \"object\"}");

    // No shipped schema: nothing, silently.
    fs::remove(folders.bundled / "settings.schema.json");
    // With nothing shipped to compare with, the user's file is neither replaced nor deleted.
    write_file(copy, "mine");
    started = start(folders.user, folders.bundled);
    EXPECT_EQ(started.output, "");
    EXPECT_EQ(read_text(copy), "mine");
}

TEST(LibraryInit, FailuresAreLinesAndTheStateIsStillMade) {
    Folders folders;
    write_file(folders.bundled / "settings.schema.json", "{}");
    const fs::path copy = folders.user / "settings.schema.json";
    // A folder where the copy belongs makes the write fail. init reports it in a line and still
    // returns a library.
    fs::create_directories(copy);
    Started started = start(folders.user, folders.bundled);
    EXPECT_EQ(started.output, "failed to write " + copy.string() + ": Is a directory\n");

    // A file where the data folder belongs.
    TempFolder other;
    const fs::path data = fs::path(other.path()) / "quorel";
    write_file(data, "");
    const fs::path user = data / "library";
    // The user folder would lie below a plain file, so it cannot be created. The file must survive
    // the attempt, and the shipped scenes are still listed: koi-pond, still-life and the hidden
    // secret.
    started = start(user, folders.bundled);
    EXPECT_EQ(started.output, "failed to create " + user.string() + ": Not a directory\n");
    EXPECT_TRUE(fs::is_regular_file(data));
    EXPECT_EQ(started.library->scenes().size(), 3u); // the shipped ones
}

TEST(LibraryInit, WithoutAUserFolderOnlyTheShippedOneIsRead) {
    Folders folders;
    Started started = start(std::nullopt, folders.bundled);
    EXPECT_EQ(started.output, "");
    // The missing user folder is left out of the roots altogether, not kept as an empty path.
    EXPECT_EQ(started.library->files().roots, std::vector<fs::path>{folders.bundled});
    EXPECT_EQ(started.library->overrides_file("koi-pond"), std::unexpected(std::string("no user library")));
}

TEST(LibraryFolders, TheUserFolderIsInTheDataFolderAndTheShippedOneBesideTheProgram) {
    // "library" is added to the data folder; without a data folder there is no user library, and
    // no other place is tried.
    EXPECT_EQ(user_root(folders::Folders{.config = {}, .state = {}, .data = "/d/quorel", .cache = {}}),
              fs::path("/d/quorel/library"));
    EXPECT_EQ(user_root(folders::Folders{}), std::nullopt);
    // The path goes from the program up past its bin folder and then down into share, so an
    // installed tree can be moved as a whole. An unknown program path gives no folder.
    EXPECT_EQ(bundled_root(fs::path("/opt/q/bin/quorel")), fs::path("/opt/q/share/quorel/library"));
    EXPECT_EQ(bundled_root(std::nullopt), std::nullopt);
    // These tests run from the build tree: the source tree's library.
    const std::optional<fs::path> here = bundled_root();
    ASSERT_TRUE(here);
    EXPECT_TRUE(fs::is_regular_file(*here / "settings.schema.json")) << *here;
    EXPECT_TRUE(fs::is_regular_file(*here / "scenes" / "koi-pond.json")) << *here;
}

} // namespace
} // namespace quorel_desktop_lib::library
