// The host of one pond, headless on the CPU driver: its start-up lines, the
// frame budget it takes from the preferences, the frame loop's steps, clicks
// and drawing into the layer output.

#include "pond_host/host.hpp"

#include "gpu_support.hpp"
#include "png_support.hpp"
#include "pond_render/passes/canopy.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace pond_host::host {
namespace {

namespace layer = linux::layer;
using pond_sim::sim::Input;

// Runs a pond's host without a display and checks it from start-up to shutdown. A tick() runs the
// scripted actions that are due, steps the simulation with the queued clicks, and draws if the
// last frame has left the GPU; the output shows a frame once its completion arrives. Two kinds of
// queue drive that: a real one, which finish() waits on, and FakeQueue, whose completions the
// tests release by hand. The times passed to tick() are the host's clock, so most tests need no
// real waiting.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string adapter_name(const pond_render::gpu::Gpu& gpu) {
    WGPUAdapterInfo info{};
    EXPECT_EQ(wgpuAdapterGetInfo(gpu.adapter(), &info), WGPUStatus_Success);
    // The device name is copied into a string before the members are freed, because freeing them
    // ends the life of the text they point to.
    std::string name = pond_render::gpu::text(info.device);
    wgpuAdapterInfoFreeMembers(info);
    return name;
}

// Completions happen when the test says so.
class FakeQueue final : public layer::WorkQueue {
public:
    // Keeps the callback unrun, so a submitted frame counts as in flight until complete() is
    // called.
    void on_work_done(std::move_only_function<void()> done) override { pending_.push_back(std::move(done)); }
    // Polling finishes nothing here, so a host that polls cannot move a frame along by itself.
    void poll(bool) override {}
    // Frames count from 1, so complete(1) runs entry 0. Asking for a frame that was not submitted
    // throws from at() and fails the test.
    void complete(std::size_t n) { pending_.at(n - 1)(); }

private:
    std::vector<std::move_only_function<void()>> pending_;
};

// Makes hosts on the shipped library with an empty data folder of the test's own, where the memory
// file is looked for and saved. The folder is a member and the hosts are locals, so it outlives
// them.
class HostTest : public pond_render::testing::GpuTest {
protected:
    // Waits (100 ms at a time, at most 20 s) until every output of `host`
    // has its frame on screen: one frame is in flight at most.
    static void finish(Host& host) {
        layer::GpuWorkQueue queue(host.gpu());
        // The main output is not enough for a spanning pond: one lagging display keeps the wait
        // going.
        const auto behind = [&] {
            bool any = host.output().in_flight();
            if (host.span()) {
                for (const Output& out : host.span()->outputs) any = any || out.layer.in_flight();
            }
            return any;
        };
        // 200 rounds of 100 ms give the 20 s; the bound keeps a stuck GPU from hanging the test
        // run.
        for (int wait = 0; wait < 200 && behind(); ++wait) {
            host.output().show(queue, true);
            if (host.span()) {
                for (Output& out : host.span()->outputs) out.layer.show(queue, true);
            }
        }
    }

    // A headless host of `size` on the shipped library's koi pond in its day
    // theme, with seed 7 unless the options say otherwise.
    std::unique_ptr<Host> make(Size size = {480, 270}, HostOptions options = {},
                               const std::function<void(pond_settings::prefs::Prefs&)>& edit = {}) {
        pond_settings::prefs::Prefs prefs;
        prefs.theme = "day";
        // Comes after the day theme so that a test can replace the theme or the scene.
        if (edit) edit(prefs);
        startup::Paths paths;
        paths.library = QUOREL_LIBRARY_DIR;
        paths.data = data_.path();
        auto start = startup::Startup::with(std::move(paths), prefs, {});
        if (!start) {
            ADD_FAILURE() << start.error();
            return nullptr;
        }
        // Zero is the default of the options and is read as unset, so a test cannot ask for seed 0
        // through this helper.
        if (options.seed == 0) options.seed = 7;
        auto host = Host::create(std::nullopt, size, std::move(*start), options);
        if (!host) {
            ADD_FAILURE() << host.error();
            return nullptr;
        }
        // Its pipelines are built in the background; the tests draw at once.
        pond_render::gpu::await_pipelines((*host)->gpu());
        return std::move(*host);
    }

    test_support::TempFolder data_;
};

TEST_F(HostTest, PrintsWhatItRunsOnAndThatNoMemoryIsSaved) {
    ::testing::internal::CaptureStderr();
    const auto host = make();
    // The capture is ended before the assertion, since a failed one leaves the test and the
    // capture would otherwise stay open.
    const auto printed = lines(::testing::internal::GetCapturedStderr());
    ASSERT_NE(host, nullptr);
    // The whole list is compared, so an extra line or a changed order at start-up fails too.
    const std::vector<std::string> expected{
        "frames: headless (sRGB)",
        "adapter=" + adapter_name(host->gpu()) + " drawable=480x270 format=Bgra8Unorm scene=koi-pond theme=day",
        "memory: none saved yet (" + (data_.path() / "pond-memory.json").string() + ")",
        "render: scale 1.00 (480x270) into 480x270, upscale None, smooth false, "
        "msaa false, fxaa false"};
    EXPECT_EQ(printed, expected);
}

TEST_F(HostTest, UntaggedBuffersAreNamedSo) {
    ::setenv("POND_UNTAGGED", "", 1);
    // An empty value is enough to set the option. The variable is removed straight after reading,
    // so later tests do not inherit it.
    HostOptions options = HostOptions::from_environment();
    ::unsetenv("POND_UNTAGGED");
    ::testing::internal::CaptureStderr();
    const auto host = make({480, 270}, options);
    const auto printed = lines(::testing::internal::GetCapturedStderr());
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.front(), "frames: headless (untagged)");
}

TEST_F(HostTest, LoadsASavedMemory) {
    std::ofstream(data_.path() / "pond-memory.json")
        << R"({"version":1,"savedAt":1700000000000,"koi":[],"feeding":null,)"
        << R"("greeting":{"lastGreetedAt":1699990000000,"lastSeenAt":1699999000000}})";
    ::testing::internal::CaptureStderr();
    const auto host = make();
    const auto printed = lines(::testing::internal::GetCapturedStderr());
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(printed.size(), 4u); // the last one is the look's
    EXPECT_EQ(printed[2], "memory: loaded from " + (data_.path() / "pond-memory.json").string() + " (Own)");
    // The greeting time has to reach the simulation unchanged, in milliseconds as stored.
    EXPECT_EQ(host->sim().school.last_greeted_at, 1699990000000.0);
}

TEST_F(HostTest, TheRendererStartsWithTheSwitchesOfThePreferences) {
    const struct {
        bool fireflies;
        bool cloud_shadows;
        bool water_acoustics;
    } cases[] = {{false, true, true}, {true, false, true}, {true, true, false}};
    // One switch is off in each case, so two switches wired to each other's setting would show.
    for (const auto& c : cases) {
        const auto host = make({64, 36}, {}, [&](pond_settings::prefs::Prefs& prefs) {
            prefs.fireflies = c.fireflies;
            prefs.cloud_shadows = c.cloud_shadows;
            prefs.water_acoustics = c.water_acoustics;
        });
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->renderer().fireflies, c.fireflies);
        EXPECT_EQ(host->renderer().cloud_shadows, c.cloud_shadows);
        EXPECT_EQ(host->renderer().current_lines, c.water_acoustics);
    }
}

TEST_F(HostTest, AShutdownSavesTheMemoryAsSeenAtTheSimulationsClock) {
    const auto host = make({64, 36});
    ASSERT_NE(host, nullptr);
    for (int frame = 0; frame <= 90; ++frame) host->tick(frame / 30.0);
    ASSERT_GT(host->sim().step_count, 0u);
    // Read before the shutdown and compared exactly below: lastSeenAt takes the simulation's time,
    // not the moment of saving.
    const double clock = host->sim().wall_ms;
    ::testing::internal::CaptureStderr();
    host->shutdown();
    EXPECT_EQ(lines(::testing::internal::GetCapturedStderr()),
              std::vector<std::string>{"memory: saved (" + std::to_string(host->sim().school.change_count) +
                                       " change(s) so far)"});
    const auto saved = nlohmann::json::parse(test_support::read_file(data_.path() / "pond-memory.json"));
    EXPECT_EQ(saved["greeting"]["lastSeenAt"].get<double>(), clock);
}

TEST_F(HostTest, AShutdownWritesTheFrameLogOnce) {
    test_support::TempFolder logs;
    const struct {
        std::filesystem::path file;
        std::string line;
    } cases[] = {{logs.path() / "frames.csv", "frame log: written"},
                 {logs.path() / "missing" / "frames.csv", "frame log: No such file or directory"}};
    for (const auto& c : cases) {
        HostOptions options;
        options.frame_log = c.file;
        const auto host = make({64, 36}, options);
        ASSERT_NE(host, nullptr);
        // One row per tick: with the header that makes four lines in the file.
        for (int frame = 0; frame < 3; ++frame) host->tick(frame / 30.0);
        ::testing::internal::CaptureStderr();
        host->shutdown();
        const auto printed = lines(::testing::internal::GetCapturedStderr());
        // The memory is saved first, so the line about the log is the second one.
        ASSERT_EQ(printed.size(), 2u);
        EXPECT_EQ(printed[1], c.line);
        // The log is let go in the failing case too, so a later shutdown has nothing to retry.
        EXPECT_FALSE(host->frame_log().has_value());
        if (c.line != "frame log: written") continue;
        EXPECT_EQ(lines(test_support::read_file(c.file)).size(), 4u); // the header and three rows
        // Taken down once, the log is gone: a second shutdown only saves.
        std::filesystem::remove(c.file);
        ::testing::internal::CaptureStderr();
        host->shutdown();
        EXPECT_EQ(lines(::testing::internal::GetCapturedStderr()).size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(c.file));
    }
}

// The autumn pond's painting puts boulders along its shores and leaf mats on
// its water: once it has landed the simulation holds them, and the koi keep
// out of the boulders.
TEST_F(HostTest, APaintedScenesObstaclesReachTheSimulation) {
    const auto host = make({480, 270}, {}, [](pond_settings::prefs::Prefs& prefs) { prefs.scene = "autumn-pond"; });
    ASSERT_NE(host, nullptr);
    pond_sim::sim::Sim& sim = host->sim();
    std::shared_ptr<const pond_sim::surface::SceneSurface> painted;
    double t = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the rocks inside the simulation, which come after the painting has landed and a
    // step has taken its input; the deadline stops a painting that does not arrive from looping
    // without end.
    while (sim.school.surface.rocks.empty() && std::chrono::steady_clock::now() < deadline) {
        host->tick(t);
        t += 1 / 30.0;
        // The surface is visible in the queue between the tick that receives it and the step that
        // takes it, so it has to be looked for after each tick.
        for (const Input& input : host->pending_inputs()) {
            if (const auto* surface = std::get_if<Input::Surface>(&input.value)) painted = surface->surface;
        }
    }
    ASSERT_NE(painted, nullptr) << "no painting landed";
    ASSERT_FALSE(painted->rocks.empty());
    ASSERT_FALSE(painted->pads.empty());
    // The simulation must hold the same obstacles as the painting, both as its surface and in the
    // area of its core.
    EXPECT_EQ(sim.school.surface, *painted);
    EXPECT_EQ(sim.school.core.area.rocks, painted->rocks);
    EXPECT_FALSE(sim.school.surface_map.empty());

    // No koi lies inside a boulder for longer than a contact's nudge.
    std::vector<int> inside(sim.school.core.koi_count, 0);
    // inside counts the steps in a row that a koi has spent within a boulder, and longest keeps
    // the highest count: in, in, out, in gives 1, 2, 0, 1 and a longest of 2.
    int longest = 0;
    for (int step = 0; step < 3000; ++step) {
        // Steps the simulation directly, with no inputs, so the 3,000 steps need no callbacks or
        // drawing.
        sim.step_with_alpha({}, 0.0);
        for (std::size_t i = 0; i < inside.size(); ++i) {
            const auto p = sim.school.core.koi[i].position;
            const bool in = std::ranges::any_of(painted->rocks, [&](const pond_sim::surface::Circle& rock) {
                // Strictly less, so a koi whose position is exactly on the rim is outside.
                return std::hypot(p.x - rock.x, p.y - rock.y) < rock.radius;
            });
            inside[i] = in ? inside[i] + 1 : 0;
            longest = std::max(longest, inside[i]);
        }
    }
    EXPECT_LE(longest, 3);
}

// A memory nested 60,000 deep (a damaged or planted file) is no memory: the
// pond starts fresh instead of running out of stack while copying it.
TEST_F(HostTest, ADeeplyNestedMemoryStartsFresh) {
    std::ofstream(data_.path() / "pond-memory.json")
        << R"({"version":1,"greeting":{"lastGreetedAt":1699990000000},"feeding":)" << std::string(60'000, '[')
        << std::string(60'000, ']') << "}";
    ::testing::internal::CaptureStderr();
    const auto host = make();
    const auto printed = lines(::testing::internal::GetCapturedStderr());
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(printed.size(), 4u);
    EXPECT_TRUE(printed[2].starts_with("memory: ")) << printed[2];
    EXPECT_FALSE(printed[2].starts_with("memory: loaded")) << printed[2];
    // The greeting in the damaged file is well formed, but a refused file gives none of its
    // values.
    EXPECT_EQ(host->sim().school.last_greeted_at, 0.0);
}

TEST_F(HostTest, FrameBudgetRatesComeFromThePreferences) {
    using pond_settings::prefs::FrameBudget;
    struct Case {
        FrameBudget budget;
        std::uint32_t calm;
        std::uint32_t lively;
    };
    // A zero rate becomes 1, a calm rate above the lively one is lowered to it, and a cap of 0
    // brings both to 1, since neither may fall below one frame a second.
    const Case cases[] = {
        {{.calm_fps = 0, .lively_fps = 0, .cap = std::nullopt}, 1, 1},
        {{.calm_fps = 40, .lively_fps = 30, .cap = std::nullopt}, 30, 30},
        {{.calm_fps = 20, .lively_fps = 60, .cap = 0u}, 1, 1},
        {{.calm_fps = 20, .lively_fps = 30, .cap = std::nullopt}, 20, 30},
    };
    for (const Case& c : cases) {
        const auto host = make({480, 270}, {}, [&](auto& prefs) { prefs.frame_budget = c.budget; });
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->frame_budget().rates, (budget::Rates{c.calm, c.lively}));
        EXPECT_EQ(host->frame_budget().state, budget::State::Calm);
    }
}

TEST_F(HostTest, AFixedRateHoldsInEveryState) {
    HostOptions options;
    options.fixed_fps = 45;
    const auto host = make({480, 270}, options);
    ASSERT_NE(host, nullptr);
    double t = 0;
    EXPECT_EQ(host->tick(t).fps, 45u);
    // Skips the fade-in, so callbacks are stepped as in a pond that has run for a while.
    host->clock().fade = 1.0;
    host->click(false, 240, 135);
    // The call puts the budget in its Call state, but the fixed rate is returned as before.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(host->tick(t += 1.0 / 30.0).fps, 45u);
    EXPECT_EQ(host->frame_budget().state, budget::State::Call);
    // Without the fixed rate the call makes the pond lively.
    const auto free = make();
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->tick(0).fps, 20u);
    free->clock().fade = 1.0;
    free->click(false, 240, 135);
    // The step of this tick takes the call; the rate it brings is checked on the tick after it.
    free->tick(1.0 / 30.0);
    EXPECT_EQ(free->tick(2.0 / 30.0).fps, 30u);
}

TEST_F(HostTest, SixtyHertzCallbacksStepEverySecondCallbackOnceFadedIn) {
    const auto host = make();
    ASSERT_NE(host, nullptr);
    host->clock().fade = 1.0;
    std::vector<std::uint64_t> counts;
    // The first callback sets the starting time. From then on two callbacks of 1/60 s make one
    // step of 1/30 s, so after nine callbacks the count is 4.
    for (int i = 0; i <= 8; ++i) {
        host->tick(i / 60.0);
        counts.push_back(host->sim().step_count);
    }
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{0, 0, 1, 1, 2, 2, 3, 3, 4}));
    // A 10 s gap: five steps and nothing left over.
    host->tick(10 + 8 / 60.0);
    // Ten seconds would hold some 300 steps; the five allowed lift the count from 4 to 9, and the
    // rest of the time is thrown away instead of being caught up later.
    EXPECT_EQ(host->sim().step_count, 9u);
    EXPECT_EQ(host->clock().accumulator, 0.0);
}

TEST_F(HostTest, StopsAfterItsTimeBeforeAnyStepOrDraw) {
    HostOptions options;
    options.stop_after = 10.0;
    const auto host = make({480, 270}, options);
    ASSERT_NE(host, nullptr);
    host->clock().fade = 1.0;
    // The time runs from the first tick, at 100, so 109.9 goes on and exactly 110 stops.
    EXPECT_FALSE(host->tick(100.0).stop);
    EXPECT_FALSE(host->tick(109.9).stop);
    const std::uint64_t steps = host->sim().step_count;
    const std::uint64_t submitted = host->output().submitted_count();
    // Queued just before the stop and still waiting afterwards, which shows that the stopping tick
    // stepped nothing.
    host->click(false, 10, 10);
    const Host::Tick tick = host->tick(110.0);
    EXPECT_TRUE(tick.stop);
    EXPECT_EQ(tick.fps, 0u);
    EXPECT_EQ(host->sim().step_count, steps);
    EXPECT_EQ(host->output().submitted_count(), submitted);
    EXPECT_EQ(host->pending_inputs().size(), 1u);
}

TEST_F(HostTest, InputsGoWithTheFirstStepOfACallback) {
    const auto host = make();
    ASSERT_NE(host, nullptr);
    host->clock().fade = 1.0;
    host->tick(0);
    host->click(false, 100, 100);
    host->tick(1 / 60.0); // no step yet: the call waits
    EXPECT_EQ(host->pending_inputs().size(), 1u);
    // Infinity stands for no call so far; it turns finite once a step has taken the click.
    EXPECT_TRUE(std::isinf(host->sim().school.core.since_call));
    host->tick(2 / 60.0);
    EXPECT_TRUE(host->pending_inputs().empty());
    EXPECT_LT(host->sim().school.core.since_call, 0.1);
}

// The inputs as (tag, x, y), for the kinds a click queues.
struct Queued {
    std::size_t tag;
    // Inputs without a point keep zeros, so they can be compared by tag alone.
    double x = 0;
    double y = 0;
    bool operator==(const Queued&) const = default;
};

std::vector<Queued> queued(const Host& host) {
    std::vector<Queued> out;
    for (const Input& input : host.pending_inputs()) {
        Queued q{input.tag()};
        // The comma keeps both assignments under the if, so the coordinates are read just for an
        // input of that kind.
        if (const auto* call = std::get_if<Input::Call>(&input.value)) q.x = call->x, q.y = call->y;
        if (const auto* feed = std::get_if<Input::Feed>(&input.value)) q.x = feed->x, q.y = feed->y;
        out.push_back(q);
    }
    return out;
}

TEST_F(HostTest, DesktopClicksMapTheViewOntoThePond) {
    const auto host = make({960, 540});
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->desktop_click_on(0, false, 1920, 1080, 1920, 1080), ClickResult::Called);
    EXPECT_EQ(host->desktop_click_on(0, false, 480, 270, 1920, 1080), ClickResult::Called);
    // Outside the view: held to its edge.
    EXPECT_EQ(host->desktop_click_on(0, false, 4000, -20, 1920, 1080), ClickResult::Called);
    EXPECT_EQ(host->desktop_click_on(0, true, 960, 540, 1920, 1080), ClickResult::Fed);
    // The pond is half the view in both directions: (480, 270) becomes (240, 135), and (4000, -20)
    // is first held to (1920, 0) and then becomes (960, 0). Tag 0 is a call and tag 1 a feed.
    EXPECT_EQ(queued(*host), (std::vector<Queued>{{0, 960, 540}, {0, 240, 135}, {0, 960, 0}, {1, 480, 270}}));

    const double nan = std::nan("");
    // A coordinate that is not a number, a view without width and one of negative height have no
    // place on the pond, so nothing is queued and the list stays at four.
    EXPECT_EQ(host->desktop_click_on(0, false, nan, 10, 1920, 1080), ClickResult::Ignored);
    EXPECT_EQ(host->desktop_click_on(0, false, 10, 10, 0, 1080), ClickResult::Ignored);
    EXPECT_EQ(host->desktop_click_on(0, false, 10, 10, 1920, -1), ClickResult::Ignored);
    EXPECT_EQ(host->pending_inputs().size(), 4u);
}

TEST_F(HostTest, APausedPondIgnoresClicks) {
    const auto host = make({960, 540});
    ASSERT_NE(host, nullptr);
    // A pause time being set is what makes the pond paused, for desktop clicks and direct ones
    // alike.
    host->set_paused_at(std::chrono::system_clock::now());
    EXPECT_EQ(host->desktop_click_on(0, false, 100, 100, 1920, 1080), ClickResult::Ignored);
    EXPECT_EQ(host->click(true, 100, 100), ClickResult::Ignored);
    EXPECT_TRUE(host->pending_inputs().empty());
}

TEST_F(HostTest, ClickPreferencesDecideBetweenCallFeedAndNothing) {
    const auto host = make();
    ASSERT_NE(host, nullptr);
    // Clicks read the preferences at the moment they happen, so the fields can be changed directly
    // between them.
    host->prefs.feed_on_option_click = false;
    EXPECT_EQ(host->click(true, 5, 5), ClickResult::Called); // Alt without feeding calls
    host->prefs.call_on_click = false;
    EXPECT_EQ(host->click(false, 5, 5), ClickResult::Ignored);
    EXPECT_EQ(host->click(true, 5, 5), ClickResult::Ignored);
    EXPECT_EQ(queued(*host), (std::vector<Queued>{{0, 5, 5}}));
}

TEST_F(HostTest, TheFirstCallOfADueGreetingAlsoGreets) {
    const auto host = make();
    ASSERT_NE(host, nullptr);
    host->greeting_due = true;
    EXPECT_EQ(host->click(false, 50, 60), ClickResult::Called);
    // The first call has used the greeting up, so this one queues a call and nothing more: three
    // inputs in all.
    EXPECT_EQ(host->click(false, 70, 80), ClickResult::Called);
    ASSERT_EQ(host->pending_inputs().size(), 3u);
    EXPECT_EQ(host->pending_inputs()[0].tag(), 0u);
    const auto* greet = std::get_if<Input::Greet>(&host->pending_inputs()[1].value);
    ASSERT_NE(greet, nullptr);
    EXPECT_EQ(greet->kind, pond_sim::sim::GreetingKind::Full);
    EXPECT_EQ(host->pending_inputs()[2].tag(), 0u);
    EXPECT_FALSE(host->greeting_due);
}

TEST_F(HostTest, ScriptedActionsRunEarliestFirstAndEqualTimesLastListedFirst) {
    HostOptions options;
    options.actions = {{5, 'a'}, {1, 'b'}, {5, 'c'}};
    const auto host = make({480, 270}, options);
    ASSERT_NE(host, nullptr);
    using Action = std::pair<double, std::uint8_t>;
    // Sorted by falling time, so the next action is at the back and can be taken off there. Of the
    // two at 5 s, 'c' is nearer the back and runs first.
    EXPECT_EQ(host->actions(), (std::vector<Action>{{5, 'a'}, {5, 'c'}, {1, 'b'}}));
    // Sets the zero of the action times; 51 is then one second in and releases 'b', and 55
    // releases both others.
    host->tick(50.0);
    host->tick(51.0);
    EXPECT_EQ(host->actions(), (std::vector<Action>{{5, 'a'}, {5, 'c'}}));
    host->tick(55.0);
    EXPECT_TRUE(host->actions().empty());
}

TEST_F(HostTest, AFrameInFlightSkipsTheNextFrame) {
    test_support::TempFolder logs;
    HostOptions options;
    options.frame_log = logs.path() / "frames.csv";
    const auto host = make({64, 36}, options);
    ASSERT_NE(host, nullptr);
    FakeQueue queue;
    host->set_work_queue(queue);
    // draw() notes a missing buffer in the current log row, and without a tick the test has to
    // start that row.
    host->frame_log()->start_row();
    ASSERT_TRUE(host->draw(false, 0.0));
    EXPECT_FALSE(host->frame_log()->row().surface_unavailable);
    // The GPU is still drawing frame 1: nothing joins it.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().submitted_count(), 1u);
    EXPECT_TRUE(host->frame_log()->row().surface_unavailable);
    // Finishing frame 1 lets the next draw show it and submit frame 2, so the shown count stays
    // one behind.
    queue.complete(1);
    EXPECT_TRUE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().shown(), 1u);
    EXPECT_EQ(host->output().submitted_count(), 2u);
    // Frames 1 and 2 used buffers 0 and 1, so the third is next in turn.
    EXPECT_EQ(&host->output().next_buffer(), &host->output().buffers()[2]);
}

TEST_F(HostTest, AFrameTickCountsSkippedFramesAsWithoutADrawable) {
    const auto host = make({64, 36});
    ASSERT_NE(host, nullptr);
    FakeQueue queue;
    host->set_work_queue(queue);
    double t = 0;
    host->tick(t);
    // This tick and the next find frame 1 in flight; those two are the frames counted as without a
    // drawable.
    host->tick(t += 0.05);
    host->tick(t += 0.05);
    queue.complete(1);
    host->tick(t += 0.05); // shows frame 1 and draws frame 2
    EXPECT_EQ(host->frame_budget().stats.frames, 3u);
    EXPECT_EQ(host->frame_budget().stats.frames_without_drawable, 2u);
    EXPECT_EQ(host->output().submitted_count(), 2u);
    EXPECT_TRUE(host->drawn_once());
}

// The driver compiles the pipelines' shaders on the library's threads: while
// one of the pond's pipelines is still being built, the host draws nothing
// and waits for nothing.
TEST_F(HostTest, NothingIsDrawnWhileAPipelineIsBuilt) {
    constexpr std::string_view shader = R"(
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    return vec4f(f32(i) * 0.0, 0.0, 0.5, 1.0);
}
@fragment
fn fs() -> @location(0) vec4f {
    return vec4f(1.0);
}
)";
    // One more pipeline on the pond's device, asked for just before the
    // tick. Its build can end on the library's worker before the tick polls
    // (a busy machine can hold this thread that long): then the tick rightly
    // draws, and the case is tried again on a new pond.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // A new pond for each attempt, since the tick of a failed attempt may have drawn and the
        // checks below expect no frame yet.
        const auto host = make({64, 36});
        ASSERT_NE(host, nullptr);
        EXPECT_TRUE(host->renderer().ready());
        const WGPUDevice device = host->gpu().device();
        const pond_render::gpu::ShaderModule module = pond_render::gpu::shader(device, "late", shader);
        const pond_render::gpu::RenderPipeline late =
            pond_render::gpu::pipeline(device, {.label = "late",
                                                .vertex_entry = "vs",
                                                .fragment_entry = "fs",
                                                .vertex_buffers = {},
                                                .bind_group_layouts = {},
                                                .module = module.get(),
                                                .blend = std::nullopt,
                                                .sample_count = 1,
                                                .format = WGPUTextureFormat_RGBA8Unorm,
                                                .topology = pond_render::gpu::Topology::TriangleList,
                                                .side = pond_render::gpu::Side::Both});
        // The renderer did not ask for this pipeline, yet it is not ready: readiness covers the
        // builds running on its device.
        EXPECT_FALSE(host->renderer().ready());
        host->tick(0.0);
        // The build ended in time for this tick, so whether a frame was drawn says nothing.
        if (late.ready()) continue;
        EXPECT_FALSE(host->drawn_once());
        EXPECT_EQ(host->output().submitted_count(), 0u);
        pond_render::gpu::await_pipelines(host->gpu());
        EXPECT_TRUE(late.ready());
        host->tick(0.05);
        EXPECT_TRUE(host->drawn_once());
        EXPECT_EQ(host->output().submitted_count(), 1u);
        return;
    }
    FAIL() << "every build ended before the tick looked";
}

// A painting takes seconds of CPU at the size of a display: choosing a
// painted scene leaves it to a paint thread, and the pond draws on meanwhile.
TEST_F(HostTest, ChoosingAPaintedSceneRunsNoPaintingOnTheMainThread) {
    const auto host = make({480, 270});
    ASSERT_NE(host, nullptr);
    // A count kept per thread: if it is unchanged at the end, no painting ran on the thread that
    // ticks the host.
    const std::uint64_t painted_here = pond_render::passes::canopy::paints_on_this_thread();
    pond_settings::prefs::Prefs record = host->prefs;
    record.scene = "autumn-pond";
    ::testing::internal::CaptureStderr();
    host->apply_prefs(record, std::nullopt);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_EQ(host->composed().scene, "autumn-pond");
    // Looks the pass up by its index and casts it, so the loop can watch for the painting itself.
    // The renderer keeps ownership; a pass of another type gives null and ends the test.
    const auto* scene = dynamic_cast<const pond_render::passes::canopy::CanopyPass*>(
        host->renderer()
            .current_parts()
            .scene.by_id[static_cast<std::size_t>(pond_render::pass::PassId::Canopy)]
            .get());
    ASSERT_NE(scene, nullptr);
    FakeQueue queue;
    host->set_work_queue(queue);
    double t = 0;
    std::size_t frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!scene->bake() && std::chrono::steady_clock::now() < deadline) {
        // Every frame finishes at once: the pond keeps drawing while it waits.
        host->tick(t += 0.05);
        // A tick need not submit a frame, so a completion is released just when the count has
        // grown, and frames stays the number of the last one finished.
        if (host->output().submitted_count() > frames) queue.complete(++frames);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(scene->bake().has_value()) << "the painting did not arrive";
    EXPECT_EQ(pond_render::passes::canopy::paints_on_this_thread(), painted_here);
    EXPECT_GT(frames, 0u);
}

TEST_F(HostTest, TheFirstFrameShownIsLoggedOnce) {
    const auto host = make({64, 36});
    ASSERT_NE(host, nullptr);
    FakeQueue queue;
    host->set_work_queue(queue);
    ::testing::internal::CaptureStderr();
    double t = 0;
    for (int i = 0; i < 4; ++i) {
        host->tick(t += 0.05);
        // Finishing each frame before the next tick lets four frames through; at() would throw had
        // a tick submitted none.
        queue.complete(static_cast<std::uint64_t>(i + 1));
    }
    const auto printed = lines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "frames: first frame shown"), 1);
    EXPECT_TRUE(host->drawn_once());
}

TEST_F(HostTest, TheFirstFrameIsLoggedOnlyOnceTheGpuHasFinishedIt) {
    const auto host = make({64, 36});
    ASSERT_NE(host, nullptr);
    FakeQueue queue;
    host->set_work_queue(queue);
    ::testing::internal::CaptureStderr();
    double t = 0;
    host->tick(t += 0.05); // submits frame 1; the GPU is still drawing it
    host->tick(t += 0.05);
    const auto before = lines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::count(before.begin(), before.end(), "frames: first frame shown"), 0);
    // drawn_once() turns true at the submission, earlier than the log line, which waits until the
    // frame is on screen.
    EXPECT_TRUE(host->drawn_once());

    ::testing::internal::CaptureStderr();
    queue.complete(1);
    host->tick(t += 0.05); // frame 1 goes on screen
    const auto after = lines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::count(after.begin(), after.end(), "frames: first frame shown"), 1);
}

TEST_F(HostTest, ATickThatDrawsNothingLogsNoFirstFrame) {
    HostOptions options;
    // A limit of zero is reached on the first tick, since no time passed already equals it.
    options.stop_after = 0.0;
    const auto host = make({64, 36}, options);
    ASSERT_NE(host, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(host->tick(0.0).stop);
    const auto printed = lines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "frames: first frame shown"), 0);
    EXPECT_FALSE(host->drawn_once());
}

TEST_F(HostTest, ASpanningPondDrawsTheMainDisplaysPartOfTheWholePond) {
    HostOptions options;
    options.span_rects = {{0, 0, 40, 30}, {40, 10, 24.5, 20}};
    const auto host = make({480, 270}, options);
    ASSERT_NE(host, nullptr);
    // The rectangles reach to 64.5 across and 30 down; the half point is rounded up to 65. The
    // 480x270 passed in is not used.
    EXPECT_EQ(host->pond_size(), (Size{65, 30}));
    ASSERT_TRUE(host->span().has_value());
    EXPECT_EQ(host->span()->parts.size(), 2u);
    EXPECT_TRUE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().submitted_count(), 1u);
    // Without this the refusal below could come from the frame still in flight instead of from the
    // display being unseen.
    finish(*host);
    // Unseen with no time recorded: the main display gets nothing.
    host->span()->seen = false;
    EXPECT_FALSE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().submitted_count(), 1u);
    // A display that went unseen just now is within its grace and still gets a frame; without a
    // recorded time there is no grace to count.
    host->span()->seen_changed_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(host->draw(false, 0.0));
}

TEST_F(HostTest, OneSpanRectangleIsOneDisplay) {
    HostOptions options;
    options.span_rects = {{0, 0, 40, 30}};
    const auto host = make({480, 270}, options);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->pond_size(), (Size{480, 270}));
    EXPECT_FALSE(host->span().has_value());
}

TEST_F(HostTest, APrivateTargetKeepsTheLayerOutputUnused) {
    HostOptions options;
    options.private_target = true;
    const auto host = make({64, 36}, options);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->private_target().has_value());
    EXPECT_EQ(host->private_target()->width, 64u);
    // Four draws in a row succeed although nothing waits for the GPU between them; the layer
    // output would refuse a second frame while the first was in flight.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().submitted_count(), 0u);
}

// The screenshot line of the frame the host just drew.
std::string screenshot_line(const Host& host, const std::filesystem::path& file) {
    const double step = pond_sim::sim::kStep;
    // Steps done plus the fraction alpha of one more, so this has to be called before another tick
    // moves the clock. The size is the pond's in points, not the picture's in pixels: a picture of
    // 128x72 is announced as 64x36.
    const double time = host.clock().alpha * step + static_cast<double>(host.sim().step_count) * step;
    char tail[64];
    std::snprintf(tail, sizeof tail, " (%ux%u, sim time %.1fs)", host.pond_size().width, host.pond_size().height,
                  time);
    return "screenshot: " + file.string() + tail;
}

// The lines of `printed` that begin with "screenshot: ".
std::vector<std::string> screenshot_lines(const std::string& printed) {
    std::vector<std::string> out;
    for (const std::string& line : lines(printed)) {
        // Leaves out other lines a tick may print, such as the one about the first frame shown.
        if (line.starts_with("screenshot: ")) out.push_back(line);
    }
    return out;
}

class ScreenshotTest : public HostTest {
protected:
    // Runs after a failed assertion too, so a burst set by one test does not leak into the next.
    void TearDown() override { ::unsetenv("POND_SCREENSHOT_BURST"); }

    // A 64 × 36 point pond drawn at two pixels a point, screenshot at `path`
    // `after` seconds after the first callback.
    std::unique_ptr<Host> make_shooting(const std::filesystem::path& path, double after = 0.0) {
        HostOptions options;
        options.screenshot = {path, after};
        return make({64, 36}, options, [](pond_settings::prefs::Prefs& prefs) {
            prefs.fit_display = 0;
            prefs.render_scale = 2;
        });
    }

    test_support::TempFolder shots_;
};

TEST_F(ScreenshotTest, ABurstTakesOnePictureAFrameAtTheRenderSize) {
    ::setenv("POND_SCREENSHOT_BURST", "3", 1);
    const auto host = make_shooting(shots_.path() / "pond.png");
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->look()->render, (Size{128, 72}));
    std::vector<std::string> want;
    std::vector<std::string> got;
    double t = 0;
    for (int frame = 0; frame < 5; ++frame, t += 0.05) {
        ::testing::internal::CaptureStderr();
        host->tick(t);
        // Each frame is on screen before the next, as with a slow pacer.
        finish(*host);
        const auto printed = screenshot_lines(::testing::internal::GetCapturedStderr());
        got.insert(got.end(), printed.begin(), printed.end());
        char name[32];
        std::snprintf(name, sizeof name, "pond-%03d.png", frame);
        // Built after the tick, because the line carries the simulation time of the frame just
        // pictured.
        if (frame < 3) want.push_back(screenshot_line(*host, shots_.path() / name));
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(host->shots_taken(), 3u);
    EXPECT_TRUE(host->shots_done());
    for (const char* name : {"pond-000.png", "pond-001.png", "pond-002.png"}) {
        const auto pixels = pond_render::testing::read_png(shots_.path() / name);
        ASSERT_TRUE(pixels) << name << ": " << pixels.error();
        EXPECT_EQ(pixels->width, 128u) << name;
        EXPECT_EQ(pixels->height, 72u) << name;
    }
    // Numbers 0 to 2 make up the burst: the fourth and fifth ticks take nothing, and the plain
    // name is not used as well.
    EXPECT_FALSE(std::filesystem::exists(shots_.path() / "pond-003.png"));
    EXPECT_FALSE(std::filesystem::exists(shots_.path() / "pond.png"));
}

TEST_F(ScreenshotTest, WithoutABurstOnePictureGoesToThePathItself) {
    ::unsetenv("POND_SCREENSHOT_BURST");
    const auto host = make_shooting(shots_.path() / "pond.png", 0.1);
    ASSERT_NE(host, nullptr);
    ::testing::internal::CaptureStderr();
    host->tick(0.0);
    finish(*host);
    host->tick(0.05);
    finish(*host);
    // Both callbacks come before the 0.1 s delay has passed, counted from the first.
    EXPECT_TRUE(screenshot_lines(::testing::internal::GetCapturedStderr()).empty());
    EXPECT_FALSE(host->shots_done());
    ::testing::internal::CaptureStderr();
    host->tick(0.1);
    finish(*host);
    // Worked out before the extra tick, which moves the clock. That tick is still captured, so a
    // second picture would show up as another line.
    const std::vector<std::string> want{screenshot_line(*host, shots_.path() / "pond.png")};
    host->tick(0.15);
    EXPECT_EQ(screenshot_lines(::testing::internal::GetCapturedStderr()), want);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shots_.path()), {}), 1);
    const auto pixels = pond_render::testing::read_png(shots_.path() / "pond.png");
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->width, 128u);
}

TEST_F(ScreenshotTest, AFrameWithoutAFreeBufferIsRenderedIntoAPrivateTexture) {
    const auto host = make_shooting(shots_.path() / "pond.png", 0.15);
    ASSERT_NE(host, nullptr);
    FakeQueue queue;
    host->set_work_queue(queue);
    // Submits frame 1, which is not completed in this test and so blocks the layer output for the
    // ticks that follow.
    host->tick(0.0);
    host->tick(0.05);
    host->tick(0.1);
    // Frame 1 is still in flight: the frame of the shot is not drawn.
    ::testing::internal::CaptureStderr();
    host->tick(0.15);
    const auto printed = screenshot_lines(::testing::internal::GetCapturedStderr());
    const std::vector<std::string> want{"screenshot: no drawable, rendering the same frame into a private "
                                        "texture",
                                        screenshot_line(*host, shots_.path() / "pond.png")};
    EXPECT_EQ(printed, want);
    EXPECT_EQ(host->output().submitted_count(), 1u);
    EXPECT_TRUE(host->shots_done());
    const auto pixels = pond_render::testing::read_png(shots_.path() / "pond.png");
    ASSERT_TRUE(pixels) << pixels.error();
    // The private texture has the same render size, so the picture is as large as one taken from a
    // layer buffer.
    EXPECT_EQ(pixels->width, 128u);
    EXPECT_EQ(pixels->height, 72u);
}

TEST_F(ScreenshotTest, ASpanFrameNoDisplayTookIsPicturedOnce) {
    ::setenv("POND_SCREENSHOT_BURST", "3", 1);
    HostOptions options;
    options.screenshot = {shots_.path() / "pond.png", 0.0};
    options.span_rects = {{0, 0, 40, 30}, {40, 0, 24, 30}};
    const auto host = make({64, 30}, options);
    ASSERT_NE(host, nullptr);
    // The main display, which already had a frame, is unseen and no further
    // output was added: the whole pond is rendered, and pictured, but no
    // display takes it.
    ASSERT_TRUE(host->draw(false, 0.0));
    // Set after one draw, because a display without its first frame would be given one even while
    // unseen.
    host->span()->seen = false;
    ::testing::internal::CaptureStderr();
    host->tick(0.0);
    const auto printed = screenshot_lines(::testing::internal::GetCapturedStderr());
    const std::vector<std::string> want{screenshot_line(*host, shots_.path() / "pond-000.png")};
    EXPECT_EQ(printed, want);
    // The frame is pictured once even though no display took it, and it uses up one of the three
    // shots.
    EXPECT_EQ(host->shots_taken(), 1u);
    const auto pixels = pond_render::testing::read_png(shots_.path() / "pond-000.png");
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(pixels->width, 64u);
    EXPECT_EQ(pixels->height, 30u);
}

TEST_F(ScreenshotTest, AFailedShotIsPrintedAndStillCounts) {
    const auto missing = shots_.path() / "missing" / "pond.png";
    const auto host = make_shooting(missing);
    ASSERT_NE(host, nullptr);
    ::testing::internal::CaptureStderr();
    host->tick(0.0);
    // A second tick shows that the failed shot is not tried again.
    host->tick(0.05);
    const std::vector<std::string> want{"screenshot: " + missing.string() + ": No such file or directory"};
    EXPECT_EQ(screenshot_lines(::testing::internal::GetCapturedStderr()), want);
    EXPECT_EQ(host->shots_taken(), 1u);
    EXPECT_TRUE(host->shots_done());
}

TEST_F(HostTest, AnOutputIsAddedOnlyToASpanningPondsDisplays) {
    const auto single = make({64, 36});
    ASSERT_NE(single, nullptr);
    const auto alone = single->add_output(1, std::nullopt);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error(), "not one pond across displays");

    HostOptions options;
    options.span_rects = {{0, 0, 40, 30}, {40, 0, 24, 30}};
    const auto host = make({64, 30}, options);
    ASSERT_NE(host, nullptr);
    // The pond has parts 0 and 1, and part 0 belongs to the main output, so 2 is one past the end.
    // The failed call leaves the list of outputs empty.
    const auto past = host->add_output(2, std::nullopt);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "no display 2 in the pond");
    EXPECT_TRUE(host->span()->outputs.empty());
}

TEST_F(HostTest, ADisplayUnseenBeforeItsFirstFrameStillGetsThatFrame) {
    HostOptions options;
    options.span_rects = {{0, 0, 40, 30}, {40, 0, 24, 30}};
    const auto host = make({64, 30}, options);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->add_output(1, std::nullopt));
    Output& second = host->span()->outputs.front();
    // Both displays went unseen longer ago than their grace, before either
    // had a frame (a pond resting from its start on a slow GPU).
    const auto long_ago = std::chrono::steady_clock::now() - std::chrono::seconds(5);
    host->span()->seen = false;
    host->span()->seen_changed_at = long_ago;
    second.seen = false;
    second.seen_changed_at = long_ago;

    // Being unseen past the grace does not hold back a first frame, for the main output or the
    // added one.
    EXPECT_TRUE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().submitted_count(), 1u);
    EXPECT_EQ(second.layer.submitted_count(), 1u);
    // Once each shows a frame, an unseen display gets no more.
    EXPECT_FALSE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().submitted_count(), 1u);
    EXPECT_EQ(second.layer.submitted_count(), 1u);
}

TEST_F(HostTest, EachAddedOutputShowsItsPartOfTheWholePond) {
    HostOptions options;
    options.span_rects = {{0, 0, 960, 540}, {960, 0, 960, 540}};
    const auto host = make({64, 36}, options);
    ASSERT_NE(host, nullptr);
    const auto added = host->add_output(1, std::nullopt);
    ASSERT_TRUE(added) << added.error();
    ASSERT_EQ(host->span()->outputs.size(), 1u);
    const Output& second = host->span()->outputs.front();
    EXPECT_EQ(second.part, 1u);
    EXPECT_TRUE(second.seen);
    EXPECT_EQ(second.seen_changed_at, std::nullopt);
    EXPECT_EQ(second.layer.size(), (Size{960, 540}));

    // Two ticks give both outputs two frames, so buffers 0 and 1 are used; waiting between them
    // keeps the second from being skipped.
    host->tick(0.0);
    finish(*host);
    host->tick(0.05);
    ASSERT_EQ(host->output().submitted_count(), 2u);
    ASSERT_EQ(second.layer.submitted_count(), 2u);
    // The latest frame of each output is in buffer 1.
    const auto& frame = *host->span()->frame;
    // Two parts of 960 points side by side make one texture of 1920x540, from which the displays
    // get their halves.
    ASSERT_EQ(frame.width, 1920u);
    ASSERT_EQ(frame.height, 540u);
    const auto whole = pond_render::testing::read_texture(host->gpu(), frame.texture.get(), 1920, 540, 4);
    // The two halves differ, so a display showing the wrong half would fail.
    std::size_t unlike = 0;
    // Compares the left half of a row with the right half byte by byte; four bytes a pixel make
    // 3,840 bytes a half.
    for (std::size_t y = 0; y < 540; ++y) {
        const std::size_t row = y * 1920 * 4;
        for (std::size_t x = 0; x < 960 * 4; ++x) unlike += whole[row + x] != whole[row + 960 * 4 + x];
    }
    ASSERT_GT(unlike, 0u);
    const WGPUTexture outputs[] = {host->output().buffers()[1].texture.get(), second.layer.buffers()[1].texture.get()};
    for (std::uint32_t half = 0; half < 2; ++half) {
        const auto part = pond_render::testing::read_texture(host->gpu(), outputs[half], 960, 540, 4);
        std::size_t different = 0;
        for (std::uint32_t y = 0; y < 540; ++y) {
            for (std::uint32_t x = 0; x < 960 * 4; ++x) {
                // Byte position in the whole picture: for the right half, row 2 and byte 0 it is
                // (2 * 1920 + 960) * 4 = 19,200, while the display's own texture has that byte at
                // 2 * 960 * 4 = 7,680.
                const std::size_t from = (std::size_t{y} * 1920 + half * 960) * 4 + x;
                different += whole[from] != part[std::size_t{y} * 960 * 4 + x] ? 1 : 0;
            }
        }
        EXPECT_EQ(different, 0u) << "display " << half;
    }
    EXPECT_EQ(host->gpu().error_count(), 0u);
}

TEST(RenderFrame, ARendererErrorPrintsOneLineAndSubmitsNothing) {
    auto gpu = pond_render::gpu::Gpu::request();
    ASSERT_TRUE(gpu) << gpu.error();
    // A renderer that never got settings refuses every frame.
    auto renderer = pond_render::renderer::Renderer::build(std::move(*gpu), WGPUTextureFormat_BGRA8Unorm);
    const pond_render::gpu::Target target(renderer.gpu().device(), "frame", 16, 16, WGPUTextureFormat_BGRA8Unorm);
    const pond_sim::view::SimView view;
    framelog::FrameRow row;
    // Two rounds, because the refusal is printed for each frame and not just the first.
    for (int frame = 0; frame < 2; ++frame) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(render_frame(renderer, view, target.texture.get(), 0.0, 0.0, &row));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "render: GPU: set_settings before render\n");
    }
    // The refusal comes before a pass is encoded and before a preparing time is written into the
    // row.
    EXPECT_TRUE(renderer.encoded_passes().empty());
    EXPECT_EQ(row.prepare_ms, 0.0f);
}

TEST(HostOptions, TheApplicationTakesOnlyTheFrameRateTheTagAndTheReportPeriodFromTheEnvironment) {
    ::setenv("POND_FIXED_FPS", "+45", 1);
    ::setenv("POND_UNTAGGED", "", 1);
    ::setenv("POND_STATS_EVERY", "5", 1);
    const HostOptions options = HostOptions::from_environment();
    // The leading plus is accepted as part of the number.
    EXPECT_EQ(options.fixed_fps, 45u);
    EXPECT_TRUE(options.untagged);
    EXPECT_EQ(options.stats_every, 5.0);
    EXPECT_EQ(options.stop_after, std::nullopt);
    EXPECT_TRUE(options.actions.empty());
    EXPECT_TRUE(options.span_rects.empty());
    EXPECT_EQ(options.seed, 0u);
    EXPECT_FALSE(options.private_target);
    ::unsetenv("POND_FIXED_FPS");
    ::unsetenv("POND_UNTAGGED");
    ::unsetenv("POND_STATS_EVERY");
    // The variables are read on each call, so after their removal the same function gives the
    // defaults.
    const HostOptions plain = HostOptions::from_environment();
    EXPECT_EQ(plain.fixed_fps, std::nullopt);
    EXPECT_FALSE(plain.untagged);
    EXPECT_EQ(plain.stats_every, std::nullopt);
}

} // namespace
} // namespace pond_host::host
