// The bridge over a real pond host: a headless host on the CPU Vulkan
// driver behind `HostEngine`, driven through `Pond::apply` as the reactions
// drive it.

#include "quorel_desktop_lib/native_pond_host.hpp"

#include "pond_host/linux/layer.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_render/passes/koi.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorel_desktop_lib {
namespace {

namespace host = pond_host::host;
namespace runner = pond_host::runner;

// Stands in for the running app. Work meant for the main thread runs at once on the calling
// thread, so a test can check the host right after a call, with nothing to wait for.
class FakeApp final : public system::Application {
public:
    system::ConditionsState& conditions() const override { return conditions_; }
    system::Displays& displays() const override { return displays_; }
    system::PrefsView preferences() const override { return {}; }
    void coverage_changed() const override {}
    void scene_inputs_changed() const override {}
    // True tells the caller that the work was taken; here it has also finished by then.
    bool run_on_main_thread(framework::Work work) const override {
        work();
        return true;
    }
    void sleep(std::chrono::nanoseconds) const override {}
    std::shared_ptr<const Application> copy() const override { return nullptr; }

private:
    // Mutable because the const accessors hand out writable references. A condition reported
    // through the app is kept here until the next apply reads it.
    mutable system::ConditionsState conditions_;
    mutable system::Displays displays_;
};

// Owns one temporary folder for the length of a test. Copying is deleted because two owners would
// both remove the same folder.
class Folder {
public:
    Folder() {
        // mkdtemp overwrites the six X's in place, so it needs a writable string; the finished
        // name is copied to path_ afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "quorel-engine-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
        path_ = pattern;
    }
    ~Folder() {
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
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
    // Builds one host and puts it in PONDS. A failed ASSERT here leaves engine_ null, but the test
    // body is then skipped, while TearDown still runs.
    void SetUp() override {
        // The private CPU driver, unless the run chose a driver itself.
        setenv("VK_DRIVER_FILES", QUOREL_LAVAPIPE_ICD, 0);
        // Keeps a value from the caller's environment out of the host, since a test below expects
        // exact frame rates.
        unsetenv("POND_CALM_FPS");
        pond_settings::prefs::Prefs start_prefs;
        start_prefs.theme = "day";
        // The user library and the data folder are temporary, so a run neither reads nor changes
        // the ponds of whoever starts it.
        pond_host::startup::Paths paths{.user_library = user_.path(),
                                        .library = QUOREL_LIBRARY_DIR,
                                        .data = data_.path(),
                                        .shipped_memory = std::nullopt,
                                        .prefs_from_file = false};
        auto start = pond_host::startup::Startup::with(std::move(paths), start_prefs, {});
        ASSERT_TRUE(start) << start.error();
        host::HostOptions options;
        // A fixed seed gives each run the same pond.
        options.seed = 7;
        auto made = host::Host::create(std::nullopt, {96, 54}, std::move(*start), options);
        ASSERT_TRUE(made) << made.error();
        // The fixture keeps a share of the engine that goes into PONDS, so tests can look into the
        // host while native_pond drives it. The link is null because no window is behind it.
        engine_ = std::make_shared<native_pond::HostEngine>(
            runner::Runner::create(std::move(*made), std::unique_ptr<runner::Link>()));
        // With no rain value recorded yet, the first apply passes the preference on. The display
        // key must equal the name the tests report, here "wallpaper-0".
        native_pond::PONDS.write()->push_back(
            {.runner = engine_, .rain = std::nullopt, .displays = {{"wallpaper-0", native_pond::Screen{}}}});
    }
    // PONDS outlives the fixture and apply() takes its front entry, so a pond left by an earlier
    // test would be driven in place of the new one.
    void TearDown() override { native_pond::release(); }

    // Gives the live host, not a copy: tests read it and also change it, as with set_rain below.
    host::Host& pond() const { return *engine_->runner().inner().host()->borrow(); }
    void apply() { native_pond::PONDS.write()->front().apply(app_, prefs_); }

    // Members are destroyed in reverse order, so engine_ lets go of the host before the folders it
    // may write to are removed.
    Folder user_;
    Folder data_;
    FakeApp app_;
    // Tests edit this record and then call apply(); an edit alone changes nothing in the host.
    prefs::Prefs prefs_;
    std::shared_ptr<native_pond::HostEngine> engine_;
};

// A reported condition only reaches the pond with the next apply_seen_all, so each change is
// followed by one. The first apply shows that the pond runs before anything covers it.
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

// The text "+45" must come out as the number 45 for both the calm and the lively rate.
TEST_F(HostEngineTest, PreferencesReachTheHostsRecordAndFrameRates) {
    prefs_.frame_rate = "+45";
    // Taking the opposite of the host's present value means the check cannot pass unless apply
    // really carried it over.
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
    // Counted after the first apply, which may reload by itself. The second apply must leave the
    // count alone and the explicit reload must add exactly one, already finished when the call
    // returns.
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
    // Called while data_ still exists, so the saved file can be seen. TearDown then calls release
    // a second time, which has to be harmless.
    native_pond::release();
    EXPECT_TRUE(std::filesystem::exists(data_.path() / "pond-memory.json"));
}

// A scene of the user's library whose koi come in four families.
constexpr const char* four_families = R"({ "kind": "dynamic", "name": "Four Families", "settings": { "koi-palettes": [
    {"name": "Kohaku", "base": "#f1eadb", "accent": "#dc4b2f", "marking": "#27251f", "fin": "#e6ddca"},
    {"name": "Sanke", "base": "#f2ebdc", "accent": "#df5032", "marking": "#20211f", "fin": "#e7dece"},
    {"name": "Showa", "base": "#eee6d5", "accent": "#d9482e", "marking": "#242622", "fin": "#c9bfaa"},
    {"name": "Ogon", "base": "#e7aa31", "accent": "#cf7626", "marking": "#78431f", "fin": "#d9922a"}
] } })";

// Two headless ponds of a scene with four koi families, the second one
// paused, both in `PONDS`.
class PalettePreviewTest : public ::testing::Test {
protected:
    // Like the fixture above, but with two ponds that read one user library and keep separate data
    // folders.
    void SetUp() override {
        setenv("VK_DRIVER_FILES", QUOREL_LAVAPIPE_ICD, 0);
        pond_settings::prefs::Prefs start_prefs;
        // The scene is picked by the stem of its file, so this must match "four-families.json"
        // below.
        start_prefs.scene = "four-families";
        start_prefs.theme = "day";
        const std::filesystem::path scene = user_.path() / "scenes" / "four-families.json";
        std::filesystem::create_directories(scene.parent_path());
        // The temporary stream closes at the end of this statement, so the scene is complete on
        // disk before a startup reads it.
        std::ofstream(scene, std::ios::binary) << four_families;
        for (std::size_t i = 0; i < 2; ++i) {
            // Built anew in each round because Startup::with takes the paths by move.
            pond_host::startup::Paths paths{.user_library = user_.path(),
                                            .library = QUOREL_LIBRARY_DIR,
                                            .data = data_[i].path(),
                                            .shipped_memory = std::nullopt,
                                            .prefs_from_file = false};
            auto start = pond_host::startup::Startup::with(std::move(paths), start_prefs, {});
            ASSERT_TRUE(start) << start.error();
            host::HostOptions options;
            options.seed = 7;
            auto made = host::Host::create(std::nullopt, {96, 54}, std::move(*start), options);
            ASSERT_TRUE(made) << made.error();
            // Its pipelines are built in the background; the paused pond
            // draws its still frames at once.
            pond_render::gpu::await_pipelines((*made)->gpu());
            engines_[i] = std::make_shared<native_pond::HostEngine>(
                runner::Runner::create(std::move(*made), std::unique_ptr<runner::Link>()));
            // Each pond gets a display name of its own, "wallpaper-0" and "wallpaper-1".
            native_pond::PONDS.write()->push_back({.runner = engines_[i],
                                                   .rain = std::nullopt,
                                                   .displays = {{"wallpaper-" + std::to_string(i), {}}}});
        }
        // Pauses the second pond only. The first argument matters: report(0, true) leaves a pond
        // running in the test above.
        engines_[1]->report(5, true);
    }
    void TearDown() override { native_pond::release(); }

    host::Host& pond(std::size_t i) const { return *engines_[i]->runner().inner().host()->borrow(); }
    // Waits until pond `i`'s frame is done: a pond draws no frame while its
    // last one is in flight.
    void finish_frame(std::size_t i) const {
        host::Host& host = pond(i);
        pond_host::linux::layer::GpuWorkQueue queue(host.gpu());
        // Gives up after 100 rounds without failing, so a frame that stays in flight shows in the
        // checks that follow.
        for (int wait = 0; wait < 100 && host.output().in_flight(); ++wait) host.output().show(queue, true);
    }
    // Looks the pass up again on each call, so a reference from before a scene change is not
    // reused. The cast throws if the slot holds another kind of pass.
    const pond_render::passes::koi::KoiPass& koi(std::size_t i) const {
        const auto& slot = pond(i).renderer().current_parts().scene.by_id[static_cast<std::size_t>(
            pond_render::pass::PassId::Koi)];
        return dynamic_cast<const pond_render::passes::koi::KoiPass&>(*slot);
    }
    // The palette family each koi id wears.
    std::vector<std::size_t> worn(std::size_t i) const {
        // The position in the result is the koi's id, and the value is its index in the scene's
        // palette list.
        std::vector<std::size_t> families;
        for (const auto& appearance : koi(i).appearances()) families.push_back(appearance.palette_index);
        return families;
    }

    Folder user_;
    Folder data_[2];
    std::shared_ptr<native_pond::HostEngine> engines_[2];
};

TEST_F(PalettePreviewTest, EveryKoiOfEveryPondWearsThePreviewedFamilyUntilThePreviewEnds) {
    // The preview has to reach a running and a paused pond, so both states are made sure of first.
    ASSERT_FALSE(pond(0).paused());
    ASSERT_TRUE(pond(1).paused());
    std::vector<std::size_t> usual;
    // Without a preview the families go round by id: ids 0 to 5 wear 0, 1, 2, 3, 0, 1.
    for (std::size_t id = 0; id < pond_render::passes::koi::appearance_count; ++id) usual.push_back(id % 4);
    ASSERT_EQ(worn(0), usual);

    struct Case {
        std::uint32_t index;
        std::size_t family; // beyond the list: the last one
    };
    // Index 99 lies beyond the four families and falls back to the last, 3; index 1 is used as it
    // is.
    const Case cases[] = {{99, 3}, {1, 1}};
    std::vector<std::vector<float>> stills;
    for (const Case& c : cases) {
        finish_frame(1);
        native_pond::show_still_on_main(c.index);
        const std::vector<std::size_t> all(pond_render::passes::koi::appearance_count, c.family);
        EXPECT_EQ(worn(0), all) << c.index;
        EXPECT_EQ(worn(1), all) << c.index;
        // The paused pond drew a still frame in the new colours.
        EXPECT_TRUE(pond(1).drawn_once()) << c.index;
        // The colours of the drawn bodies are kept for each case, to show later that the picture
        // changed and not just the palette index.
        ASSERT_TRUE(koi(1).bodies().colors.has_value());
        stills.push_back(*koi(1).bodies().colors);
        EXPECT_FALSE(stills.back().empty()) << c.index;
    }
    // Families 3 and 1 have different base colours, so equal stills would mean that the paused
    // pond did not draw again.
    EXPECT_NE(stills[0], stills[1]);

    finish_frame(1);
    // No index ends the preview, and both ponds must return to the families they wore before it.
    native_pond::show_still_on_main(std::nullopt);
    EXPECT_EQ(worn(0), usual);
    EXPECT_EQ(worn(1), usual);
    // The same still frame, in the usual colours again.
    EXPECT_TRUE(pond(1).paused());
    EXPECT_NE(*koi(1).bodies().colors, stills[1]);
    EXPECT_NE(*koi(1).bodies().colors, stills[0]);
}

} // namespace
} // namespace quorel_desktop_lib
