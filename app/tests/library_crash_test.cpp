// An overrides save cut short by the end of the process (kill -9) must leave
// the previous file or the new one, never a part of either.

#include "quorel_desktop_lib/library.hpp"

#include "kill_mid_save.hpp"
#include "linux/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quorel_desktop_lib::library {
namespace {

namespace fs = std::filesystem;

// Two values of quite different lengths, so that a cut one shows.
Json short_value() { return Json::parse(R"({"koi": {"count": 3}})"); }

Json long_value() {
    Json value = Json::object();
    for (int i = 0; i < 200; ++i) value["setting-" + std::to_string(i)] = {{"value", i}, {"note", "a longer text"}};
    return value;
}

// In a child: saves the two values by turns, without end, and writes one
// byte to `progress` after each save.
[[noreturn]] void save_forever(const fs::path& user, int progress) {
    Library library(user, std::nullopt);
    const Json values[2] = {long_value(), short_value()};
    for (unsigned i = 0;; ++i) {
        if (!save_pond_overrides(library, "koi-pond", values[i % 2], {})) ::_exit(2);
        if (::write(progress, "s", 1) != 1) ::_exit(1);
    }
}

TEST(LibraryOverridesSave, AKillAtAnyMomentLeavesTheOldFileOrTheNewOne) {
    testing::MemoryFolder memory;
    testing::TempFolder temporary;
    const fs::path user = fs::path(memory.path().empty() ? temporary.path() : memory.path()) / "library";
    const fs::path file = user / "overrides" / "koi-pond.json";
    testing::SaveKiller killer(46, 19);
    // Overrides are saved only for a scene the library has.
    fs::create_directories(user / "scenes");
    std::ofstream(user / "scenes" / "koi-pond.json") << "{}";

    for (int kills = 0; kills < 300; ++kills) {
        const testing::Kill kill = killer.kill_one([&](int progress) { save_forever(user, progress); });
        ASSERT_TRUE(kill.running) << "the saving child ended by itself";
        ASSERT_TRUE(kill.by_kill);

        if (!fs::exists(file)) continue; // no save finished yet
        const std::optional<std::string> text = testing::read_text(file);
        ASSERT_TRUE(text);
        const Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
        ASSERT_FALSE(value.is_discarded()) << "after kill " << kills << ":\n" << *text;
        EXPECT_TRUE(value == long_value() || value == short_value());
        EXPECT_TRUE(text->ends_with("}\n"));
    }
}

} // namespace
} // namespace quorel_desktop_lib::library
