/*
 * Checks how a koi's fins are coloured and cut into triangles: the drawing code hands its
 * triangles to a sink, and the sink used here only records them. The tests climb from colour
 * stops, through the colours a palette name selects, to a single fan and then to side fins and
 * tails on a straight koi with round coordinates. Recorded order is drawing order, so many checks
 * find a triangle by its index, three to an edge. Changing the order in which a fan emits its
 * triangles breaks them even when the picture stays the same.
 */
#include "pond_render/passes/koi_fins.hpp"

#include "pond_render/spine.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace pond_render::passes::koi_fins {
namespace {

using pond_settings::color::Color;
using pond_sim::looks::linear_rgb;
using pond_sim::view::KoiView;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Expected colours take the same conversion as the simulation's looks, so checks can ask for exact
// equality instead of a tolerance.
Rgb linear(std::uint32_t rgb) { return linear_rgb(Color{rgb}); }

// The colour at an index belongs to the corner at the same index.
struct Triangle {
    std::array<Rgba, 3> colors;
    std::array<Vec2, 3> corners;
};

// Keeps the triangles in the order they are drawn. Edge k of a fan then starts at index 3k, with
// its inner triangle first and the two outer ones after it.
struct RecordingSink final : FinSink {
    std::vector<Triangle> triangles;
    void fin(const std::array<Rgba, 3>& colors, Vec2 p0, Vec2 p1, Vec2 p2) override {
        triangles.push_back({colors, {p0, p1, p2}});
    }
};

// A straight koi along +x, head at (100, 50), its points 4 apart.
KoiView straight(double width = 8.0) {
    KoiView koi;
    for (std::size_t i = 0; i < koi.spine.size(); ++i) {
        // Point i lies at x = 100 − 4i, so the last one, index 13, is the tail root at x = 48 that
        // the tail tests expect.
        koi.spine[i] = {100.0 - 4.0 * static_cast<double>(i), 50.0};
    }
    // Equal points now and before leave the koi no movement between two steps.
    koi.previous_spine = koi.spine;
    koi.width = width;
    // Thirteen segments of 4 make 52, the length the points really span.
    koi.length = 52.0;
    return koi;
}

// Takes the view's points as they are, with no blending toward the previous ones, so expected
// coordinates can be read straight off the koi.
spine::KoiSpine spine_of(const KoiView& koi) {
    spine::KoiSpine s;
    s.points = koi.spine;
    s.heading = koi.heading;
    return s;
}

// The body's edges of a straight koi: side A at +y (the normal of +x).
struct Body {
    EdgePoints a{};
    EdgePoints b{};
    // The edges lie 3 to either side in y, whatever the koi's width. The side fin checks count on
    // this: roots on side A are expected at y = 53.
    explicit Body(const KoiView& koi) {
        for (std::size_t j = 0; j < a.size(); ++j) {
            a[j] = {koi.spine[j].x, koi.spine[j].y + 3.0};
            b[j] = {koi.spine[j].x, koi.spine[j].y - 3.0};
        }
    }
};

// --- colours ----------------------------------------------------------------

TEST(FinStops, ThreeEntriesRepeatTheLastAndTurnLinear) {
    // A set holds four stops, so three entries leave one place to fill with a copy of the last.
    // The segment between those two equal stops has no length.
    const std::array<StopEntry, 3> three{{{0.0, 0xe6ddca, 1.0}, {0.55, 0xece4d2, 1.0}, {1.0, 0xf7f1e6, 0.62}}};
    const StopSet set = stops(three);
    EXPECT_EQ(set[3], set[2]);
    EXPECT_EQ(set[1].position, 0.55);
    EXPECT_EQ(set[1].color, linear(0xece4d2));
    EXPECT_EQ(set[2].alpha, 0.62);
    const std::array<StopEntry, 4> four{
        {{0.0, 0x242622, 1.0}, {0.5, 0x242622, 1.0}, {0.78, 0xc9bfaa, 0.95}, {1.0, 0xece4d2, 0.65}}};
    const StopSet showa = stops(four);
    EXPECT_EQ(showa[2].position, 0.78);
    EXPECT_EQ(showa[3].position, 1.0);
    EXPECT_EQ(showa[3].color, linear(0xece4d2));
    // In this style the child process runs the test binary anew instead of carrying on from a
    // fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two entries end the process. The pattern allows other output before the message but nothing
    // after it.
    EXPECT_DEATH((void)stops(std::span(four).first(2)), "(^|\n)fin stops of 3 or 4 entries\n$");
}

TEST(FinColors, TraditionalNamesTakeTheirTables) {
    struct Case {
        std::string name;
        // Two 1s at the end mean a three-entry table with its last stop repeated. Showa's side fin
        // is the only set here with four separate positions.
        std::array<double, 4> side_positions;
        std::uint32_t side_root;
        std::array<double, 4> tail_positions;
        std::uint32_t tail_root;
        bool stripes;
    };
    const Case cases[] = {
        {"Kohaku", {0, 0.55, 1, 1}, 0xe6ddca, {0, 0.55, 1, 1}, 0xe6ddca, false},
        {"Tancho", {0, 0.55, 1, 1}, 0xe6ddca, {0, 0.55, 1, 1}, 0xe6ddca, false},
        {"Sanke", {0, 0.55, 1, 1}, 0xe6ddca, {0, 0.55, 1, 1}, 0xe6ddca, true},
        {"Shiro", {0, 0.55, 1, 1}, 0xd7d2c7, {0, 0.6, 1, 1}, 0xd7d2c7, false},
        {"Showa", {0, 0.5, 0.78, 1}, 0x242622, {0, 0.22, 1, 1}, 0x6e685b, false},
        {"Ogon", {0, 0.5, 1, 1}, 0xe3a43a, {0, 0.45, 1, 1}, 0xe3a43a, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fin colour plays no part for these names.
        const FinColors colors = FinColors::for_palette(c.name, Color{0x102030});
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(colors.side_fin[k].position, c.side_positions[k]);
            EXPECT_EQ(colors.tail[k].position, c.tail_positions[k]);
        }
        EXPECT_EQ(colors.side_fin[0].color, linear(c.side_root));
        EXPECT_EQ(colors.tail[0].color, linear(c.tail_root));
        EXPECT_EQ(colors.pectoral_stripes, c.stripes);
    }
}

TEST(FinColors, AnyOtherNameDerivesBothStopSetsFromTheFinColour) {
    // Letter case and a trailing space make another name.
    for (const std::string name : {"kohaku", "Kohaku ", "KOHAKU", "Goshiki", ""}) {
        // The quotes make the trailing space and the empty name visible in a failure message.
        SCOPED_TRACE("\"" + name + "\"");
        const FinColors colors = FinColors::for_palette(name, Color{0x3366cc});
        const Rgb f = linear(0x3366cc);
        // One set serves both fins, unlike Shiro, Showa and Ogon above, whose tails have positions
        // of their own.
        EXPECT_EQ(colors.side_fin, colors.tail);
        EXPECT_FALSE(colors.pectoral_stripes);
        const std::array<double, 4> positions{0.0, 0.55, 1.0, 1.0};
        const std::array<double, 4> alphas{1.0, 1.0, 0.62, 0.62};
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(colors.side_fin[k].position, positions[k]);
            EXPECT_EQ(colors.side_fin[k].alpha, alphas[k]);
        }
        EXPECT_EQ(colors.side_fin[0].color, f);
        for (std::size_t c = 0; c < 3; ++c) {
            // The edge colour is the fin colour taken 45 % toward white: a channel of 0.2 gives
            // 0.2 + 0.45 × 0.8 = 0.56, and the second stop is then 0.2 + 0.3 × 0.36 = 0.308.
            const double edge = f[c] + 0.45 * (1.0 - f[c]);
            EXPECT_DOUBLE_EQ(colors.side_fin[2].color[c], edge);
            EXPECT_DOUBLE_EQ(colors.side_fin[3].color[c], edge);
            // 30 % of the way from the root colour to the edge colour.
            EXPECT_NEAR(colors.side_fin[1].color[c], f[c] + 0.3 * (edge - f[c]), 1e-15);
        }
    }
}

// --- fans -------------------------------------------------------------------

// Stops with one colour, opaque, on plain positions.
FinColors flat(const Rgb& color, bool stripes = false) {
    // With one colour and full alpha at each stop, a change seen in a result comes from the fan
    // itself: its whitening, its fade toward the edge or a stripe.
    const StopSet set{Stop{0.0, color, 1.0}, Stop{0.5, color, 1.0}, Stop{0.8, color, 1.0}, Stop{1.0, color, 1.0}};
    return {set, set, stripes};
}

TEST(FinFan, ColourRunsAlongTheStopsWhitensAndFadesTowardTheEdge) {
    FinColors colors = flat({0.2, 0.4, 0.6});
    // Only the side stops are replaced. The tail keeps the flat colour, which the last check of
    // this test needs to tell the two sets apart.
    colors.side_fin = {Stop{0.0, {0.0, 0.0, 0.0}, 1.0}, Stop{0.5, {0.5, 0.5, 0.5}, 0.8},
                       Stop{0.8, {0.8, 0.2, 0.4}, 0.6}, Stop{1.0, {1.0, 0.0, 0.0}, 0.5}};
    const Fan fan{colors, {0, 0, 0}, 0.0, FinKind::Pelvic};

    const Rgba root = fan.color(0, 0.0);
    // Opacity is the lesser of the stops' alpha and a line falling from 0.95 at the root to 0.32
    // at the edge. Here that is the lesser of 1.0 and 0.95.
    EXPECT_EQ(root, (Rgba{0.0, 0.0, 0.0, 0.95})) << "the root is at most 0.95 opaque";
    // Halfway into the first segment: the colour halfway, whitened by 0.3 × 0.25².
    const Rgba quarter = fan.color(0, 0.25);
    // The weight is 0.01875, so red becomes 0.25 + 0.75 × 0.01875 = 0.2641. The line stands at
    // 0.95 − 0.63 × 0.25 = 0.7925 and decides the opacity.
    const double w = 0.3 * 0.0625;
    EXPECT_DOUBLE_EQ(quarter[0], 0.25 + 0.75 * w);
    EXPECT_DOUBLE_EQ(quarter[3], 0.95 + (0.32 - 0.95) * 0.25) << "below the stops' 0.9";
    // In the last segment.
    const Rgba late = fan.color(0, 0.9);
    // Position 0.9 is halfway between the stops at 0.8 and 1.0: red 0.9, green 0.1, alpha 0.55.
    // The line stands at 0.383 and wins again.
    const double w9 = 0.3 * 0.81;
    EXPECT_NEAR(late[0], 0.9 + 0.1 * w9, 1e-12);
    EXPECT_NEAR(late[1], 0.1 + 0.9 * w9, 1e-12);
    EXPECT_NEAR(late[3], 0.95 + (0.32 - 0.95) * 0.9, 1e-15) << "below the stops' 0.55";
    FinColors faint = colors;
    // At 0.65 the line is still at 0.5405. Stops of 0.3 lie below it and decide the opacity, the
    // reverse of the cases above.
    for (Stop& stop : faint.side_fin) stop.alpha = 0.3;
    EXPECT_EQ((Fan{faint, {0, 0, 0}, 0.0, FinKind::Pelvic}.color(0, 0.65)[3]), 0.3) << "below the edge line";
    // The edge: whitened by 30 %, never more opaque than 0.32.
    const Rgba edge = fan.color(0, 1.0);
    EXPECT_NEAR(edge[0], 1.0, 1e-15);
    EXPECT_NEAR(edge[1], 0.3, 1e-15);
    EXPECT_NEAR(edge[3], 0.32, 1e-15);

    // The tail reads its own stops.
    const Fan tail{colors, {0, 0, 0}, 0.25, FinKind::Tail};
    // Blue 0.6 can only come from the flat tail set; the side set is black at its root.
    EXPECT_NEAR(tail.color(0, 0.0)[2], 0.6, 1e-15);
}

TEST(FinFan, AnAlphaThatIsNotANumberTakesTheEdgeLine) {
    FinColors colors = flat({0.5, 0.5, 0.5});
    // Comparisons with nan are false, so the choice of the lesser alpha must be arranged so that a
    // failed comparison leaves the line: 0.95 − 0.63 × 0.5 = 0.635.
    for (Stop& stop : colors.side_fin) stop.alpha = nan;
    const Fan fan{colors, {0, 0, 0}, 0.0, FinKind::Pectoral};
    EXPECT_DOUBLE_EQ(fan.color(0, 0.5)[3], 0.95 + (0.32 - 0.95) * 0.5);
}

TEST(FinFan, StripesOnlyOnRaysFourAndFiveOfAStripedPectoralFin) {
    const Rgb stripe{0.0, 0.0, 1.0};
    struct Case {
        FinKind kind;
        bool stripes;
        std::size_t ray;
        bool striped;
    };
    // Each unstriped case breaks one condition: the rays just outside the pair, the flag, or the
    // kind of fin.
    const Case cases[] = {
        {FinKind::Pectoral, true, 4, true},  {FinKind::Pectoral, true, 5, true},   {FinKind::Pectoral, true, 3, false},
        {FinKind::Pectoral, true, 6, false}, {FinKind::Pectoral, false, 4, false}, {FinKind::Pelvic, true, 4, false},
        {FinKind::Tail, true, 5, false},
    };
    for (const Case& c : cases) {
        const FinColors colors = flat({1.0, 1.0, 0.0}, c.stripes);
        const Fan fan{colors, stripe, 0.0, c.kind};
        const Rgba at = fan.color(c.ray, 0.5);
        SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << ", flag " << c.stripes << ", ray " << c.ray);
        const double w = 0.3 * 0.25;
        const double plain_alpha = 0.95 + (0.32 - 0.95) * 0.5;
        if (c.striped) {
            // 85 % of the way to the marking colour, and more opaque.
            EXPECT_NEAR(at[0], 0.15, 1e-15);
            // Whitening comes before the stripe: blue goes from 0 to 0.075, then to 0.075 + 0.85 ×
            // 0.925 = 0.86125. In the other order red would end near 0.214 instead of 0.15.
            EXPECT_NEAR(at[2], w + 0.85 * (1.0 - w), 1e-15);
            EXPECT_NEAR(at[3], plain_alpha + 0.25, 1e-15);
        } else {
            EXPECT_EQ(at[0], 1.0);
            EXPECT_EQ(at[2], w);
            EXPECT_EQ(at[3], plain_alpha);
        }
    }
}

TEST(FinFan, DrawsThreeTrianglesPerEdgeAroundItsCentre) {
    const FinColors colors = flat({0.5, 0.5, 0.5});
    const Fan fan{colors, {0, 0, 0}, 0.25, FinKind::Tail};
    const Vec2 centre{0.0, 0.0};
    std::vector<FinPoint> points;
    // Nine points on an arc of radius 10, their colour positions rising from 0 to 1 in eighths.
    for (int k = 0; k < 9; ++k) points.push_back({10.0 * std::cos(k * 0.3), 10.0 * std::sin(k * 0.3), k / 8.0});

    struct Case {
        std::size_t count;
        bool closed;
        std::size_t triangles;
    };
    // An open outline of n points has n − 1 edges and a closed one n, hence 8 × 3 = 24 and 9 × 3 =
    // 27. A single open point has no edge and draws nothing.
    for (const Case c : {Case{9, false, 24}, Case{9, true, 27}, Case{1, false, 0}, Case{2, false, 3}}) {
        RecordingSink sink;
        fan.draw(sink, std::span(points).first(c.count), c.closed, centre);
        EXPECT_EQ(sink.triangles.size(), c.triangles) << c.count << " points, closed " << c.closed;
    }

    RecordingSink sink;
    fan.draw(sink, points, true, centre);
    // Edge 1, from p1 to p2: inner points 55 % of the way out.
    const Vec2 p1{points[1].x, points[1].y};
    const Vec2 p2{points[2].x, points[2].y};
    const Vec2 m1{0.55 * p1.x, 0.55 * p1.y};
    const Vec2 m2{0.55 * p2.x, 0.55 * p2.y};
    const Triangle& inner = sink.triangles[3];
    EXPECT_EQ(inner.corners, (std::array<Vec2, 3>{centre, m1, m2}));
    // An inner point takes 0.45 of its outline point's colour position, although it lies 0.55 of
    // the way out: 0.125 becomes 0.05625. The centre takes the fan's own 0.25, and the edge number
    // serves as the ray.
    EXPECT_EQ(inner.colors, (std::array<Rgba, 3>{fan.color(1, 0.25), fan.color(1, 0.45 * points[1].t),
                                                 fan.color(1, 0.45 * points[2].t)}));
    // The outer band m1, p1, p2, m2 is cut along the diagonal from m1 to p2.
    EXPECT_EQ(sink.triangles[4].corners, (std::array<Vec2, 3>{m1, p1, p2}));
    EXPECT_EQ(sink.triangles[4].colors[2], fan.color(1, points[2].t));
    EXPECT_EQ(sink.triangles[5].corners, (std::array<Vec2, 3>{m1, p2, m2}));
    // The closing edge runs from the last point back to the first.
    const Triangle& closing = sink.triangles[25];
    // Index 25 is 8 × 3 + 1, the first outer triangle of the ninth edge.
    EXPECT_EQ(closing.corners[1].x, points[8].x);
    EXPECT_EQ(closing.corners[2].x, points[0].x);
}

// --- side fins ----------------------------------------------------------------

TEST(FinSpread, FollowsTheChasePhaseThenTheSwimStateAndOpensWithAGulp) {
    struct Case {
        std::uint8_t chase;
        std::uint8_t swim;
        double expected;
    };
    // Chase phases 1 to 3 override the swim state: {2, 2} stays at 0.3 though swim state 2 alone
    // gives 1.0. Phases 0 and 4 leave the choice to the swim state.
    const Case cases[] = {
        {1, 0, 0.85}, {2, 2, 0.3}, {3, 0, 0.95}, {0, 2, 1.0}, {4, 4, 0.85}, {0, 0, 0.45}, {0, 1, 0.45}, {4, 3, 0.45},
    };
    for (const Case& c : cases) {
        KoiView koi = straight();
        koi.chase_phase = c.chase;
        koi.swim_state = c.swim;
        EXPECT_EQ(fin_spread(koi, 0.24), c.expected) << "chase " << int(c.chase) << ", swim " << int(c.swim);
    }
    KoiView eating = straight();
    // The default states give 0.45 and the gulp adds 0.85 at its half, so the spread can pass 1.
    eating.gulp_time = 0.12;
    EXPECT_NEAR(fin_spread(eating, 0.24), 0.85 + 0.45, 1e-15) << "halfway through the gulp";
    eating.gulp_time = 0.0;
    // Time and length are both zero, so a plain division would be 0 / 0 and give nan.
    EXPECT_EQ(fin_spread(eating, 0.0), 0.45) << "a gulp of no length opens nothing";

    eating.swim_phase = 2.0;
    eating.seed = 31.0;
    // The seed shifts the wave, here to sin(32.28), so koi in the same swim phase need not flutter
    // together.
    EXPECT_EQ(fin_flutter(eating), std::sin(0.64 * 2.0 + 31.0));
}

// How far the tip of a side fin lies out from the body's axis, and how far
// back of its root.
struct Reach {
    double out;
    double back;
};

// Draws one pectoral fin and takes the farthest corner in each direction. Multiplying by the side
// makes outward positive on both sides, so mirrored fins compare directly.
Reach pectoral_reach(double spread, double side = 1.0) {
    const KoiView koi = straight();
    const spine::KoiSpine s = spine_of(koi);
    const Body body(koi);
    const FinColors colors = flat({1, 1, 1});
    const FinInputs inputs{koi, s, body.a, body.b, colors, {1.0, 0.0}, spread, 0.0, {0, 0, 0}};
    RecordingSink sink;
    side_fin(sink, inputs, pectoral, FinKind::Pectoral, side);
    EXPECT_EQ(sink.triangles.size(), 24U);
    Reach reach{0.0, 0.0};
    for (const Triangle& t : sink.triangles) {
        for (const Vec2& p : t.corners) {
            reach.out = std::max(reach.out, side * (p.y - 50.0));
            // Measured from spine point 3 at x = 88. A fixed mark is enough, because the results
            // are only compared with each other.
            reach.back = std::max(reach.back, (100.0 - 4.0 * 3.0) - p.x);
        }
    }
    return reach;
}

TEST(SideFin, AHoveringKoiHoldsItsPectoralFinsFartherOutAndLessSweptBack) {
    const Reach hover = pectoral_reach(1.0);
    const Reach glide = pectoral_reach(0.45);
    const Reach approach = pectoral_reach(0.3);
    EXPECT_GT(hover.out, glide.out);
    EXPECT_GT(glide.out, approach.out);
    EXPECT_LT(hover.back, glide.back);
    EXPECT_LT(glide.back, approach.back);
    // Side B mirrors side A on a straight koi.
    const Reach other = pectoral_reach(0.45, -1.0);
    EXPECT_NEAR(other.out, glide.out, 1e-12);
}

TEST(SideFin, OutlineRunsFromTheFrontRootToTheBackRoot) {
    const KoiView koi = straight();
    const spine::KoiSpine s = spine_of(koi);
    const Body body(koi);
    const FinColors colors = flat({1, 1, 1});
    const FinInputs inputs{koi, s, body.a, body.b, colors, {1.0, 0.0}, 0.45, 0.3, {0, 0, 0}};
    RecordingSink sink;
    side_fin(sink, inputs, pelvic, FinKind::Pelvic, 1.0);
    ASSERT_EQ(sink.triangles.size(), 24U);
    // Edge k's outer triangle (M_k, p_k, p_{k+1}).
    const auto outer = [&](std::size_t edge) { return sink.triangles[edge * 3 + 1]; };
    // Roots at fractional edge indices 7.6 and 8.8 of side A.
    EXPECT_NEAR(outer(0).corners[1].x, 100.0 - 4.0 * 7.6, 1e-12);
    // Index 7.6 means 100 − 30.4 = 69.6 and 8.8 means 64.8, so a root may lie between two edge
    // points.
    EXPECT_NEAR(outer(0).corners[1].y, 53.0, 1e-12);
    EXPECT_NEAR(outer(7).corners[2].x, 100.0 - 4.0 * 8.8, 1e-12);
    EXPECT_NEAR(outer(7).corners[2].y, 53.0, 1e-12);
    // Colour positions sqrt(sin(π k / 8)): white-ish edge in the middle.
    const Fan fan{colors, {0, 0, 0}, 0.0, FinKind::Pelvic};
    // For k = 2 this is sqrt(sin(π / 4)) = sqrt(0.7071) = 0.8409. The written values guard the
    // formula; the computed t allows an exact comparison of colours.
    const double expected[] = {0.0, 0.6186, 0.8409, 0.9612, 1.0, 0.9612, 0.8409, 0.6186};
    for (std::size_t k = 0; k < 8; ++k) {
        const double t = std::sqrt(std::sin(std::numbers::pi * static_cast<double>(k) / 8.0));
        EXPECT_NEAR(t, expected[k], 1e-4);
        EXPECT_EQ(outer(k).colors[1], fan.color(k, t)) << "point " << k;
    }
    // The fin lies on side A, its centre just inside the body.
    EXPECT_GT(outer(4).corners[1].y, 53.0);
    // The first corner of an edge's inner triangle is the fan's centre, here at y = 53 − 0.96 =
    // 52.04.
    EXPECT_NEAR(sink.triangles[0].corners[0].y, 53.0 - 0.12 * 8.0, 1e-12);
}

// --- the tail ---------------------------------------------------------------------

TEST(TailOutline, HasTwentyEightPointsFromBesideTheRootToTheNotch) {
    const TailOutline outline;
    EXPECT_DOUBLE_EQ(outline.max_along, 1.6872);
    // Every third point is a control point: the spline passes through them.
    const std::array<std::array<double, 3>, 10> control{{{0, 0.114, 0.25},
                                                         {0.342, 0.228, 1},
                                                         {0.7068, 0.456, 1},
                                                         {1.083, 0.6612, 1},
                                                         {1.3908, 0.7296, 1},
                                                         {1.6188, 0.5928, 1},
                                                         {1.6872, 0.3648, 1},
                                                         {1.5732, 0.1596, 0.85},
                                                         {1.3452, 0.0342, 0.7},
                                                         {1.197, 0, 0.7}}};
    for (std::size_t j = 0; j < control.size(); ++j) {
        // Nine spans of three steps and the end point make 28 points, so j = 9 reads index 27, the
        // last.
        const auto& p = outline.points[std::min(j * 3, TailOutline::size - 1)];
        EXPECT_NEAR(p.along, control[j][0], 1e-12) << "control point " << j;
        EXPECT_NEAR(p.across, control[j][1], 1e-12) << "control point " << j;
        EXPECT_NEAR(p.t, control[j][2], 1e-12) << "control point " << j;
    }
    // Colour positions run in a straight line between control points: one step of three from 0.25
    // toward 1 gives 0.5.
    EXPECT_NEAR(outline.points[1].t, 0.25 + 0.75 / 3.0, 1e-15);
}

FinInputs tail_inputs(const KoiView& koi, const spine::KoiSpine& s, const Body& body, const FinColors& colors) {
    return {koi, s, body.a, body.b, colors, {1.0, 0.0}, 0.45, 0.0, {0, 0, 0}};
}

TEST(Tail, AStraightKoiGetsAStraightTailAndMirrorImageLobes) {
    KoiView koi = straight();
    koi.swim_phase = 0.8; // no breathing: b = 1
    const spine::KoiSpine s = spine_of(koi);
    const Body body(koi);
    const FinColors colors = flat({1, 1, 1});
    const TailOutline outline;
    const FinInputs inputs = tail_inputs(koi, s, body, colors);

    const VirtualTail virtual_ = virtual_tail(inputs, outline);
    // 8 × 1.6872 / 4 = 3.3744: four equal segments together reach as far as the outline does.
    const double segment = 8.0 * 1.6872 * 0.25;
    EXPECT_DOUBLE_EQ(virtual_.segment, segment);
    EXPECT_EQ(virtual_.breathing, 1.0);
    for (std::size_t k = 0; k < 5; ++k) {
        // The first joint is the tail root and the others follow behind it, the last at x =
        // 34.5024.
        EXPECT_NEAR(virtual_.joints[k].x, 48.0 - segment * static_cast<double>(k), 1e-12);
        EXPECT_EQ(virtual_.joints[k].y, 50.0);
    }
    // Ahead of the root into the body; beyond the fourth segment along it.
    EXPECT_NEAR(tail_point(virtual_, -0.25, 0.0).x, 50.0, 1e-12);
    EXPECT_NEAR(tail_point(virtual_, 2.0, 0.5).x, 48.0 - 16.0, 1e-12);
    EXPECT_NEAR(tail_point(virtual_, 2.0, 0.5).y, 54.0, 1e-12) << "positive across lies on side A";

    RecordingSink sink;
    tail(sink, inputs, outline);
    // Each lobe has 29 edges, one more than the outline has points, and so 87 triangles.
    ASSERT_EQ(sink.triangles.size(), 2U * 29U * 3U);
    for (std::size_t i = 0; i < 87; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            const Vec2 a = sink.triangles[i].corners[c];
            // The second lobe starts at index 87 and lists its corners in the same order, so
            // mirrored corners share an index within their lobe.
            const Vec2 b = sink.triangles[87 + i].corners[c];
            EXPECT_NEAR(a.x, b.x, 1e-12);
            EXPECT_NEAR(a.y - 50.0, 50.0 - b.y, 1e-12);
        }
    }
    // The lobe of side A first.
    EXPECT_GT(sink.triangles[40].corners[1].y, 50.0);
}

TEST(Tail, ASharplyBentBodyTurnsTheTailAtMostPointFourEightPerSegment) {
    KoiView koi = straight();
    // The last spine segment turns sharply away from the one before.
    koi.spine[13] = {koi.spine[12].x - 4.0 * std::cos(1.2), koi.spine[12].y - 4.0 * std::sin(1.2)};
    const spine::KoiSpine s = spine_of(koi);
    const Body body(koi);
    const FinColors colors = flat({1, 1, 1});
    const TailOutline outline;
    const VirtualTail virtual_ = virtual_tail(tail_inputs(koi, s, body, colors), outline);
    // The body's last bend of 1.2 goes on into the tail, but capped: the directions run 1.2, 1.68,
    // 2.16, 2.64, 3.12.
    double previous = std::atan2(koi.spine[12].y - koi.spine[13].y, koi.spine[12].x - koi.spine[13].x);
    for (std::size_t k = 1; k < 5; ++k) {
        // Points forward, from joint k to the one before it, as the starting direction does. The
        // opposite sense would put the first difference off by π.
        const Vec2 d{virtual_.joints[k - 1].x - virtual_.joints[k].x, virtual_.joints[k - 1].y - virtual_.joints[k].y};
        const double angle = std::atan2(d.y, d.x);
        // The remainder folds the difference into −π … π, so a step across the jump of atan2 would
        // still read as 0.48.
        EXPECT_NEAR(std::remainder(angle - previous, 2.0 * std::numbers::pi), 0.48, 1e-12) << "segment " << k;
        previous = angle;
    }
}

TEST(Tail, BreathesInWidthWithTheSwimPhase) {
    KoiView koi = straight();
    const spine::KoiSpine s = spine_of(koi);
    const Body body(koi);
    const FinColors colors = flat({1, 1, 1});
    const TailOutline outline;
    // A quarter turn past the phase at which the breathing is 1. The spine and edges taken earlier
    // do not depend on the phase.
    koi.swim_phase = 0.8 + std::numbers::pi / 2.0;
    const VirtualTail wide = virtual_tail(tail_inputs(koi, s, body, colors), outline);
    EXPECT_DOUBLE_EQ(wide.breathing, 1.1);
    EXPECT_NEAR(tail_point(wide, 0.5, 0.5).y - 50.0, 0.5 * 8.0 * 1.1, 1e-12);
}

TEST(Tail, AKoiWithoutWidthFoldsItsTailIntoItsRoot) {
    KoiView koi = straight(0.0);
    const spine::KoiSpine s = spine_of(koi);
    const Body body(koi);
    const FinColors colors = flat({1, 1, 1});
    RecordingSink sink;
    tail(sink, tail_inputs(koi, s, body, colors), TailOutline());
    // The triangles are still emitted, all folded onto the root, so the count does not depend on
    // the width. The exact comparisons below would also fail on nan.
    ASSERT_EQ(sink.triangles.size(), 174U);
    for (const Triangle& t : sink.triangles) {
        for (const Vec2& p : t.corners) {
            EXPECT_EQ(p.x, 48.0);
            EXPECT_EQ(p.y, 50.0);
        }
    }
}

} // namespace
} // namespace pond_render::passes::koi_fins
