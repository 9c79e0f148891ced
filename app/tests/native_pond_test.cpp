#include "quorel_desktop_lib/displays.hpp"
#include "quorel_desktop_lib/native_pond.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quorel_desktop_lib {
namespace {

using Log = std::vector<std::string>;

class CountingEngine final : public native_pond::Engine {
public:
    CountingEngine(Log& log, int index) : log_(log), index_(index) {}
    ~CountingEngine() override { log_.push_back("dropped " + std::to_string(index_)); }
    void shutdown() override { log_.push_back("shut down " + std::to_string(index_)); }
    void desktop_click_on(std::size_t, bool, double, double, double, double) override {}

private:
    Log& log_;
    int index_;
};

class CountingWatch final : public displays::WindowWatch {
public:
    CountingWatch(Log& log, int index) : log_(log), index_(index) {}
    ~CountingWatch() override { log_.push_back("ended " + std::to_string(index_)); }

private:
    Log& log_;
    int index_;
};

TEST(NativePond, ReleaseShutsEveryPondDownOnceInListOrder) {
    Log log;
    for (int index = 0; index < 3; ++index) {
        native_pond::PONDS.write()->push_back({.runner = std::make_shared<CountingEngine>(log, index), .rain = {}, .displays = {}});
    }
    native_pond::release();
    // Every pond is shut down before any is dropped.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(Log(log.begin(), log.begin() + 3), (Log{"shut down 0", "shut down 1", "shut down 2"}));
    Log drops(log.begin() + 3, log.end());
    std::ranges::sort(drops);
    EXPECT_EQ(drops, (Log{"dropped 0", "dropped 1", "dropped 2"}));
    EXPECT_TRUE(native_pond::PONDS.read()->empty());

    native_pond::release();
    EXPECT_EQ(log.size(), 6u);
}

TEST(NativePond, ReleaseWithNoPondDoesNothing) {
    native_pond::release();
    EXPECT_TRUE(native_pond::PONDS.read()->empty());
}

TEST(Displays, EndAllEndsEveryRecordInListOrder) {
    Log log;
    for (int index = 0; index < 3; ++index) {
        displays::WALLPAPERS.write()->push_back(
            {.occlusion = std::make_unique<CountingWatch>(log, index), .window = {}, .screen = {}, .data_folder = index == 0});
    }
    displays::end_all();
    EXPECT_EQ(log, (Log{"ended 0", "ended 1", "ended 2"}));
    EXPECT_TRUE(displays::WALLPAPERS.read()->empty());
}

} // namespace
} // namespace quorel_desktop_lib
