// A save cut short by the end of the process (kill -9) must leave a file that
// the reader takes: the previous record or the new one, never a part.

#include "quorel_desktop_lib/prefs.hpp"

#include "kill_mid_save.hpp"
#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quorel_desktop_lib::prefs {
namespace {

namespace fs = std::filesystem;

// Two records of quite different lengths, so that a cut one shows.
Prefs short_record() { return Prefs::default_(); }

Prefs long_record() {
    Prefs p;
    p.theme = "golden-hour";
    p.pond_scene = "a-scene-with-a-rather-long-name";
    for (int i = 0; i < 40; ++i) p.hidden_displays.push_back("display-" + std::to_string(i));
    p.plant_amount = 0.75;
    return p;
}

// In a child: saves the two records by turns, without end, and writes one
// byte to `progress` after each save.
[[noreturn]] void save_forever(const fs::path& file, int progress) {
    const Prefs records[2] = {long_record(), short_record()};
    for (unsigned i = 0;; ++i) {
        save(file, records[i % 2]);
        if (::write(progress, "s", 1) != 1) ::_exit(1);
    }
}

TEST(PrefsSave, AKillAtAnyMomentLeavesAFileTheReaderTakes) {
    testing::MemoryFolder memory;
    testing::TempFolder temporary;
    const fs::path file = fs::path(memory.path().empty() ? temporary.path() : memory.path()) / "quorel" / "prefs.json";
    testing::SaveKiller killer(45, 39);

    int saves = 0;
    int kills = 0;
    while (saves < 1000) {
        const testing::Kill kill = killer.kill_one([&](int progress) { save_forever(file, progress); });
        ASSERT_TRUE(kill.running) << "the saving child ended by itself";
        ASSERT_TRUE(kill.by_kill);
        saves += kill.finished + 1;
        ++kills;

        if (!fs::exists(file)) {
            // Only before the first save ever finished.
            ASSERT_EQ(kills, saves) << "prefs.json went missing";
            continue;
        }
        const std::optional<std::string> text = testing::read_text(file);
        ASSERT_TRUE(text);
        const std::expected<Prefs, std::string> record = read_prefs(*text);
        ASSERT_TRUE(record.has_value()) << "after kill " << kills << ": " << record.error() << "\n" << *text;
        EXPECT_TRUE(*record == long_record() || *record == short_record());
    }
}

} // namespace
} // namespace quorel_desktop_lib::prefs
