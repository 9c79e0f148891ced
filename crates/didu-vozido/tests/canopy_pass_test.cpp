// The painted-scene pass: the choice of scene, the painting, the scene paint
// threads and their channel, the uniform block and draw items, and what the
// pass draws on lavapipe, with a golden image of each shipped scene.

#include "gpu_support.hpp"
#include "png_support.hpp"
#include "render_support.hpp"

#include "pond_render/passes/canopy.hpp"
#include "pond_render/passes/canopy_bake.hpp"
#include "pond_render/passes/skypool_bake.hpp"
#include "pond_render/renderer.hpp"
#include "pond_settings/lib.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef QUOREL_LIBRARY_DIR
#error "QUOREL_LIBRARY_DIR must name the shipped scene library"
#endif

namespace pond_render::testing {
namespace {

namespace canopy = passes::canopy;
namespace types = pond_settings::types;
using canopy::CanopyPass;
using canopy::Painted;
using canopy::Payload;
using canopy::SceneChoice;
using pond_settings::types::Settings;

// This value stands for an unusable number in a setting. It compares unequal to everything, itself
// included, so tests using it look at the converted result or at inequality.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// All three switches are written, so the outcome depends on the arguments and not on what the bare
// settings had enabled. Tests that switch on two scenes at once rely on this to exercise the order
// of preference.
Settings with_scenes(bool canopy_on, bool autumn_on, bool sky_pool_on) {
    Settings settings = bare_settings();
    settings.canopy.enabled = canopy_on;
    settings.autumn.enabled = autumn_on;
    settings.sky_pool.enabled = sky_pool_on;
    return settings;
}

// --- the choice of scene ------------------------------------------------------------

TEST(SceneChoice, TheFirstEnabledSceneOfCanopyAutumnAndSkyPoolWins) {
    struct Case {
        bool canopy_on;
        bool autumn_on;
        bool sky_pool_on;
        // The expected alternative of the choice: 0 is the canopy, 1 the autumn, 2 the sky pool.
        // It is empty when no scene is enabled.
        std::optional<std::size_t> chosen;
    };
    // With autumn and sky pool both on, the answer is 1, and the sky pool's 2 appears just when it
    // stands alone. The last row, with all three off, must give no choice instead of a default
    // scene.
    const Case cases[] = {{true, true, true, 0},  {true, true, false, 0},  {false, true, true, 1},
                          {false, false, true, 2}, {false, true, false, 1}, {false, false, false, std::nullopt}};
    for (const Case& c : cases) {
        const auto choice = canopy::choose(with_scenes(c.canopy_on, c.autumn_on, c.sky_pool_on));
        // This check has to stop the loop on a mismatch: the body below dereferences the expected
        // index whenever a choice was made, and that index is empty in the last row.
        ASSERT_EQ(choice.has_value(), c.chosen.has_value());
        if (choice) {
            EXPECT_EQ(choice->index(), *c.chosen);
        }
    }
}

// The comparison decides whether a painting still fits the settings, as settle shows when it
// compares the bake's scene with the chosen one. A field left out of it would let a changed
// setting go unnoticed.
TEST(SceneChoice, EveryFieldTakesPartInTheComparisonAndNaNNeverEquals) {
    Settings settings = with_scenes(true, false, false);
    const SceneChoice first = *canopy::choose(settings);
    EXPECT_EQ(first, *canopy::choose(settings));
    settings.canopy.absorption += 0.5; // not a painting input, still a change
    EXPECT_NE(first, *canopy::choose(settings));
    settings = with_scenes(true, false, false);
    // One NaN field is enough to make the whole choice unequal to itself. Waiting with settle for
    // such a scene would therefore run until it gives up, since the bake's scene could not match.
    settings.canopy.seed = nan;
    const SceneChoice unset = *canopy::choose(settings);
    EXPECT_NE(unset, unset);
    // The same fields under another scene differ.
    EXPECT_NE(first, *canopy::choose(with_scenes(false, true, false)));
}

// --- painting ------------------------------------------------------------------------

bool same_images(const passes::fine::Baked& expected, const Painted& painted) {
    // The count is tested first because the comparisons index three images. It is a lower bound,
    // so a fourth image such as the autumn leaf sheet is accepted but not compared. Equal ranges
    // must also have equal lengths, and the surface data has to agree as well as the pixels.
    return painted.images.size() >= 3 && std::ranges::equal(expected.bed, painted.images[0].pixels) &&
           std::ranges::equal(expected.shade, painted.images[1].pixels) &&
           std::ranges::equal(expected.surface, painted.images[2].pixels) && expected.scene == painted.surface;
}

// The setting is a double and the painter takes a 32-bit integer, and in C++ converting a value
// outside the target's range is undefined. The cases fix the rule: -1 and NaN become 0, 5e9
// becomes the largest value 4294967295, and 7.9 loses its fraction and becomes 7.
TEST(Paint, TheSeedIsTakenWithSaturation) {
    struct Case {
        double seed;
        std::uint32_t taken;
    };
    const Case cases[] = {{-1.0, 0}, {nan, 0}, {5e9, 4294967295U}, {7.9, 7}};
    for (const Case& c : cases) {
        types::SkyPool sky_pool = bare_settings().sky_pool;
        sky_pool.seed = c.seed;
        // The same scene is made twice, once through paint with the raw double and once by calling
        // the painter with the integer expected from it. Equal images show that the conversion
        // gave that integer, without looking inside paint.
        const Painted painted = canopy::paint(SceneChoice(sky_pool), 60, 40, 1.0);
        const passes::fine::Baked expected = passes::skypool_bake::bake(
            {.seed = c.taken, .cover = sky_pool.cover, .absorption = sky_pool.absorption, .width = 60, .height = 40});
        EXPECT_TRUE(same_images(expected, painted)) << "seed " << c.seed;
    }
}

// Rounding to even would turn 2.5 into 2, so that row tells the two rules apart, while 3.5 gives 4
// under both. Negative counts and NaN end at 0, and 1.49 falls to 1.
TEST(Paint, RaisedLeavesAndFlowersAreRoundedHalfAwayFromZero) {
    struct Case {
        double raised;
        double flowers;
        std::size_t raised_count;
        std::size_t flower_count;
    };
    const Case cases[] = {{2.5, 0.0, 3, 0}, {-4.0, 1.49, 0, 1}, {nan, 3.5, 0, 4}};
    for (const Case& c : cases) {
        types::Canopy scene = bare_settings().canopy;
        scene.seed = 3.0;
        scene.raised_leaves = c.raised;
        scene.flowers = c.flowers;
        const Painted painted = canopy::paint(SceneChoice(scene), 480, 300, 1.0);
        const passes::fine::Baked expected = passes::canopy_bake::bake({.seed = 3,
                                                                        .cover = scene.cover,
                                                                        .raised_leaves = c.raised_count,
                                                                        .flowers = c.flower_count,
                                                                        .width = 480,
                                                                        .height = 300});
        EXPECT_TRUE(same_images(expected, painted)) << "raised leaves " << c.raised;
    }
    // 2.5 is not painted as 2.
    types::Canopy scene = bare_settings().canopy;
    // The loop above would prove nothing if two and three raised leaves happened to look alike.
    // Here the painting for 2.5 must differ from one made with exactly two, which shows that the
    // images depend on the count at this seed and size.
    scene.seed = 3.0;
    scene.raised_leaves = 2.5;
    scene.flowers = 0.0;
    const passes::fine::Baked two = passes::canopy_bake::bake(
        {.seed = 3, .cover = scene.cover, .raised_leaves = 2, .flowers = 0, .width = 480, .height = 300});
    EXPECT_FALSE(same_images(two, canopy::paint(SceneChoice(scene), 480, 300, 1.0)));
}

// The detail of 2 is chosen so that sizes in pond pixels and sizes in image pixels can differ. The
// painting must still report the pond size it was asked for, 90 by 50, whatever size its images
// have.
TEST(Paint, ImagesCarryTheirScenesLabelsAndSizes) {
    const Settings settings = bare_settings();
    struct Case {
        SceneChoice scene;
        std::vector<std::string_view> labels;
    };
    const Case cases[] = {
        {SceneChoice(settings.canopy), {"canopy bed", "canopy shade", "canopy surface"}},
        {SceneChoice(settings.autumn), {"autumn bed", "autumn shade", "autumn surface", "autumn leaf sheet"}},
        {SceneChoice(settings.sky_pool), {"sky pool bed", "sky pool shade", "sky pool surface"}},
    };
    for (const Case& c : cases) {
        const Painted painted = canopy::paint(c.scene, 90, 50, 2.0);
        // The count must match before the loop pairs images with labels by index. The order is
        // part of the contract: other tests reach the bed as image 0 and the leaf sheet as image
        // 3.
        ASSERT_EQ(painted.images.size(), c.labels.size());
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            const canopy::Image& image = painted.images[i];
            EXPECT_EQ(image.label, c.labels[i]);
            // Four bytes per pixel with no padding between rows. The tests that build their own
            // bed or sheet write into the pixels with the same layout, at 4 * (y * width + x).
            EXPECT_EQ(image.pixels.size(), 4U * image.width * image.height) << image.label;
        }
        // Bed and shade must have the same size. Nothing is demanded of the surface image here, so
        // code should not assume that all three agree.
        EXPECT_EQ(painted.images[0].width, painted.images[1].width);
        EXPECT_EQ(painted.images[0].height, painted.images[1].height);
        EXPECT_EQ(painted.scene, c.scene);
        EXPECT_EQ(painted.width, 90U);
        EXPECT_EQ(painted.height, 50U);
        EXPECT_EQ(painted.detail, 2.0);
        // Scenes without a leaf sheet leave the leaves unset, which differs from an empty list,
        // and report a sheet of 1 by 1. The size is thus not zero even when there is nothing to
        // sample.
        if (c.labels.size() == 3) {
            EXPECT_FALSE(painted.leaves.has_value());
            EXPECT_EQ(painted.sheet_size, (std::array<std::uint32_t, 2>{1, 1}));
        }
    }
}

// The sheet has two sizes. Its image is measured in texels and may be painted finer than the pond,
// while sheet_size is in pond pixels, found by dividing the texel size by the sheet's scale. Both
// details are tried because the two measures may part when the detail rises.
TEST(Paint, AutumnLeavesAndTheSheetInPondPixels) {
    types::Autumn autumn = bare_settings().autumn;
    autumn.seed = 7.0;
    autumn.cover = 0.5;
    for (const double detail : {1.0, 2.0}) {
        const Painted painted = canopy::paint(SceneChoice(autumn), 200, 120, detail);
        const passes::autumn_bake::Baked baked =
            passes::autumn_bake::bake({.seed = 7, .cover = 0.5, .width = 200, .height = 120, .detail = detail});
        // Without this the comparisons below could pass on two empty lists. The seed, cover and
        // size are chosen to give at least one floating leaf.
        ASSERT_FALSE(baked.leaves.empty());
        ASSERT_TRUE(painted.leaves.has_value());
        ASSERT_EQ(painted.leaves->size(), baked.leaves.size());
        EXPECT_EQ(0, std::memcmp(painted.leaves->data(), baked.leaves.data(), 20 * baked.leaves.size()));
        EXPECT_EQ(painted.sheet_size, (std::array<std::uint32_t, 2>{baked.sheet_size[0] / baked.sheet_scale,
                                                                    baked.sheet_size[1] / baked.sheet_scale}));
        EXPECT_EQ(painted.images[3].width, baked.sheet_size[0]);
        EXPECT_TRUE(std::ranges::equal(painted.images[3].pixels, baked.sheet));
    }
}

// --- the channel -------------------------------------------------------------------

Painted empty_painting(std::uint32_t width) {
    // The width serves as a mark by which a received painting can be recognised. There are no
    // images in it, so it suits the channel tests and not install.
    return Painted{.images = {},
                   .surface = {},
                   .leaves = std::nullopt,
                   .scene = SceneChoice(bare_settings().sky_pool),
                   .width = width,
                   .height = 1,
                   .detail = 1.0,
                   .sheet_size = {1, 1}};
}

// A receiver polled once a frame has to tell "not yet" from "will not come": the first means keep
// waiting, the second means that the sending side is gone. Each block makes a new channel, so a
// closed end does not carry over.
TEST(PaintChannel, TellsArrivedEmptyAndDisconnectedApart) {
    std::optional<Painted> out;
    {
        auto [sender, receiver] = canopy::channel::make();
        EXPECT_EQ(receiver.poll(out), canopy::channel::Poll::Empty);
        // The send and the polls run on one thread, so the order is fixed: empty before the send,
        // arrived straight after it. The width of 5 shows that the painting itself came through.
        EXPECT_TRUE(sender.send(empty_painting(5)));
        EXPECT_EQ(receiver.poll(out), canopy::channel::Poll::Arrived);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->width, 5U);
    }
    {
        // The sender is moved into an inner scope and destroyed there, while the moved-from object
        // lives on. The poll reports a disconnect, so a moved-from sender must not keep the
        // channel open.
        auto [sender, receiver] = canopy::channel::make();
        { const canopy::channel::Sender gone = std::move(sender); }
        EXPECT_EQ(receiver.poll(out), canopy::channel::Poll::Disconnected);
    }
    {
        // A paint thread may finish after its request was replaced, when the receiver no longer
        // exists. Sending must then return false and drop the painting instead of blocking or
        // failing.
        auto [sender, receiver] = canopy::channel::make();
        { const canopy::channel::Receiver gone = std::move(receiver); }
        EXPECT_FALSE(sender.send(empty_painting(1)));
    }
}

// --- the uniform block ------------------------------------------------------------

pond_sim::view::RippleView ripple(std::string kind, double x, double y, double age, double strength,
                                  bool alive = true) {
    // Fields that are not arguments keep the defaults of the view type. A negative age stands for
    // a ripple that is still waiting to start, and the last argument makes one that is dead.
    pond_sim::view::RippleView view;
    view.kind = std::move(kind);
    view.x = x;
    view.y = y;
    view.age = age;
    view.strength = strength;
    view.alive = alive;
    return view;
}

// Autumn with swaying leaves and every ripple kind weighted.
Settings swaying_autumn() {
    // The response to ripples sits in the duckweed settings although the floating leaves use it
    // here. The five weights differ from one another, so a mix-up between kinds would show, and
    // they are binary fractions, so products with the test strengths compare exactly as floats.
    Settings settings = with_scenes(false, true, false);
    settings.autumn.leaf_sway = 1.5;
    settings.autumn.absorption = 1.25;
    auto& response = settings.duckweed.ripple_response;
    response.enabled = true;
    response.strength = 2.0;
    response.band_width = 9.0;
    response.falloff_distance = 80.0;
    response.max_push = 4.0;
    response.touch_weight = 1.0;
    response.nibble_weight = 0.5;
    response.goose_weight = 2.0;
    response.mouth_weight = 0.25;
    response.rain_weight = 0.125;
    return settings;
}

// The colours are three numbers widened to four with a 0 at the end, so the tests compare whole
// vectors, padding included. Absorption and sway travel in the size vector beside the pond's width
// and height.
TEST(CanopyUniform, SizeColoursSheetAndTheScenesExtra) {
    pond_sim::view::SimView view;
    view.looks.shallow_bed_color = {0.5, 0.25, 0.125};
    view.looks.deep_bed_color = {0.0625, 0.75, 1.0};
    struct Case {
        Settings settings;
        canopy::Vec4 extra;
        float absorption;
        float sway;
    };
    Settings sky = with_scenes(false, false, true);
    sky.sky_pool.absorption = 1.2;
    // Canopy and autumn are both on and the canopy wins, so the block must carry the canopy's 1.6
    // and a sway of 0. Reading the autumn fields because that switch is on would fail here.
    Settings tree = with_scenes(true, true, false);
    tree.canopy.absorption = 1.6;
    // In the extra vector the middle values, 2.5 and 3.5, are the same for each scene. The first
    // and last are 0 except for the sky pool, which has 0.8 and 1.
    const Case cases[] = {
        {sky, {0.8F, 2.5F, 3.5F, 1.0F}, 1.2F, 0.0F},
        {tree, {0.0F, 2.5F, 3.5F, 0.0F}, 1.6F, 0.0F},
        {swaying_autumn(), {0.0F, 2.5F, 3.5F, 0.0F}, 1.25F, 1.5F},
    };
    for (const Case& c : cases) {
        // The sheet is handed over as 832 by 52 pond pixels. With cells of 26, the third value of
        // the sheet vector, that makes 32 columns and 2 rows. Its fourth value is the ripple
        // count, 0 here because the view has no ripples.
        const canopy::Canopy block =
            canopy::uniform_block(*canopy::choose(c.settings), c.settings, view, 481, 270, {832, 52}, 0.5);
        EXPECT_EQ(block.size, (canopy::Vec4{481.0F, 270.0F, c.absorption, c.sway}));
        EXPECT_EQ(block.shallow, (canopy::Vec4{0.5F, 0.25F, 0.125F, 0.0F}));
        EXPECT_EQ(block.deep, (canopy::Vec4{0.0625F, 0.75F, 1.0F, 0.0F}));
        EXPECT_EQ(block.sheet, (canopy::Vec4{832.0F, 52.0F, 26.0F, 0.0F}));
        EXPECT_EQ(block.extra, c.extra);
    }
}

// The kinds are walked in a fixed order and each walk picks its ripples from the view, so the
// view's own order counts just within a kind. Each entry holds x, y, the age and a kind number:
// touch 0, rain 1, mouth 2, nibble 3, goose 4. That number is not the place in the gathering
// order.
TEST(CanopyUniform, RipplesAreGatheredInKindOrderWithTheirWeights) {
    const Settings settings = swaying_autumn();
    pond_sim::view::SimView view;
    // Seven ripples go in and five come out. The touch at -0.5 is still at -0.48 after the frame's
    // advance of 0.6 / 30 = 0.02 and is skipped, as is the dead one. The nibble at age 0 is kept,
    // and the first touch goes from 1.0 to 1.02.
    view.ripples = {ripple("rain", 1, 2, 0.5, 1.0),     ripple("touch", 3, 4, 1.0, 2.0),
                    ripple("goose", 5, 6, 0.25, 1.0),   ripple("touch", 7, 8, -0.5, 1.0),
                    ripple("mouth", 9, 10, 2.0, 4.0),   ripple("nibble", 11, 12, 0.0, 1.0),
                    ripple("touch", 13, 14, 0.5, 1.0, false)};
    const canopy::Canopy block = canopy::uniform_block(*canopy::choose(settings), settings, view, 480, 270, {1, 1},
                                                       0.6);
    // touch, nibble, goose, mouth, rain; a waiting or dead ripple is skipped.
    const std::array<canopy::Vec4, 5> expected{{{3, 4, static_cast<float>(1.0 + 0.6 / 30.0), 0},
                                                {11, 12, static_cast<float>(0.0 + 0.6 / 30.0), 3},
                                                {5, 6, static_cast<float>(0.25 + 0.6 / 30.0), 4},
                                                {9, 10, static_cast<float>(2.0 + 0.6 / 30.0), 2},
                                                {1, 2, static_cast<float>(0.5 + 0.6 / 30.0), 1}}};
    EXPECT_EQ(block.sheet[3], 5.0F);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(block.ripples[i], expected[i]) << i;
    // Each value is the ripple's strength times the weight of its kind, four to a vector: touch 2
    // * 1 = 2, nibble 1 * 0.5 = 0.5, goose 1 * 2 = 2, mouth 4 * 0.25 = 1. The fifth, rain with 1 *
    // 0.125, starts the next vector, so entry i is found at [i / 4][i % 4].
    EXPECT_EQ(block.ripple_strength[0], (canopy::Vec4{2.0F, 0.5F, 2.0F, 1.0F}));
    EXPECT_EQ(block.ripple_strength[1][0], 0.125F);
    // The response's own strength of 2 stays here as a separate factor and is not multiplied into
    // the values above. The vector goes on with band width, falloff distance and push limit.
    EXPECT_EQ(block.tuning, (canopy::Vec4{2.0F, 9.0F, 80.0F, 4.0F}));
    // The physics are looked up by kind number. The goose ripple is gathered third, yet its data
    // is at index 4, the number in the last part of its entry. Filling this table in gathering
    // order would give ripples the lifetime and speed of another kind.
    const auto& touch = settings.ripples.types.touch;
    EXPECT_EQ(block.type_physics[0], (canopy::Vec4{static_cast<float>(touch.lifetime),
                                                   static_cast<float>(touch.start_radius),
                                                   static_cast<float>(touch.expansion_speed), 0.0F}));
    const auto& goose = settings.ripples.types.goose;
    EXPECT_EQ(block.type_physics[4][0], static_cast<float>(goose.lifetime));
}

// The ripple part is filled when the leaves can sway, the response is enabled and the chosen scene
// is the autumn. Failing one of these leaves it all at zero, even with live ripples in the view,
// so data of an earlier block cannot linger in it.
TEST(CanopyUniform, NoRippleDataWithoutSwayResponseOrWeight) {
    pond_sim::view::SimView view;
    view.ripples = {ripple("touch", 3, 4, 1.0, 2.0), ripple("rain", 1, 2, 0.5, 1.0)};
    Settings still = swaying_autumn();
    still.autumn.leaf_sway = 0.0;
    Settings off = swaying_autumn();
    off.duckweed.ripple_response.enabled = false;
    // Autumn stays enabled with its sway of 1.5, but the canopy comes first in the choice. The
    // decision therefore has to follow the chosen scene and not the autumn switch.
    Settings canopy_scene = swaying_autumn();
    canopy_scene.canopy.enabled = true;
    for (const Settings& settings : {still, off, canopy_scene}) {
        const canopy::Canopy block =
            canopy::uniform_block(*canopy::choose(settings), settings, view, 480, 270, {1, 1}, 0.0);
        EXPECT_EQ(block.sheet[3], 0.0F);
        EXPECT_EQ(block.tuning, (canopy::Vec4{}));
        EXPECT_EQ(block.ripples[0], (canopy::Vec4{}));
        EXPECT_EQ(block.ripple_strength[0], (canopy::Vec4{}));
        EXPECT_EQ(block.type_physics[0], (canopy::Vec4{}));
    }
    // A weight of 0 skips the kind.
    Settings no_touch = swaying_autumn();
    // The touch ripple comes first in kind order, so leaving it out must not leave a gap. The rain
    // ripple moves up to entry 0, where its kind number 1 is found, and the count is 1.
    no_touch.duckweed.ripple_response.touch_weight = 0.0;
    const canopy::Canopy block =
        canopy::uniform_block(*canopy::choose(no_touch), no_touch, view, 480, 270, {1, 1}, 0.0);
    EXPECT_EQ(block.sheet[3], 1.0F);
    EXPECT_EQ(block.ripples[0][3], 1.0F);
}

// The limit cuts across the gathering order and not across the view's order. The 20 rain ripples
// are the first in the view and still lose their place, because touch and goose are gathered
// before them.
TEST(CanopyUniform, AtMost32RipplesTheFirstInKindOrder) {
    const Settings settings = swaying_autumn();
    pond_sim::view::SimView view;
    for (int i = 0; i < 20; ++i) view.ripples.push_back(ripple("rain", i, 0, 0.1, 1.0));
    for (int i = 0; i < 20; ++i) view.ripples.push_back(ripple("touch", i, 1, 0.1, 1.0));
    for (int i = 0; i < 20; ++i) view.ripples.push_back(ripple("goose", i, 2, 0.1, 1.0));
    const canopy::Canopy block =
        canopy::uniform_block(*canopy::choose(settings), settings, view, 480, 270, {1, 1}, 0.0);
    // Twenty touches fill entries 0 to 19 and leave twelve places for the goose ripples. Entry 31
    // is thus the twelfth goose, whose x is 11. With no nibble in the view, goose follows touch
    // directly.
    EXPECT_EQ(block.sheet[3], 32.0F);
    EXPECT_EQ(block.ripples[19][3], 0.0F); // touch
    EXPECT_EQ(block.ripples[20][3], 4.0F); // goose
    EXPECT_EQ(block.ripples[31][3], 4.0F);
    EXPECT_EQ(block.ripples[31][0], 11.0F);
}

// --- the pass on lavapipe -----------------------------------------------------------

// A painted-scene pass of its own with the upload and shared state it is
// built on.
struct CanopyRig {
    // The order of these members matters. They are constructed as declared and destroyed in
    // reverse: the shared state is built with the upload and the pass with both, so moving a
    // member up would hand an unconstructed object to a constructor.
    gpu::Upload upload;
    gpu::Shared shared;
    CanopyPass pass;
    std::vector<pass::DrawItem> items;
    pond_sim::view::SimView view;

    explicit CanopyRig(const gpu::Gpu& gpu)
        : upload(gpu.device()), shared(gpu.device(), upload, 1), pass(gpu, shared, upload) {
        // The five items of an autumn frame with floating leaves fit without the list growing.
        items.reserve(8);
        view.looks = plain_looks();
    }

    // One frame on the CPU side. The globals are pushed first, right after the clear, because draw
    // binds them from the start of the upload; the pass then appends its own block behind them.
    // Nothing reaches the GPU until draw writes the upload, so a draw needs a prepare before it.
    void prepare(const Settings& settings, double width, double height, double scale = 1.0, double alpha = 0.0) {
        upload.clear();
        gpu::push_block(upload, globals(static_cast<float>(width), static_cast<float>(height)));
        view.size = {width, height};
        items.clear();
        pass::FrameInputs frame{.view = view,
                                .settings = settings,
                                .spines = {},
                                .upload = upload,
                                .items = items,
                                .time = 0.0,
                                .alpha = alpha,
                                .width = width,
                                .height = height,
                                .scale = scale};
        pass.prepare(frame);
        // The pass adds its items in an order of its own, and drawing walks the list from front to
        // back. Without the sort the layers could be drawn over one another the wrong way.
        pass::sort_draw_items(items);
    }

    // Draws the items of the last prepare (or only `only`) into a target of
    // width × height cleared to `clear`; row 0 is the pond's bottom.
    Pixels draw(const gpu::Gpu& gpu, std::uint32_t width, std::uint32_t height, const WGPUColor& clear,
                std::optional<Payload> only = std::nullopt) {
        // The staging bytes are queued before the commands that read them are submitted, so the
        // draw sees the blocks of the last prepare.
        upload.write(gpu.queue());
        // Each draw gets a new target, so pictures do not build up from one call to the next. The
        // format has no colour curve, so a shader result of 0.5 is read back as about 128 and
        // tests can compute the expected bytes directly.
        gpu::Target target(gpu.device(), "canopy test target", width, height, WGPUTextureFormat_RGBA8Unorm);
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), nullptr));
        const WGPURenderPassColorAttachment color{
            .view = target.view.get(),
            .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
            .loadOp = WGPULoadOp_Clear,
            .storeOp = WGPUStoreOp_Store,
            .clearValue = clear,
        };
        const WGPURenderPassDescriptor descriptor{.colorAttachmentCount = 1, .colorAttachments = &color};
        gpu::RenderPassEncoder encoded(wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor));
        wgpuRenderPassEncoderSetBindGroup(encoded.get(), 0, shared.globals_group.get(), 0, nullptr);
        // A single payload is drawn whether or not the last prepare made an item for it. That lets
        // a test ask for leaves in a scene that has none.
        if (only) {
            pass.draw(static_cast<std::uint32_t>(*only), encoded.get(), shared, upload);
        } else {
            for (const auto& item : items) pass.draw(item.payload, encoded.get(), shared, upload);
        }
        wgpuRenderPassEncoderEnd(encoded.get());
        // The pass encoder is ended and then released before the command encoder is finished and
        // submitted. The submission is waited for, so the pixels are complete when they are read
        // back.
        encoded.reset();
        submit_and_wait(gpu, std::move(encoder));
        return read_back(gpu, target);
    }
};

// A pixel of a drawn target by pond pixel (x, y): row 0 is the pond's bottom.
Rgba under(const Pixels& pixels, std::uint32_t x, std::uint32_t y) { return pixels.at(x, pixels.height - 1 - y); }

// Holds paint threads back until released, and records the names they run
// under and the details they paint at.
struct Gate {
    // Guards the three fields open, names and details, which are shared by the test thread and the
    // paint threads.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    std::vector<std::string> names;
    std::vector<double> details;

    // The hook is installed as a plain function and cannot carry an object with it, so the gate
    // has to be reachable from a static function. There is one gate for all tests, which is why
    // SetUp clears it.
    static Gate& the() {
        static Gate gate;
        return gate;
    }
    // Runs on the paint thread, so the thread name it reads is that thread's own. It records first
    // and waits afterwards: a held thread already counts in names and details, and the entries
    // stand in the order in which threads reached the gate.
    static void hook(double detail) {
        Gate& gate = the();
        std::array<char, 32> name{};
        pthread_getname_np(pthread_self(), name.data(), name.size());
        std::unique_lock lock(gate.mutex);
        gate.names.emplace_back(name.data());
        gate.details.push_back(detail);
        // The condition is tested before sleeping and again after each wake, so an open gate lets
        // the thread straight through and a stray wake does not. The lock is given up while
        // waiting, so other threads can record themselves meanwhile.
        gate.changed.wait(lock, [&] { return gate.open; });
    }
    // Forgets the names and details recorded so far.
    void reset() {
        // Whether the gate is open is left as it was, and so are threads already held at it. They
        // have been recorded before and do not appear again.
        const std::lock_guard lock(mutex);
        names.clear();
        details.clear();
    }
    void set_open(bool value) {
        {
            const std::lock_guard lock(mutex);
            open = value;
        }
        // All waiting threads are woken, because two paint threads can be held at once when a
        // request replaces another. Waking one would leave the other asleep and its thread count
        // above zero.
        changed.notify_all();
    }
};

class CanopyPassTest : public GpuTest {
protected:
    // The gate is cleared and opened before the hook goes in, so a test starts with no records and
    // with its threads running freely unless it closes the gate itself.
    void SetUp() override {
        GpuTest::SetUp();
        Gate& gate = Gate::the();
        {
            const std::lock_guard lock(gate.mutex);
            gate.names.clear();
            gate.details.clear();
        }
        gate.set_open(true);
        canopy::set_paint_hook(&Gate::hook);
    }
    // The order prevents a hang. A test may end early with the gate shut, so it is opened before
    // waiting for the threads; the hook is removed last, when no thread can still be inside it.
    void TearDown() override {
        Gate::the().set_open(true);
        wait_for_no_paint_thread();
        canopy::set_paint_hook(nullptr);
    }

    // There is no time limit here, so the gate has to be open before the call. A thread held at
    // the gate stays live and would keep this loop running for ever.
    static void wait_for_no_paint_thread() {
        while (canopy::paint_thread_counts().live != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // Prepares frames until the request's painting is installed at the render
    // scale and no paint thread is awaited; gives up after many frames.
    static void settle(CanopyRig& rig, const Settings& settings, double width, double height, double scale = 1.0) {
        // Arrived paintings are picked up during prepare, so waiting means preparing frame after
        // frame and not just sleeping. The 20000 tries, a millisecond or more apart, allow at
        // least twenty seconds.
        const std::optional<SceneChoice> scene = canopy::choose(settings);
        for (int frame = 0; frame < 20000; ++frame) {
            rig.prepare(settings, width, height, scale);
            const auto& bake = rig.pass.bake();
            // The scene and the detail alone would be met by an old bake after a change of size,
            // since the size is not compared. The last condition covers that: a new request is
            // still being waited for until its painting is in.
            if (bake && scene && bake->scene == *scene && bake->detail == scale && !rig.pass.waiting()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // This marks the test as failed but returns to it, so callers assert that there is a bake
        // before they look into it.
        ADD_FAILURE() << "the painting did not arrive";
    }

    // Prepares frames until the bake's detail is `detail`, recording the
    // details the frames showed (-1 without a bake); gives up after many
    // frames.
    static std::vector<double> frames_until(CanopyRig& rig, const Settings& settings, double width, double height,
                                            double scale, double detail) {
        // The list has at least one entry, and its last one is the wanted detail unless the loop
        // gave up. Callers therefore check the last entry instead of a return code.
        std::vector<double> shown;
        for (int frame = 0; frame < 20000; ++frame) {
            rig.prepare(settings, width, height, scale);
            shown.push_back(rig.pass.bake() ? rig.pass.bake()->detail : -1.0);
            if (shown.back() == detail) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return shown;
    }
};

TEST_F(CanopyPassTest, CanopyAndAutumnBothOnShowTheCanopy) {
    CanopyRig rig(gpu());
    const Settings settings = with_scenes(true, true, false);
    rig.pass.configure(gpu(), settings);
    settle(rig, settings, 64, 36);
    ASSERT_TRUE(rig.pass.bake().has_value());
    EXPECT_EQ(rig.pass.bake()->scene.index(), 0U);
    EXPECT_EQ(rig.pass.bake()->groups.size(), 3U);
    EXPECT_EQ(rig.items.size(), 3U);
    EXPECT_EQ(new_errors(), 0U);
}

// Bed, shade and surface take payloads 0 to 2, with two more for leaves and shadows. The block
// behind them has 816 bytes: 32 ripples of 16 bytes are 512, their 32 strengths 128, five kinds of
// physics 80 and six single vectors 96.
TEST_F(CanopyPassTest, ItemsCarryTheirLayersOrdersAndKeys) {
    CanopyRig rig(gpu());
    Settings settings = with_scenes(false, true, false);
    settings.autumn.seed = 7.0;
    rig.pass.configure(gpu(), settings);
    settle(rig, settings, 200, 120);
    ASSERT_TRUE(rig.pass.bake().has_value());
    ASSERT_GT(rig.pass.bake()->leaf_count, 0U);
    using pass::DrawItem;
    using pass::PassId;
    // In each row key2 is 40 plus the payload and key3 is 70 plus the payload. Two pairs share a
    // layer, 3 and 4, and are told apart by their order.
    std::vector<DrawItem> expected{
        {.payload = 0, .order = -10, .key2 = 40, .key3 = 70, .transparent = 0, .pass = PassId::Canopy, .layer = 0},
        {.payload = 1, .order = -10, .key2 = 41, .key3 = 71, .transparent = 0, .pass = PassId::Canopy, .layer = 3},
        {.payload = 2, .order = 2, .key2 = 42, .key3 = 72, .transparent = 0, .pass = PassId::Canopy, .layer = 4},
        {.payload = 4, .order = -5, .key2 = 44, .key3 = 74, .transparent = 0, .pass = PassId::Canopy, .layer = 3},
        {.payload = 3, .order = 3, .key2 = 43, .key3 = 73, .transparent = 0, .pass = PassId::Canopy, .layer = 4},
    };
    // Both lists go through the same sort, so the comparison is about the fields of the items and
    // holds whatever order the pass adds them in.
    pass::sort_draw_items(expected);
    EXPECT_EQ(rig.items, expected);
    // One 816-byte block after the globals.
    EXPECT_EQ(rig.upload.staging().size(), rig.pass.uniform_offset() + 816U);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(CanopyPassTest, AutumnWithoutLeavesHasNoLeafBufferAndNoLeafItems) {
    CanopyRig rig(gpu());
    Settings settings = with_scenes(false, true, false);
    rig.pass.configure(gpu(), settings);
    // A painting whose painter placed no floating leaf.
    Painted painted = canopy::paint(*canopy::choose(settings), 40, 30, 1.0);
    // The sheet image stays in the painting, so the pass must decide by the leaves and not by the
    // number of images. Taking the fourth image as a sign of leaves would mean a buffer with
    // nothing in it.
    painted.leaves.reset();
    // Installing directly needs no paint thread. The painting is for the scene, size and detail
    // that the following prepare asks for, so the frame can work from it.
    rig.pass.install(std::move(painted));
    rig.prepare(settings, 40, 30);
    ASSERT_TRUE(rig.pass.bake().has_value());
    EXPECT_FALSE(rig.pass.bake()->leaf_buffer);
    EXPECT_EQ(rig.pass.bake()->leaf_count, 0U);
    EXPECT_EQ(rig.items.size(), 3U);
    EXPECT_EQ(new_errors(), 0U);
}

// The surface comes as an optional with three meanings: unset is no news, a filled surface is a
// new painting, and an empty surface tells the host to drop what it has. The last is due just when
// something had been handed over before.
TEST_F(CanopyPassTest, SwitchingEverySceneOffHandsOverAnEmptySurfaceOnlyAfterABake) {
    CanopyRig rig(gpu());
    const Settings off = with_scenes(false, false, false);
    // Nothing before: nothing handed over.
    rig.pass.configure(gpu(), off);
    rig.prepare(off, 64, 36);
    EXPECT_TRUE(rig.items.empty());
    EXPECT_TRUE(rig.upload.staging().size() == sizeof(gpu::Globals));
    EXPECT_FALSE(rig.pass.take_bed_changed());
    EXPECT_FALSE(rig.pass.take_surface().has_value());

    const Settings on = with_scenes(false, false, true);
    rig.pass.configure(gpu(), on);
    settle(rig, on, 64, 36);
    // The take functions hand out a change once and clear it. The calls here also remove the news
    // of the first painting, so the checks after switching off see that change alone.
    EXPECT_TRUE(rig.pass.take_bed_changed());
    EXPECT_TRUE(rig.pass.bed_view().has_value());
    const auto painted = rig.pass.take_surface();
    ASSERT_TRUE(painted.has_value());
    EXPECT_FALSE(painted->pads.empty());
    EXPECT_FALSE(rig.pass.take_surface().has_value()); // taken

    // Switching off takes effect inside configure. The changed bed, the missing view and the empty
    // surface are all visible before another frame is prepared.
    rig.pass.configure(gpu(), off);
    EXPECT_TRUE(rig.pass.take_bed_changed());
    EXPECT_FALSE(rig.pass.bed_view().has_value());
    EXPECT_EQ(rig.pass.take_surface(), std::optional(pond_sim::surface::SceneSurface{}));
    rig.prepare(off, 64, 36);
    EXPECT_TRUE(rig.items.empty());
    EXPECT_FALSE(rig.pass.bake().has_value());
    // The remembered request goes together with the bake.
    EXPECT_FALSE(rig.pass.last_request().has_value());
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(CanopyPassTest, TheRendererHandsTheBedToTheWaterAndTheSurfaceToTheHost) {
    // The renderer takes the device over by move, so it gets one of its own instead of the one
    // that the fixture lends to the other tests. Its errors are read from the renderer for the
    // same reason.
    auto device = gpu::Gpu::request();
    ASSERT_TRUE(device.has_value()) << device.error();
    renderer::Renderer renderer = renderer::Renderer::build(std::move(*device), std::nullopt);
    pond_sim::view::SimView view;
    view.size = {64, 36};
    view.looks = plain_looks();
    renderer.set_settings(with_scenes(false, false, true));
    // The painting arrives from its paint thread some frames later.
    std::optional<pond_sim::surface::SceneSurface> surface;
    // The surface is fetched after each frame because it is handed out once. The loop ends on the
    // first one, so the value checked below is the first painting's.
    for (int frame = 0; frame < 20000 && !surface; ++frame) {
        ASSERT_TRUE(renderer.prepare(view, pass::RenderMode::Full, 0.0, 0.0).has_value());
        surface = renderer.take_scene_surface();
        if (!surface) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(std::ranges::count(renderer.draw_items(), pass::PassId::Canopy, &pass::DrawItem::pass), 3);
    ASSERT_TRUE(surface.has_value());
    EXPECT_FALSE(surface->pads.empty());
    EXPECT_FALSE(renderer.take_scene_surface().has_value());

    // Off: the empty surface, and frames draw on over the water's flat bed.
    renderer.set_settings(with_scenes(false, false, false));
    // The empty surface is there right after the settings change, with no frame in between.
    EXPECT_EQ(renderer.take_scene_surface(), std::optional(pond_sim::surface::SceneSurface{}));
    view.size = {70, 40};
    ASSERT_TRUE(renderer.prepare(view, pass::RenderMode::Full, 0.0, 0.0).has_value());
    EXPECT_EQ(std::ranges::count(renderer.draw_items(), pass::PassId::Canopy, &pass::DrawItem::pass), 0);
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(renderer.gpu().device(), nullptr));
    // The commands are recorded into the renderer's own target to bring out binding mistakes, such
    // as a water pass that still refers to the bed of the dropped bake. They are not submitted.
    renderer.encode(encoder.get(), renderer.targets()->offscreen->output.view.get());
    EXPECT_EQ(renderer.gpu().error_count(), 0U);
    // The lotus and canopy mode includes the pass.
    renderer.set_settings(with_scenes(true, false, false));
    // Three items are present in the first frame after switching on. Items are added for an
    // enabled scene whether or not its painting has arrived, so this needs no waiting loop.
    ASSERT_TRUE(renderer.prepare(view, pass::RenderMode::Lotus, 0.0, 0.0).has_value());
    EXPECT_EQ(std::ranges::count(renderer.draw_items(), pass::PassId::Canopy, &pass::DrawItem::pass), 3);
}

// A painting takes seconds at full size: the render thread never makes one.
TEST_F(CanopyPassTest, ThePaintingIsMadeOnAPaintThreadAndNeverOnTheRenderThread) {
    CanopyRig rig(gpu());
    Settings settings = with_scenes(false, true, false);
    settings.autumn.seed = 7.0;
    rig.pass.configure(gpu(), settings);
    // The count belongs to the calling thread and may not be zero, since other tests paint
    // directly on it. What matters is that it is unchanged at the end.
    const std::uint64_t painted_here = canopy::paints_on_this_thread();
    // The gate is shut before the request is made. Otherwise the painting might be finished before
    // the checks that need it missing.
    Gate::the().set_open(false);
    rig.prepare(settings, 200, 120, 2.0);
    // Nothing to show yet: the pond draws without the painting.
    EXPECT_FALSE(rig.pass.bake().has_value());
    EXPECT_TRUE(rig.pass.waiting());
    // The items exist without a bake and draw nothing, so the picture keeps its clear colour:
    // 0.25, 0.5 and 0.75 of 255 come to 64, 128 and 191, with one step allowed for rounding.
    EXPECT_EQ(rig.items.size(), 3U);
    const Pixels bare = rig.draw(gpu(), 200, 120, {0.25, 0.5, 0.75, 1.0});
    EXPECT_TRUE(near(bare.at(100, 60), {64, 128, 191, 255}, 1));
    Gate::the().set_open(true);
    settle(rig, settings, 200, 120, 2.0);
    EXPECT_EQ(canopy::paints_on_this_thread(), painted_here);
    // Two threads ran because the scale is 2: one painted at detail 1 and one at detail 2. Both
    // had passed the gate by the time settle returned, so the list is complete.
    EXPECT_EQ(Gate::the().names, (std::vector<std::string>{"scene paint", "scene paint"}));
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(CanopyPassTest, AtScaleOneEachNewRequestIsPaintedOnceOnAThread) {
    CanopyRig rig(gpu());
    const Settings settings = with_scenes(false, false, true);
    rig.pass.configure(gpu(), settings);
    const std::uint64_t started = canopy::paint_thread_counts().started;
    // The same width is asked for twice on purpose. The second frame repeats a request that is
    // under way and must not start another thread, even if the first has not finished.
    for (const double width : {64.0, 64.0}) rig.prepare(settings, width, 36, 1.0);
    EXPECT_EQ(canopy::paint_thread_counts().started, started + 1);
    settle(rig, settings, 64, 36, 1.0);
    for (const double width : {80.0, 80.0}) rig.prepare(settings, width, 36, 1.0);
    settle(rig, settings, 80, 36, 1.0);
    EXPECT_EQ(canopy::paint_thread_counts().started, started + 2);
    EXPECT_FALSE(rig.pass.waiting());
    EXPECT_EQ(rig.pass.bake()->detail, 1.0);
    EXPECT_EQ(rig.pass.bake()->width, 80U);
    // At scale 1 the quick painting already has the detail that is wanted, so the two sizes give
    // two entries and no finer pass follows.
    EXPECT_EQ(Gate::the().details, (std::vector<double>{1.0, 1.0}));
}

TEST_F(CanopyPassTest, AtScaleTwoDetailOneShowsFirstThenDetailTwo) {
    CanopyRig rig(gpu());
    Settings settings = with_scenes(false, true, false);
    settings.autumn.seed = 7.0;
    rig.pass.configure(gpu(), settings);
    Gate::the().set_open(false);
    const std::uint64_t started = canopy::paint_thread_counts().started;
    // With the gate shut the frame must come back without a painting and without news of a changed
    // bed. Blocking here until the thread is done would hang the test.
    rig.prepare(settings, 200, 120, 2.0);
    EXPECT_FALSE(rig.pass.bake().has_value());
    EXPECT_FALSE(rig.pass.take_bed_changed());
    EXPECT_TRUE(rig.pass.waiting());
    Gate::the().set_open(true);

    // A typical list is -1 for some frames, then 1, then a single 2 at the end, where the loop
    // stops. How many frames each part lasts depends on the painter's speed, so the checks below
    // are about the order and not the counts.
    const std::vector<double> shown = frames_until(rig, settings, 200, 120, 2.0, 2.0);
    EXPECT_EQ(shown.back(), 2.0);
    // No painting, then the quick one at detail 1, then the one at 2.
    const auto first = std::ranges::find(shown, 1.0);
    ASSERT_NE(first, shown.end());
    EXPECT_TRUE(std::all_of(shown.begin(), first, [](double d) { return d == -1.0; }));
    EXPECT_TRUE(std::all_of(first, shown.end() - 1, [](double d) { return d == 1.0; }));
    // Two threads, named, the second painting at the render scale; the
    // detail-2 bake has the images at twice the size.
    EXPECT_EQ(canopy::paint_thread_counts().started, started + 2);
    EXPECT_EQ(Gate::the().names, (std::vector<std::string>{"scene paint", "scene paint"}));
    EXPECT_EQ(Gate::the().details, (std::vector<double>{1.0, 2.0}));
    EXPECT_TRUE(rig.pass.take_bed_changed());
    EXPECT_FALSE(rig.pass.waiting());
    // The three images make three items, and the floating leaves and their shadows add two. Before
    // a bake there are just three, because the leaves are not known yet.
    EXPECT_EQ(rig.items.size(), 5U);
    // Further frames of the same request start nothing.
    rig.prepare(settings, 200, 120, 2.0);
    EXPECT_EQ(canopy::paint_thread_counts().started, started + 2);
    EXPECT_FALSE(rig.pass.take_bed_changed());
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(CanopyPassTest, AScaleChangeAloneKeepsTheBakeAndStartsAThread) {
    CanopyRig rig(gpu());
    const Settings settings = with_scenes(true, false, false);
    rig.pass.configure(gpu(), settings);
    settle(rig, settings, 64, 36, 1.0);
    ASSERT_TRUE(rig.pass.bake().has_value());
    // The raw handle is kept to recognise the texture object itself. Equal pixels would not show
    // that the bake was left alone, since a repainted one could look the same.
    const WGPUTexture shown = rig.pass.bake()->textures[0].get();
    // Takes the news of the first painting, so the check after the next frame can be false.
    EXPECT_TRUE(rig.pass.take_bed_changed());

    Gate::the().set_open(false);
    const std::uint64_t started = canopy::paint_thread_counts().started;
    rig.prepare(settings, 64, 36, 1.5);
    EXPECT_EQ(rig.pass.bake()->textures[0].get(), shown);
    EXPECT_FALSE(rig.pass.take_bed_changed());
    // One thread and not two: the old picture still fits the scene and size, so the quick painting
    // at detail 1 is left out and the thread paints at 1.5 directly.
    EXPECT_EQ(canopy::paint_thread_counts().started, started + 1);
    EXPECT_TRUE(rig.pass.waiting());
    Gate::the().set_open(true);
    EXPECT_EQ(frames_until(rig, settings, 64, 36, 1.5, 1.5).back(), 1.5);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(CanopyPassTest, OfTwoRequestsInSuccessiveFramesTheFirstIsNeverInstalled) {
    CanopyRig rig(gpu());
    const Settings settings = with_scenes(false, false, true);
    rig.pass.configure(gpu(), settings);
    settle(rig, settings, 64, 36, 1.0);
    // Drops the record of the first painting at detail 1, so the details compared at the end come
    // from the two competing requests.
    Gate::the().reset();
    Gate::the().set_open(false);
    // Both threads are held at the gate, so the second request surely arrives while the first is
    // unfinished. Replacing the request discards the receiver of the first.
    rig.prepare(settings, 64, 36, 2.0);
    rig.prepare(settings, 64, 36, 3.0);
    // Let both finish; the first sends to a receiver that is gone.
    Gate::the().set_open(true);
    // Both paintings are finished before the next frame is prepared. If the pass still listened to
    // the first, its result would be ready to be installed then and detail 2 would appear in the
    // list.
    wait_for_no_paint_thread();
    const std::vector<double> shown = frames_until(rig, settings, 64, 36, 3.0, 3.0);
    EXPECT_EQ(shown.back(), 3.0);
    EXPECT_EQ(std::ranges::count(shown, 2.0), 0);
    // The two threads may reach the gate in either order, so the details are sorted before they
    // are compared. Both painted to the end; replacing a request does not stop its thread.
    std::vector<double> details = Gate::the().details;
    std::ranges::sort(details);
    EXPECT_EQ(details, (std::vector<double>{2.0, 3.0}));
    for (int frame = 0; frame < 3; ++frame) {
        rig.prepare(settings, 64, 36, 3.0);
        EXPECT_EQ(rig.pass.bake()->detail, 3.0);
    }
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(CanopyPassTest, ASizeOrSettingsChangePaintsAtOneFirst) {
    CanopyRig rig(gpu());
    Settings settings = with_scenes(false, false, true);
    rig.pass.configure(gpu(), settings);
    // A pond of 0.4 by 0.4 rounds to nothing, and an image without pixels cannot become a texture.
    // The size is therefore held at 1 or more in each direction.
    settle(rig, settings, 0.4, 0.4, 1.0);
    ASSERT_TRUE(rig.pass.bake().has_value());
    EXPECT_EQ(rig.pass.bake()->width, 1U);
    EXPECT_EQ(rig.pass.bake()->height, 1U);
    // At the render scale 2: painted at 1 first all the same.
    Gate::the().reset();
    // Sizes are rounded to whole pond pixels, with halves going up: 64.4 becomes 64 and 36.5
    // becomes 37. The old picture has the wrong size now, so the quick painting at 1 comes before
    // the one at 2.
    settle(rig, settings, 64.4, 36.5, 2.0);
    EXPECT_EQ(rig.pass.bake()->width, 64U);
    EXPECT_EQ(rig.pass.bake()->height, 37U);
    EXPECT_EQ(Gate::the().details, (std::vector<double>{1.0, 2.0}));
    settings.sky_pool.absorption += 0.25;
    rig.pass.configure(gpu(), settings);
    // Taking the flag here means that the same check further down speaks for the painting that
    // comes after it.
    EXPECT_TRUE(rig.pass.take_bed_changed());
    Gate::the().reset();
    // The size is the rounded one from before, so the settings are the sole reason to paint again.
    settle(rig, settings, 64, 37, 2.0);
    EXPECT_TRUE(rig.pass.take_bed_changed());
    EXPECT_EQ(Gate::the().details, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(rig.pass.bake()->scene, *canopy::choose(settings));
    EXPECT_EQ(new_errors(), 0U);
}

// The child process leaves through exit while a large painting is still being made, with the
// waiting loop making sure that the thread has really started. Exit runs the static destructors,
// so a thread that blocked them or crashed on them would change the exit code.
TEST(PaintThread, TheProcessExitsCleanlyWithAPaintThreadRunning) {
    // The test binary may have threads by now, and a plain fork copies just the calling one. This
    // style runs the binary afresh for the child instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            types::Canopy scene = bare_settings().canopy;
            const auto receiver = canopy::start_paint_thread(SceneChoice(scene), 1920, 1080, 2.0);
            if (!receiver) std::abort();
            while (canopy::paint_thread_counts().live == 0) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// --- what the pass draws ----------------------------------------------------------------

// A two-cell leaf sheet: each cell a 10 × 10 opaque square at (8, 8) of
// colour `colour`, transparent elsewhere.
Painted two_leaves(const Settings& settings, std::array<std::uint8_t, 4> colour) {
    // A real painting is the base, so everything but the sheet and the leaves is in order. The
    // scene must be the autumn: with three images the access to the fourth throws.
    Painted painted = canopy::paint(*canopy::choose(settings), 120, 60, 1.0);
    canopy::Image& sheet = painted.images.at(3);
    sheet.width = 52;
    sheet.height = 26;
    sheet.pixels.assign(52 * 26 * 4, 0);
    for (std::uint32_t y = 8; y < 18; ++y) {
        for (std::uint32_t x = 0; x < 52; ++x) {
            // Within each cell of 26 the columns 8 to 17 are filled, and the rows 8 to 17
            // likewise. A leaf placed at (20, 20) therefore covers the pond pixels 28 to 37 both
            // ways, and the one at (70, 20) covers columns 78 to 87.
            if ((x % 26) < 8 || (x % 26) >= 18) continue;
            std::copy(colour.begin(), colour.end(), sheet.pixels.begin() + 4 * (y * 52 + x));
        }
    }
    // The size in pond pixels equals the size in texels, so one texel falls on one pond pixel and
    // the tests can predict exact colours.
    painted.sheet_size = {52, 26};
    // A leaf that moves at (20, 20), one that rests at (70, 20).
    painted.leaves = std::vector<passes::autumn_bake::FloatingLeaf>{
        {.origin = {20.0F, 20.0F}, .cell = {0.0F, 0.0F}, .moves = 1.0F, .bounds = {0.0F, 0.0F, 26.0F, 26.0F}},
        {.origin = {70.0F, 20.0F}, .cell = {26.0F, 0.0F}, .moves = 0.0F, .bounds = {0.0F, 0.0F, 26.0F, 26.0F}},
    };
    return painted;
}

TEST_F(CanopyPassTest, ALeafAtRestReadsAsPainted) {
    CanopyRig rig(gpu());
    const Settings settings = swaying_autumn();
    rig.pass.configure(gpu(), settings);
    rig.pass.install(two_leaves(settings, {200, 120, 40, 255}));
    // The view has no ripples, so the leaf that may move stays in place as well and both can be
    // compared with the sheet.
    rig.prepare(settings, 120, 60);
    const Pixels frame = rig.draw(gpu(), 120, 60, {0.0, 0.0, 1.0, 1.0}, Payload::Leaves);
    // The columns include the outermost ones of each square, 28 and 37, 78 and 87, and the rows
    // are its first and last. An offset of one pixel, or blending at the edge, would change at
    // least one of them.
    for (const std::uint32_t x : {28U, 32U, 37U, 78U, 87U}) {
        EXPECT_EQ(under(frame, x, 28), (Rgba{200, 120, 40, 255})) << x;
        EXPECT_EQ(under(frame, x, 37), (Rgba{200, 120, 40, 255})) << x;
    }
    // Around the square the water shows.
    EXPECT_EQ(under(frame, 27, 30), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(under(frame, 38, 30), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(under(frame, 30, 38), (Rgba{0, 0, 255, 255}));
    // The shadow lies 2.5, 3.5 pond pixels down and right, multiplied in.
    const Pixels shadow = rig.draw(gpu(), 120, 60, {1.0, 1.0, 1.0, 1.0}, Payload::LeafShadows);
    // Moved by 2.5 and 3.5, the square's shadow covers about 30.5 to 40.5 across and 31.5 to 41.5
    // down. The point (25, 25) is outside and (34, 36) well inside.
    EXPECT_EQ(under(shadow, 25, 25), (Rgba{255, 255, 255, 255}));
    const Rgba inside = under(shadow, 34, 36);
    EXPECT_LT(inside[0], 255);
    // The shadow has a tint: it takes more from red than from green. The white background makes
    // this visible, since multiplying leaves the shadow's own colour.
    EXPECT_LT(inside[0], inside[1]);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(CanopyPassTest, ATouchRippleMovesALeafThatMovesAndNotOneThatRests) {
    CanopyRig rig(gpu());
    Settings settings = swaying_autumn();
    settings.autumn.leaf_sway = 1.0;
    auto& touch = settings.ripples.types.touch;
    // Together these give a ring of known size: at age 1 the radius is 0 + 10 * 1 = 10 pond
    // pixels, and a lifetime of 10 keeps the ripple far from its end.
    touch.lifetime = 10.0;
    touch.start_radius = 0.0;
    touch.expansion_speed = 10.0;
    auto& response = settings.duckweed.ripple_response;
    // The strength of 5 is above the push limit of 4, so the test also runs into the limit.
    response.strength = 5.0;
    response.band_width = 10.0;
    response.falloff_distance = 100.0;
    response.max_push = 4.0;
    rig.pass.configure(gpu(), settings);
    rig.pass.install(two_leaves(settings, {200, 120, 40, 255}));
    rig.prepare(settings, 120, 60);
    const Pixels still = rig.draw(gpu(), 120, 60, {0.0, 0.0, 1.0, 1.0}, Payload::Leaves);

    // Rings 10 pond pixels wide around points 10 to the left of each leaf's
    // centre (33, 33) and (83, 33): both leaves lie on a ring.
    rig.view.ripples = {ripple("touch", 23, 33, 1.0, 1.0), ripple("touch", 73, 33, 1.0, 1.0)};
    // Alpha is 0 here, so the age is not advanced within the frame and the radius stays at 10,
    // right at the leaves' centres.
    rig.prepare(settings, 120, 60);
    EXPECT_EQ(rig.pass.block().sheet[3], 2.0F);
    const Pixels pushed = rig.draw(gpu(), 120, 60, {0.0, 0.0, 1.0, 1.0}, Payload::Leaves);
    // The moving leaf went right, by up to the 4-pixel push limit: its left
    // edge is water now, a column past its right edge is leaf.
    EXPECT_EQ(under(pushed, 28, 30), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(under(pushed, 39, 30), (Rgba{200, 120, 40, 255}));
    EXPECT_EQ(under(still, 39, 30), (Rgba{0, 0, 255, 255}));
    // The resting leaf stays.
    for (std::uint32_t y = 20; y < 46; ++y) {
        // The window reaches 4 pixels past the cell on the left and right, the full push limit, so
        // a shift to either side would be seen. Comparing with the earlier picture needs no
        // expected colours.
        for (std::uint32_t x = 66; x < 100; ++x) EXPECT_EQ(under(pushed, x, y), under(still, x, y)) << x << ", " << y;
    }
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(CanopyPassTest, LeafPayloadsDrawNothingForThreeImages) {
    CanopyRig rig(gpu());
    const Settings settings = with_scenes(true, false, false);
    rig.pass.configure(gpu(), settings);
    settle(rig, settings, 64, 36);
    // The payloads are drawn directly although the frame has no items for them. Drawing must cope
    // with a bake that has neither sheet nor leaves and leave the clear colour untouched.
    for (const Payload payload : {Payload::Leaves, Payload::LeafShadows}) {
        const Pixels frame = rig.draw(gpu(), 64, 36, {0.25, 0.5, 0.75, 1.0}, payload);
        for (std::uint32_t y = 0; y < 36; y += 5) {
            for (std::uint32_t x = 0; x < 64; x += 5) EXPECT_TRUE(near(frame.at(x, y), {64, 128, 191, 255}, 1));
        }
    }
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(CanopyPassTest, TheBedReadsThroughTheWaterAsAbsorbed) {
    CanopyRig rig(gpu());
    Settings settings = with_scenes(false, false, true);
    settings.sky_pool.absorption = 2.0;
    rig.pass.configure(gpu(), settings);
    // A bed of two halves: shallow red on the left, deep green on the right.
    Painted painted = canopy::paint(*canopy::choose(settings), 8, 4, 1.0);
    canopy::Image& bed = painted.images[0];
    bed.width = 8;
    bed.height = 4;
    bed.pixels.assign(8 * 4 * 4, 0);
    for (std::uint32_t i = 0; i < 32; ++i) {
        // The alpha of a bed texel is its depth, 0 on the left and 255 on the right. One texel
        // covers one pond pixel, and both sampled points, in columns 1 and 6, have neighbours of
        // their own half around them, so filtering cannot mix the halves.
        const bool deep = i % 8 >= 4;
        const std::array<std::uint8_t, 4> texel{deep ? std::uint8_t{0} : std::uint8_t{255},
                                                deep ? std::uint8_t{255} : std::uint8_t{0}, 0,
                                                deep ? std::uint8_t{255} : std::uint8_t{0}};
        std::copy(texel.begin(), texel.end(), bed.pixels.begin() + 4 * i);
    }
    rig.pass.install(std::move(painted));
    rig.prepare(settings, 8, 4);
    const Pixels frame = rig.draw(gpu(), 8, 4, {0.0, 0.0, 0.0, 1.0}, Payload::Bed);
    // Depth 0: the bed itself. Depth 1: exp(−2) of the bed over the deep
    // colour (the sky pool's deep water starts at 0.3 and is whole at 0.8).
    EXPECT_TRUE(near(under(frame, 1, 1), {255, 0, 0, 255}));
    const auto& deep = rig.view.looks.deep_bed_color;
    // About 0.135 of the bed comes through at an absorption of 2 and a depth of 1. A full channel
    // thus adds 255 * 0.135, about 35, and the rest is the deep water colour.
    const double through = std::exp(-2.0);
    const auto channel = [&](double bed_value, double water) {
        return static_cast<std::uint8_t>(std::lround(255.0 * (bed_value * through + water * (1.0 - through))));
    };
    EXPECT_TRUE(near(under(frame, 6, 2), {channel(0.0, deep[0]), channel(1.0, deep[1]), channel(0.0, deep[2]), 255}));
    EXPECT_EQ(new_errors(), 0U);
}

// --- golden images ---------------------------------------------------------------------

struct Shipped {
    Settings settings;
    pond_sim::looks::LookValues looks;
};

// The looks are derived from the same composed settings and grade that the pass is given, so
// colours and scene belong together. A library that cannot be opened or a scene that cannot be
// composed throws, which the test framework reports as a failure with that message.
Shipped shipped(std::string_view scene) {
    auto library = pond_settings::Library::open(std::nullopt, QUOREL_LIBRARY_DIR);
    if (!library) throw std::runtime_error(library.error());
    auto composed = library->compose(scene, "day");
    if (!composed) throw std::runtime_error(composed.error());
    return {composed->settings, pond_sim::looks::from_settings(composed->settings, composed->grade)};
}

TEST_F(CanopyPassTest, ShippedScenesMatchTheirGoldenImages) {
    const std::pair<std::string_view, std::string_view> scenes[] = {
        {"lotus-canopy", "canopy_lotus_canopy"}, {"autumn-pond", "canopy_autumn_pond"}, {"sky-pool", "canopy_sky_pool"}};
    for (const auto& [scene, golden] : scenes) {
        const Shipped pond = shipped(scene);
        // A rig of its own for each scene, so no bake or request of the scene before can end up in
        // the picture.
        CanopyRig rig(gpu());
        rig.view.looks = pond.looks;
        rig.pass.configure(gpu(), pond.settings);
        // The scale is 1, so the image is drawn from the painting at detail 1. Drawing before the
        // painting has settled would compare an empty pond with the golden image.
        settle(rig, pond.settings, 480, 270);
        ASSERT_GE(rig.items.size(), 3U) << scene;
        const Pixels pixels = rig.draw(gpu(), 480, 270, {0.0, 0.0, 0.0, 1.0});
        // Row 0 of the target is the pond's bottom, so the pixels go through upright before they
        // are compared. The tolerance leaves room for small differences in rasterising.
        EXPECT_TRUE(matches_golden(std::string(golden), upright(pixels), {.channel = 2, .pixels = 130})) << scene;
    }
    EXPECT_EQ(new_errors(), 0U);
}

} // namespace
} // namespace pond_render::testing
