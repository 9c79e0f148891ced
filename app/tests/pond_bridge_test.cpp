/*
 * Checks what the bridge passes on to the running ponds from the preferences and the state of the
 * displays. A test puts ponds, each a FakeEngine with its displays, into the global PONDS list,
 * calls a bridge function such as apply_all() or act_on_main(), and reads what the engine
 * recorded. pond_prefs() and mark_seen() are tried alone, without a pond. PONDS and the
 * POND_CALM_FPS variable outlive a test, so the fixture clears both after each one.
 */
#include "quorel_desktop_lib/native_pond.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorel_desktop_lib {
namespace {

using pond_settings::prefs::AntiAliasing;
using pond_settings::prefs::KoiMood;

// An engine that records what the bridge asks of it, with the seen state of
// `outputs` outputs.
class FakeEngine final : public native_pond::Engine {
public:
    // Every output starts as seen and without an instant, so a test can tell a flag the bridge
    // changed from one it left alone.
    explicit FakeEngine(std::size_t outputs = 1, bool spans = false)
        : seen_(outputs, true), unseen_since_(outputs), spans_(spans) {}

    void shutdown() override { ++shutdowns; }
    void desktop_click_on(std::size_t, bool, double, double, double, double) override {}
    void report(std::uint8_t reason, bool on) override { reports.emplace_back(reason, on); }
    void set_rain(bool on) override { rains.push_back(on); }
    void apply_prefs(const pond_settings::prefs::Prefs& prefs) override { applied.push_back(prefs); }
    void reload() override { ++reloads; }
    void show_still(std::optional<std::uint32_t> family) override { stills.push_back(family); }
    void act(std::uint8_t code) override { acts.push_back(code); }
    bool spans() const override { return spans_; }
    std::optional<OutputSeen> seen(std::size_t index) override {
        // An index past the last output gives no pointers, so the bridge has nothing to write to.
        if (index >= seen_.size()) return std::nullopt;
        // The bridge writes through these pointers straight into the two members. They stay valid
        // because neither container changes its size after construction.
        return OutputSeen{.seen = &seen_[index], .unseen_since = &unseen_since_[index]};
    }

    bool seen_flag(std::size_t index) const { return static_cast<bool>(seen_[index]); }
    std::optional<std::chrono::steady_clock::time_point> unseen_since(std::size_t index) const {
        return unseen_since_[index];
    }

    int shutdowns = 0;
    int reloads = 0;
    std::vector<std::pair<std::uint8_t, bool>> reports;
    std::vector<bool> rains;
    std::vector<pond_settings::prefs::Prefs> applied;
    std::vector<std::optional<std::uint32_t>> stills;
    std::vector<std::uint8_t> acts;

private:
    std::deque<bool> seen_; // not a vector<bool>: the bridge takes pointers
    std::vector<std::optional<std::chrono::steady_clock::time_point>> unseen_since_;
    bool spans_;
};

class FakeApp final : public system::Application {
public:
    system::ConditionsState& conditions() const override { return conditions_; }
    system::Displays& displays() const override { return displays_; }
    system::PrefsView preferences() const override { return {.display_mode = display_mode}; }
    void coverage_changed() const override {}
    void scene_inputs_changed() const override {}
    // Runs the work at once on the caller's thread, so its effects are there when the bridge call
    // returns.
    bool run_on_main_thread(framework::Work work) const override {
        work();
        return true;
    }
    void sleep(std::chrono::nanoseconds) const override {}
    std::shared_ptr<const Application> copy() const override { return nullptr; }

    // Read anew at each preferences() call, so a test can switch to "span" after the ponds are
    // added.
    std::string display_mode = "separate";

private:
    // Mutable because the const accessors above hand out references that the bridge and the tests
    // write through.
    mutable system::ConditionsState conditions_;
    mutable system::Displays displays_;
};

// All screens start at y = 0 and are 1080 high, so only x and width decide which one a point falls
// on.
native_pond::Screen screen(double x, double width, bool main = false) {
    return {.id = "id", .name = "name", .frame = {.x = x, .y = 0, .width = width, .height = 1080}, .main = main};
}

scene::Scene decision(std::string frame_rate, std::string theme = "day", std::string mood = "calm") {
    return {.theme = std::move(theme), .frame_rate = std::move(frame_rate), .koi_mood = std::move(mood)};
}

class PondBridge : public ::testing::Test {
protected:
    // Also cleared beforehand, because the variable may be set in the environment the tests are
    // started from.
    void SetUp() override { unsetenv("POND_CALM_FPS"); }
    void TearDown() override {
        unsetenv("POND_CALM_FPS");
        // Empties PONDS. Otherwise the ponds of this test would receive the calls of the next.
        native_pond::release();
    }

    // The engine is shared with PONDS, so the test can still read its records after the bridge has
    // dropped the pond. An empty `rain` means that none has been handed over yet.
    std::shared_ptr<FakeEngine> add(std::vector<std::pair<std::string, native_pond::Screen>> displays,
                                    std::size_t outputs = 1, bool spans = false, std::optional<bool> rain = {}) {
        auto engine = std::make_shared<FakeEngine>(outputs, spans);
        native_pond::PONDS.write()->push_back({.runner = engine, .rain = rain, .displays = std::move(displays)});
        return engine;
    }

    FakeApp app;
    prefs::Prefs prefs;
};

TEST_F(PondBridge, FrameRateRuleGivesCalmLivelyAndCap) {
    struct Row {
        std::string rate;
        std::optional<std::string> calm_env;
        std::uint32_t calm;
        std::uint32_t lively;
        std::optional<std::uint32_t> cap;
    };
    // A number that fits 32 bits, with or without a plus, becomes the cap and the lively rate, and
    // the calm rate too unless the variable gives one: "60" with "12" gives 12, 60 and 60. Other
    // text, a negative number or 4294967296, one too many, falls back to 20 and 30 without a cap.
    // 0 is taken as a number. A variable that is no number, such as "x", is ignored.
    const std::vector<Row> rows = {
        {"dynamic", {}, 20, 30, {}},       {"+45", {}, 45, 45, 45},        {"-5", {}, 20, 30, {}},
        {"", {}, 20, 30, {}},              {"4294967296", {}, 20, 30, {}}, {"+", {}, 20, 30, {}},
        {"4294967295", {}, 4294967295u, 4294967295u, 4294967295u},          {"60", "12", 12, 60, 60},
        {"dynamic", "12", 12, 30, {}},     {"30", "x", 30, 30, 30},        {"0", {}, 0, 0, 0},
    };
    for (const Row& row : rows) {
        // Set or removed for each row, as a value from the row before would still be in force.
        if (row.calm_env) setenv("POND_CALM_FPS", row.calm_env->c_str(), 1);
        else unsetenv("POND_CALM_FPS");
        const auto budget = native_pond::pond_prefs(prefs, decision(row.rate)).frame_budget;
        EXPECT_EQ(budget.calm_fps, row.calm) << row.rate;
        EXPECT_EQ(budget.lively_fps, row.lively) << row.rate;
        EXPECT_EQ(budget.cap, row.cap) << row.rate;
    }
}

TEST_F(PondBridge, DetailGivesRenderScaleAndFit) {
    // Only the multiples change the scale; the two fit values leave it at 1 and set the fit
    // instead. Names match by exact case, so "FIT-FULL" gets the defaults like any unknown text.
    const std::vector<std::tuple<std::string, double, double>> rows = {
        {"pixel", 1.0, 0.0}, {"", 1.0, 0.0},       {"1x", 1.0, 0.0},       {"2x", 2.0, 0.0},
        {"3x", 3.0, 0.0},    {"fit-half", 1.0, 0.5}, {"fit-full", 1.0, 1.0}, {"FIT-FULL", 1.0, 0.0},
    };
    for (const auto& [detail, scale, fit] : rows) {
        prefs.detail = detail;
        const auto out = native_pond::pond_prefs(prefs, decision("dynamic"));
        EXPECT_EQ(out.render_scale, scale) << detail;
        EXPECT_EQ(out.fit_display, fit) << detail;
    }
}

TEST_F(PondBridge, MoodAntiAliasingAndCoveredGate) {
    EXPECT_EQ(native_pond::pond_prefs(prefs, decision("dynamic", "day", "calm")).koi_mood, KoiMood::Calm);
    // Only the exact text "calm" gives Calm; everything else tried here, even "Calm", is Playful.
    // Unknown anti-aliasing text likewise ends as Off.
    EXPECT_EQ(native_pond::pond_prefs(prefs, decision("dynamic", "day", "Calm")).koi_mood, KoiMood::Playful);
    EXPECT_EQ(native_pond::pond_prefs(prefs, decision("dynamic", "day", "playful")).koi_mood, KoiMood::Playful);
    const std::vector<std::pair<std::string, AntiAliasing>> rows = {
        {"msaa", AntiAliasing::Msaa}, {"fxaa", AntiAliasing::Fxaa}, {"MSAA", AntiAliasing::Off}, {"off", AntiAliasing::Off}};
    for (const auto& [text, expected] : rows) {
        prefs.anti_aliasing = text;
        EXPECT_EQ(native_pond::pond_prefs(prefs, decision("dynamic")).anti_aliasing, expected) << text;
    }
    prefs.pond_scene = "lotus";
    prefs.plant_amount = 1.25;
    const auto out = native_pond::pond_prefs(prefs, decision("dynamic"));
    // The engine is not asked to pause by itself when covered. Whether a pond rests is reported to
    // it by apply_seen_all(), as the tests below show.
    EXPECT_FALSE(out.pause_when_covered);
    EXPECT_EQ(out.scene, "lotus");
    EXPECT_EQ(out.plant_amount, 1.25);
}

TEST_F(PondBridge, SystemThemeWithDarkAppearanceReachesTheHostAsNight) {
    system::report_display(app, "wallpaper", system::Condition::DarkAppearance, true);
    prefs.theme = "system";
    auto engine = add({{"wallpaper-0", screen(0, 1920, true)}});
    native_pond::apply_all(app, prefs);
    ASSERT_EQ(engine->applied.size(), 1u);
    // "system" is resolved before it reaches the engine, which sees only the result. "auto" below
    // is passed on as it is, even with a dark appearance.
    EXPECT_EQ(engine->applied[0].theme, "night");

    prefs.theme = "auto";
    native_pond::apply_all(app, prefs);
    EXPECT_EQ(engine->applied.back().theme, "auto");
}

TEST_F(PondBridge, SpanningPondMarksOnlyTheCoveredDisplayUnseen) {
    // The position of a display in this list is also the index of its output in seen(), so three
    // displays need three outputs.
    auto engine = add({{"wallpaper-0", screen(0, 1920)}, {"wallpaper-1", screen(1920, 1920)},
                       {"wallpaper-2", screen(3840, 1920)}},
                      3, true);
    // In span mode an uncovered display beside others that show the pond is
    // uncovered at once, with no resume wait.
    app.display_mode = "span";
    for (const char* label : {"wallpaper-0", "wallpaper-1", "wallpaper-2"})
        system::report_display(app, label, system::Condition::Covered, false);
    system::report_display(app, "wallpaper-1", system::Condition::Covered, true);
    // The bridge reads the real clock, so the instant can only be pinned between two readings
    // taken around the call.
    const auto before = std::chrono::steady_clock::now();
    native_pond::apply_seen_all(app, prefs);
    const auto after = std::chrono::steady_clock::now();

    // Two displays still show the pond, so as a whole it is not at rest: reason 5 is reported as
    // off. The covered display appears only in its own flag and instant.
    EXPECT_EQ(engine->reports, (std::vector<std::pair<std::uint8_t, bool>>{{5, false}}));
    EXPECT_TRUE(engine->seen_flag(0));
    EXPECT_FALSE(engine->seen_flag(1));
    EXPECT_TRUE(engine->seen_flag(2));
    ASSERT_TRUE(engine->unseen_since(1).has_value());
    EXPECT_GE(*engine->unseen_since(1), before);
    EXPECT_LE(*engine->unseen_since(1), after);
    EXPECT_FALSE(engine->unseen_since(0).has_value());
    EXPECT_FALSE(engine->unseen_since(2).has_value());

    system::report_display(app, "wallpaper-1", system::Condition::Covered, false);
    native_pond::apply_seen_all(app, prefs);
    EXPECT_TRUE(engine->seen_flag(1));
    // Being seen again removes the instant, so the next time out of sight is counted from its own
    // start.
    EXPECT_FALSE(engine->unseen_since(1).has_value());
}

TEST_F(PondBridge, MarkSeenKeepsTheInstantOfAnUnchangedFlag) {
    bool seen = false;
    const auto first = std::chrono::steady_clock::time_point(std::chrono::seconds(5));
    std::optional<std::chrono::steady_clock::time_point> since = first;
    // The flag is already false, so the call at 8 seconds must keep the instant of 5. Overwriting
    // it would restart the unseen time at each repeated check.
    native_pond::mark_seen({.seen = &seen, .unseen_since = &since}, false, first + std::chrono::seconds(3));
    EXPECT_EQ(since, first);
    native_pond::mark_seen({.seen = &seen, .unseen_since = &since}, true, first + std::chrono::seconds(4));
    EXPECT_TRUE(seen);
    EXPECT_EQ(since, std::nullopt);
}

TEST_F(PondBridge, OneDisplayPondRestsAsAWholeWithoutSeenFlags) {
    auto engine = add({{"wallpaper-0", screen(0, 1920)}}, 1, false);
    system::report_display(app, "wallpaper-0", system::Condition::Covered, true);
    native_pond::apply_seen_all(app, prefs);
    // With a single output that does not span, resting is reported for the whole pond. The flag
    // stays true and no instant is set, although the display is covered.
    EXPECT_EQ(engine->reports, (std::vector<std::pair<std::uint8_t, bool>>{{5, true}}));
    EXPECT_TRUE(engine->seen_flag(0));
    EXPECT_FALSE(engine->unseen_since(0).has_value());
}

TEST_F(PondBridge, PondWithoutDisplaysCountsAsPausedAndIsNotApplied) {
    auto engine = add({});
    native_pond::apply_all(app, prefs);
    // With no display there is nothing to work out preferences for, so neither these nor the rain
    // are sent. The pond is still told to rest below.
    EXPECT_TRUE(engine->applied.empty());
    EXPECT_TRUE(engine->rains.empty());
    native_pond::apply_seen_all(app, prefs);
    EXPECT_EQ(engine->reports, (std::vector<std::pair<std::uint8_t, bool>>{{5, true}}));
}

TEST_F(PondBridge, RainIsHandedOverOnlyWhenItChanged) {
    // As a start leaves it: the start-up rain already handed over.
    auto engine = add({{"wallpaper-0", screen(0, 1920)}}, 1, false, prefs.rain);
    native_pond::apply_all(app, prefs);
    native_pond::apply_all(app, prefs);
    EXPECT_TRUE(engine->rains.empty());
    // The preferences go out at each call, changed or not; only the rain is compared with what was
    // handed over last.
    EXPECT_EQ(engine->applied.size(), 2u);

    prefs.rain = !prefs.rain;
    native_pond::apply_all(app, prefs);
    // The first call after the change hands the rain over and remembers it, so this second one
    // adds nothing.
    native_pond::apply_all(app, prefs);
    EXPECT_EQ(engine->rains, std::vector<bool>{prefs.rain});

    // Added without a remembered rain, so its first apply hands the value over whatever it is.
    auto fresh = add({{"wallpaper-1", screen(1920, 1920)}});
    native_pond::apply_all(app, prefs);
    EXPECT_EQ(fresh->rains, std::vector<bool>{prefs.rain});
}

TEST_F(PondBridge, VisitorsGoToThePondUnderThePointer) {
    auto left = add({{"wallpaper-0", screen(0, 1920, true)}});
    auto right = add({{"wallpaper-1", screen(1920, 1920)}});
    // 1920 is where the two displays meet. It belongs to the right one, since a display excludes
    // its right edge. The left one is the main display, so the fallback would have picked the
    // wrong pond.
    native_pond::act_on_main(2, std::pair(1920.0, 10.0));
    EXPECT_TRUE(left->acts.empty());
    EXPECT_EQ(right->acts, std::vector<std::uint8_t>{2});
}

TEST_F(PondBridge, VisitorsOffEveryDisplayGoToTheMainDisplaysPond) {
    auto first = add({{"wallpaper-0", screen(0, 1920)}});
    auto main = add({{"wallpaper-1", screen(1920, 1920, true)}});
    // -5 lies left of both displays, and the next call has no pointer position at all; both fall
    // back in the same way. The main display is second in the list, so its flag decides and not
    // the order.
    native_pond::act_on_main(3, std::pair(-5.0, 10.0));
    native_pond::act_on_main(3, std::nullopt);
    EXPECT_TRUE(first->acts.empty());
    EXPECT_EQ(main->acts, (std::vector<std::uint8_t>{3, 3}));
}

TEST_F(PondBridge, VisitorsWithoutMainDisplayGoToTheFirstPond) {
    auto first = add({{"wallpaper-0", screen(0, 1920)}});
    auto second = add({{"wallpaper-1", screen(1920, 1920)}});
    // The point is on no display and none is marked as main, so the first pond in the list gets
    // the visitor.
    native_pond::act_on_main(2, std::pair(99999.0, 10.0));
    EXPECT_EQ(first->acts, std::vector<std::uint8_t>{2});
    EXPECT_TRUE(second->acts.empty());
}

TEST_F(PondBridge, SendingVisitorsAwayReachesEveryPond) {
    native_pond::act_on_main(5, std::nullopt); // no pond: nothing
    auto first = add({{"wallpaper-0", screen(0, 1920, true)}});
    auto second = add({{"wallpaper-1", screen(1920, 1920)}});
    // The pointer is over the first pond, but code 5 is not aimed at one place and goes to all of
    // them.
    native_pond::act_on_main(5, std::pair(10.0, 10.0));
    EXPECT_EQ(first->acts, std::vector<std::uint8_t>{5});
    EXPECT_EQ(second->acts, std::vector<std::uint8_t>{5});
}

TEST_F(PondBridge, ReloadAndStillFramesReachEveryPond) {
    auto first = add({{"wallpaper-0", screen(0, 1920)}});
    auto second = add({{"wallpaper-1", screen(1920, 1920)}});
    native_pond::reload_on_main();
    native_pond::show_still_on_main(4);
    // An empty value is passed on like a number and not swallowed, so the engines see both calls
    // in order.
    native_pond::show_still_on_main(std::nullopt);
    for (const auto& engine : {first, second}) {
        EXPECT_EQ(engine->reloads, 1);
        EXPECT_EQ(engine->stills, (std::vector<std::optional<std::uint32_t>>{4, std::nullopt}));
    }
}

TEST_F(PondBridge, StopBySecondLabelShutsTheSpanningPondDownOnce) {
    auto single = add({{"wallpaper-9", screen(0, 100)}});
    auto span = add({{"wallpaper-0", screen(0, 1920)}, {"wallpaper-1", screen(1920, 1920)}}, 2, true);
    // Any of a pond's labels stops the whole pond and removes it from the list. The next call,
    // with its other label, therefore finds nothing and must not shut it down again.
    native_pond::stop("wallpaper-1");
    native_pond::stop("wallpaper-0");
    native_pond::stop("nothing");
    EXPECT_EQ(span->shutdowns, 1);
    EXPECT_EQ(single->shutdowns, 0);
    ASSERT_EQ(native_pond::PONDS.read()->size(), 1u);
    // The pond left over has to be the other one, which never had any of these labels.
    EXPECT_EQ(native_pond::PONDS.read()->front().runner.get(), single.get());

    native_pond::release();
    // The first release shuts the pond down and empties the list, so repeating it has no effect.
    // Tear-down depends on this, as it calls release() once more.
    native_pond::release();
    EXPECT_EQ(single->shutdowns, 1);
}

} // namespace
} // namespace quorel_desktop_lib
