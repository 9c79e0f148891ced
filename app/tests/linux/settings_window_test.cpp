// The settings and onboarding windows in the framework (the helper
// quorel_settings_helper walks through their life on a private X server).

#include "linux/desktop_support.hpp"
#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace quorel_desktop_lib::testing {
namespace {

TEST(SettingsWindow, OpensNavigatesAndClosesAndOnboardingIsFinishedByClosing) {
    TempFolder home;
    Environment environment = quiet_environment()
                                  .set("DISPLAY", shared_server().name())
                                  .set("DBUS_SESSION_BUS_ADDRESS", no_bus_address())
                                  .set("HOME", home.path());
    auto helper = Process::spawn(QUOREL_SETTINGS_HELPER, {}, environment);
    ASSERT_TRUE(helper) << helper.error();
    ASSERT_TRUE(helper->wait_for_line("prefs file kept yes")) << ::testing::PrintToString(helper->lines());
    const std::vector<std::string>& lines = helper->lines();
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
    EXPECT_EQ(seen, policies);
    EXPECT_EQ(has("onboarding 480x640 resizable no"), 1);
    EXPECT_EQ(has("onboarding windows 1"), 1);
    EXPECT_EQ(has("onboarded true"), 1);
    EXPECT_EQ(helper->wait_exit(), std::optional<int>(0));
    const std::optional<std::string> saved = read_text(home.path() + "/.config/quorel/prefs.json");
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"onboarded\": true"), std::string::npos) << *saved;
}

TEST(SettingsWindow, ItsHeightFitsTheWorkArea) {
    std::expected<XServer, std::string> small = XServer::start("1366x700x24");
    ASSERT_TRUE(small) << small.error();
    TempFolder home;
    Environment environment = quiet_environment()
                                  .set("DISPLAY", small->name())
                                  .set("DBUS_SESSION_BUS_ADDRESS", no_bus_address())
                                  .set("HOME", home.path());
    auto helper = Process::spawn(QUOREL_SETTINGS_HELPER, {}, environment);
    ASSERT_TRUE(helper) << helper.error();
    EXPECT_TRUE(helper->wait_for_line("settings 755x700")) << ::testing::PrintToString(helper->lines());
}

TEST(SettingsWindow, OpeningItAgainRestoresItWhenMinimizedUnderAWindowManager) {
    std::expected<std::unique_ptr<TwinDesktop>, std::string> desktop = TwinDesktop::start();
    ASSERT_TRUE(desktop) << desktop.error();
    TempFolder home;
    auto helper = Process::spawn(QUOREL_SETTINGS_HELPER, {"minimize"}, (*desktop)->environment(home.path()));
    ASSERT_TRUE(helper) << helper.error();
    ASSERT_TRUE(helper->wait_for_line("restored")) << ::testing::PrintToString(helper->lines());
    const std::vector<std::string>& lines = helper->lines();
    const auto has = [&](const std::string& line) { return std::ranges::count(lines, line); };
    EXPECT_EQ(has("minimized"), 1);
    EXPECT_EQ(has("page event settings-navigate \"about\""), 1);
    ASSERT_TRUE(helper->wait_for_line("settings windows 1")) << ::testing::PrintToString(helper->lines());
    // As the window manager sees it: one window of the program, not hidden.
    XProbe& probe = (*desktop)->probe();
    std::vector<XWindow> ours;
    for (const XWindow window : probe.stacking()) {
        const std::vector<std::string> names = probe.window_class(window);
        if (std::ranges::count(names, "com.kelvro.quorel") != 0) ours.push_back(window);
    }
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(std::ranges::count(probe.atoms(ours[0], "_NET_WM_STATE"), "_NET_WM_STATE_HIDDEN"), 0);
    helper->signal(SIGTERM);
    EXPECT_TRUE(helper->wait_exit());
}

TEST(SettingsWindow, APreferenceChangeFromOnePageReachesBothPages) {
    TempFolder home;
    Environment environment = quiet_environment()
                                  .set("DISPLAY", shared_server().name())
                                  .set("DBUS_SESSION_BUS_ADDRESS", no_bus_address())
                                  .set("HOME", home.path());
    auto helper = Process::spawn(QUOREL_SETTINGS_HELPER, {"both"}, environment);
    ASSERT_TRUE(helper) << helper.error();
    EXPECT_EQ(helper->wait_exit(), std::optional<int>(0)) << ::testing::PrintToString(helper->lines());
    const std::vector<std::string>& lines = helper->lines();
    const auto has = [&](const std::string& line) { return std::ranges::count(lines, line); };
    EXPECT_EQ(has("prefs-changed to settings keys 26 rain true"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(has("prefs-changed to onboarding keys 26 rain true"), 1) << ::testing::PrintToString(lines);
    const std::optional<std::string> saved = read_text(home.path() + "/.config/quorel/prefs.json");
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("\"rain\": true"), std::string::npos) << *saved;
}

TEST(SettingsWindow, LocalStorageSurvivesARestart) {
    TempFolder home;
    Environment environment = quiet_environment()
                                  .set("DISPLAY", shared_server().name())
                                  .set("DBUS_SESSION_BUS_ADDRESS", no_bus_address())
                                  .set("HOME", home.path());
    // The first run finds nothing and keeps "koi"; the second finds it.
    for (const std::string kept : {"kept null", "kept koi"}) {
        auto helper = Process::spawn(QUOREL_SETTINGS_HELPER, {"storage"}, environment);
        ASSERT_TRUE(helper) << helper.error();
        EXPECT_TRUE(helper->wait_for_line("page " + kept)) << ::testing::PrintToString(helper->lines());
        EXPECT_EQ(helper->wait_exit(), std::optional<int>(0)) << ::testing::PrintToString(helper->lines());
    }
}

} // namespace
} // namespace quorel_desktop_lib::testing
