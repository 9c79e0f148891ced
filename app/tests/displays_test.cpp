/*
 * Tests the rules that turn a display into a pond: its size, the folder for its memory, the line
 * that announces it, the JSON list of displays and the choice of which ones are shown. The
 * functions take plain values, so table rows can replace real screens. The folder tests belong
 * together: memory_folder gives secondary displays a name that follows folder_name's rule, and
 * changing that rule would part a display from memory it saved earlier.
 */
#include "quorel_desktop_lib/displays.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::displays {
namespace {

Screen screen(std::string id, Frame frame, bool main = false) {
    return Screen{.id = std::move(id), .name = "Display", .frame = frame, .main = main};
}

// The screen is scaled by the larger of 480 / width and 270 / height, so neither side falls below
// its minimum. For 5120 x 1440, 270 / 1440 wins and gives 960 x 270; for 1080 x 1920, 480 / 1080
// wins and 853.33 becomes 853. A zero side gives 480 x 270, and a height too large for 32 bits
// stops at 4294967295.
TEST(PondSize, IsFourHundredEightyWideOrTwoHundredSeventyHigh) {
    struct Row {
        std::uint32_t width, height, pond_width, pond_height;
    };
    for (const Row& row : {Row{2880, 1800, 480, 300}, Row{3840, 2160, 480, 270}, Row{5120, 1440, 960, 270},
                           Row{1080, 1920, 480, 853}, Row{0, 0, 480, 270}, Row{0, 1080, 480, 270},
                           Row{1920, 0, 480, 270}, Row{480, 300, 480, 300}, Row{1, 4294967295, 480, 4294967295}}) {
        EXPECT_EQ(pond_size(row.width, row.height), std::pair(row.pond_width, row.pond_height))
            << row.width << " x " << row.height;
    }
}

// Other characters become one underscore per code point, not per byte: the two bytes of \xC3\xA9
// give a single "_". Distinct ids can therefore share a folder name, as "a:b/c" and "a_b_c" would.
TEST(FolderName, KeepsLettersDigitsHyphensStopsAndUnderscores) {
    struct Row {
        const char* id;
        const char* folder;
    };
    for (const Row& row : {Row{"1F3A6C2E-0B4D-4E5F-8A9B-0C1D2E3F4A5B", "1F3A6C2E-0B4D-4E5F-8A9B-0C1D2E3F4A5B"},
                           Row{"a:b/c", "a_b_c"}, Row{"display-3", "display-3"}, Row{"x.y_z", "x.y_z"},
                           Row{"\xC3\xA9", "_"}, Row{"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "caf____"},
                           Row{"\xF0\x9F\x90\x9F!", "__"}, Row{"...", "..."}, Row{"../x", ".._x"}}) {
        const std::expected<std::string, std::string> folder = folder_name(row.id);
        ASSERT_TRUE(folder) << row.id;
        EXPECT_EQ(*folder, row.folder) << row.id;
    }
}

// Appended to a parent path, these ids would lead to that folder itself or the one above it. "..."
// passes in the table above because it is an ordinary name.
TEST(FolderName, RefusesIdsThatNameTheFolderOrItsParent) {
    for (const char* id : {"", ".", ".."}) {
        const std::expected<std::string, std::string> folder = folder_name(id);
        ASSERT_FALSE(folder) << id;
        EXPECT_EQ(folder.error(), "the display id \"" + std::string(id) + "\" cannot name a folder");
    }
}

// The state folder itself goes to the main display while no record holds it; otherwise the path is
// "displays" plus the folder name. The data_folder flag tells the two cases apart.
TEST(MemoryFolder, TheMainDisplayKeepsItsMemoryInTheStateFolder) {
    const std::filesystem::path state = "/home/al/.local/state/quorel";
    const Screen main = screen("M", {0, 0, 1920, 1080}, true);
    const Screen other = screen("a:b/c", {1920, 0, 1920, 1080});
    const auto first = memory_folder(state, main, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, state);
    EXPECT_TRUE(first->data_folder);
    // Once a record holds the state folder, the main display takes its own.
    const auto taken = memory_folder(state, main, true);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->path, state / "displays" / "M");
    EXPECT_FALSE(taken->data_folder);
    const auto second = memory_folder(state, other, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path, state / "displays" / "a_b_c");
    EXPECT_FALSE(second->data_folder);
    // The refusal from folder_name has to come through as an error, not as a path.
    EXPECT_FALSE(memory_folder(state, screen("..", {}), false));
}

// "/home/al" is a textual prefix of "/home/alice" but not a whole component, so that path stays as
// it is. A trailing slash on home makes no difference, and an empty or null home shortens nothing.
TEST(HomeRelative, ShortensOnlyAWholeComponentPrefix) {
    struct Row {
        const char* path;
        const char* home;
        const char* text;
    };
    for (const Row& row : {Row{"/home/alice/.local/state/quorel", "/home/alice", "~/.local/state/quorel"},
                           Row{"/home/alice/.local/state/quorel", "/home/alice/", "~/.local/state/quorel"},
                           Row{"/home/alice/.local/state/quorel", "/home/al", "/home/alice/.local/state/quorel"},
                           Row{"/home/alice", "/home/alice", "~/"},
                           Row{"/srv/state/quorel", "/home/alice", "/srv/state/quorel"},
                           Row{"/home/alice/.local/state/quorel", "", "/home/alice/.local/state/quorel"},
                           Row{"/home/alice/.local/state/quorel", nullptr, "/home/alice/.local/state/quorel"},
                           Row{"/state/quorel", "/", "~/state/quorel"}}) {
        EXPECT_EQ(home_relative(row.path, row.home), row.text) << row.path << " " << (row.home ? row.home : "unset");
    }
}

// Whole numbers appear without a fraction here, 1512 and not 1512.0, unlike in span_number's
// output.
TEST(OpenedLine, WritesNumbersInTheirShortestForm) {
    EXPECT_EQ(opened_line(screen("X", {0, 0, 1512, 982}, true), "wallpaper-0", "~/.local/state/quorel"),
              "wallpaper: display X 1512x982 at 0,0 (wallpaper-0, memory in ~/.local/state/quorel)");
    EXPECT_EQ(opened_line(screen("Y", {-1920, 982.5, 302.40000000000003, 196.4}), "wallpaper-7", "/s"),
              "wallpaper: display Y 302.40000000000003x196.4 at -1920,982.5 (wallpaper-7, memory in /s)");
}

// The JSON top edge is -(y + height): -(982 + 1080) = -2062 for B. Comparing the dumped text also
// fixes the key order, which ordered_json preserves.
TEST(DisplaysJson, TopEdgesGrowDownward) {
    const nlohmann::ordered_json list =
        displays_json({screen("A", {0, 0, 1512, 982}, true), screen("B", {0, 982, 1920, 1080})});
    EXPECT_EQ(list.dump(), R"([{"id":"A","name":"Display","main":true,"x":0.0,"y":-982.0,"width":1512.0,)"
                           R"("height":982.0},{"id":"B","name":"Display","main":false,"x":0.0,"y":-2062.0,)"
                           R"("width":1920.0,"height":1080.0}])");
    EXPECT_EQ(displays_json({}).dump(), "[]");
}

// Ids match exactly, so "b" does not hide "B". When the hidden set covers all screens,
// shown_screens ignores it and returns the full list, whereas next_shown_screen reports that none
// is left.
TEST(ShownScreens, HidingEveryDisplayHidesNone) {
    const std::vector<Screen> all{screen("A", {0, 0, 1, 1}, true), screen("B", {1, 0, 1, 1})};
    EXPECT_EQ(shown_screens(all, {"B"}), std::vector<Screen>{all[0]});
    EXPECT_EQ(shown_screens(all, {"A", "B"}), all);
    EXPECT_EQ(shown_screens(all, {"b", "C"}), all);
    EXPECT_EQ(next_shown_screen(all, {"A"}), all[1]);
    EXPECT_EQ(next_shown_screen(all, {"A", "B"}), std::nullopt);
    EXPECT_TRUE(shown_screens({}, {}).empty());
}

// The whole text must be one number: a trailing space or second sign rejects it, and 1e400 is
// refused because it overflows a double. The range is not limited here, since -2 passes.
TEST(HeightFraction, ReadsFiniteDecimalsOnly) {
    struct Row {
        const char* text;
        std::optional<double> value;
    };
    for (const Row& row : {Row{"0.5", 0.5}, Row{"+0.25", 0.25}, Row{"1e-1", 0.1}, Row{"-2", -2.0},
                           Row{"half", std::nullopt}, Row{"", std::nullopt}, Row{"0.5 ", std::nullopt},
                           Row{"+-1", std::nullopt}, Row{"nan", std::nullopt}, Row{"inf", std::nullopt},
                           Row{"-infinity", std::nullopt}, Row{"1e400", std::nullopt}, Row{nullptr, std::nullopt}}) {
        EXPECT_EQ(height_fraction(row.text), row.value) << (row.text ? row.text : "unset");
    }
}

} // namespace
} // namespace quorel_desktop_lib::displays
