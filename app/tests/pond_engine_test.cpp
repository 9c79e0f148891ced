// The bridge over a real pond host: a headless host on the CPU Vulkan
// driver behind `HostEngine`, driven through `Pond::apply` as the reactions
// drive it.

#include "quorel_desktop_lib/native_pond_host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace quorel_desktop_lib {
namespace {

namespace host = pond_host::host;
namespace runner = pond_host::runner;

class FakeApp final : public system::Application {
public:
    system::ConditionsState& conditions() const override { return conditions_; }
    system::Displays& displays() const override { return displays_; }
    system::PrefsView preferences() const override { return {}; }
    void coverage_changed() const override {}
    void scene_inputs_changed() const override {}
    bool run_on_main_thread(framework::Work work) const override {
        work();
        return true;
    }
    void sleep(std::chrono::nanoseconds) const override {}
    std::shared_ptr<const Application> copy() const override { return nullptr; }

private:
    mutable system::ConditionsState conditions_;
    mutable system::Displays displays_;
};

class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorel-engine-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
        path_ = pattern;
    }
    ~Folder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class HostEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The private CPU driver, unless the run chose a driver itself.
        setenv("VK_DRIVER_FILES", QUOREL_LAVAPIPE_ICD, 0);
        unsetenv("POND_CALM_FPS");
        pond_settings::prefs::Prefs start_prefs;
        start_prefs.theme = "day";
        pond_host::startup::Paths paths{.user_library = user_.path(),
                                        .library = QUOREL_LIBRARY_DIR,
                                        .data = data_.path(),
                                        .shipped_memory = std::nullopt,
                                        .prefs_from_file = false};
        auto start = pond_host::startup::Startup::with(std::move(paths), start_prefs, {});
        ASSERT_TRUE(start) << start.error();
        host::HostOptions options;
        options.seed = 7;
        auto made = host::Host::create(std::nullopt, {96, 54}, std::move(*start), options);
        ASSERT_TRUE(made) << made.error();
        engine_ = std::make_shared<native_pond::HostEngine>(
            runner::Runner::create(std::move(*made), std::unique_ptr<runner::Link>()));
        native_pond::PONDS.write()->push_back(
            {.runner = engine_, .rain = std::nullopt, .displays = {{"wallpaper-0", native_pond::Screen{}}}});
    }
    void TearDown() override { native_pond::release(); }

    host::Host& pond() const { return *engine_->runner().inner().host()->borrow(); }
    void apply() { native_pond::PONDS.write()->front().apply(app_, prefs_); }

    Folder user_;
    Folder data_;
    FakeApp app_;
    prefs::Prefs prefs_;
    std::shared_ptr<native_pond::HostEngine> engine_;
};

TEST_F(HostEngineTest, CoveredDisplayPausesTheHostAndUncoveringResumesIt) {
    apply();
    EXPECT_FALSE(pond().paused());
    system::report_display(app_, "wallpaper-0", system::Condition::Covered, true);
    native_pond::apply_seen_all(app_, prefs_);
    EXPECT_TRUE(pond().paused());
    // Uncovering waits for the window to stay uncovered; forgetting the
    // display's conditions uncovers it at once.
    EXPECT_TRUE(system::forget_display(app_, "wallpaper-0"));
    native_pond::apply_seen_all(app_, prefs_);
    EXPECT_FALSE(pond().paused());
}

TEST_F(HostEngineTest, PreferencesReachTheHostsRecordAndFrameRates) {
    prefs_.frame_rate = "+45";
    prefs_.fireflies = !pond().prefs.fireflies;
    apply();
    EXPECT_EQ(pond().prefs.fireflies, prefs_.fireflies);
    EXPECT_EQ(pond().frame_budget().rates.calm, 45U);
    EXPECT_EQ(pond().frame_budget().rates.lively, 45U);
    // The host's own covered gate stays off.
    engine_->report(0, true);
    EXPECT_FALSE(pond().paused());
}

TEST_F(HostEngineTest, UnchangedPreferencesReloadNothingAndReloadsReachTheHost) {
    apply();
    const std::uint64_t reloads = pond().reloads_finished();
    apply();
    EXPECT_EQ(pond().reloads_finished(), reloads);
    native_pond::reload_on_main();
    EXPECT_EQ(pond().reloads_finished(), reloads + 1);
}

TEST_F(HostEngineTest, RainReachesTheHostOnlyWhenItChanged) {
    prefs_.rain = true;
    apply();
    EXPECT_TRUE(pond().rain());
    // A later change of the host's own switch is not undone by an unchanged
    // preference.
    pond().set_rain(false);
    apply();
    EXPECT_FALSE(pond().rain());
}

TEST_F(HostEngineTest, ReleaseSavesThePondMemory) {
    apply();
    native_pond::release();
    EXPECT_TRUE(std::filesystem::exists(data_.path() / "pond-memory.json"));
}

} // namespace
} // namespace quorel_desktop_lib
