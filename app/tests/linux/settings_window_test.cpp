// The settings and onboarding windows in the framework (the helper
// quorel_settings_helper walks through their life on a private X server).

#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorel_desktop_lib::testing {
namespace {

// Runs the settings helper as a child process and judges it by the lines it prints, its exit
// status and the preferences file it leaves. The first test lets the helper finish its walk before
// it counts lines; the second only waits for the size reported on a lower screen. Both use a
// temporary home and an address without a bus.
TEST(SettingsWindow, OpensNavigatesAndClosesAndOnboardingIsFinishedByClosing) {
    TempFolder home;
    Environment environment = quiet_environment()
                                  .set("DISPLAY", shared_server().name())
                                  .set("DBUS_SESSION_BUS_ADDRESS", no_bus_address())
                                  .set("HOME", home.path());
    auto helper = Process::spawn(QUOREL_SETTINGS_HELPER, {}, environment);
    ASSERT_TRUE(helper) << helper.error();
    // The lines counted below must all have been printed before this one, so waiting for it is
    // enough.
    ASSERT_TRUE(helper->wait_for_line("prefs file kept yes")) << ::testing::PrintToString(helper->lines());
    const std::vector<std::string>& lines = helper->lines();
    // Counting instead of searching means that an event happening twice fails as well.
    const auto has = [&](const std::string& line) { return std::ranges::count(lines, line); };
    EXPECT_EQ(has("page loaded #general"), 1);
    EXPECT_EQ(has("page prefs 26"), 1);
    EXPECT_EQ(has("settings 755x720"), 1);
    EXPECT_EQ(has("title Quorel Settings"), 1);
    // Opened again at "about": the page is told, no second window.
    EXPECT_EQ(has("page event settings-navigate \"about\""), 1);
    EXPECT_EQ(has("settings windows 1"), 1);
    // Closed: the preview ends once, and the application goes back to the tray.
    EXPECT_EQ(has("show still"), 1);
    const std::vector<std::string> policies{"policy regular", "policy accessory"};
    std::vector<std::string> seen;
    std::ranges::copy_if(lines, std::back_inserter(seen), [](const std::string& line) { return line.starts_with("policy"); });
    // The copy keeps the printed order, so a missing, extra or swapped policy change fails.
    EXPECT_EQ(seen, policies);
    EXPECT_EQ(has("onboarding 480x640 resizable no"), 1);
    EXPECT_EQ(has("onboarding windows 1"), 1);
    EXPECT_EQ(has("onboarded true"), 1);
    // This is the raw wait status; zero means a normal exit with code 0.
    EXPECT_EQ(helper->wait_exit(), std::optional<int>(0));
    const std::optional<std::string> saved = read_text(home.path() + "/.config/quorel/prefs.json");
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"onboarded\": true"), std::string::npos) << *saved;
}

TEST(SettingsWindow, ItsHeightFitsTheWorkArea) {
    // Its own server, because the screen must be lower than the window's usual 720 pixels.
    std::expected<XServer, std::string> small = XServer::start("1366x700x24");
    ASSERT_TRUE(small) << small.error();
    TempFolder home;
    Environment environment = quiet_environment()
                                  .set("DISPLAY", small->name())
                                  .set("DBUS_SESSION_BUS_ADDRESS", no_bus_address())
                                  .set("HOME", home.path());
    auto helper = Process::spawn(QUOREL_SETTINGS_HELPER, {}, environment);
    ASSERT_TRUE(helper) << helper.error();
    // The height drops from 720 to the screen's 700, while the width of 755 fits into 1366 and
    // stays.
    EXPECT_TRUE(helper->wait_for_line("settings 755x700")) << ::testing::PrintToString(helper->lines());
}

} // namespace
} // namespace quorel_desktop_lib::testing
