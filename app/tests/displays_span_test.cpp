/*
 * Tests a pond that spans several displays, in two stages. The layout functions are checked on
 * hand-made records: order the displays, pick a scale, turn screen frames into pond rectangles and
 * print them with exact digits. Then start_span and stop_span run against FakeSpan, whose
 * replaceable parts append to one event list, so a test can compare the sequence of calls, from
 * the decision for display zero to the engine's save and release. Recorder writes to that same
 * list from its destructor, so the list has to outlive the engines.
 */
#include "quorel_desktop_lib/displays_span.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quorel_desktop_lib::displays {
namespace {

using platform::linux::screens::Frame;
using platform::linux::screens::Screen;

// Builds a display with no window behind it; the layout and ordering tests work from the label,
// frame and main flag.
SpanDisplay record(std::string label, Frame frame, bool main = false) {
    return SpanDisplay{.label = std::move(label), .window = std::nullopt,
                       .screen = Screen{.id = "id-" + label, .name = label, .frame = frame, .main = main}};
}

std::vector<std::string> labels(const std::vector<SpanDisplay>& records) {
    std::vector<std::string> names;
    for (const SpanDisplay& r : records) names.push_back(r.label);
    return names;
}

// The main display moves from index 2 to the front while 3, 1 and 2 keep their input order; the
// numbers in the labels do not sort anything.
TEST(SpanOrder, TheMainDisplayComesFirstAndTheOthersKeepTheirOrder) {
    const std::vector<SpanDisplay> records = {record("wallpaper-3", {}), record("wallpaper-1", {}),
                                              record("wallpaper-7", {}, true), record("wallpaper-2", {})};
    EXPECT_EQ(labels(span_order(records)),
              (std::vector<std::string>{"wallpaper-7", "wallpaper-3", "wallpaper-1", "wallpaper-2"}));
    // The main display hidden: the list keeps its order.
    const std::vector<SpanDisplay> hidden = {record("wallpaper-4", {}), record("wallpaper-2", {})};
    EXPECT_EQ(labels(span_order(hidden)), (std::vector<std::string>{"wallpaper-4", "wallpaper-2"}));
    EXPECT_TRUE(span_order({}).empty());
}

// The match is exact and case-sensitive: "Large" falls back to 4 just like an empty or unknown
// size.
TEST(SpanScale, LargeIsFivePointsPerPondPointAnythingElseFour) {
    EXPECT_EQ(span_scale("large"), 5.0);
    for (const char* size : {"medium", "small", "", "Large"}) EXPECT_EQ(span_scale(size), 4.0) << size;
}

// Screen frames measure y upward and pond rectangles downward, so a rectangle's top works out as
// -(y + height) / scale: -(0 + 1080) / 4 = -270. The second display starts at 1920 / 4 = 480,
// exactly where the first ends, so the pond has no gap or overlap.
TEST(SpanRects, TwoFullHdDisplaysSideBySideGiveTheExactLine) {
    const std::vector<SpanDisplay> records = {record("a", {.x = 0, .y = 0, .width = 1920, .height = 1080}, true),
                                              record("b", {.x = 1920, .y = 0, .width = 1920, .height = 1080})};
    EXPECT_EQ(span_line(span_rects(records, span_scale("medium"))),
              "wallpaper: one pond across 2 displays, [[0.0, -270.0, 480.0, 270.0], [480.0, -270.0, 480.0, 270.0]]");
}

// At 4 screen points per pond point, 1512 x 982 gives 378 x 245.5. The rectangle keeps the half
// point, but the start size needs whole numbers and rounds 245.5 up to 246.
TEST(SpanRects, ScaleAndStartSizeOfDisplayZero) {
    const SpanDisplay main = record("a", {.x = 0, .y = 0, .width = 1512, .height = 982}, true);
    const std::vector<SpanRect> medium = span_rects({main}, span_scale("medium"));
    EXPECT_EQ(medium, (std::vector<SpanRect>{{.x = 0, .y = -245.5, .width = 378.0, .height = 245.5}}));
    EXPECT_EQ(span_start_size(main.screen, span_scale("medium")), std::make_pair(378u, 246u));
    const std::vector<SpanRect> large = span_rects({main}, span_scale("large"));
    // These digits are not what 1512.0 / 5.0 prints, which is 302.4 in the number test below, so
    // they pin the exact floating-point steps of span_rects. Rewriting its formula in an
    // algebraically equal way can break this check.
    EXPECT_EQ(span_number(large[0].width), "302.40000000000003");
    EXPECT_EQ(span_number(large[0].height), "196.4");
    EXPECT_EQ(span_start_size(main.screen, span_scale("large")), std::make_pair(302u, 196u));
    EXPECT_EQ(span_line(large), "wallpaper: one pond across 1 displays, [[0.0, -196.4, 302.40000000000003, 196.4]]");
}

// The lower display's upper edge touches y = 0, so its top is -(-1080 + 1080) / 4, a negated zero.
// The sign survives into the line, and code that normalises zero would change the text.
TEST(SpanRects, ADisplayRightBelowTheMainOneHasANegativeZeroTop) {
    const std::vector<SpanDisplay> records = {record("a", {.x = 0, .y = 0, .width = 1920, .height = 1080}, true),
                                              record("b", {.x = 0, .y = -1080, .width = 1920, .height = 1080})};
    EXPECT_EQ(span_line(span_rects(records, 4.0)),
              "wallpaper: one pond across 2 displays, [[0.0, -270.0, 480.0, 270.0], [0.0, -0.0, 480.0, 270.0]]");
}

// Whole values still get ".0" and negative zero keeps its sign.
TEST(SpanNumbers, ShortestRoundTripWithAFraction) {
    const std::pair<double, std::string> cases[] = {{0.0, "0.0"}, {-0.0, "-0.0"}, {245.5, "245.5"}, {480.0, "480.0"},
                                                    {-270.0, "-270.0"}, {0.1, "0.1"}, {1512.0 / 5.0, "302.4"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(span_number(value), text) << value;
}

// Sizes are divided by the scale, rounded, then held between 1 and the largest 32-bit unsigned
// value, so a screen of zero width still gives a pond one point wide.
TEST(SpanStartSize, IsAtLeastOneAndSaturates) {
    const auto size = [](double w, double h) {
        return span_start_size(Screen{.id = "x", .name = "x", .frame = {.x = 0, .y = 0, .width = w, .height = h}, .main = true},
                               4.0);
    };
    // 0 / 4 is 0 and 1 / 4 rounds to 0, so both sides are raised to 1.
    EXPECT_EQ(size(0, 1), std::make_pair(1u, 1u));
    EXPECT_EQ(size(2, 6), std::make_pair(1u, 2u)); // 0.5 and 1.5 round away from zero
    // NaN ends at the lower limit and 1e300 / 4 at the upper one. Both need handling before the
    // integer conversion, which C++ leaves undefined for NaN and for values out of range.
    EXPECT_EQ(size(std::nan(""), 1e300), std::make_pair(1u, 4294967295u));
}

// An engine that records what happens to it.
class Recorder final : public native_pond::Engine {
public:
    // Keeps a pointer to the caller's list without owning it, so the list must outlive the engine,
    // including the entry its destructor writes.
    Recorder(std::vector<std::string>& events, std::string name) : events_(&events), name_(std::move(name)) {}
    // This entry marks the moment the last owner lets go, so tests can tell an engine that was
    // saved first from one that was merely released.
    ~Recorder() override { events_->push_back(name_ + " dropped"); }
    void shutdown() override { events_->push_back(name_ + " saved"); }
    void desktop_click_on(std::size_t, bool, double, double, double, double) override {}

private:
    std::vector<std::string>* events_;
    std::string name_;
};

// The program around the spanning pond, with every part recorded.
class FakeSpan final : public Span {
public:
    std::vector<SpanDisplay> windows;
    // Mutable because const overrides such as decide have to record too. Declared before ponds_
    // and therefore destroyed after it: engines still in the list at the end of a test write their
    // "dropped" entry into a vector that still exists.
    mutable std::vector<std::string> events;
    mutable std::vector<std::string> lines;
    // Copy of what build received; empty until build is called.
    mutable std::optional<SpanStart> built_from;
    prefs::Prefs prefs;
    SpanParts parts_;
    // Mutable so that the const ponds() can hand out write access.
    mutable MainCell<std::vector<native_pond::Pond>> ponds_;
    // Label of the display whose add_output fails; while unset, add_output succeeds.
    std::optional<std::string> failing_output;
    // Numbers the engines from 1, so the events of an old engine and its replacement can be told
    // apart.
    int engines = 0;

    // The parts capture this, so a FakeSpan must stay where it was built: in a copy they would
    // still record into the first object.
    FakeSpan() {
        parts_.compose = [this](const SpanStart&) -> std::expected<std::unique_ptr<Composed>, std::string> {
            events.push_back("compose");
            return std::make_unique<Composed>();
        };
        parts_.build = [this](const SpanStart& start, std::unique_ptr<Composed>)
            -> std::expected<std::shared_ptr<native_pond::Engine>, std::string> {
            built_from = start;
            const std::string name = "engine " + std::to_string(++engines);
            // Display zero belongs to the build itself, which is why its label appears here and
            // the output entries begin at index 1.
            events.push_back("build " + name + " on " + start.displays.front().label);
            return std::make_shared<Recorder>(events, name);
        };
        parts_.add_output = [this](native_pond::Engine&, std::size_t index,
                                   const SpanDisplay& display) -> std::expected<void, std::string> {
            // The failure returns before the entry is written, so a failed output leaves no trace
            // in the events.
            if (failing_output && display.label == *failing_output) return std::unexpected("no display 1 in the pond");
            events.push_back("output " + std::to_string(index) + " on " + display.label);
            return {};
        };
        parts_.run = [this](native_pond::Engine&, bool paused) { events.push_back(paused ? "run paused" : "run"); };
        parts_.set_rain = [this](native_pond::Engine&, bool on) { events.push_back(on ? "rain on" : "rain off"); };
        parts_.apply = [this](native_pond::Pond& pond, const prefs::Prefs&) {
            // The count shows that the pond already holds its full display list when preferences
            // are applied.
            events.push_back("apply " + std::to_string(pond.displays.size()));
        };
        parts_.play_sound = [this](const prefs::Prefs&) { events.push_back("sound"); };
        // As the pond bridge stops a pond: the first showing the label,
        // saved, then out of the list.
        parts_.stop = [this](std::string_view label) {
            // Declared outside the block so that the pond outlives the list access. Its engine is
            // shut down once that access has ended and released when the lambda returns, which
            // gives "saved" before "dropped".
            std::optional<native_pond::Pond> stopped;
            {
                auto list = ponds_.write();
                for (auto it = list->begin(); it != list->end(); ++it) {
                    // A spanning pond matches by any of its labels, so once one label has stopped
                    // it, a call with another of its labels finds nothing and does nothing.
                    if (std::ranges::any_of(it->displays, [&](const auto& d) { return d.first == label; })) {
                        stopped = std::move(*it);
                        list->erase(it);
                        break;
                    }
                }
            }
            if (stopped) stopped->runner->shutdown();
        };
    }

    std::vector<SpanDisplay> wallpapers() const override { return windows; }
    std::expected<std::filesystem::path, std::string> state_folder() const override { return "/state/quorel"; }
    std::expected<std::filesystem::path, std::string> data_folder() const override { return "/data/quorel"; }
    std::optional<std::filesystem::path> bundled_root() const override { return "/shipped/library"; }
    prefs::Prefs preferences() const override { return prefs; }
    scene::Scene decide(std::string_view label, const prefs::Prefs&) const override {
        events.push_back("decide " + std::string(label));
        scene::Scene decision;
        // A display labelled "paused" is how a test asks for a resting scene.
        decision.paused = label == "paused";
        return decision;
    }
    const SpanParts& parts() const override { return parts_; }
    MainCell<std::vector<native_pond::Pond>>& ponds() const override { return ponds_; }
    void scene_inputs_changed() const override { events.push_back("scene inputs"); }
    void log(const std::string& line) const override { lines.push_back(line); }
};

// Pins the full start-up order: decision and composition come before the engine, outputs are added
// before it runs, and rain, preferences and sound follow. The main display is listed last here, so
// wallpaper-2 becoming display zero also shows that span_order's rule is applied.
TEST(StartSpan, BuildsOnePondOverEveryWindowMainDisplayFirst) {
    FakeSpan span;
    span.prefs.rain = true;
    span.windows = {record("wallpaper-0", {.x = -1920, .y = 0, .width = 1920, .height = 1080}),
                    record("wallpaper-1", {.x = 1920, .y = 0, .width = 1920, .height = 1080}),
                    record("wallpaper-2", {.x = 0, .y = 0, .width = 1920, .height = 1080}, true)};
    ASSERT_TRUE(start_span(span));
    EXPECT_EQ(span.events, (std::vector<std::string>{"decide wallpaper-2", "compose", "build engine 1 on wallpaper-2",
                                                     "output 1 on wallpaper-0", "output 2 on wallpaper-1", "run",
                                                     "rain on", "apply 3", "sound", "scene inputs"}));
    // A display left of the main one keeps its negative position: -1920 / 4 = -480.
    EXPECT_EQ(span.lines, (std::vector<std::string>{
                              "wallpaper: one pond across 3 displays, [[0.0, -270.0, 480.0, 270.0], "
                              "[-480.0, -270.0, 480.0, 270.0], [480.0, -270.0, 480.0, 270.0]]"}));
    // Ends the test if build was not reached, since the next lines dereference the optional.
    ASSERT_TRUE(span.built_from);
    EXPECT_EQ(span.built_from->memory_folder, "/state/quorel");
    EXPECT_EQ(span.built_from->user_library, "/data/quorel/library");
    EXPECT_EQ(span.built_from->bundled_library, "/shipped/library");
    EXPECT_EQ(span.built_from->size, std::make_pair(480u, 270u));

    const auto ponds = span.ponds().read();
    ASSERT_EQ(ponds->size(), 1u);
    const native_pond::Pond& pond = ponds->front();
    EXPECT_EQ(pond.rain, std::optional<bool>(true));
    ASSERT_EQ(pond.displays.size(), 3u);
    EXPECT_EQ(pond.displays[0].first, "wallpaper-2");
    EXPECT_TRUE(pond.displays[0].second.main);
    EXPECT_EQ(pond.displays[1].first, "wallpaper-0");
    EXPECT_EQ(pond.displays[2].first, "wallpaper-1");
}

// The one display is covered by build, so add_output is not called. Its label makes decide return
// a paused scene, and that flag must reach run.
TEST(StartSpan, OneWindowMakesAPondOfOneDisplayAtTheStartSize) {
    FakeSpan span;
    span.prefs.pond_size = "large";
    span.windows = {record("paused", {.x = 0, .y = 0, .width = 1512, .height = 982}, true)};
    ASSERT_TRUE(start_span(span));
    EXPECT_EQ(span.lines, (std::vector<std::string>{
                              "wallpaper: one pond across 1 displays, [[0.0, -196.4, 302.40000000000003, 196.4]]"}));
    EXPECT_EQ(span.built_from->size, std::make_pair(302u, 196u));
    EXPECT_EQ(std::ranges::count_if(span.events, [](const std::string& e) { return e.starts_with("output"); }), 0);
    // Display 0's scene rests: reason 5 is reported with it.
    EXPECT_NE(std::ranges::find(span.events, "run paused"), span.events.end());
}

// The empty list is caught before anything else: not even decide is called.
TEST(StartSpan, NoWindowIsNoDisplaysWithNoLineAndNothingStarted) {
    FakeSpan span;
    EXPECT_EQ(start_span(span), std::unexpected(std::string("no displays")));
    EXPECT_TRUE(span.lines.empty());
    EXPECT_TRUE(span.events.empty());
    EXPECT_TRUE(span.ponds().read()->empty());
}

// The second display fails when the engine already exists. start_span must then release the engine
// without shutting it down, hence "dropped" with no "saved", and must neither run it nor add a
// pond.
TEST(StartSpan, AFailingOutputDropsTheEngineAndLeavesThePondsAsTheyWere) {
    FakeSpan span;
    span.windows = {record("wallpaper-0", {.x = 0, .y = 0, .width = 1920, .height = 1080}, true),
                    record("wallpaper-1", {.x = 1920, .y = 0, .width = 1920, .height = 1080})};
    span.failing_output = "wallpaper-1";
    EXPECT_EQ(start_span(span), std::unexpected(std::string("no display 1 in the pond")));
    // The line is written before the engine is built.
    EXPECT_EQ(span.lines.size(), 1u);
    EXPECT_EQ(span.events, (std::vector<std::string>{"decide wallpaper-0", "compose", "build engine 1 on wallpaper-0",
                                                     "engine 1 dropped"}));
    EXPECT_TRUE(span.ponds().read()->empty());
}

TEST(StartSpan, WithoutTheEnginesPartsItIsNotSupported) {
    FakeSpan span;
    span.windows = {record("wallpaper-0", {.x = 0, .y = 0, .width = 1920, .height = 1080}, true)};
    // A default SpanParts has no part to call. start_span has to notice this before it logs the
    // layout, so no line announces a pond that cannot be built.
    span.parts_ = SpanParts{};
    EXPECT_EQ(start_span(span), std::unexpected(std::string("not supported")));
    EXPECT_TRUE(span.lines.empty());
    EXPECT_TRUE(span.ponds().read()->empty());
}

// The first pond must be saved and gone before the new one is decided and composed, as both are
// given the same state folder. The new scale gives 1920 / 5 = 384 and 1080 / 5 = 216.
TEST(StopSpan, ARebuildSavesTheOldPondBeforeTheNewOneStarts) {
    FakeSpan span;
    span.windows = {record("wallpaper-0", {.x = 0, .y = 0, .width = 1920, .height = 1080}, true),
                    record("wallpaper-1", {.x = 1920, .y = 0, .width = 1920, .height = 1080})};
    ASSERT_TRUE(start_span(span));
    span.events.clear();
    span.prefs.pond_size = "large";
    stop_span(span);
    ASSERT_TRUE(start_span(span));
    // Guards the iterator arithmetic below, which would run past the end of a shorter list.
    ASSERT_GE(span.events.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(span.events.begin(), span.events.begin() + 4),
              (std::vector<std::string>{"engine 1 saved", "engine 1 dropped", "decide wallpaper-0", "compose"}));
    EXPECT_EQ(span.lines.back(),
              "wallpaper: one pond across 2 displays, [[0.0, -216.0, 384.0, 216.0], [384.0, -216.0, 384.0, 216.0]]");
    EXPECT_EQ(span.ponds().read()->size(), 1u);
}

// stop_span must also handle ponds that start_span did not build, here one per display, and finish
// saving and releasing the first before it turns to the second.
TEST(StopSpan, SeparatePondsAreEachStoppedOnce) {
    FakeSpan span;
    span.windows = {record("wallpaper-0", {}, true), record("wallpaper-1", {})};
    {
        // This write access ends with the block, because stop_span takes its own through the stop
        // part.
        auto list = span.ponds().write();
        for (int i = 0; i < 2; ++i) {
            native_pond::Pond pond;
            pond.displays.emplace_back("wallpaper-" + std::to_string(i), span.windows[i].screen);
            pond.runner = std::make_shared<Recorder>(span.events, "pond " + std::to_string(i));
            list->push_back(std::move(pond));
        }
    }
    stop_span(span);
    EXPECT_EQ(span.events,
              (std::vector<std::string>{"pond 0 saved", "pond 0 dropped", "pond 1 saved", "pond 1 dropped"}));
    EXPECT_TRUE(span.ponds().read()->empty());
}

} // namespace
} // namespace quorel_desktop_lib::displays
