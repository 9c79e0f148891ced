/*
 * Checks how a koi's backbone of fourteen points is built from two simulation states and a blend
 * factor between them. Apart from the zeroed view, each koi starts as the same straight swimmer; a
 * test changes a few of its fields and compares the result of build with a second build or with
 * the wave formula written out by hand. In that formula a point's sideways offset is sin(phase − k
 * × s) × amplitude × s^exponent, with s running from 0 at the head to 1 at the tail, while the
 * head itself stays unbent.
 */
#include "pond_render/spine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace pond_render::spine {
namespace {

using pond_sim::math::Vec2;
using pond_sim::view::KoiView;

constexpr double pi = std::numbers::pi;

// A koi swimming along +x, head at (100, 50), one step of 3 points behind its
// previous place, its points 2 apart; a wave of visible size.
KoiView swimming_koi() {
    KoiView koi;
    for (std::size_t i = 0; i < koi.spine.size(); ++i) {
        koi.spine[i] = {100.0 - 2.0 * static_cast<double>(i), 50.0};
        koi.previous_spine[i] = {97.0 - 2.0 * static_cast<double>(i), 50.0};
    }
    koi.previous_heading = 0.0;
    koi.heading = 0.0;
    koi.previous_swim_phase = 1.0;
    koi.swim_phase = 1.6;
    koi.wavelength = 30.0;
    koi.wave_amplitude = 0.3;
    koi.idle_amplitude = 0.4;
    koi.envelope_exponent = 1.5;
    koi.turn_damping = 0.5;
    koi.width = 8.0;
    koi.length = 26.0;
    koi.effort = 0.7;
    koi.turn = 0.2;
    return koi;
}

// The sideways offset of each point from the straight backbone at y = 50
// (positive toward +y, the left of a koi heading along +x on screen).
std::array<double, 14> offsets(const KoiSpine& spine) {
    std::array<double, 14> result{};
    for (std::size_t j = 0; j < 14; ++j) result[j] = spine.points[j].y - 50.0;
    return result;
}

bool finite(const KoiSpine& spine) {
    for (const Vec2& p : spine.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return std::isfinite(spine.heading);
}

TEST(KoiSpine, AlphaZeroAndOneAreTheTwoSimulationStates) {
    const KoiView koi = swimming_koi();
    // Both states of this view are the previous one, so the blend factor no longer matters and
    // 0.37 must give the same spine as 0 does on the real pair. The comparison is exact: blending
    // two equal values may not add rounding.
    KoiView before = koi;
    before.spine = koi.previous_spine;
    before.heading = koi.previous_heading;
    before.swim_phase = koi.previous_swim_phase;
    KoiView after = koi;
    after.previous_spine = koi.spine;
    after.previous_heading = koi.heading;
    after.previous_swim_phase = koi.swim_phase;

    EXPECT_EQ(build(koi, 0.0), build(before, 0.37));
    EXPECT_EQ(build(koi, 1.0), build(after, 0.37));
    // The two ends must differ, or a build that ignored alpha would pass the checks above.
    EXPECT_NE(build(koi, 0.0), build(koi, 1.0));
}

TEST(KoiSpine, BendsBetweenTheStatesAtTheInterpolatedPhase) {
    const KoiView koi = swimming_koi();
    const KoiSpine spine = build(koi, 0.5);
    const double phase = 1.3;
    const double k = 2.0 * pi / 30.0;
    // Turning damps the wave, effort raises it from the idle share toward the full one, and width
    // scales it: 0.9 × 0.82 × 2.4 = 1.7712.
    const double amplitude = (1.0 - 0.5 * 0.2) * (0.4 + 0.6 * 0.7) * (8.0 * 0.3);
    EXPECT_EQ(spine.points[0].x, 98.5);
    EXPECT_EQ(spine.points[0].y, 50.0);
    for (std::size_t j = 1; j < 14; ++j) {
        const double s = static_cast<double>(j) / 13.0;
        // The backbone runs along −x from the head, so (cos 0, sin 0) is the
        // direction toward the head and the wave bends along +y.
        EXPECT_DOUBLE_EQ(spine.points[j].x, 98.5 - 2.0 * static_cast<double>(j)) << j;
        EXPECT_NEAR(spine.points[j].y - 50.0, std::sin(phase - k * s) * amplitude * std::pow(s, 1.5), 1e-12) << j;
    }
}

TEST(KoiSpine, HeadingTurnsTheShortWayAcrossPi) {
    struct Case {
        double previous;
        double current;
        double alpha;
        double expected;
    };
    // 3.1 and −3.1 are only 0.083 apart across π, so halfway is π and not 0. At alpha 1 the short
    // turn from 3.0 reaches 3.283, which has to come back as −3.0.
    const Case cases[] = {
        {3.1, -3.1, 0.5, pi},       // ±π, never 0
        {-3.1, 3.1, 0.5, pi},       //
        {0.5, 1.5, 0.25, 0.75},     //
        {-0.5, 0.5, 0.5, 0.0},      //
        {3.0, -3.0, 0.0, 3.0},      //
        {3.0, -3.0, 1.0, -3.0},     //
        {0.0, 2.0 * pi, 0.5, 0.0},  // a whole turn is no turn
    };
    for (const Case& c : cases) {
        KoiView koi = swimming_koi();
        koi.previous_heading = c.previous;
        koi.heading = c.current;
        const double heading = build(koi, c.alpha).heading;
        // π and −π are the same direction, so either sign passes.
        if (c.expected == pi) {
            EXPECT_NEAR(std::abs(heading), pi, 1e-12) << c.previous << " → " << c.current;
        } else {
            EXPECT_NEAR(heading, c.expected, 1e-12) << c.previous << " → " << c.current;
        }
    }
}

TEST(KoiSpine, WavelengthAtMostAHundredthCountsAsAHundredth) {
    KoiView reference = swimming_koi();
    reference.wavelength = 0.01;
    const KoiSpine expected = build(reference, 0.4);
    // NaN fails every ordered comparison, so a floor written the wrong way round would let it
    // through to the points.
    for (double wavelength : {0.0, -5.0, 0.005, std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::infinity()}) {
        KoiView koi = swimming_koi();
        koi.wavelength = wavelength;
        EXPECT_EQ(build(koi, 0.4), expected) << wavelength;
    }
    KoiView longer = swimming_koi();
    longer.wavelength = 0.02;
    EXPECT_NE(build(longer, 0.4), expected);
}

TEST(KoiSpine, EnvelopeExponentShapesTheWaveAlongTheBody) {
    KoiView flat = swimming_koi();
    flat.envelope_exponent = 0.0;
    const KoiSpine full = build(flat, 1.0);
    const double k = 2.0 * pi / 30.0;
    const double amplitude = (1.0 - 0.5 * 0.2) * (0.4 + 0.6 * 0.7) * (8.0 * 0.3);
    // 0 to the power 0 is 1, so the envelope alone would move the head by the full wave; it must
    // stay exactly on the backbone.
    EXPECT_EQ(offsets(full)[0], 0.0);
    for (std::size_t j = 1; j < 14; ++j) {
        const double s = static_cast<double>(j) / 13.0;
        EXPECT_NEAR(offsets(full)[j], std::sin(1.6 - k * s) * amplitude, 1e-12) << j;
    }

    KoiView steep = swimming_koi();
    steep.envelope_exponent = 60.0;
    const auto bent = offsets(build(steep, 1.0));
    // At j = 6, s is 0.46 and its 60th power about 7e-21, which leaves the front half straight; at
    // the tail s is 1 and the wave is whole.
    for (std::size_t j = 0; j < 7; ++j) EXPECT_LT(std::abs(bent[j]), 1e-12) << j;
    EXPECT_NEAR(bent[13], std::sin(1.6 - k) * amplitude, 1e-12);
}

TEST(KoiSpine, CoincidentBackbonePointsBendAcrossTheHeading) {
    KoiView koi = swimming_koi();
    koi.spine.fill({40.0, 30.0});
    koi.previous_spine.fill({40.0, 30.0});
    // Coincident points have no direction of their own, so the bend follows the heading's normal
    // (−sin 1, cos 1). A heading of 1 makes both parts nonzero, which shows up a swapped axis or
    // sign.
    koi.previous_heading = 1.0;
    koi.heading = 1.0;
    koi.envelope_exponent = 0.0;
    const KoiSpine spine = build(koi, 0.5);
    ASSERT_TRUE(finite(spine));
    const double k = 2.0 * pi / 30.0;
    const double amplitude = (1.0 - 0.5 * 0.2) * (0.4 + 0.6 * 0.7) * (8.0 * 0.3);
    for (std::size_t j = 1; j < 14; ++j) {
        const double d = std::sin(1.3 - k * static_cast<double>(j) / 13.0) * amplitude;
        EXPECT_NEAR(spine.points[j].x, 40.0 - d * std::sin(1.0), 1e-12) << j;
        EXPECT_NEAR(spine.points[j].y, 30.0 + d * std::cos(1.0), 1e-12) << j;
    }
}

TEST(KoiSpine, DampingPastOneMirrorsTheWave) {
    // (1 − 1 × 3) = −2 against (1 − 1 × −1) = 2.
    KoiView hard = swimming_koi();
    hard.turn_damping = 1.0;
    hard.turn = 3.0;
    KoiView opposite = hard;
    opposite.turn = -1.0;
    const auto mirrored = offsets(build(hard, 1.0));
    const auto plain = offsets(build(opposite, 1.0));
    for (std::size_t j = 1; j < 14; ++j) {
        // A flat wave would equal its own mirror image and prove nothing.
        EXPECT_NE(plain[j], 0.0) << j;
        EXPECT_NEAR(mirrored[j], -plain[j], 1e-12) << j;
    }
}

TEST(KoiSpine, ZeroedViewGivesAFiniteSpine) {
    // A koi view just added to the list holds zeros until the next write.
    EXPECT_TRUE(finite(build(KoiView{}, 0.5)));
}

} // namespace
} // namespace pond_render::spine
