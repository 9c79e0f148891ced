// The X server's own screen saver as a source of the session watcher, on a
// private Xvfb (which has no display power management, so only the saver's
// events reach the watcher).

#include "buses.hpp"

#include "quorel_desktop_lib/session.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

using system::Condition;
using Reports = std::vector<std::pair<Condition, bool>>;

bool xset(const std::string& display, const std::string& what) {
    auto process = Process::spawn("/usr/bin/xset", {"-display", display, "s", what}, quiet_environment());
    if (!process) return false;
    const std::optional<int> status = process->wait_exit();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

TEST(SessionWatcher, XScreenSaverTurnsSystemScreensaverOnAndOff) {
    const std::string& display = shared_server().name();
    session::Places places;
    places.display = display;
    Reports reports;
    const auto watcher =
        session::Watcher::start(places, [&](Condition kind, bool on) { reports.emplace_back(kind, on); });

    ASSERT_TRUE(xset(display, "activate"));
    ASSERT_TRUE(run_until([&] { return reports.size() >= 1; }));
    ASSERT_TRUE(xset(display, "reset"));
    ASSERT_TRUE(run_until([&] { return reports.size() >= 2; }));
    EXPECT_EQ(reports, (Reports{{Condition::SystemScreensaver, true}, {Condition::SystemScreensaver, false}}));
}

} // namespace
} // namespace quorel_desktop_lib::testing
