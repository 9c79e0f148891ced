/*
 * Tests the order in which draw items are sorted and the passes each render mode prepares.
 * full_frame() gives a table that is already in drawing order; the tests shuffle or reverse it,
 * send it through the sorter, directly or by way of two passes, and expect the table back.
 * Hand-made pairs then isolate one sort key at a time. For the modes, the pass slots are filled
 * with RecordingPass objects that share one PassLog, so the log shows which passes ran and in what
 * order.
 */
#include "render_support.hpp"

#include "pond_render/pass.hpp"
#include "pond_render/renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace pond_render::testing {
namespace {

using pass::DrawItem;
using pass::PassId;
using pass::RenderMode;

// Every item of a full frame, in drawing order. Transparent items carry a
// second key that falls against their order: it must never be compared.
std::vector<DrawItem> full_frame() {
    // The columns stand in the order of comparison, which differs from the field order of
    // DrawItem; the push_back below rearranges them.
    struct Row {
        std::uint8_t layer;
        std::uint8_t transparent;
        std::int32_t order;
        std::uint32_t key2;
        std::uint32_t key3;
        std::uint32_t payload;
        PassId pass;
    };
    constexpr std::uint32_t ignored = 0;
    // The rows must stay sorted by layer, transparent, order, key2 (opaque only), key3 and
    // payload, because the tests take this sequence as the answer. In layer 4 at order 2, key2
    // puts 9 before 42; in layer 3 at order 3, key3 puts 43, 47 and 51 in turn. No two rows tie,
    // so only one result is right.
    const Row rows[] = {
        {0, 0, -10, 40, 70, 0, PassId::Canopy},    {0, 0, 0, 40, 70, 0, PassId::Sparkles},
        {0, 1, 0, ignored, 34, 1, PassId::Lotus},  {0, 1, 1, ignored, 20, 0, PassId::TinyFish},
        {1, 1, 0, ignored, 61, 0, PassId::Koi},    {2, 0, 0, 42, 72, 2, PassId::Koi},
        {2, 0, 1, 30, 62, 1, PassId::Koi},         {2, 0, 4, 4, 21, 1, PassId::TinyFish},
        {2, 0, 5, 4, 22, 2, PassId::TinyFish},     {3, 0, -10, 41, 71, 1, PassId::Canopy},
        {3, 0, -5, 44, 74, 4, PassId::Canopy},     {3, 1, -1, ignored, 60, 1, PassId::Food},
        {3, 1, 0, ignored, 26, 1, PassId::Duckweed}, {3, 1, 3, ignored, 43, 1, PassId::Frog},
        {3, 1, 3, ignored, 47, 1, PassId::Ball},   {3, 1, 3, ignored, 51, 1, PassId::Goose},
        {3, 1, 4, ignored, 37, 0, PassId::Butterfly}, {4, 0, -1, 28, 59, 0, PassId::Food},
        {4, 0, 0, 6, 25, 0, PassId::Duckweed},     {4, 0, 1, 6, 27, 2, PassId::Duckweed},
        {4, 0, 2, 9, 33, 0, PassId::Lotus},        {4, 0, 2, 42, 72, 2, PassId::Canopy},
        {4, 0, 3, 43, 73, 3, PassId::Canopy},      {4, 0, 5, 16, 46, 0, PassId::Ball},
        {4, 0, 5, 18, 50, 0, PassId::Goose},       {4, 0, 6, 14, 42, 0, PassId::Frog},
        {4, 0, 10, 12, 38, 1, PassId::Butterfly},  {4, 0, 11, 13, 39, 2, PassId::Butterfly},
        {4, 1, 20, ignored, 71, 1, PassId::Sparkles},
    };
    std::vector<DrawItem> items;
    // Falls by one per transparent row: Frog gets 995, Ball 994 and Goose 993. A sorter that
    // compared key2 here would draw Goose first, though its key3 of 51 puts it last of the three.
    std::uint32_t countdown = 1000;
    for (const Row& r : rows) {
        const std::uint32_t key2 = r.transparent == 1 ? countdown-- : r.key2;
        items.push_back({r.payload, r.order, key2, r.key3, r.transparent, r.pass, r.layer});
    }
    return items;
}

TEST(DrawOrder, ShuffledItemsComeOutInTheOrderOfAFullFrame) {
    const std::vector<DrawItem> expected = full_frame();
    // The fixed seed repeats the same shuffles on each run with the same standard library, so a
    // failing round can be found again.
    std::mt19937 random(20240611);
    for (int round = 0; round < 50; ++round) {
        std::vector<DrawItem> items = expected;
        std::shuffle(items.begin(), items.end(), random);
        pass::sort_draw_items(items);
        ASSERT_EQ(items, expected) << "round " << round;
    }
    std::vector<DrawItem> reversed(expected.rbegin(), expected.rend());
    pass::sort_draw_items(reversed);
    EXPECT_EQ(reversed, expected);
}

TEST(DrawOrder, ComparesTheKeysInTurn) {
    // Takes the keys in the order they are compared, so that a case below can be read from left to
    // right.
    auto item = [](std::uint8_t layer, std::uint8_t transparent, std::int32_t order, std::uint32_t key2,
                   std::uint32_t key3, std::uint32_t payload, PassId pass = PassId::Koi) {
        return DrawItem{payload, order, key2, key3, transparent, pass, layer};
    };
    struct Case {
        const char* rule;
        DrawItem first;
        DrawItem second;
    };
    // Where keys follow the one under test, the first item holds the larger values in them. A
    // comparison that skipped the named key would therefore give the opposite answer. Read as
    // unsigned, an order of -1 would also land after 0.
    const Case cases[] = {
        {"layer before everything", item(1, 1, 50, 9, 9, 9), item(2, 0, -50, 0, 0, 0)},
        {"opaque before transparent", item(3, 0, 50, 9, 9, 9), item(3, 1, -50, 0, 0, 0)},
        {"order is signed", item(4, 0, -1, 9, 9, 9), item(4, 0, 0, 0, 0, 0)},
        {"opaque: key2 before key3", item(4, 0, 2, 1, 9, 9), item(4, 0, 2, 2, 0, 0)},
        {"opaque: key3 after key2", item(4, 0, 2, 1, 1, 9), item(4, 0, 2, 1, 2, 0)},
        {"transparent: key3 alone", item(3, 1, 3, 9, 1, 9), item(3, 1, 3, 0, 2, 0)},
        {"payload last", item(0, 0, 0, 1, 1, 1), item(0, 0, 0, 1, 1, 2)},
        {"pass id plays no part", item(0, 0, 0, 1, 1, 1, PassId::Canopy), item(0, 0, 0, 1, 1, 2, PassId::Koi)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(pass::draws_before(c.first, c.second)) << c.rule;
        // A comparison that is true both ways would break the strict weak ordering that sorting
        // needs.
        EXPECT_FALSE(pass::draws_before(c.second, c.first)) << c.rule;
    }
    // Items that differ only in their pass are equal in the order.
    const DrawItem a = item(4, 0, 2, 1, 1, 1, PassId::Frog);
    const DrawItem b = item(4, 0, 2, 1, 1, 1, PassId::Ball);
    EXPECT_FALSE(pass::draws_before(a, b));
    EXPECT_FALSE(pass::draws_before(b, a));
}

TEST(RenderModes, PrepareTheirPassesInIdOrder) {
    struct Case {
        RenderMode mode;
        std::vector<std::string> prepared;
    };
    std::vector<std::string> all;
    // The ids 0 to 10 are written out here, while the slots are filled up to pass_count; adding a
    // pass means changing this bound too.
    for (int id = 0; id < 11; ++id) all.push_back("prepare " + std::to_string(id));
    const Case cases[] = {
        {RenderMode::Full, all},
        {RenderMode::Surface, {}},
        {RenderMode::Koi, {"prepare 0"}},
        {RenderMode::TinyFish, {"prepare 1"}},
        {RenderMode::Lotus, {"prepare 2", "prepare 10"}},
        {RenderMode::Duckweed, {"prepare 3"}},
        {RenderMode::Food, {"prepare 4"}},
        {RenderMode::Butterfly, {"prepare 5"}},
        {RenderMode::Frog, {"prepare 6"}},
        {RenderMode::Visitors, {"prepare 7", "prepare 8"}},
        {static_cast<RenderMode>(10), {}},
    };
    const auto view = empty_pond(100.4, 60.6);
    gpu::Upload upload = gpu::Upload::detached();
    std::vector<DrawItem> items;
    for (const Case& c : cases) {
        // A fresh log and fresh passes keep the lines of one mode out of the next. The log is
        // declared first, so it outlives the passes that write to it.
        PassLog log;
        renderer::Passes passes;
        for (std::size_t id = 0; id < pass::pass_count; ++id) {
            passes.by_id[id] = std::make_unique<RecordingPass>(static_cast<PassId>(id), log);
        }
        pass::FrameInputs frame{view, default_settings(), {}, upload, items, 1.0, 0.5, 100.4, 60.6, 2.0};
        renderer::prepare_scene_passes(passes, c.mode, frame);
        EXPECT_EQ(log.lines, c.prepared) << "mode " << int(c.mode);
    }
}

TEST(RenderModes, SceneItemsAreEmptiedThenSorted) {
    PassLog log;
    renderer::Passes passes;
    std::vector<DrawItem> frame_items = full_frame();
    std::mt19937 random(7);
    std::shuffle(frame_items.begin(), frame_items.end(), random);
    // The shuffled frame pushed by two passes, an empty slot between them.
    const std::size_t half = frame_items.size() / 2;
    // The 29 items split into 14 and 15. Both halves hold items from all over the frame, so
    // sorting each pass's share alone would not give the table.
    auto koi = std::make_unique<RecordingPass>(
        PassId::Koi, log, std::vector<DrawItem>(frame_items.begin(), frame_items.begin() + half));
    // Taken before the move, which leaves koi empty; the pointer stays valid as long as passes
    // owns the object.
    auto* koi_pass = koi.get();
    passes.by_id[0] = std::move(koi);
    passes.by_id[5] = std::make_unique<RecordingPass>(
        PassId::Butterfly, log, std::vector<DrawItem>(frame_items.begin() + half, frame_items.end()));

    const auto view = empty_pond(100.4, 60.6);
    gpu::Upload upload = gpu::Upload::detached();
    // If the list were not emptied before the passes push, payload 99 would turn up as a thirtieth
    // item.
    std::vector<DrawItem> items{DrawItem{.payload = 99, .layer = 0}}; // last frame's
    const std::array<spine::KoiSpine, 3> spines{};
    pass::FrameInputs frame{view, default_settings(), spines, upload, items, 1.0, 0.5, 100.4, 60.6, 2.5};
    renderer::prepare_scene_passes(passes, RenderMode::Full, frame);
    EXPECT_EQ(items, full_frame());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"prepare 0", "prepare 5"}));
    // The fractional sizes show that the pass receives them unrounded.
    EXPECT_EQ(koi_pass->last_width, 100.4);
    EXPECT_EQ(koi_pass->last_height, 60.6);
    EXPECT_EQ(koi_pass->last_scale, 2.5);
    EXPECT_EQ(koi_pass->last_spines, 3U);
}

} // namespace
} // namespace pond_render::testing
