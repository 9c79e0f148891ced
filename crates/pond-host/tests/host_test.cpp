// The host of one pond, headless on the CPU driver: its start-up lines, the
// frame budget it takes from the preferences, the frame loop's steps, clicks
// and drawing into the layer output.

#include "pond_host/host.hpp"

#include "gpu_support.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace pond_host::host {
namespace {

namespace layer = linux::layer;
using pond_sim::sim::Input;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string adapter_name(const pond_render::gpu::Gpu& gpu) {
    WGPUAdapterInfo info{};
    EXPECT_EQ(wgpuAdapterGetInfo(gpu.adapter(), &info), WGPUStatus_Success);
    std::string name = pond_render::gpu::text(info.device);
    wgpuAdapterInfoFreeMembers(info);
    return name;
}

// Completions happen when the test says so.
class FakeQueue final : public layer::WorkQueue {
public:
    void on_work_done(std::move_only_function<void()> done) override { pending_.push_back(std::move(done)); }
    void poll(bool) override {}
    void complete(std::size_t n) { pending_.at(n - 1)(); }

private:
    std::vector<std::move_only_function<void()>> pending_;
};

class HostTest : public pond_render::testing::GpuTest {
protected:
    // A headless host of `size` on the shipped library's koi pond in its day
    // theme, with seed 7 unless the options say otherwise.
    std::unique_ptr<Host> make(Size size = {480, 270}, HostOptions options = {},
                               const std::function<void(pond_settings::prefs::Prefs&)>& edit = {}) {
        pond_settings::prefs::Prefs prefs;
        prefs.theme = "day";
        if (edit) edit(prefs);
        startup::Paths paths;
        paths.library = QUOREL_LIBRARY_DIR;
        paths.data = data_.path();
        auto start = startup::Startup::with(std::move(paths), prefs, {});
        if (!start) {
            ADD_FAILURE() << start.error();
            return nullptr;
        }
        if (options.seed == 0) options.seed = 7;
        auto host = Host::create(std::nullopt, size, std::move(*start), options);
        if (!host) {
            ADD_FAILURE() << host.error();
            return nullptr;
        }
        return std::move(*host);
    }

    test_support::TempFolder data_;
};

TEST_F(HostTest, PrintsWhatItRunsOnAndThatNoMemoryIsSaved) {
    ::testing::internal::CaptureStderr();
    const auto host = make();
    const auto printed = lines(::testing::internal::GetCapturedStderr());
    ASSERT_NE(host, nullptr);
    const std::vector<std::string> expected{
        "frames: IOSurface layer contents (sRGB)",
        "adapter=" + adapter_name(host->gpu()) + " drawable=480x270 format=Bgra8Unorm scene=koi-pond theme=day",
        "memory: none saved yet (" + (data_.path() / "pond-memory.json").string() + ")"};
    EXPECT_EQ(printed, expected);
}

TEST_F(HostTest, UntaggedBuffersAreNamedSo) {
    ::setenv("POND_UNTAGGED", "", 1);
    HostOptions options = HostOptions::from_environment();
    ::unsetenv("POND_UNTAGGED");
    ::testing::internal::CaptureStderr();
    const auto host = make({480, 270}, options);
    const auto printed = lines(::testing::internal::GetCapturedStderr());
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.front(), "frames: IOSurface layer contents (untagged)");
}

TEST_F(HostTest, LoadsASavedMemory) {
    std::ofstream(data_.path() / "pond-memory.json")
        << R"({"version":1,"savedAt":1700000000000,"koi":[],"feeding":null,)"
        << R"("greeting":{"lastGreetedAt":1699990000000,"lastSeenAt":1699999000000}})";
    ::testing::internal::CaptureStderr();
    const auto host = make();
    const auto printed = lines(::testing::internal::GetCapturedStderr());
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[2], "memory: loaded from " + (data_.path() / "pond-memory.json").string() + " (Own)");
    EXPECT_EQ(host->sim().school.last_greeted_at, 1699990000000.0);
}

TEST_F(HostTest, FrameBudgetRatesComeFromThePreferences) {
    using pond_settings::prefs::FrameBudget;
    struct Case {
        FrameBudget budget;
        std::uint32_t calm;
        std::uint32_t lively;
    };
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
    host->clock().fade = 1.0;
    host->click(false, 240, 135);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(host->tick(t += 1.0 / 30.0).fps, 45u);
    EXPECT_EQ(host->frame_budget().state, budget::State::Call);
    // Without the fixed rate the call makes the pond lively.
    const auto free = make();
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->tick(0).fps, 20u);
    free->clock().fade = 1.0;
    free->click(false, 240, 135);
    free->tick(1.0 / 30.0);
    EXPECT_EQ(free->tick(2.0 / 30.0).fps, 30u);
}

TEST_F(HostTest, SixtyHertzCallbacksStepEverySecondCallbackOnceFadedIn) {
    const auto host = make();
    ASSERT_NE(host, nullptr);
    host->clock().fade = 1.0;
    std::vector<std::uint64_t> counts;
    for (int i = 0; i <= 8; ++i) {
        host->tick(i / 60.0);
        counts.push_back(host->sim().step_count);
    }
    EXPECT_EQ(counts, (std::vector<std::uint64_t>{0, 0, 1, 1, 2, 2, 3, 3, 4}));
    // A 10 s gap: five steps and nothing left over.
    host->tick(10 + 8 / 60.0);
    EXPECT_EQ(host->sim().step_count, 9u);
    EXPECT_EQ(host->clock().accumulator, 0.0);
}

TEST_F(HostTest, StopsAfterItsTimeBeforeAnyStepOrDraw) {
    HostOptions options;
    options.stop_after = 10.0;
    const auto host = make({480, 270}, options);
    ASSERT_NE(host, nullptr);
    host->clock().fade = 1.0;
    EXPECT_FALSE(host->tick(100.0).stop);
    EXPECT_FALSE(host->tick(109.9).stop);
    const std::uint64_t steps = host->sim().step_count;
    const std::uint64_t submitted = host->output().submitted_count();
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
    EXPECT_TRUE(std::isinf(host->sim().school.core.since_call));
    host->tick(2 / 60.0);
    EXPECT_TRUE(host->pending_inputs().empty());
    EXPECT_LT(host->sim().school.core.since_call, 0.1);
}

// The inputs as (tag, x, y), for the kinds a click queues.
struct Queued {
    std::size_t tag;
    double x = 0;
    double y = 0;
    bool operator==(const Queued&) const = default;
};

std::vector<Queued> queued(const Host& host) {
    std::vector<Queued> out;
    for (const Input& input : host.pending_inputs()) {
        Queued q{input.tag()};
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
    EXPECT_EQ(queued(*host), (std::vector<Queued>{{0, 960, 540}, {0, 240, 135}, {0, 960, 0}, {1, 480, 270}}));

    const double nan = std::nan("");
    EXPECT_EQ(host->desktop_click_on(0, false, nan, 10, 1920, 1080), ClickResult::Ignored);
    EXPECT_EQ(host->desktop_click_on(0, false, 10, 10, 0, 1080), ClickResult::Ignored);
    EXPECT_EQ(host->desktop_click_on(0, false, 10, 10, 1920, -1), ClickResult::Ignored);
    EXPECT_EQ(host->pending_inputs().size(), 4u);
}

TEST_F(HostTest, APausedPondIgnoresClicks) {
    const auto host = make({960, 540});
    ASSERT_NE(host, nullptr);
    host->set_paused_at(std::chrono::system_clock::now());
    EXPECT_EQ(host->desktop_click_on(0, false, 100, 100, 1920, 1080), ClickResult::Ignored);
    EXPECT_EQ(host->click(true, 100, 100), ClickResult::Ignored);
    EXPECT_TRUE(host->pending_inputs().empty());
}

TEST_F(HostTest, ClickPreferencesDecideBetweenCallFeedAndNothing) {
    const auto host = make();
    ASSERT_NE(host, nullptr);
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
    EXPECT_EQ(host->actions(), (std::vector<Action>{{5, 'a'}, {5, 'c'}, {1, 'b'}}));
    host->tick(50.0);
    host->tick(51.0);
    EXPECT_EQ(host->actions(), (std::vector<Action>{{5, 'a'}, {5, 'c'}}));
    host->tick(55.0);
    EXPECT_TRUE(host->actions().empty());
}

TEST_F(HostTest, ANextBufferStillOnScreenSkipsTheFrame) {
    test_support::TempFolder logs;
    HostOptions options;
    options.frame_log = logs.path() / "frames.csv";
    const auto host = make({64, 36}, options);
    ASSERT_NE(host, nullptr);
    FakeQueue queue;
    host->set_work_queue(queue);
    host->frame_log()->start_row();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().submitted_count(), 5u);
    queue.complete(3);
    // Frame 3 (buffer 2) is shown, and the next frame would go into buffer 2.
    EXPECT_FALSE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().shown(), 3u);
    EXPECT_EQ(host->output().submitted_count(), 5u);
    EXPECT_TRUE(host->frame_log()->row().surface_unavailable);
    queue.complete(4);
    EXPECT_TRUE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().shown(), 4u);
    EXPECT_EQ(host->output().submitted_count(), 6u);
}

TEST_F(HostTest, AFrameTickCountsSkippedFramesAsWithoutADrawable) {
    const auto host = make({64, 36});
    ASSERT_NE(host, nullptr);
    FakeQueue queue;
    host->set_work_queue(queue);
    double t = 0;
    host->tick(t);
    host->tick(t += 0.05);
    host->tick(t += 0.05);
    queue.complete(1);
    host->tick(t += 0.05); // shows frame 1 (buffer 0); the next goes into buffer 0
    EXPECT_EQ(host->frame_budget().stats.frames, 3u);
    EXPECT_EQ(host->frame_budget().stats.frames_without_drawable, 1u);
    EXPECT_TRUE(host->drawn_once());
}

TEST_F(HostTest, ASpanningPondDrawsTheMainDisplaysPartOfTheWholePond) {
    HostOptions options;
    options.span_rects = {{0, 0, 40, 30}, {40, 10, 24.5, 20}};
    const auto host = make({480, 270}, options);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->pond_size(), (Size{65, 30}));
    ASSERT_TRUE(host->span().has_value());
    EXPECT_EQ(host->span()->parts.size(), 2u);
    EXPECT_TRUE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().submitted_count(), 1u);
    // Unseen with no time recorded: the main display gets nothing.
    host->span()->seen = false;
    EXPECT_FALSE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().submitted_count(), 1u);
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
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(host->draw(false, 0.0));
    EXPECT_EQ(host->output().submitted_count(), 0u);
}

TEST(RenderFrame, ARendererErrorPrintsOneLineAndSubmitsNothing) {
    auto gpu = pond_render::gpu::Gpu::request();
    ASSERT_TRUE(gpu) << gpu.error();
    // A renderer that never got settings refuses every frame.
    auto renderer = pond_render::renderer::Renderer::build(std::move(*gpu), WGPUTextureFormat_BGRA8Unorm);
    const pond_render::gpu::Target target(renderer.gpu().device(), "frame", 16, 16, WGPUTextureFormat_BGRA8Unorm);
    const pond_sim::view::SimView view;
    framelog::FrameRow row;
    for (int frame = 0; frame < 2; ++frame) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(render_frame(renderer, view, target.texture.get(), 0.0, 0.0, &row));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "render: GPU: set_settings before render\n");
    }
    EXPECT_TRUE(renderer.encoded_passes().empty());
    EXPECT_EQ(row.prepare_ms, 0.0f);
}

TEST(HostOptions, TheApplicationTakesOnlyTheFrameRateAndTheTagFromTheEnvironment) {
    ::setenv("POND_FIXED_FPS", "+45", 1);
    ::setenv("POND_UNTAGGED", "", 1);
    const HostOptions options = HostOptions::from_environment();
    EXPECT_EQ(options.fixed_fps, 45u);
    EXPECT_TRUE(options.untagged);
    EXPECT_EQ(options.stop_after, std::nullopt);
    EXPECT_TRUE(options.actions.empty());
    EXPECT_TRUE(options.span_rects.empty());
    EXPECT_EQ(options.seed, 0u);
    EXPECT_FALSE(options.private_target);
    ::unsetenv("POND_FIXED_FPS");
    ::unsetenv("POND_UNTAGGED");
    const HostOptions plain = HostOptions::from_environment();
    EXPECT_EQ(plain.fixed_fps, std::nullopt);
    EXPECT_FALSE(plain.untagged);
}

} // namespace
} // namespace pond_host::host
