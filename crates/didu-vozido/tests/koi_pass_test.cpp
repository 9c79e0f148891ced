/*
 * Checks the koi pass by reading back the batches it fills: shadows, bodies and glows, along with
 * the draw items and the uploaded bytes. Settings go in through configuring, which gives the koi
 * ids their appearances; preparing a frame then turns a view into vertices. The batches hold the
 * koi one after another in drawing order, each with its parts in a fixed sequence, so the tests
 * find a part by its vertex offset. A change to a part's triangle count or to the order of parts
 * means the offsets and totals here must change with it.
 */
#include "allocations.hpp"
#include "gpu_support.hpp"
#include "koi_support.hpp"

#include "pond_render/passes/koi.hpp"
#include "pond_render/passes/koi_fins.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace pond_render::testing {
namespace {

using passes::koi::Appearance;
using passes::koi::DepthGrade;
using passes::koi::Payload;
using passes::koi_fins::FinColors;
using passes::koi_fins::Rgb;
using pond_settings::color::Color;
using pond_settings::types::KoiPatch;
using pond_settings::types::KoiPattern;
using pond_settings::types::PatchColor;
using pond_sim::looks::linear_rgb;
using pond_sim::math::Vec2;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Where each part of one koi lies in its batches (no glow, no patches
// before the eyes): fins 4 × 72, tail 2 × 261, body strip 78, head 6, head
// disc 36, then patches 30 each and eyes 36 in the bodies batch.
constexpr std::size_t strip_start = 810;
// The fins and tail take 288 + 522 = 810 vertices; the strip's 78 and the head's 6 bring the disc
// to 894.
constexpr std::size_t head_disc_start = 894;
// Without patches the eyes start here; with n patches they start at 930 + 30n. A koi's shadow ends
// at this offset, having neither patches nor eyes.
constexpr std::size_t patches_start = 930;

class KoiPassTest : public RigTest<KoiRig> {
protected:
    void SetUp() override {
        RigTest::SetUp();
        // Clears a family that an earlier test may have left, so that palettes go by koi id unless
        // a test asks for a preview.
        rig().koi.preview_family.reset();
    }

    passes::koi::KoiPass& koi() { return rig().koi; }

    // Configures the pass with `settings` and prepares `view`.
    void prepare(const pond_sim::view::SimView& view, const Settings& settings) {
        // Must come before preparing: without the appearances it builds, no koi is drawn.
        koi().configure(gpu(), settings);
        rig().prepare(view, settings);
    }
};

// --- batch access ---------------------------------------------------------------

Vec2 at(const batch::Batch& b, std::size_t vertex) { return {b.positions[vertex * 3], b.positions[vertex * 3 + 1]}; }

// Batches store three or four floats per vertex. For three, alpha reads as 1, so both kinds
// compare with the same expected value.
std::array<float, 4> color_at(const batch::Batch& b, std::size_t vertex) {
    const std::size_t n = b.rgba ? 4 : 3;
    std::array<float, 4> c{0, 0, 0, 1};
    for (std::size_t i = 0; i < n; ++i) c[i] = (*b.colors)[vertex * n + i];
    return c;
}

// Narrows to float, the precision the batches store, so exact comparisons with batch colours are
// possible.
std::array<float, 4> f32(const Rgb& c, double a = 1.0) {
    return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]), static_cast<float>(a)};
}

double distance(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

void expect_near(const std::array<float, 4>& actual, const std::array<float, 4>& expected) {
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << "channel " << i;
}

// Position runs from 0 at the snout to 1 at the tail root and may go beyond; an offset of 1 is one
// local half-width toward side A.
KoiPatch patch(double position, double length, double width, double offset, PatchColor color) {
    KoiPatch p;
    p.position = position;
    p.length = length;
    p.width = width;
    p.offset = offset;
    p.color = color;
    return p;
}

Settings with_palettes(std::vector<KoiPalette> palettes, std::vector<KoiPattern> patterns = {}) {
    Settings s = default_settings();
    s.koi_palettes = std::move(palettes);
    s.koi_patterns = std::move(patterns);
    // Glow is off unless a test asks for it, which leaves just the shadow and body items.
    s.koi.glow.strength = 0.0;
    return s;
}

Settings glowing(double strength, double rings, Settings s = with_palettes({palette("Plain", 0xc08040)})) {
    // Set after the palettes, because those settings come with the glow switched off.
    s.koi.glow.strength = strength;
    s.koi.glow.rings = rings;
    return s;
}

// n koi side by side, ids 0 … n − 1.
pond_sim::view::SimView school(std::size_t n) {
    std::vector<KoiView> koi;
    for (std::size_t i = 0; i < n; ++i) {
        // Twelve to a row, 40 apart: koi 13 has its head at (100, 70), and koi 47, the last a full
        // school needs, at (500, 150), inside the pond of 560 by 200.
        koi.push_back(
            straight_koi(i, 60.0 + 40.0 * static_cast<double>(i % 12), 30.0 + 40.0 * static_cast<double>(i / 12)));
    }
    return pond_of(std::move(koi), 560.0, 200.0);
}

// --- appearances ------------------------------------------------------------------

TEST_F(KoiPassTest, PalettesRepeatInListOrderOverAllFortyEightIds) {
    const Settings settings = with_palettes({palette("Kohaku", 0xf1eadb, 0xdc4b2f, 0x27251f, 0xe6ddca),
                                             palette("Goshiki", 0x506070, 0x102030, 0x405060, 0x708090),
                                             palette("Sanke", 0xf2ebdc, 0xdf5032, 0x20211f, 0xe7dece)});
    koi().build_appearances(settings);
    const auto appearances = koi().appearances();
    ASSERT_EQ(appearances.size(), 48U);
    for (std::size_t i = 0; i < appearances.size(); ++i) {
        const Appearance& a = appearances[i];
        // Three palettes over 48 ids: koi 4 wears palette 1 and koi 47 palette 2.
        const auto& p = settings.koi_palettes[i % 3];
        SCOPED_TRACE(::testing::Message() << "koi " << i);
        EXPECT_EQ(a.palette_index, i % 3);
        EXPECT_EQ(a.base, linear_rgb(p.base));
        EXPECT_EQ(a.accent, linear_rgb(p.accent));
        EXPECT_EQ(a.marking, linear_rgb(p.marking));
        EXPECT_EQ(a.fin, linear_rgb(p.fin));
        // The eye colour comes from the general koi settings and is the same for each palette.
        EXPECT_EQ(a.eye, linear_rgb(settings.koi.eye_color));
        EXPECT_EQ(a.fin_colors, FinColors::for_palette(p.name, p.fin));
    }
    // Koi three ids apart are equal as a whole, palette index included.
    EXPECT_EQ(appearances[0], appearances[3]);
    EXPECT_EQ(appearances[3], appearances[6]);
}

void expect_black_with_white_fins(const Appearance& a) {
    EXPECT_EQ(a.palette_index, 0U);
    // The eyes are black too: with no palette, the eye colour in the settings is not used.
    for (const Rgb& c : {a.base, a.accent, a.marking, a.fin, a.eye}) EXPECT_EQ(c, (Rgb{0, 0, 0}));
    for (const auto* set : {&a.fin_colors.side_fin, &a.fin_colors.tail}) {
        const std::array<double, 4> positions{0, 1, 1, 1};
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ((*set)[k].position, positions[k]);
            EXPECT_EQ((*set)[k].color, (Rgb{1, 1, 1}));
            EXPECT_EQ((*set)[k].alpha, 1.0);
        }
    }
    EXPECT_FALSE(a.fin_colors.pectoral_stripes);
}

TEST_F(KoiPassTest, AnEmptyPaletteListGivesBlackKoiWithWhiteOpaqueFins) {
    // Patterns still apply to palette index 0.
    const Settings settings = with_palettes(
        {}, {{patch(0.5, 0.1, 0.6, 0.0, PatchColor::Accent), patch(0.3, 0.1, 0.6, 0.0, PatchColor::Marking)}});
    // A preview of 3 points into an empty list and must lead to the same fallback rather than to
    // an element that is not there.
    for (const std::optional<std::size_t> preview : {std::optional<std::size_t>{}, std::optional<std::size_t>{3}}) {
        koi().preview_family = preview;
        prepare(pond_of({straight_koi(5, 80.0, 45.0)}), settings);
        ASSERT_EQ(koi().appearances().size(), 48U);
        for (const Appearance& a : koi().appearances()) expect_black_with_white_fins(a);

        // The body, both patches and the eyes are black; the fins white.
        const batch::Batch& bodies = koi().bodies();
        // Two patches add 2 × 30 vertices to the 966 of a plain koi, which shows that pattern 0 is
        // still used.
        ASSERT_EQ(bodies.vertex_count(), 966U + 60U);
        for (std::size_t v = strip_start; v < bodies.vertex_count(); ++v) {
            EXPECT_EQ(color_at(bodies, v), (std::array<float, 4>{0, 0, 0, 1})) << "vertex " << v;
        }
        // Alpha is left out, because a fan fades toward its edge even when its stops are opaque.
        // White stays white under the fan's whitening.
        for (std::size_t v = 0; v < strip_start; ++v) {
            const auto c = color_at(bodies, v);
            EXPECT_EQ(c[0], 1.0F);
            EXPECT_EQ(c[2], 1.0F);
        }
    }
}

TEST_F(KoiPassTest, APreviewedFamilyDressesEveryKoiAndBeyondTheListTheLast) {
    const Settings settings = with_palettes({palette("A", 0x102030), palette("B", 0x405060), palette("C", 0x708090)});
    struct Case {
        std::optional<std::size_t> family;
        std::optional<std::size_t> everyone;
    };
    // Families 3 and 99 lie beyond the list of three and fall back to its last, index 2. With no
    // preview, the ids share out the palettes again.
    const Case cases[] = {{1, 1}, {0, 0}, {2, 2}, {3, 2}, {99, 2}, {std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        koi().preview_family = c.family;
        koi().build_appearances(settings);
        for (std::size_t i = 0; i < 48; ++i) {
            const std::size_t expected = c.everyone.value_or(i % 3);
            EXPECT_EQ(koi().appearances()[i].palette_index, expected) << "koi " << i;
            EXPECT_EQ(koi().appearances()[i].base, linear_rgb(settings.koi_palettes[expected].base));
        }
    }
}

TEST_F(KoiPassTest, OnlyTheExactVarietyNameTakesItsFinTable) {
    const Settings settings = with_palettes({palette("Kohaku", 0xf1eadb, 0xdc4b2f, 0x27251f, 0x4080c0),
                                             palette("kohaku", 0xf1eadb, 0xdc4b2f, 0x27251f, 0x4080c0),
                                             palette("Kohaku ", 0xf1eadb, 0xdc4b2f, 0x27251f, 0x4080c0)});
    koi().build_appearances(settings);
    // The table for the exact name does not depend on the fin colour, so 0 serves here. The
    // derived set depends on the colour alone, so any unlisted name will do.
    const FinColors table = FinColors::for_palette("Kohaku", Color{0});
    const FinColors derived = FinColors::for_palette("any", Color{0x4080c0});
    EXPECT_EQ(koi().appearances()[0].fin_colors, table);
    EXPECT_EQ(koi().appearances()[1].fin_colors, derived);
    EXPECT_EQ(koi().appearances()[2].fin_colors, derived);
    // Without this difference the three checks above would prove nothing.
    EXPECT_NE(table, derived);
}

// --- the depth grade ----------------------------------------------------------------

TEST(KoiDepthGrade, RisesSmoothlyAcrossTheVisualBand) {
    Settings settings = default_settings();
    settings.koi.depth.visual_start = 0.1;
    settings.koi.depth.visual_end = 0.72;
    struct Case {
        double depth;
        double s;
    };
    // 0.41 is the middle of the band, 0.1 + 0.62 / 2. Depths outside it are held at 0 or 1, and
    // nan counts as the surface.
    for (const Case c : {Case{-1.0, 0.0}, Case{0.0, 0.0}, Case{0.1, 0.0}, Case{0.41, 0.5}, Case{0.72, 1.0},
                         Case{3.0, 1.0}, Case{nan, 0.0}}) {
        EXPECT_NEAR(passes::koi::depth_factor(settings, c.depth), c.s, 1e-12) << "depth " << c.depth;
    }
    // A band of no width switches within a thousandth beyond its start.
    settings.koi.depth.visual_start = 0.3;
    // The width is held to at least 0.001, which avoids a division by zero: 0.3005 lies 0.0005
    // past the start and gives 0.5.
    settings.koi.depth.visual_end = 0.3;
    EXPECT_EQ(passes::koi::depth_factor(settings, 0.3), 0.0);
    EXPECT_NEAR(passes::koi::depth_factor(settings, 0.3005), 0.5, 1e-9);
    EXPECT_EQ(passes::koi::depth_factor(settings, 0.3011), 1.0);
    settings.koi.depth.visual_end = 0.1;
    EXPECT_EQ(passes::koi::depth_factor(settings, 0.3011), 1.0) << "an end before the start counts as no width";
}

TEST(KoiDepthGrade, DarkensDesaturatesAndTintsWithDepth) {
    Settings settings = default_settings();
    settings.koi.depth.deep_brightness = 0.5;
    settings.koi.depth.deep_saturation = 0.0;
    settings.koi.depth.deep_water_tint = {0.6, 0.8, 1.2};
    const Rgb c{0.8, 0.4, 0.2};
    // The luma here is 0.17008 + 0.28608 + 0.01444 = 0.4706. With a deep saturation of 0 each
    // channel collapses to it, so full-depth red is 0.4706 × 0.5 × 0.6 = 0.14118.
    const double luma = 0.2126 * 0.8 + 0.7152 * 0.4 + 0.0722 * 0.2;

    const Rgb surface = DepthGrade::at(settings, 0.0).apply(c);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(surface[i], c[i], 1e-15) << "no grade at the surface";
    // At full depth every colour turns grey with its own luma, then dims and tints.
    const Rgb deep = DepthGrade::at(settings, 1.0).apply(c);
    EXPECT_NEAR(deep[0], luma * 0.5 * 0.6, 1e-15);
    EXPECT_NEAR(deep[1], luma * 0.5 * 0.8, 1e-15);
    EXPECT_NEAR(deep[2], luma * 0.5 * 1.2, 1e-15);
    // Halfway: each factor halfway to its deep value.
    const Rgb half = DepthGrade::at(settings, 0.5).apply(c);
    // Saturation is 0.5, brightness 0.75 and the red tint 0.8, each halfway from 1 to its deep
    // value: (0.4706 + 0.1647) × 0.6 = 0.38118.
    EXPECT_NEAR(half[0], (luma + (0.8 - luma) * 0.5) * 0.75 * 0.8, 1e-15);

    const passes::koi_fins::StopSet stops = FinColors::for_palette("Showa", Color{0}).side_fin;
    // Grading a stop set touches its colours only. Positions and alphas pass through, so the shape
    // of the fade is the same at any depth.
    const passes::koi_fins::StopSet graded = passes::koi::adjust_palette(stops, settings, 1.0);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(graded[k].position, stops[k].position);
        EXPECT_EQ(graded[k].alpha, stops[k].alpha);
        EXPECT_EQ(graded[k].color, DepthGrade::at(settings, 1.0).apply(stops[k].color));
    }
}

TEST_F(KoiPassTest, EveryColourOfADeepKoiIsGraded) {
    Settings settings = with_palettes({palette("Sanke", 0xf2ebdc, 0xdf5032, 0x20211f, 0xe7dece)},
                                      {{patch(0.5, 0.1, 0.6, 0.0, PatchColor::Accent)}});
    settings.koi.depth.visual_start = 0.1;
    settings.koi.depth.visual_end = 0.72;
    // A depth of 0.9 lies beyond the band's end at 0.72, so the full grade applies.
    prepare(pond_of({straight_koi(0, 80.0, 45.0, 0.0, 52.0, 6.0, 0.9)}), settings);
    const DepthGrade grade = DepthGrade::at(settings, 1.0);
    const Appearance& a = koi().appearances()[0];
    const batch::Batch& bodies = koi().bodies();
    EXPECT_EQ(color_at(bodies, strip_start), f32(grade.apply(a.base)));
    EXPECT_EQ(color_at(bodies, patches_start), f32(grade.apply(a.accent)));
    // One patch of 30 vertices moves the eyes from 930 to 960.
    EXPECT_EQ(color_at(bodies, patches_start + 30), f32(grade.apply(a.eye)));
    // The first fin triangle's centre: the graded root stop, at most 0.95 opaque.
    const Rgb root = grade.apply(a.fin_colors.side_fin[0].color);
    // Vertex 0 is the centre of the first fan, at colour position 0.
    EXPECT_EQ(color_at(bodies, 0), f32(root, 0.95));
}

// --- geometry and counts --------------------------------------------------------------

TEST_F(KoiPassTest, VertexCountsPerKoiFollowPatchesAndGlowRings) {
    struct Case {
        std::size_t patches;
        double rings;
        std::size_t ring_count;
    };
    // Ring counts are whole and held to 1 … 5: 0.4 gives 1, 2.5 gives 3, 7 gives 5, and nan falls
    // back to 1.
    const Case cases[] = {{0, 1.0, 1}, {1, 0.4, 1}, {3, 2.5, 3}, {14, 7.0, 5}, {2, 2.0, 2}, {0, nan, 1}};
    for (const Case& c : cases) {
        KoiPattern pattern;
        for (std::size_t q = 0; q < c.patches; ++q) {
            pattern.push_back(patch(0.1 + 0.05 * static_cast<double>(q), 0.05, 0.5, 0.1, PatchColor::Marking));
        }
        const Settings settings = glowing(0.5, c.rings, with_palettes({palette("Plain", 0xc08040)}, {pattern}));
        prepare(pond_of({straight_koi(0, 80.0, 45.0)}), settings);
        SCOPED_TRACE(::testing::Message() << c.patches << " patches, rings " << c.rings);
        EXPECT_EQ(koi().bodies().vertex_count(), 966U + 30U * c.patches);
        // The shadow leaves out the eyes' 36 vertices and the patches, so its count stays 930
        // whatever the pattern.
        EXPECT_EQ(koi().shadows().vertex_count(), 930U);
        EXPECT_EQ(koi().glows().vertex_count(), 531U * c.ring_count);
    }
}

TEST_F(KoiPassTest, AFullGlowBatchCutsTheGlowOfTheKoiDrawnLastButNotItsBody) {
    struct Case {
        double rings;
        std::size_t koi;
        bool cut;
    };
    // The glow batch holds 48000 vertices: 18 koi at five rings, 30 at three.
    const Case cases[] = {{5.0, 18, false}, {5.0, 19, true}, {3.0, 30, false}, {3.0, 31, true}};
    // Five rings take 2655 vertices per koi: 18 koi need 47790 and fit, 19 would need 50445. Three
    // rings take 1593, so 30 koi fit and 31 do not.
    for (const Case& c : cases) {
        prepare(school(c.koi), glowing(0.5, c.rings));
        SCOPED_TRACE(::testing::Message() << c.koi << " koi at " << c.rings << " rings");
        const std::size_t per_koi = 531 * static_cast<std::size_t>(c.rings);
        EXPECT_EQ(koi().glows().vertex_count(), c.cut ? 48000U : per_koi * c.koi);
        // The batches are filled independently: a full glow batch takes nothing from the bodies or
        // the shadows.
        EXPECT_EQ(koi().bodies().vertex_count(), 966U * c.koi);
        EXPECT_EQ(koi().shadows().vertex_count(), 930U * c.koi);
        if (c.cut) {
            // In both cut cases 48000 − 47790 = 210 vertices are left for the last koi, which is
            // 70 whole triangles.
            const std::size_t kept = 48000 - per_koi * (c.koi - 1);
            EXPECT_LT(kept, per_koi) << "the last koi's glow is cut";
            EXPECT_EQ(kept % 3, 0U) << "whole triangles only";
        }
    }
}

TEST_F(KoiPassTest, FortyEightKoiWithFourteenPatchesFitTheirBatches) {
    KoiPattern pattern;
    for (std::size_t q = 0; q < 14; ++q)
        pattern.push_back(patch(0.05 * static_cast<double>(q), 0.05, 0.5, 0.0, PatchColor::Accent));
    prepare(school(48), glowing(0.5, 1.0, with_palettes({palette("Plain", 0xc08040)}, {pattern})));
    // Each koi takes 966 + 14 × 30 = 1386 vertices, 66528 in all. An exact total shows that
    // nothing was cut.
    EXPECT_EQ(koi().bodies().vertex_count(), 48U * (966U + 420U));
    EXPECT_EQ(koi().shadows().vertex_count(), 48U * 930U);
    EXPECT_EQ(koi().glows().vertex_count(), 48U * 531U);
}

TEST_F(KoiPassTest, NoGlowGeometryOrItemWithoutAGlowStrengthAboveZero) {
    for (const double strength : {0.0, -0.5, nan, 0.25}) {
        prepare(pond_of({straight_koi(0, 80.0, 45.0)}), glowing(strength, 2.0));
        // Written as a comparison with zero so that nan counts as off, like zero and negative
        // strengths.
        const bool on = strength > 0.0;
        EXPECT_EQ(koi().glows().vertex_count(), on ? 1062U : 0U) << "strength " << strength;
        // The glow item depends on the strength, while the shadow and body items are pushed either
        // way.
        EXPECT_EQ(rig().items.size(), on ? 3U : 2U) << "strength " << strength;
    }
}

TEST_F(KoiPassTest, AKoiWhoseIdIsFortyEightOrMoreIsNotDrawnNorItsShadow) {
    const Settings settings = glowing(0.5, 1.0);
    prepare(pond_of({straight_koi(48, 40.0, 45.0), straight_koi(1000, 80.0, 45.0)}), settings);
    EXPECT_EQ(koi().bodies().vertex_count(), 0U);
    EXPECT_EQ(koi().shadows().vertex_count(), 0U);
    EXPECT_EQ(koi().glows().vertex_count(), 0U);
    // The items do not depend on whether a koi is drawn: all three are there with empty batches.
    EXPECT_EQ(rig().items.size(), 3U);
    // Appearances exist for ids 0 to 47. Id 47 is the last that is drawn, and the unknown id
    // before it does not stop the loop.
    prepare(pond_of({straight_koi(48, 40.0, 45.0), straight_koi(47, 80.0, 45.0)}), settings);
    EXPECT_EQ(koi().bodies().vertex_count(), 966U);
}

TEST_F(KoiPassTest, BeforeAnySettingsNoKoiIsDrawn) {
    KoiRig fresh(gpu());
    // Goes to the new rig directly, because the fixture's own helper would configure the pass
    // first.
    fresh.prepare(pond_of({straight_koi(0, 80.0, 45.0)}), default_settings());
    EXPECT_TRUE(fresh.koi.appearances().empty());
    EXPECT_EQ(fresh.koi.bodies().vertex_count(), 0U);
    EXPECT_EQ(fresh.items.size(), 2U);
}

TEST_F(KoiPassTest, OrderEntriesBeyondTheKoiOrTheirSpinesAreIgnored) {
    const Settings settings = with_palettes({palette("Plain", 0xc08040)});
    koi().configure(gpu(), settings);
    auto view = pond_of({straight_koi(0, 40.0, 45.0), straight_koi(1, 100.0, 45.0)});
    // With two koi, entries 7 and 2 name nobody and are skipped, while 1 and 0 keep their order.
    view.koi_order = {7, 1, 0, 2};
    rig().prepare(view, settings);
    EXPECT_EQ(koi().bodies().vertex_count(), 2U * 966U);
    // Koi 1 first: it is named first.
    EXPECT_GT(at(koi().bodies(), head_disc_start).x, 70.0F);
    EXPECT_LT(at(koi().bodies(), 966 + head_disc_start).x, 70.0F);

    // One spine for two koi: only the first koi has one.
    gpu::Upload upload = gpu::Upload::detached();
    std::vector<pass::DrawItem> items;
    const std::vector<spine::KoiSpine> spines{spine::build(view.koi[0], 1.0)};
    // The view still lists both koi, but there is one spine. Koi 1 must be skipped instead of
    // reading past the end of the spines.
    pass::FrameInputs frame{view, settings, spines, upload, items, 0.0, 1.0, 160.0, 90.0, 1.0};
    koi().prepare(frame);
    EXPECT_EQ(koi().bodies().vertex_count(), 966U);
    EXPECT_LT(at(koi().bodies(), head_disc_start).x, 70.0F);
}

TEST_F(KoiPassTest, AnEmptyPondStillPushesItsShadowAndBodyItems) {
    using pass::DrawItem;
    using pass::PassId;
    // Layer 1 puts the shadows before the other two, which share layer 2.
    const DrawItem shadows{
        .payload = 0, .order = 0, .key2 = 20, .key3 = 61, .transparent = 1, .pass = PassId::Koi, .layer = 1};
    // The glows have larger second and third keys than the bodies, yet come first through order 0
    // against 1. The order must therefore be compared before those keys.
    const DrawItem glows{
        .payload = 2, .order = 0, .key2 = 42, .key3 = 72, .transparent = 0, .pass = PassId::Koi, .layer = 2};
    const DrawItem bodies{
        .payload = 1, .order = 1, .key2 = 30, .key3 = 62, .transparent = 0, .pass = PassId::Koi, .layer = 2};
    prepare(pond_of({}), glowing(0.0, 1.0));
    EXPECT_EQ(rig().items, (std::vector<DrawItem>{shadows, bodies}));
    // The payload numbers do not give the drawing order: payload 2, the glows, is drawn before
    // payload 1.
    prepare(pond_of({}), glowing(0.3, 1.0));
    EXPECT_EQ(rig().items, (std::vector<DrawItem>{shadows, glows, bodies})) << "sorted: glows under the bodies";
    for (const Payload p : {Payload::Shadows, Payload::Bodies, Payload::Glows}) {
        EXPECT_EQ(koi().committed(p).vertex_count, 0U);
    }
}

TEST_F(KoiPassTest, UploadsEachBatchOnceThenItsBlocks) {
    auto view = pond_of({straight_koi(0, 80.0, 45.0)});
    view.looks.koi_shadow_color = {0.05, 0.1, 0.2};
    prepare(view, glowing(0.5, 1.0));
    const auto staging = rig().upload.staging();
    // Lengths are compared first, so the bytes are looked at only when both sides have the same
    // size.
    const auto bytes_equal = [&](std::uint64_t start, std::uint64_t end, const std::vector<float>& floats) {
        return end - start == floats.size() * sizeof(float) &&
               std::memcmp(staging.data() + start, floats.data(), end - start) == 0;
    };
    // The frame's globals lie at the start of the staging memory, so the first batch can begin
    // only after them.
    std::uint64_t previous_end = sizeof(gpu::Globals);
    // Listed in the order of the payload values, because the loop below uses the payload as an
    // index.
    const batch::Batch* batches[] = {&koi().shadows(), &koi().bodies(), &koi().glows()};
    for (const Payload p : {Payload::Shadows, Payload::Bodies, Payload::Glows}) {
        const batch::Committed& c = koi().committed(p);
        const batch::Batch& b = *batches[static_cast<std::size_t>(p)];
        SCOPED_TRACE(::testing::Message() << "payload " << static_cast<int>(p));
        EXPECT_EQ(c.vertex_count, b.vertex_count());
        // Each batch starts at or after the end of the one before, its positions ahead of its
        // colours, so no two ranges overlap.
        EXPECT_GE(c.position_start, previous_end);
        EXPECT_EQ(c.position_start % 16, 0U);
        EXPECT_EQ(c.color_start % 16, 0U);
        EXPECT_TRUE(bytes_equal(c.position_start, c.position_end, b.positions));
        EXPECT_TRUE(bytes_equal(c.color_start, c.color_end, *b.colors));
        previous_end = c.color_end;
    }
    // Runs after the loop, when the previous end is the end of the glows' colours. The blocks must
    // thus lie behind all the vertex data, each on a multiple of 256.
    const auto block = [&](Payload p) {
        std::array<float, 4> values{};
        std::memcpy(values.data(), staging.data() + koi().uniform_offset(p), sizeof(values));
        EXPECT_EQ(koi().uniform_offset(p) % 256, 0U);
        EXPECT_GT(koi().uniform_offset(p), previous_end - 1);
        return values;
    };
    // Only the shadows carry a colour of their own, taken from the view's looks; the other two
    // blocks are plain white.
    EXPECT_EQ(block(Payload::Shadows), (std::array<float, 4>{0.05F, 0.1F, 0.2F, 1.0F}));
    EXPECT_EQ(block(Payload::Bodies), (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(block(Payload::Glows), (std::array<float, 4>{1, 1, 1, 1}));
}

TEST_F(KoiPassTest, TheShadowMovesAndDarkensWithDepth) {
    Settings settings = with_palettes({palette("Plain", 0xc08040)});
    auto& shadow = settings.koi.shadow;
    shadow.surface_opacity = 0.38;
    shadow.deep_opacity = 0.56;
    shadow.offset = {4.4, 10.4};
    // Added in proportion to the depth factor: at full depth 4.4 − 3 = 1.4 and 10.4 − 7 = 3.4. At
    // 0.41 the factor is 0.5, giving 2.9 and 6.9, and an opacity of 0.38 + 0.18 / 2 = 0.47.
    shadow.depth_offset = {-3.0, -7.0};
    settings.koi.depth.visual_start = 0.1;
    settings.koi.depth.visual_end = 0.72;
    struct Case {
        double depth;
        Vec2 offset;
        double opacity;
    };
    for (const Case c : {Case{0.05, {4.4, 10.4}, 0.38}, Case{0.9, {1.4, 3.4}, 0.56}, Case{0.41, {2.9, 6.9}, 0.47}}) {
        prepare(pond_of({straight_koi(0, 80.0, 45.0, 0.7, 52.0, 6.0, c.depth)}), settings);
        const batch::Batch& bodies = koi().bodies();
        const batch::Batch& shadows = koi().shadows();
        SCOPED_TRACE(::testing::Message() << "depth " << c.depth);
        // Every shadow vertex is its body vertex moved by the offset.
        for (std::size_t v = 0; v < 894; ++v) {
            EXPECT_NEAR(at(shadows, v).x, at(bodies, v).x + c.offset.x, 1e-4);
            EXPECT_NEAR(at(shadows, v).y, at(bodies, v).y + c.offset.y, 1e-4);
        }
        const auto strength = static_cast<float>(c.opacity);
        // Fins and tail cast 0.45 of the body's shadow: at the surface 0.45 × 0.38 = 0.171.
        const auto faint = static_cast<float>(0.45 * c.opacity);
        EXPECT_NEAR(color_at(shadows, strip_start)[0], strength, 1e-6) << "the body's shadow";
        EXPECT_NEAR(color_at(shadows, head_disc_start)[1], strength, 1e-6) << "the head's shadow";
        EXPECT_NEAR(color_at(shadows, 0)[2], faint, 1e-6) << "a fin's shadow is fainter";
        // Vertex 500 lies within the tail, which runs from 288 to 809.
        EXPECT_NEAR(color_at(shadows, 500)[0], faint, 1e-6) << "so is the tail's";
    }
}

TEST_F(KoiPassTest, AKoiWithoutWidthKeepsAMinimumBodyHeadAndEyes) {
    const Settings settings = with_palettes({palette("Plain", 0xc08040)});
    prepare(pond_of({straight_koi(0, 80.0, 45.0, 0.0, 52.0, 0.0)}), settings);
    const batch::Batch& bodies = koi().bodies();
    // The strip's first triangle (A_12, B_12, B_13): 0.7 points on each side.
    EXPECT_NEAR(at(bodies, strip_start).y, 45.7, 1e-5);
    // Side B mirrors side A, so the body stays 1.4 wide even when the koi's width is 0.
    EXPECT_NEAR(at(bodies, strip_start + 1).y, 44.3, 1e-5);
    // A disc's first vertex is its centre and the second lies on the rim, so their distance is the
    // radius.
    EXPECT_NEAR(distance(at(bodies, head_disc_start), at(bodies, head_disc_start + 1)), 1.0, 1e-5);
    EXPECT_NEAR(distance(at(bodies, patches_start), at(bodies, patches_start + 1)), 0.58, 1e-5);
    // The 36 eye vertices are two discs of 18, so the second eye starts 18 further on.
    EXPECT_NEAR(distance(at(bodies, patches_start + 18), at(bodies, patches_start + 19)), 0.58, 1e-5);
}

TEST_F(KoiPassTest, PatchesFollowTheSpineBeyondItsEnds) {
    // Koi along +x, head at (80, 45), points 4 apart; offsets push toward +y (side A).
    struct Case {
        double position;
        double offset;
        Vec2 centre;
    };
    const Case cases[] = {
        {1.0, 0.0, {28.0, 45.0}},   // on the tail root
        {-0.05, 0.0, {82.6, 45.0}}, // 0.65 segments ahead of the snout
        {0.5, 1.0, {54.0, 45.0}},   // offset by the local half-width, below
    };
    for (const Case& c : cases) {
        const Settings settings =
            with_palettes({palette("Plain", 0xc08040)}, {{patch(c.position, 0.1, 0.6, c.offset, PatchColor::Marking)}});
        // The spine spans 13 × 4 = 52, so position p lies at x = 80 − 52p: 1.0 gives 28, 0.5 gives
        // 54, and −0.05 runs on ahead of the snout to 82.6.
        prepare(pond_of({straight_koi(0, 80.0, 45.0)}), settings);
        ASSERT_EQ(koi().bodies().vertex_count(), 996U);
        // The first vertex of a patch is its centre.
        const Vec2 centre = at(koi().bodies(), patches_start);
        SCOPED_TRACE(::testing::Message() << "position " << c.position);
        EXPECT_NEAR(centre.x, c.centre.x, 1e-4);
        if (c.offset == 0.0) {
            EXPECT_NEAR(centre.y, c.centre.y, 1e-4);
        } else {
            EXPECT_GT(centre.y, 45.0F + 3.0F) << "a whole half-width toward side A";
        }
        expect_near(color_at(koi().bodies(), patches_start), f32(linear_rgb(settings.koi_palettes[0].marking)));
    }
    // A palette beyond the pattern list has no patches.
    const Settings two = with_palettes({palette("A", 0xc08040), palette("B", 0x4080c0)},
                                       {{patch(0.5, 0.1, 0.6, 0.0, PatchColor::Accent)}});
    prepare(pond_of({straight_koi(0, 80.0, 45.0), straight_koi(1, 40.0, 45.0)}), two);
    // Koi 0 wears palette 0 and its patch. Koi 1 wears palette 1, for which the pattern list has
    // no entry, and so has the plain 966 vertices.
    EXPECT_EQ(koi().bodies().vertex_count(), 996U + 966U);
}

TEST_F(KoiPassTest, TheGlowTakesTheBodyTintAndFadesWithDepthAndOutward) {
    struct Case {
        double tint;
        double depth;
        double fade;
    };
    for (const Case c : {Case{1.0, 0.0, 1.0}, Case{0.0, 0.0, 1.0}, Case{0.5, 0.9, 0.55}}) {
        Settings settings = glowing(0.8, 2.0);
        settings.koi.glow.body_tint = c.tint;
        settings.koi.glow.color = Color{0x9fe8ff};
        settings.koi.depth.visual_start = 0.1;
        settings.koi.depth.visual_end = 0.72;
        prepare(pond_of({straight_koi(0, 80.0, 45.0, 0.0, 52.0, 6.0, c.depth)}), settings);
        const Rgb g = linear_rgb(settings.koi.glow.color);
        const Rgb base = linear_rgb(settings.koi_palettes[0].base); // not graded
        Rgb tinted{};
        // Tint 1 gives the body's base colour, 0 the glow colour, and 0.5 the middle of the two.
        for (std::size_t i = 0; i < 3; ++i) tinted[i] = g[i] + (base[i] - g[i]) * c.tint;
        SCOPED_TRACE(::testing::Message() << "tint " << c.tint << ", depth " << c.depth);
        // The outer ring comes first at half the inner ring's intensity.
        const auto outer = color_at(koi().glows(), 0);
        // Each ring takes 531 vertices, so the inner one of the two starts there.
        const auto inner = color_at(koi().glows(), 531);
        for (std::size_t i = 0; i < 3; ++i) {
            // At full depth the fade is 0.55, so the inner ring has 0.8 × 0.55 = 0.44 of the
            // tinted colour and the outer one 0.22.
            EXPECT_NEAR(inner[i], 0.8 * c.fade * tinted[i], 1e-6);
            EXPECT_NEAR(outer[i], 0.4 * c.fade * tinted[i], 1e-6);
        }
        // The outer ring reaches the glow width beyond the body.
        EXPECT_NEAR(distance(at(koi().glows(), 0), at(koi().glows(), 1)), 0.73 * 6.0 + settings.koi.glow.width, 1e-4);
    }
}

TEST_F(KoiPassTest, KoiLaterInTheOrderComeLaterInEveryBatch) {
    const Settings settings = glowing(0.5, 1.0);
    auto view = pond_of({straight_koi(0, 40.0, 45.0), straight_koi(1, 100.0, 45.0)});
    view.koi_order = {1, 0};
    prepare(view, settings);
    EXPECT_GT(at(koi().bodies(), 0).x, 60.0F);
    // The second koi starts at 966 in the bodies, 930 in the shadows and 531 in the glows, the
    // size of one koi in each batch.
    EXPECT_LT(at(koi().bodies(), 966).x, 60.0F);
    EXPECT_GT(at(koi().shadows(), 0).x, 60.0F);
    EXPECT_LT(at(koi().shadows(), 930).x, 60.0F);
    EXPECT_GT(at(koi().glows(), 0).x, 60.0F);
    EXPECT_LT(at(koi().glows(), 531).x, 60.0F);
}

TEST_F(KoiPassTest, PreparingAFrameAllocatesNothing) {
    KoiPattern pattern;
    for (std::size_t q = 0; q < 4; ++q)
        pattern.push_back(patch(0.2 * static_cast<double>(q), 0.05, 0.5, 0.0, PatchColor::Accent));
    // At five rings 48 koi overfill the glow batch, so the path that cuts the last glow is covered
    // as well.
    const Settings settings = glowing(0.5, 5.0, with_palettes({palette("Sanke", 0xf2ebdc)}, {pattern}));
    const auto view = school(48);
    // Configures the pass and fills the batches once outside the count, so that only a repeated
    // frame is measured.
    prepare(view, settings);
    std::size_t allocations = 0;
    {
        const AllocationCounter counter;
        rig().prepare(view, settings, 0.5);
        // Read while the counter is alive and checked after its scope, which keeps the test
        // framework's own allocations out of the result.
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0U);
    // The bodies are complete, 48 × 1086 vertices, so the count of zero does not come from a frame
    // that drew nothing.
    EXPECT_EQ(koi().bodies().vertex_count(), 48U * (966U + 120U));
}

TEST_F(KoiPassTest, DrawingAnUnknownPayloadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Payloads end at 2. The check must come before the second argument is used, since that is
    // null here.
    EXPECT_DEATH(koi().draw(3, nullptr, rig().shared, rig().upload), "(^|\n)koi draw payload above 2\n$");
}

} // namespace
} // namespace pond_render::testing
