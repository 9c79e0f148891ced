// The layer output's bookkeeping, with a completion queue the test controls
// and a layer that records what it was given; the buffers are real GPU
// textures. The window layers have their own tests (linux/window_layer_test).

#include "pond_host/linux/layer.hpp"

#include "frames.hpp"
#include "gpu_support.hpp"
#include "pond_settings/stop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace pond_host::linux::layer {
namespace {

namespace gpu = pond_render::gpu;

// Completions happen when the test says so, in any order.
class FakeQueue final : public WorkQueue {
public:
    void on_work_done(std::move_only_function<void()> done) override { pending_.push_back(std::move(done)); }
    void poll(bool wait) override {
        ++polls;
        waited = wait;
    }

    // Completes the n-th registration (from 1) of the queue's life.
    void complete(std::size_t n) {
        auto done = std::move(pending_.at(n - 1));
        done();
    }

    int polls = 0;
    bool waited = false;

private:
    std::vector<std::move_only_function<void()>> pending_;
};

struct Record {
    std::vector<const Buffer*> contents;
    std::vector<const Buffer*> submitted;
    Filter filter = Filter::Nearest;
    int forgotten = 0;
    // While set, contents handed over are still on their way.
    bool busy = false;
    bool waited = false;
};

class RecordingLayer final : public Layer {
public:
    explicit RecordingLayer(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    void submitted(const Buffer& buffer) override { record_->submitted.push_back(&buffer); }
    void set_contents(const Buffer& buffer) override { record_->contents.push_back(&buffer); }
    bool busy(bool wait) override {
        record_->waited = record_->waited || wait;
        return record_->busy;
    }
    void forget() override { ++record_->forgotten; }
    void set_filter(Filter filter) override { record_->filter = filter; }
    std::string_view kind() const override { return "recording"; }

private:
    std::shared_ptr<Record> record_;
};

class LayerOutputTest : public pond_render::testing::GpuTest {
protected:
    LayerOutput make(Size size = {16, 8}) {
        auto output = LayerOutput::create(std::make_unique<RecordingLayer>(record), gpu(), size);
        if (!output) pond_settings::stop("layer output: " + output.error());
        return std::move(*output);
    }

    void submit(LayerOutput& output, int frames) {
        for (int i = 0; i < frames; ++i) output.submitted(queue);
    }

    std::shared_ptr<Record> record = std::make_shared<Record>();
    FakeQueue queue;
};

TEST_F(LayerOutputTest, ShowsNothingBeforeAFrameHasFinished) {
    LayerOutput output = make();
    submit(output, 2);
    queue.polls = 0;
    output.show(queue, false);
    EXPECT_TRUE(record->contents.empty());
    EXPECT_EQ(output.shown(), 0U);
    EXPECT_EQ(queue.polls, 1);
}

// A submitted frame goes to the GPU at once, not at the next frame's turn:
// its submission polls the queue, without waiting.
TEST_F(LayerOutputTest, ASubmittedFrameIsHandedOnAtOnce) {
    LayerOutput output = make();
    submit(output, 1);
    EXPECT_EQ(queue.polls, 1);
    EXPECT_FALSE(queue.waited);
}

TEST_F(LayerOutputTest, ShowsTheNewestFinishedFrameOnceAndSkipsTheOnesBetween) {
    LayerOutput output = make();
    submit(output, 5);
    for (std::size_t n = 1; n <= 3; ++n) queue.complete(n);
    output.show(queue, false);
    ASSERT_EQ(record->contents.size(), 1U);
    EXPECT_EQ(record->contents[0], &output.buffers()[2]);

    // Frames 4 and 5 finish before the next show: only frame 5, in buffer 1.
    queue.complete(4);
    queue.complete(5);
    output.show(queue, true);
    ASSERT_EQ(record->contents.size(), 2U);
    EXPECT_EQ(record->contents[1], &output.buffers()[1]);
    EXPECT_EQ(output.shown(), 5U);
    EXPECT_TRUE(queue.waited);

    // Nothing new has finished: the contents stay as they are.
    output.show(queue, false);
    output.show(queue, true);
    EXPECT_EQ(record->contents.size(), 2U);
}

TEST_F(LayerOutputTest, CompletionsInAnyOrderLeaveTheNewestFrame) {
    const std::vector<std::vector<std::size_t>> orders = {{5, 4}, {4, 5}, {1, 5, 2, 4, 3}, {5, 1}};
    for (const auto& order : orders) {
        FakeQueue fresh;
        LayerOutput output = make();
        for (int i = 0; i < 5; ++i) output.submitted(fresh);
        for (const std::size_t n : order) fresh.complete(n);
        EXPECT_EQ(output.completed(), 5U) << "order starting " << order.front();
    }
}

TEST_F(LayerOutputTest, WorkDoneIsAnAtomicMaximum) {
    LayerOutput::Counter counter(7);
    LayerOutput::work_done(counter, 3);
    EXPECT_EQ(counter.load(), 7U);
    LayerOutput::work_done(counter, 9);
    EXPECT_EQ(counter.load(), 9U);
    LayerOutput::work_done(counter, 9);
    EXPECT_EQ(counter.load(), 9U);
}

TEST_F(LayerOutputTest, AFrameIsInFlightFromItsSubmissionUntilItIsOnTheWindow) {
    LayerOutput output = make();
    EXPECT_FALSE(output.in_flight());
    output.submitted(queue);
    EXPECT_TRUE(output.in_flight());
    output.show(queue, false);
    EXPECT_TRUE(output.in_flight()); // the GPU has not finished it
    queue.complete(1);
    output.show(queue, false);
    EXPECT_FALSE(output.in_flight());
    EXPECT_EQ(output.shown(), 1U);
}

// A layer that reads frames back puts them up later: until then the frame is
// in flight, and no newer one is handed over.
TEST_F(LayerOutputTest, AFrameTheLayerIsStillPuttingUpIsShownOnceTheLayerIsDone) {
    LayerOutput output = make();
    record->busy = true;
    submit(output, 1);
    queue.complete(1);
    output.show(queue, false);
    ASSERT_EQ(record->contents.size(), 1U);
    EXPECT_EQ(output.shown(), 0U);
    EXPECT_TRUE(output.in_flight());

    submit(output, 1);
    queue.complete(2);
    output.show(queue, true);
    EXPECT_EQ(record->contents.size(), 1U); // frame 2 waits for the layer
    EXPECT_TRUE(record->waited);

    record->busy = false;
    output.show(queue, false);
    // Frame 1 is up now, and frame 2, finished meanwhile, follows at once.
    EXPECT_EQ(output.shown(), 2U);
    ASSERT_EQ(record->contents.size(), 2U);
    EXPECT_EQ(record->contents[1], &output.buffers()[1]);
    EXPECT_FALSE(output.in_flight());
}

TEST_F(LayerOutputTest, TheLayerHearsOfEachSubmittedFrameAndOfNewBuffers) {
    LayerOutput output = make();
    submit(output, 4);
    ASSERT_EQ(record->submitted.size(), 4U);
    for (std::size_t n = 0; n < 4; ++n) EXPECT_EQ(record->submitted[n], &output.buffers()[n % 3]) << n;
    EXPECT_EQ(record->forgotten, 0);
    ASSERT_TRUE(output.resize(gpu(), {32, 16}));
    EXPECT_EQ(record->forgotten, 1);
    // A failed resize keeps the buffers: nothing to forget.
    ASSERT_FALSE(output.resize(gpu(), {0, 0}));
    EXPECT_EQ(record->forgotten, 1);
}

TEST_F(LayerOutputTest, FramesGoIntoTheBuffersInTurn) {
    LayerOutput output = make();
    for (std::size_t n = 0; n < 7; ++n) {
        EXPECT_EQ(&output.next_buffer(), &output.buffers()[n % 3]) << "frame " << n + 1;
        output.submitted(queue);
    }
    EXPECT_EQ(output.submitted_count(), 7U);
}

TEST_F(LayerOutputTest, ACompletionFromBeforeAResizeLeavesTheNewCounterAtZero) {
    LayerOutput output = make();
    submit(output, 2);
    queue.complete(1);
    ASSERT_TRUE(output.resize(gpu(), {32, 16}));
    EXPECT_EQ(output.size(), (Size{32, 16}));
    EXPECT_EQ(output.submitted_count(), 0U);
    EXPECT_EQ(output.shown(), 0U);

    queue.complete(2);
    EXPECT_EQ(output.completed(), 0U);
    output.show(queue, false);
    EXPECT_TRUE(record->contents.empty());

    // The new numbering starts again from frame 1, in buffer 0.
    output.submitted(queue);
    queue.complete(3);
    output.show(queue, false);
    ASSERT_EQ(record->contents.size(), 1U);
    EXPECT_EQ(record->contents[0], &output.buffers()[0]);
}

TEST_F(LayerOutputTest, AFailedResizeKeepsTheOldBuffersAndCounters) {
    LayerOutput output = make();
    submit(output, 3);
    queue.complete(2);
    output.show(queue, false);
    const WGPUTexture before = output.buffers()[0].texture.get();

    const auto resized = output.resize(gpu(), {0, 0});
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error(), "cannot create a GPU texture");
    EXPECT_EQ(output.buffers()[0].texture.get(), before);
    EXPECT_EQ(output.size(), (Size{16, 8}));
    EXPECT_EQ(output.submitted_count(), 3U);
    EXPECT_EQ(output.shown(), 2U);

    // The frames submitted before still count.
    queue.complete(3);
    output.show(queue, false);
    EXPECT_EQ(output.shown(), 3U);
    EXPECT_EQ(record->contents.back(), &output.buffers()[2]);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(LayerOutputTest, ABufferOfASizeTheDeviceRefusesIsNoGpuTexture) {
    WGPULimits limits{};
    ASSERT_EQ(wgpuDeviceGetLimits(gpu().device(), &limits), WGPUStatus_Success);
    const std::uint32_t over = limits.maxTextureDimension2D + 1;
    for (const Size size : {Size{0, 0}, Size{0, 8}, Size{over, 1}, Size{1, over}}) {
        const auto buffer = make_buffer(gpu(), size);
        ASSERT_FALSE(buffer) << size.width << "x" << size.height;
        EXPECT_EQ(buffer.error(), "cannot create a GPU texture");
    }
    // Caught, not reported as the device's uncaptured errors.
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(LayerOutputTest, ABufferIsABgraTextureTheLayerCanSample) {
    const auto buffer = make_buffer(gpu(), {4, 2});
    ASSERT_TRUE(buffer) << buffer.error();
    EXPECT_EQ(wgpuTextureGetUsage(buffer->texture.get()),
              WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_RenderAttachment |
                  WGPUTextureUsage_TextureBinding);
    EXPECT_EQ(wgpuTextureGetSampleCount(buffer->texture.get()), 1U);
    EXPECT_TRUE(buffer->view);
    EXPECT_EQ(buffer->size, (Size{4, 2}));
}

TEST_F(LayerOutputTest, TheFilterGoesToTheLayer) {
    LayerOutput output = make();
    EXPECT_EQ(record->filter, Filter::Nearest);
    output.set_filter(Filter::Linear);
    EXPECT_EQ(record->filter, Filter::Linear);
}

// The GPU's own queue: a frame rendered into the next buffer is shown after
// a waiting show.
TEST_F(LayerOutputTest, AHeadlessOutputShowsTheFramesTheGpuFinished) {
    auto made = LayerOutput::create(std::nullopt, gpu(), {64, 32});
    ASSERT_TRUE(made) << made.error();
    LayerOutput& output = *made;
    EXPECT_EQ(output.layer().kind(), "headless");
    GpuWorkQueue gpu_queue(gpu());
    for (std::uint64_t frame = 1; frame <= 4; ++frame) {
        testing::render_frame(gpu(), output, gpu_queue, {0.0, 0.5, 1.0});
        output.show(gpu_queue, true);
        EXPECT_EQ(output.shown(), frame);
    }
    EXPECT_EQ(new_errors(), 0U);
}

// Without waiting, a show only looks: the frame appears at a later show, once
// the GPU has finished it.
TEST_F(LayerOutputTest, WithoutWaitingAFrameIsShownByAShowAfterTheGpuFinishedIt) {
    auto made = LayerOutput::create(std::nullopt, gpu(), {64, 32});
    ASSERT_TRUE(made) << made.error();
    LayerOutput& output = *made;
    GpuWorkQueue gpu_queue(gpu());
    testing::render_frame(gpu(), output, gpu_queue, {0.0, 0.5, 1.0});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output.shown() == 0 && std::chrono::steady_clock::now() < deadline) {
        output.show(gpu_queue, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(output.shown(), 1U);
}

} // namespace
} // namespace pond_host::linux::layer
