// A running pond taking new preferences and library edits: what a reload
// prints, what it hands to the simulation and the frame budget, and that a
// failed composition keeps the last good settings.

#include "pond_host/host.hpp"
#include "pond_host/reload.hpp"

#include "gpu_support.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace pond_host::host {
namespace {

using pond_settings::prefs::KoiMood;
using pond_settings::prefs::Prefs;
using pond_sim::sim::Input;

// Drives a headless host through preference records, edited library files and action codes, then
// looks at what it printed, queued and kept. apply_prefs() and reload() compose the settings
// again; a mood or theme change waits in pending_inputs() until a tick steps, while frame rates
// and renderer switches take effect without one. A composition that fails must leave the
// preferences, settings and queue as they were. Most tests run no tick, so the queue still holds
// what the calls put there.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A last line without a newline still counts, and empty text gives an empty list, which the
    // tests read as nothing printed.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Makes the parent folders first, since a fresh user folder has none, and replaces a file that is
// already there. The stream is a temporary, so the text is flushed and the file closed before the
// call returns and a reload can read it.
void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The shipped day theme with its grade and its settings as given.
std::string day_theme(const std::string& brightness, const std::string& settings) {
    // Both arguments are pasted in as JSON text, so a number comes as 1.2 inside a string and the
    // settings as a whole object with its braces.
    return R"({"grade": {"tint": [1, 1, 1], "brightness": )" + brightness +
           R"(, "contrast": 1, "saturation": 1, "vignette": 0.08, "cloudStrength": 0.1,
              "lightColor": [1, 0.97, 0.9], "lightStrength": 0.05, "lightDirection": [-0.58, 0.82],
              "rainStrength": 0},
             "settings": )" +
           settings + "}";
}

const std::string shipped_day_settings =
    R"({"light": {"surfaceColor": "#ffffff", "koiShare": 0.5}, "fireflies": {"brightness": 0},
        "sparkles": {"starCount": 0, "twinkleCount": 0}})";

// Holds an empty user library and an empty data folder for each test. The folders are members of
// the fixture while the hosts are locals of the test bodies, so a host is gone before its folders
// are removed.
class HostReloadTest : public pond_render::testing::GpuTest {
protected:
    // A headless host on the koi pond in its day theme, with the test's own
    // user library folder searched first.
    std::unique_ptr<Host> make(const std::function<void(Prefs&)>& edit = {}, bool prefs_from_file = false) {
        Prefs prefs;
        prefs.theme = "day";
        // Runs after the theme is set, so an edit can replace it, as the night test does.
        if (edit) edit(prefs);
        startup::Paths paths;
        paths.user_library = user_.path();
        paths.library = QUOREL_LIBRARY_DIR;
        paths.data = data_.path();
        // Decides whether reload() reads prefs.json in the user folder or keeps the record it has.
        paths.prefs_from_file = prefs_from_file;
        auto start = startup::Startup::with(std::move(paths), prefs, {});
        if (!start) {
            // The caller sees a null pointer after the failure is recorded, so a test has to
            // assert on the host before using it.
            ADD_FAILURE() << start.error();
            return nullptr;
        }
        HostOptions options;
        options.seed = 7;
        // A pond of 160 by 90 points puts its centre at (80, 45), where an action without a point
        // is expected to land.
        auto host = Host::create(std::nullopt, {160, 90}, std::move(*start), options);
        if (!host) {
            ADD_FAILURE() << host.error();
            return nullptr;
        }
        return std::move(*host);
    }

    // What one call printed.
    static std::vector<std::string> printed(const std::function<void()>& call) {
        ::testing::internal::CaptureStderr();
        // What the call writes to stderr is swallowed here, so some tests use this helper just to
        // keep reload messages out of their output.
        call();
        return lines(::testing::internal::GetCapturedStderr());
    }

    test_support::TempFolder user_;
    test_support::TempFolder data_;
};

TEST_F(HostReloadTest, AnEqualRecordDoesNothingAtAll) {
    auto host = make();
    ASSERT_TRUE(host);
    const Prefs same = host->prefs;
    EXPECT_TRUE(printed([&] { host->apply_prefs(same, std::nullopt); }).empty());
    EXPECT_TRUE(host->pending_inputs().empty());
    EXPECT_EQ(host->reloads_finished(), 0u);
}

TEST_F(HostReloadTest, ANaNRenderScaleReloadsOnEveryApply) {
    auto host = make();
    ASSERT_TRUE(host);
    Prefs record = host->prefs;
    // NaN is unequal to itself, so the record differs from the stored one even when it is applied
    // a second time, and both calls count as reloads.
    record.render_scale = std::numeric_limits<double>::quiet_NaN();
    host->apply_prefs(record, std::nullopt);
    host->apply_prefs(record, std::nullopt);
    EXPECT_EQ(host->reloads_finished(), 2u);
}

TEST_F(HostReloadTest, ARenderScaleChangeAppliesTheLook) {
    auto host = make();
    ASSERT_TRUE(host);
    Prefs record = host->prefs;
    // With fit_display at 0 the size follows render_scale: 160x90 at scale 2 gives 320x180.
    record.fit_display = 0;
    record.render_scale = 2;
    EXPECT_EQ(printed([&] { host->apply_prefs(record, std::nullopt); }),
              std::vector<std::string>{
                  "render: scale 2.00 (320x180) into 320x180, upscale None, smooth true, msaa false, fxaa false"});
    ASSERT_TRUE(host->look());
    EXPECT_EQ(host->look()->scale, 2.0);
    EXPECT_EQ(host->renderer().render_scale, 2.0);
}

TEST_F(HostReloadTest, OnlyTheMoodPrintsOneLineAndQueuesOneMoodInput) {
    auto host = make();
    ASSERT_TRUE(host);
    Prefs record = host->prefs;
    record.koi_mood = KoiMood::Calm;
    EXPECT_EQ(printed([&] { host->apply_prefs(record, std::nullopt); }),
              std::vector<std::string>{"reload: mood Calm"});
    ASSERT_EQ(host->pending_inputs().size(), 1u);
    const auto* mood = std::get_if<Input::Mood>(&host->pending_inputs()[0].value);
    ASSERT_NE(mood, nullptr);
    EXPECT_EQ(mood->mood, KoiMood::Calm);
    EXPECT_EQ(host->prefs.koi_mood, KoiMood::Calm);
    EXPECT_EQ(host->reloads_finished(), 1u);
}

TEST_F(HostReloadTest, FrameBudgetChangesPrintTheNewRates) {
    struct Case {
        std::uint32_t calm;
        std::uint32_t lively;
        std::optional<std::uint32_t> cap;
        std::string line;
    };
    // The expected pairs follow one rule: the lively rate is held to the cap and to at least 1,
    // then the calm rate to between 1 and the lively one. A calm 20 and lively 30 under a cap of
    // 25 give (20, 25); a calm 40 above a lively 30 gives (30, 30).
    const std::vector<Case> cases{
        {0, 30, std::nullopt, "reload: frame budget (1, 30)"},
        {20, 30, 0, "reload: frame budget (1, 1)"},
        {20, 30, 25, "reload: frame budget (20, 25)"},
        {20, 0, 60, "reload: frame budget (1, 1)"},
        {40, 30, std::nullopt, "reload: frame budget (30, 30)"},
    };
    for (const Case& c : cases) {
        // A fresh host per case, because the line is about a change from the rates in force and a
        // shared host would carry the last case's rates along.
        auto host = make();
        ASSERT_TRUE(host);
        Prefs record = host->prefs;
        record.frame_budget = {.calm_fps = c.calm, .lively_fps = c.lively, .cap = c.cap};
        EXPECT_EQ(printed([&] { host->apply_prefs(record, std::nullopt); }), std::vector<std::string>{c.line})
            << c.line;
        EXPECT_TRUE(host->pending_inputs().empty());
    }
}

TEST_F(HostReloadTest, NineChangedSettingsPrintTheCountAndSixLabels) {
    auto host = make();
    ASSERT_TRUE(host);
    // The user folder is searched first, so this file takes the place of the shipped theme at the
    // same relative path. Three firefly values and six sparkle values differ, which makes the
    // nine; the light settings equal the shipped ones and add nothing.
    write(user_.path() / "themes" / "koi-pond" / "day.json",
          day_theme("1", R"({"light": {"surfaceColor": "#ffffff", "koiShare": 0.5},
              "fireflies": {"count": 17, "brightness": 0.5, "glowSize": 7},
              "sparkles": {"starCount": 3, "starBrightness": 0.6, "starPulse": 0.4, "twinkleCount": 2,
                           "twinkleSize": 5, "seed": 8}})"));
    const auto out = printed([&] { host->reload(); });
    ASSERT_EQ(out.size(), 1u);
    const std::string head = "reload: 9 change(s): ";
    ASSERT_EQ(out[0].substr(0, head.size()), head);
    std::vector<std::string> labels;
    std::string rest = out[0].substr(head.size());
    // Cuts the rest of the line at each comma and space: at is the start of the next label, moved
    // two past a separator, and the piece after the last separator ends the loop.
    for (std::size_t at = 0;;) {
        const std::size_t comma = rest.find(", ", at);
        labels.push_back(rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 2;
    }
    ASSERT_EQ(labels.size(), 6u) << out[0];
    for (const std::string& label : labels)
        EXPECT_TRUE(label.starts_with("fireflies.") || label.starts_with("sparkles.")) << label;
    EXPECT_TRUE(host->settings_changed);
    // An edit within the same theme reaches the simulation's settings without a step, while the
    // flag leaves the renderer to take them later.
    EXPECT_EQ(host->sim().school.core.settings.fireflies.count, 17.0);
}

TEST_F(HostReloadTest, AGradeOnlyThemeEditIsAChangeWithoutLabels) {
    auto host = make();
    ASSERT_TRUE(host);
    // The settings equal the shipped ones, so the reload reports zero changes and no labels; the
    // raised flag shows that the new grade was still taken as a change.
    write(user_.path() / "themes" / "koi-pond" / "day.json", day_theme("1.2", shipped_day_settings));
    EXPECT_EQ(printed([&] { host->reload(); }), std::vector<std::string>{"reload: 0 change(s): "});
    EXPECT_DOUBLE_EQ(host->composed().grade.brightness, 1.2);
    EXPECT_TRUE(host->settings_changed);
}

TEST_F(HostReloadTest, ACompositionErrorKeepsTheLastGoodSettings) {
    auto host = make();
    ASSERT_TRUE(host);
    const Prefs before = host->prefs;
    const auto value = host->composed().value;
    write(user_.path() / "scenes" / "koi-pond.json", R"({"kind": "painting"})");
    Prefs record = before;
    // Two otherwise valid changes travel with the broken scene, so the checks below can tell a
    // full refusal from one that applied part of the record.
    record.koi_mood = KoiMood::Calm;
    record.frame_budget.calm_fps = 5;
    const auto out = printed([&] { host->apply_prefs(record, std::nullopt); });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].starts_with("reload: scenes/koi-pond.json: kind must be")) << out[0];
    EXPECT_TRUE(out[0].ends_with("; keeping the last good settings")) << out[0];
    // The stored record stays the old one as well; had it taken the new values, applying the same
    // record after a repair would look like no change.
    EXPECT_EQ(host->prefs, before);
    EXPECT_EQ(host->composed().value, value);
    EXPECT_EQ(host->frame_budget().rates, budget::Rates::from(before.frame_budget));
    EXPECT_TRUE(host->pending_inputs().empty());
    EXPECT_EQ(host->reloads_finished(), 0u);
}

TEST_F(HostReloadTest, AThemeChangeOfTheSameSceneIsAStageInputFollowedByRainWhenRaining) {
    auto host = make();
    ASSERT_TRUE(host);
    host->set_rain(true);
    // This first rain input keeps index 0, so the theme change is expected at 1 and the rain that
    // follows it at 2.
    ASSERT_EQ(host->pending_inputs().size(), 1u);
    Prefs record = host->prefs;
    record.theme = "dusk";
    EXPECT_EQ(printed([&] { host->apply_prefs(record, 2.0); }), std::vector<std::string>{"reload: theme dusk"});
    ASSERT_EQ(host->pending_inputs().size(), 3u);
    const auto* stage = std::get_if<Input::Stage>(&host->pending_inputs()[1].value);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->change->blend_seconds, 2.0);
    EXPECT_EQ(stage->change->grade, host->composed().grade);
    const auto* rain = std::get_if<Input::Rain>(&host->pending_inputs()[2].value);
    ASSERT_NE(rain, nullptr);
    EXPECT_EQ(rain->level, 1.0);
    EXPECT_EQ(host->composed().theme, "dusk");
}

TEST_F(HostReloadTest, AnArtSceneSendsTheVisitorsAwayOnceAndBackQueuesNothing) {
    auto host = make();
    ASSERT_TRUE(host);
    Prefs art = host->prefs;
    art.scene = "span-sky";
    printed([&] { host->apply_prefs(art, std::nullopt); });
    EXPECT_EQ(host->composed().kind, pond_settings::SceneKind::Art);
    const auto leaving = [&] {
        std::size_t n = 0;
        // Adds a bool as 0 or 1. Nothing is stepped in this test, so inputs pile up and the count
        // covers both scene changes.
        for (const Input& input : host->pending_inputs()) n += std::holds_alternative<Input::VisitorsLeave>(input.value);
        return n;
    };
    EXPECT_EQ(leaving(), 1u);
    Prefs back = art;
    back.scene = "koi-pond";
    printed([&] { host->apply_prefs(back, std::nullopt); });
    EXPECT_EQ(leaving(), 1u);
}

TEST_F(HostReloadTest, WarningsArePrintedOnlyWhenTheyChange) {
    auto host = make();
    ASSERT_TRUE(host);
    Prefs missing = host->prefs;
    missing.scene = "no-such-scene";
    const auto first = printed([&] { host->apply_prefs(missing, std::nullopt); });
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first[0].starts_with("settings: ")) << first[0];
    // The scene is still missing, so the same warnings come up again and are held back because
    // they were printed before.
    const auto second = printed([&] { host->reload(); });
    for (const std::string& line : second) EXPECT_FALSE(line.starts_with("settings: ")) << line;
}

TEST_F(HostReloadTest, PlanComposesANewSceneWithTheSameResolvedTheme) {
    auto host = make();
    ASSERT_TRUE(host);
    Prefs record = host->prefs;
    // Both scenes resolve to the day theme, so a comparison of themes alone would miss this
    // change.
    record.scene = "autumn-pond";
    printed([&] { host->apply_prefs(record, std::nullopt); });
    EXPECT_EQ(host->composed().scene, "autumn-pond");
    EXPECT_EQ(host->composed().theme, "day");
}

TEST_F(HostReloadTest, LibraryRootsListTheUserFolderFirst) {
    auto host = make();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->library_roots(),
              (std::vector<std::filesystem::path>{user_.path(), std::filesystem::path(QUOREL_LIBRARY_DIR)}));
}

TEST_F(HostReloadTest, RendererSwitchesFollowTheRecord) {
    auto host = make();
    // One host takes the four cases in turn, so a switch turned off by one case has to be turned
    // on again by the next.
    ASSERT_TRUE(host);
    // Each switch off alone, then all on again.
    const struct {
        bool fireflies;
        bool cloud_shadows;
        bool water_acoustics;
    } cases[] = {{false, true, true}, {true, false, true}, {true, true, false}, {true, true, true}};
    for (const auto& c : cases) {
        Prefs record = host->prefs;
        record.fireflies = c.fireflies;
        record.cloud_shadows = c.cloud_shadows;
        record.water_acoustics = c.water_acoustics;
        host->apply_prefs(record, std::nullopt);
        EXPECT_EQ(host->renderer().fireflies, c.fireflies);
        EXPECT_EQ(host->renderer().cloud_shadows, c.cloud_shadows);
        EXPECT_EQ(host->renderer().current_lines, c.water_acoustics);
    }
}

// A theme switch waits in the inputs until a step applies it; a callback
// that steps nothing (the first after a resume) must not hand the old
// settings to the renderer and forget the change.
TEST_F(HostReloadTest, TheRendererTakesANewThemeAfterTheStepThatAppliedIt) {
    auto host = make([](Prefs& prefs) { prefs.theme = "night"; });
    ASSERT_TRUE(host);
    // Outlives the loop: the last instant, 2 seconds, is ticked again below to get a callback
    // without a step.
    double t = 0;
    for (int frame = 0; frame <= 60; ++frame) {
        t = frame / 30.0;
        host->tick(t);
    }
    const pond_settings::types::Settings night = host->sim().school.core.settings;
    ASSERT_TRUE(host->renderer().settings() == night);

    Prefs record = host->prefs;
    record.theme = "day";
    host->apply_prefs(record, std::nullopt);
    ASSERT_TRUE(host->settings_changed);
    const std::uint64_t steps = host->sim().step_count;
    host->tick(t); // the same instant again: no step
    ASSERT_EQ(host->sim().step_count, steps);
    EXPECT_TRUE(host->settings_changed);

    // A tenth of a second later there is time for a step, which takes the queued stage change;
    // after it the renderer gets the simulation's settings and the flag drops.
    host->tick(t + 0.1);
    ASSERT_GT(host->sim().step_count, steps);
    EXPECT_FALSE(host->sim().school.core.settings == night);
    EXPECT_TRUE(host->renderer().settings() == host->sim().school.core.settings);
    EXPECT_FALSE(host->settings_changed);
}

TEST_F(HostReloadTest, ActionsWithoutAPointAimAtThePondCentre) {
    auto host = make();
    ASSERT_TRUE(host);
    host->act(0);
    host->act(1, std::pair{10.0, 20.0});
    ASSERT_EQ(host->pending_inputs().size(), 2u);
    const auto* call = std::get_if<Input::Call>(&host->pending_inputs()[0].value);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->x, 80.0);
    EXPECT_EQ(call->y, 45.0);
    const auto* feed = std::get_if<Input::Feed>(&host->pending_inputs()[1].value);
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(feed->x, 10.0);
    EXPECT_EQ(feed->y, 20.0);
}

TEST_F(HostReloadTest, ActionCodesQueueTheirInputs) {
    // Pairs of an action code and the variant index of the input it queues. Codes 2 and 3 share
    // index 9, so the kind of visitor is checked on its own at the end.
    const std::vector<std::pair<std::uint8_t, std::size_t>> cases{
        {2, 9}, {3, 9}, {4, 13}, {5, 10}, {6, 12}, {7, 2}, {8, 3}};
    for (const auto& [code, tag] : cases) {
        auto host = make();
        ASSERT_TRUE(host);
        printed([&] { host->act(code); });
        ASSERT_EQ(host->pending_inputs().size(), 1u) << int(code);
        EXPECT_EQ(host->pending_inputs()[0].tag(), tag) << int(code);
    }
    auto host = make();
    ASSERT_TRUE(host);
    host->act(3);
    const auto* goose = std::get_if<Input::BringVisitor>(&host->pending_inputs()[0].value);
    ASSERT_NE(goose, nullptr);
    EXPECT_EQ(goose->kind, pond_sim::sim::VisitorKind::Goose);
}

TEST_F(HostReloadTest, VisitorCodesInAnArtSceneOnlyPrintWhy) {
    auto host = make([](Prefs& prefs) { prefs.scene = "span-sky"; });
    ASSERT_TRUE(host);
    for (const std::uint8_t code : {2, 3, 4}) {
        EXPECT_EQ(printed([&] { host->act(code); }),
                  std::vector<std::string>{"visitors: span-sky is an art theme, so no visitors come"});
    }
    EXPECT_TRUE(host->pending_inputs().empty());
}

TEST_F(HostReloadTest, FlippingTheMoodTwiceComesBackWithTwoMoodInputs) {
    auto host = make();
    ASSERT_TRUE(host);
    // The default mood is Playful, so two flips end where they began; both inputs stay in the
    // queue instead of cancelling out.
    EXPECT_EQ(printed([&] {
                  host->act(8);
                  host->act(8);
              }),
              (std::vector<std::string>{"mood: Calm", "mood: Playful"}));
    EXPECT_EQ(host->mood(), KoiMood::Playful);
    ASSERT_EQ(host->pending_inputs().size(), 2u);
    EXPECT_EQ(std::get<Input::Mood>(host->pending_inputs()[0].value).mood, KoiMood::Calm);
    EXPECT_EQ(std::get<Input::Mood>(host->pending_inputs()[1].value).mood, KoiMood::Playful);
    EXPECT_EQ(host->prefs.koi_mood, KoiMood::Playful);
}

TEST_F(HostReloadTest, TheNextThemeCodeSaysWhereItWentOrWhyNot) {
    auto host = make();
    ASSERT_TRUE(host);
    // Day is followed by golden-hour, and the switch is queued as a stage change like one made
    // through the preferences.
    EXPECT_EQ(printed([&] { host->act(9); }), std::vector<std::string>{"theme: golden-hour"});
    EXPECT_EQ(host->composed().theme, "golden-hour");
    ASSERT_EQ(host->pending_inputs().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Input::Stage>(host->pending_inputs()[0].value));

    auto art = make([](Prefs& prefs) { prefs.scene = "span-sky"; });
    ASSERT_TRUE(art);
    EXPECT_EQ(printed([&] { art->act(9); }), std::vector<std::string>{"theme: an art theme has no times of day"});
    EXPECT_TRUE(art->pending_inputs().empty());
}

TEST_F(HostReloadTest, OverridesWrittenByATestAidReachTheSceneAndTheirRemovalUndoesThem) {
    auto host = make();
    ASSERT_TRUE(host);
    // Read before the edit, so the last line can show that removing the file brings back the
    // shipped value.
    const double shipped_count = host->composed().settings.koi.initial_count;
    const std::filesystem::path file = user_.path() / "overrides" / "koi-pond.json";
    // The action just writes the file; the settings change with the reload that follows.
    EXPECT_EQ(printed([&] { host->act(11); }), std::vector<std::string>{"test aid: edited " + file.string()});
    EXPECT_EQ(std::filesystem::file_size(file), 66u);
    printed([&] { host->reload(); });
    EXPECT_EQ(host->composed().settings.koi.initial_count, 6.0);
    EXPECT_FALSE(host->composed().settings.visitors.enabled);
    EXPECT_EQ(printed([&] { host->act(13); }), std::vector<std::string>{"test aid: edited " + file.string()});
    EXPECT_FALSE(std::filesystem::exists(file));
    printed([&] { host->reload(); });
    EXPECT_EQ(host->composed().settings.koi.initial_count, shipped_count);
}

TEST_F(HostReloadTest, AHalfWrittenOverridesFileIsReportedAndThePondRunsOn) {
    auto host = make();
    ASSERT_TRUE(host);
    printed([&] { host->act(12); });
    EXPECT_EQ(std::filesystem::file_size(user_.path() / "overrides" / "koi-pond.json"), 14u);
    const auto out = printed([&] { host->reload(); });
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out[0].starts_with("reload: ") || out[0].starts_with("settings: ")) << out[0];
    // A damaged overrides file must not end the pond: the tick after it does not ask to stop.
    EXPECT_FALSE(host->tick(0.0).stop);
}

TEST_F(HostReloadTest, RemovingAMissingOverridesFileSaysSo) {
    auto host = make();
    ASSERT_TRUE(host);
    const std::filesystem::path file = user_.path() / "overrides" / "koi-pond.json";
    EXPECT_EQ(printed([&] { host->act(13); }),
              std::vector<std::string>{"test aid: " + file.string() + ": No such file or directory"});
}

TEST_F(HostReloadTest, APrefsFileChangesNothingUnlessReloadsReadIt) {
    auto host = make();
    ASSERT_TRUE(host);
    const Prefs before = host->prefs;
    printed([&] { host->act(10); });
    EXPECT_EQ(std::filesystem::file_size(user_.path() / "prefs.json"), 77u);
    // prefs_from_file is off here, so the new file sits unread in the user folder and the reload
    // finds nothing different.
    EXPECT_TRUE(printed([&] { host->reload(); }).empty());
    EXPECT_EQ(host->prefs, before);
}

TEST_F(HostReloadTest, UnknownCodesDoNothing) {
    auto host = make();
    ASSERT_TRUE(host);
    for (const std::uint8_t code : {14, 200}) EXPECT_TRUE(printed([&] { host->act(code); }).empty());
    EXPECT_TRUE(host->pending_inputs().empty());
}

TEST_F(HostReloadTest, ReloadsReadThePrefsFileWhenAskedTo) {
    auto host = make({}, true);
    ASSERT_TRUE(host);
    printed([&] { host->act(10); });
    const auto out = printed([&] { host->reload(); });
    // Searched for instead of compared by position, because the new theme may print a line among
    // these.
    EXPECT_NE(std::find(out.begin(), out.end(), "reload: mood Calm"), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), "reload: frame budget (24, 30)"), out.end()) << out.size();
    EXPECT_EQ(host->prefs.theme, "moonlight");
    EXPECT_EQ(host->prefs.frame_budget.calm_fps, 24u);
}

TEST_F(HostReloadTest, AnUnreadablePrefsFileKeepsTheLastGoodSettings) {
    auto host = make({}, true);
    ASSERT_TRUE(host);
    const Prefs before = host->prefs;
    // An object cut off after its first word cannot be parsed, and the reload then keeps the
    // record it had.
    std::ofstream(user_.path() / "prefs.json") << "{ half";
    const auto out = printed([&] { host->reload(); });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].starts_with("reload: ")) << out[0];
    EXPECT_TRUE(out[0].ends_with("; keeping the last good settings")) << out[0];
    EXPECT_EQ(host->prefs, before);
    EXPECT_EQ(host->reloads_finished(), 0u);
}

} // namespace
} // namespace pond_host::host
