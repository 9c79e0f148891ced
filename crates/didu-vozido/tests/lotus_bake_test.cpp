/*
 * Checks the lotus geometry and palette builders on the CPU, against vertex counts, positions and
 * packed material codes worked out by hand. Most geometry tests change a Scene and call its
 * build(), which hands the leaf and flower lists to build_lotus_bake; position and material then
 * pick single vertices out of the flat float lists. The petal ring and circle builders are also
 * called directly, and the palette tests call build_palette_data. The slot and row codes in the
 * materials address the table that build_palette_data lays out, so the two groups of tests must
 * agree on slot order and on leaf rows coming before flower rows.
 */
#include "pond_render/passes/lotus_bake.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace pond_render::passes::lotus_bake {
namespace {

constexpr double pi = std::numbers::pi;

// The angle points along the middle of the notch, so the fan starts at `angle` plus the notch half
// angle. The palette index may exceed the palette count: the bake wraps it.
LotusLeaf leaf(double x, double y, double radius, std::size_t palette = 0, double angle = 0.0, double phase = 0.0) {
    LotusLeaf l;
    l.x = x;
    l.y = y;
    l.radius = radius;
    l.angle = angle;
    l.phase = phase;
    l.palette = palette;
    return l;
}

// The fixed offset and rotation are written into the expected values below: a flower on the leaf
// at (240, 135) is centred on (242, 132), and its first petal points along 0.4 radians. Changing
// them here means changing those numbers too.
LotusFlower flower(std::size_t leaf_index, double radius, std::size_t palette = 0) {
    LotusFlower f;
    f.leaf_index = leaf_index;
    f.radius = radius;
    f.offset_x = 2.0;
    f.offset_y = -3.0;
    f.rotation = 0.4;
    f.palette = palette;
    return f;
}

// One pad of radius 20 in the middle of a 480 × 270 pond, the default look.
struct Scene {
    // This pad bakes to 96 leaf vertices (24 segments × 3, plus 24 for the centre spot), 72 shadow
    // vertices and 10 vein vertices. Several tests count in these units.
    std::vector<LotusLeaf> leaves{leaf(240.0, 135.0, 20.0)};
    std::vector<LotusFlower> flowers;
    BakeInput input{.leaf_segments = 24.0,
                    .vein_count = 5.0,
                    .notch_half_angle = 0.3,
                    .visible_leaf_count = 15.0,
                    .visible_flower_count = 4.0,
                    .leaf_palette_count = 1,
                    .flower_palette_count = 1};

    // The lists are attached at each call, so a test edits `leaves` and `flowers` rather than the
    // same members of `input`, which are overwritten here. A scene can be built again after its
    // input changes.
    LotusBakeGeometry build() {
        input.leaves = leaves;
        input.flowers = flowers;
        return build_lotus_bake(input);
    }
};

struct Position {
    double x;
    double y;
};

// Skips the third coordinate. In a fan, vertex 3k is the centre and 3k + 1 and 3k + 2 are the rim
// ends of segment k, counted from 0. There is no bounds check, so the list must be known to be
// long enough.
Position position(const std::vector<float>& positions, std::size_t vertex) {
    return {positions[3 * vertex], positions[3 * vertex + 1]};
}

// The four floats are the slot code, the ramp tone, a value running from 0 at the fan's centre to
// 1 at its rim, and the row code.
std::array<float, 4> material(const VertexBuffer& list, std::size_t vertex) {
    return {list.materials[4 * vertex], list.materials[4 * vertex + 1], list.materials[4 * vertex + 2],
            list.materials[4 * vertex + 3]};
}

// Slots are stored as they are, but rows as row + 1, so row 0 is code(1) and a fourth channel of 0
// is left to mean no lotus. Dividing as double and then narrowing lets the tests compare codes
// exactly.
float code(double k) { return static_cast<float>(k / 255.0); }

// `count` is in vertices, not floats or triangles: three position floats and four material floats
// belong to each. Shadows are checked for positions alone.
void expect_consistent(const LotusBakeGeometry& g) {
    EXPECT_EQ(g.leaves.positions.size(), 3 * g.leaves.count);
    EXPECT_EQ(g.leaves.materials.size(), 4 * g.leaves.count);
    EXPECT_EQ(g.veins.positions.size(), 3 * g.veins.count);
    EXPECT_EQ(g.veins.materials.size(), 4 * g.veins.count);
    EXPECT_EQ(g.flowers.positions.size(), 3 * g.flowers.count);
    EXPECT_EQ(g.flowers.materials.size(), 4 * g.flowers.count);
    EXPECT_EQ(g.shadows.positions.size(), 3 * g.shadows.count);
}

// --- vertex counts ------------------------------------------------------------------

struct CountCase {
    // Each segment is one triangle of the fan, so three vertices.
    double segments;
    double veins;
    std::size_t leaves; // fan and centre spot
    std::size_t shadows;
    // Veins are lines, two vertices for each whole vein.
    std::size_t vein_vertices;
};

TEST(LotusBakeGeometry, LeafVertexCountsFollowSegmentsAndVeins) {
    const CountCase cases[] = {
        {24.0, 5.0, 72 + 24, 72, 10},
        {3.0, 1.0, 9 + 24, 9, 2},
        {2.5, 1.0, 9 + 24, 9, 2}, // a fractional count rounds up
        {0.0, 5.0, 24, 0, 10},    // no fan, no shadow, but the spot and veins
        {-4.0, 5.0, 24, 0, 10},
        {24.0, 0.5, 96, 72, 0},
        {24.0, 0.0, 96, 72, 0},
        {24.0, 2.7, 96, 72, 4},
        {std::nan(""), std::nan(""), 24, 0, 0},
        // Held to the editor's bounds, 64 segments and 20 veins.
        {1e12, 5.0, 3 * 64 + 24, 3 * 64, 10},
        {64.5, 5.0, 3 * 64 + 24, 3 * 64, 10},
        {24.0, 1e12, 96, 72, 40},
        {24.0, 21.0, 96, 72, 40},
    };
    for (const CountCase& c : cases) {
        Scene scene;
        scene.input.leaf_segments = c.segments;
        scene.input.vein_count = c.veins;
        const LotusBakeGeometry g = scene.build();
        SCOPED_TRACE(::testing::Message() << "segments " << c.segments << ", veins " << c.veins);
        expect_consistent(g);
        EXPECT_EQ(g.leaves.count, c.leaves);
        EXPECT_EQ(g.shadows.count, c.shadows);
        EXPECT_EQ(g.veins.count, c.vein_vertices);
        EXPECT_EQ(g.flowers.count, 0U);
    }
}

TEST(LotusBakeGeometry, HugeSegmentCountBakesSixtyFourEvenSegments) {
    Scene scene;
    scene.input.leaf_segments = 1e12;
    // Without a notch the arc is a full turn, so the last rim vertex must meet the first.
    scene.input.notch_half_angle = 0.0;
    const LotusBakeGeometry g = scene.build();
    // The shadow count is asserted because it holds the fan alone; the leaf count also includes
    // the 24 vertices of the spot.
    ASSERT_EQ(g.shadows.count, 3U * 64U);
    // The last segment ends where the closed fan began: 64 segments of 2π / 64.
    const Position first = position(g.leaves.positions, 1);
    // Segment 63 is the last one, and + 2 picks its second rim vertex.
    const Position last = position(g.leaves.positions, 3 * 63 + 2);
    EXPECT_NEAR(first.x, last.x, 1e-3);
    EXPECT_NEAR(first.y, last.y, 1e-3);
}

// Leaf i is baked while i is below the visible count: 2.5 admits leaves 0, 1 and 2. The list's
// length caps the result, so 15 gives 5, and NaN admits none.
TEST(LotusBakeGeometry, VisibleLeafCountBakesTheFirstLeavesRoundingUp) {
    const struct {
        double visible;
        std::size_t baked;
    } cases[] = {{2.5, 3}, {3.0, 3}, {0.0, 0}, {-1.0, 0}, {15.0, 5}, {std::nan(""), 0}};
    for (const auto& c : cases) {
        Scene scene;
        scene.leaves.assign(5, leaf(100.0, 100.0, 20.0));
        scene.input.visible_leaf_count = c.visible;
        const LotusBakeGeometry g = scene.build();
        SCOPED_TRACE(::testing::Message() << "visible " << c.visible);
        EXPECT_EQ(g.leaves.count, c.baked * 96);
        EXPECT_EQ(g.shadows.count, c.baked * 72);
        EXPECT_EQ(g.veins.count, c.baked * 10);
    }
}

// Open: 8 outer and 6 inner petals of three vertices are 42, plus two discs of 24 make 90. Closed:
// two rings of 5 petals are 30, plus one disc make 54.
TEST(LotusBakeGeometry, FlowersHaveNinetyVerticesOpenAndFiftyFourClosed) {
    Scene scene;
    scene.flowers = {flower(0, 8.0)};
    EXPECT_EQ(scene.build().flowers.count, 90U);
    scene.input.flowers_closed = true;
    EXPECT_EQ(scene.build().flowers.count, 54U);
}

TEST(LotusBakeGeometry, FlowersOnMissingOrHiddenLeavesAreSkipped) {
    const struct {
        std::size_t leaf_index;
        double visible_leaves;
        double visible_flowers;
        std::size_t flowers; // baked
    } cases[] = {
        {1, 15.0, 4.0, 2},   // both on leaf 1
        {2, 15.0, 4.0, 1},   // the second flower's leaf is beyond the list
        {1, 1.0, 4.0, 0},    // leaf 1 is not visible
        {1, 1.5, 4.0, 2},    // 1 < 1.5
        {1, 15.0, 1.0, 1},   // only the first flower is visible
        {1, 15.0, 0.0, 0},
    };
    for (const auto& c : cases) {
        Scene scene;
        scene.leaves = {leaf(100.0, 100.0, 20.0), leaf(300.0, 100.0, 20.0)};
        // The first flower stays on leaf 1 in each case, so a result of 1 with all flowers visible
        // shows that a bad leaf index drops its own flower and does not end the loop.
        scene.flowers = {flower(1, 8.0), flower(c.leaf_index, 8.0)};
        scene.input.visible_leaf_count = c.visible_leaves;
        scene.input.visible_flower_count = c.visible_flowers;
        SCOPED_TRACE(::testing::Message() << "leaf index " << c.leaf_index << ", visible " << c.visible_leaves
                                          << " leaves, " << c.visible_flowers << " flowers");
        EXPECT_EQ(scene.build().flowers.count, c.flowers * 90);
    }
}

// A flower takes its place from its leaf's entry in the list, so it is still baked when the leaf
// itself has no palette to be drawn with.
TEST(LotusBakeGeometry, NoLeafPaletteBakesFlowersOnly) {
    Scene scene;
    scene.flowers = {flower(0, 8.0, 3)};
    scene.input.leaf_palette_count = 0;
    scene.input.flower_palette_count = 2;
    const LotusBakeGeometry g = scene.build();
    EXPECT_EQ(g.leaves.count, 0U);
    EXPECT_EQ(g.veins.count, 0U);
    EXPECT_EQ(g.shadows.count, 0U);
    ASSERT_EQ(g.flowers.count, 90U);
    // Palette 3 of two: row 1, counted from 0 without leaf palettes.
    EXPECT_EQ(material(g.flowers, 0)[3], code(2));

    // With no flower palette either there is no row to wrap the index into, and the flowers go as
    // well.
    scene.input.flower_palette_count = 0;
    EXPECT_EQ(scene.build().flowers.count, 0U);
}

// --- positions and materials --------------------------------------------------------

double rim_factor(double theta, double phase) {
    // The expected pad outline, kept apart from the code under test. The two waves add at most
    // 0.06, so the factor stays between 0.94 and 1.06; the phase shifts them in opposite
    // directions, which changes the shape and does not merely turn it.
    return 1.0 + 0.035 * std::sin(3.0 * theta + phase) + 0.025 * std::cos(5.0 * theta - phase);
}

TEST(LotusBakeGeometry, LeafFanRunsFromTheNotchWithRampMaterials) {
    Scene scene;
    // Design (120, 90) on a 960 × 540 pond: centre (240, 180).
    scene.leaves = {leaf(120.0, 90.0, 10.0, 3, 0.5, 0.7)};
    scene.input.width = 960.0;
    scene.input.height = 540.0;
    scene.input.radius_scale = 2.0;
    // Squashes the pad's rim about its own centre; the centre's y of 180 does not change.
    scene.input.vertical_scale = 0.5;
    scene.input.leaf_palette_count = 2;
    // The offset is in pond pixels and is scaled by neither the pond size nor the vertical scale:
    // 240 + 4 and 180 − 6 give the shadow's centre (244, 174).
    scene.input.shadow_offset_x = 4.0;
    scene.input.shadow_offset_y = -6.0;
    const LotusBakeGeometry g = scene.build();
    ASSERT_EQ(g.leaves.count, 96U);

    // Radius 10 times the radius scale 2. The doubled pond moves the centre but does not enlarge
    // the pad, which would otherwise be 40 across the radius.
    const double R = 20.0;
    // The leaf's angle plus the notch half angle, where the first segment begins.
    const double a0 = 0.5 + 0.3;
    // A full turn less the half angle on both sides of the notch.
    const double span = 2.0 * pi - 0.6;
    const float a = code(2); // palette 3 of two: row 1
    const Position c = position(g.leaves.positions, 0);
    EXPECT_FLOAT_EQ(c.x, 240.0F);
    EXPECT_FLOAT_EQ(c.y, 180.0F);
    EXPECT_EQ(material(g.leaves, 0), (std::array<float, 4>{code(5), 0.0F, 0.0F, a}));

    // Segment k = 2: its second rim vertex lies at θ1 = 2/24 of the arc.
    const double theta = 2.0 / 24.0 * span + a0;
    const double f = rim_factor(theta, 0.7);
    // Vertex 5 is 3 × 1 + 2, the far rim end of the second triangle.
    const Position rim = position(g.leaves.positions, 5);
    EXPECT_NEAR(rim.x, 240.0 + f * std::cos(theta) * R, 1e-4);
    EXPECT_NEAR(rim.y, 180.0 + f * std::sin(theta) * R * 0.5, 1e-4);
    // theta already includes the leaf's angle, so the bright side faces a fixed direction on the
    // pond however the pad is turned. The sum lies between 0.035 and 0.965, so the clamp does not
    // change it.
    const double tone = std::clamp(0.5 + 0.42 * std::cos(theta + 2.2) + 0.045 * std::sin(0.49 + 3.0 * theta), 0.0, 1.0);
    const auto m = material(g.leaves, 5);
    EXPECT_EQ(m[0], code(5));
    EXPECT_FLOAT_EQ(m[1], static_cast<float>(tone));
    // The fan's centre has 0 here, so the value grows across each triangle towards the rim.
    EXPECT_EQ(m[2], 1.0F);
    EXPECT_EQ(m[3], a);

    // The shadow: from the offset centre, 2 % wider.
    const Position s = position(g.shadows.positions, 0);
    EXPECT_FLOAT_EQ(s.x, 244.0F);
    EXPECT_FLOAT_EQ(s.y, 174.0F);
    // The shadow fan has the same vertex order as the leaf fan, so index 5 is the same rim point,
    // pushed out by the factor 1.02.
    const Position shadow_rim = position(g.shadows.positions, 5);
    EXPECT_NEAR(shadow_rim.x, 244.0 + 1.02 * f * std::cos(theta) * R, 1e-4);
    EXPECT_NEAR(shadow_rim.y, 174.0 + 1.02 * f * std::sin(theta) * R * 0.5, 1e-4);

    // The centre spot after the fan: slot 4, 0.075 R = 1.5 across.
    const Position spot = position(g.leaves.positions, 72 + 1);
    // The spot's first rim vertex lies straight to the right, although the leaf is turned by 0.5:
    // the spot ignores the leaf's angle.
    EXPECT_NEAR(spot.x, 241.5, 1e-4);
    EXPECT_NEAR(spot.y, 180.0, 1e-4);
    EXPECT_EQ(material(g.leaves, 72), (std::array<float, 4>{code(4), 0.0F, 0.0F, a}));
}

TEST(LotusBakeGeometry, ZeroNotchClosesTheFan) {
    Scene scene;
    scene.input.notch_half_angle = 0.0;
    const LotusBakeGeometry g = scene.build();
    const Position first = position(g.leaves.positions, 1);
    // The second rim vertex of segment 23, the last of 24.
    const Position last = position(g.leaves.positions, 3 * 23 + 2);
    EXPECT_NEAR(first.x, last.x, 1e-4);
    EXPECT_NEAR(first.y, last.y, 1e-4);

    // With a notch the fan stops short of where it began.
    scene.input.notch_half_angle = 0.3;
    const LotusBakeGeometry notched = scene.build();
    const Position open_first = position(notched.leaves.positions, 1);
    const Position open_last = position(notched.leaves.positions, 3 * 23 + 2);
    // The gap is about 11.9 pixels for a half angle of 0.3 at radius 20, so 5 leaves a wide
    // margin.
    EXPECT_GT(std::hypot(open_first.x - open_last.x, open_first.y - open_last.y), 5.0);
}

// The number of veins is rounded down, but their spacing uses the fraction: vein k lies at k /
// (2.7 + 1) of the arc, here 0.27 and 0.54. At a whole count such as 5 the divisor is 6, which
// keeps the veins evenly spread and off both edges of the notch.
TEST(LotusBakeGeometry, FractionalVeinCountSpreadsWholeVeinsOverTheArc) {
    Scene scene;
    scene.leaves = {leaf(240.0, 135.0, 20.0, 0, 1.0, 0.2)};
    scene.input.vein_count = 2.7;
    scene.input.vertical_scale = 0.8;
    const LotusBakeGeometry g = scene.build();
    ASSERT_EQ(g.veins.count, 4U);
    const double a0 = 1.3;
    const double span = 2.0 * pi - 0.6;
    for (std::size_t k = 1; k <= 2; ++k) {
        const double theta = static_cast<double>(k) / 3.7 * span + a0;
        const double f = rim_factor(theta, 0.2);
        // Vein k owns vertices 2k − 2 and 2k − 1, from the pad's centre outwards.
        const Position from = position(g.veins.positions, 2 * (k - 1));
        const Position to = position(g.veins.positions, 2 * (k - 1) + 1);
        EXPECT_FLOAT_EQ(from.x, 240.0F);
        EXPECT_FLOAT_EQ(from.y, 135.0F);
        // A vein follows the wavy outline and ends at 0.68 of the rim's distance in its direction.
        EXPECT_NEAR(to.x, 240.0 + f * std::cos(theta) * 0.68 * 20.0, 1e-4) << "vein " << k;
        EXPECT_NEAR(to.y, 135.0 + f * std::sin(theta) * 0.68 * 20.0 * 0.8, 1e-4) << "vein " << k;
        EXPECT_EQ(material(g.veins, 2 * k - 1), (std::array<float, 4>{code(3), 0.0F, 0.0F, code(1)}));
    }
}

TEST(LotusBakeGeometry, CentreSpotIsAtLeastOnePixel) {
    Scene scene;
    scene.leaves = {leaf(240.0, 135.0, 5.0)}; // 0.075 × 5 = 0.375
    const LotusBakeGeometry g = scene.build();
    const Position rim = position(g.leaves.positions, 72 + 1);
    // Without the lower limit the spot's radius would be 0.375, less than a pixel.
    EXPECT_NEAR(rim.x - 240.0, 1.0, 1e-5);
    EXPECT_NEAR(rim.y - 135.0, 0.0, 1e-5);
}

TEST(LotusBakeGeometry, OpenFlowerRingsDiscsAndAccents) {
    Scene scene;
    scene.leaves = {leaf(240.0, 135.0, 20.0), leaf(120.0, 54.0, 20.0)};
    scene.flowers = {flower(1, 5.0, 1)};
    // Scales the flower's radius of 5 to 10; the offset from the leaf is not scaled.
    scene.input.flower_radius_scale = 2.0;
    scene.input.leaf_palette_count = 2;
    scene.input.flower_palette_count = 2;
    const LotusBakeGeometry g = scene.build();
    ASSERT_EQ(g.flowers.count, 90U);
    const float a = code(4); // palette 1 after two leaf palettes: row 3
    // Centre: the leaf's place plus the offset in pond pixels; r = 10.
    const double cx = 122.0;
    // 54 − 3: the flower's y offset is negative.
    const double cy = 51.0;
    // Petal 0 of the outer ring: the accent slot, its tip at full radius.
    const double theta = 0.4;
    const Position tip = position(g.flowers.positions, 1);
    EXPECT_NEAR(tip.x, cx + 10.0 * std::cos(theta), 1e-4);
    EXPECT_NEAR(tip.y, cy + 10.0 * std::sin(theta), 1e-4);
    const Position side = position(g.flowers.positions, 0);
    // In the petal's own axes this corner is (1.2, 2.2), that is 0.12 r along the petal and 0.22 r
    // to its side, turned here by theta.
    EXPECT_NEAR(side.x, cx + 1.2 * std::cos(theta) - 2.2 * std::sin(theta), 1e-4);
    EXPECT_NEAR(side.y, cy + 1.2 * std::sin(theta) + 2.2 * std::cos(theta), 1e-4);
    // Petals 0, 3 and 6 take the accent slot 2, the others the ring's own slot 0. The inner ring
    // follows the same rule with slot 1.
    const std::array<float, 8> outer{2, 0, 0, 2, 0, 0, 2, 0};
    for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ(material(g.flowers, 3 * j)[0], code(outer[j])) << "petal " << j;
    const std::array<float, 6> inner{2, 1, 1, 2, 1, 1};
    for (std::size_t j = 0; j < 6; ++j) {
        // The inner ring starts at vertex 24, after 8 outer petals of three vertices.
        EXPECT_EQ(material(g.flowers, 24 + 3 * j)[0], code(inner[j])) << "inner petal " << j;
    }
    // The inner ring turned by π/6, its tips at 0.66 r.
    const Position inner_tip = position(g.flowers.positions, 24 + 1);
    // A turn of π/6 is half the step between six petals.
    EXPECT_NEAR(inner_tip.x, cx + 6.6 * std::cos(theta + pi / 6.0), 1e-4);
    // Two discs: slot 4 at 0.28 r, then slot 3 at 0.18 r.
    EXPECT_EQ(material(g.flowers, 42), (std::array<float, 4>{code(4), 0.0F, 0.0F, a}));
    // The first disc starts at 24 + 18 = 42, so 43 is its first rim vertex; the second starts 24
    // later, at 66.
    EXPECT_NEAR(position(g.flowers.positions, 43).x, cx + 2.8, 1e-4);
    EXPECT_EQ(material(g.flowers, 66), (std::array<float, 4>{code(3), 0.0F, 0.0F, a}));
    EXPECT_NEAR(position(g.flowers.positions, 67).x, cx + 1.8, 1e-4);
}

// The closed form differs in more than size: its outer ring has no accent petals, and it has one
// disc, using slot 1.
TEST(LotusBakeGeometry, ClosedFlowerRingsAndDisc) {
    Scene scene;
    scene.flowers = {flower(0, 10.0)};
    scene.input.flowers_closed = true;
    const LotusBakeGeometry g = scene.build();
    ASSERT_EQ(g.flowers.count, 54U);
    for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(material(g.flowers, 3 * j)[0], code(0)) << "petal " << j;
    const std::array<float, 5> inner{2, 1, 1, 2, 1};
    for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(material(g.flowers, 15 + 3 * j)[0], code(inner[j]));
    // Outer tips reach only 0.5 r, here 5; 242 is the leaf's 240 plus the offset of 2.
    EXPECT_NEAR(position(g.flowers.positions, 1).x, 242.0 + 5.0 * std::cos(0.4), 1e-4);
    EXPECT_EQ(material(g.flowers, 30)[0], code(1));
    // The disc follows 10 petals, so its centre is vertex 30 and its radius 0.14 r.
    EXPECT_NEAR(position(g.flowers.positions, 31).x, 242.0 + 1.4, 1e-4);
}

// Zero petals leave no angle step to divide a turn by, so the list must come back untouched.
TEST(LotusBakeGeometry, PetalRingOfNoPetalsAddsNothing) {
    VertexBuffer list;
    add_petal_ring({0, 1.0, 0.2, 0.0, 0, 2},
                   {.rotation = 0.0, .x = 0.0, .y = 0.0, .radius = 5.0, .list = list, .row = 0});
    EXPECT_EQ(list.count, 0U);
    EXPECT_TRUE(list.positions.empty());
}

TEST(LotusBakeGeometry, CircleIsEightTrianglesNotScaledVertically) {
    VertexBuffer list;
    // Slot 2 and row 6, then centre and radius. The row is stored as code 7.
    add_circle(list, 2, 6, 10.0, 20.0, 4.0);
    ASSERT_EQ(list.count, 24U);
    for (std::size_t j = 0; j < 8; ++j) {
        const double t = 2.0 * pi * static_cast<double>(j) / 8.0;
        const Position p = position(list.positions, 3 * j + 1);
        EXPECT_NEAR(p.x, 10.0 + 4.0 * std::cos(t), 1e-5);
        EXPECT_NEAR(p.y, 20.0 + 4.0 * std::sin(t), 1e-5);
        EXPECT_EQ(material(list, 3 * j), (std::array<float, 4>{code(2), 0.0F, 0.0F, code(7)}));
    }
}

// --- the palette --------------------------------------------------------------------

pond_settings::color::Color color(std::uint32_t value) { return {value}; }

// The table keeps one row of five RGBA texels, 20 zeros, because a texture cannot have a height of
// zero.
TEST(LotusPalette, BothListsEmptyGiveOneZeroRow) {
    const PaletteData data = build_palette_data({}, {});
    EXPECT_EQ(data.rows, 1U);
    EXPECT_EQ(data.texels, std::vector<float>(20, 0.0F));
}

// Distinct colours show the slot order: shade, base, light, vein, centre for a leaf, and outer
// petal, inner petal, petal light, centre, dark centre for a flower. Slots 3 and 4 are therefore
// the vein and spot codes of the leaf geometry.
TEST(LotusPalette, RowsHoldLinearColoursLeavesFirst) {
    LotusLeafPalette leafy;
    leafy.shade = color(0x808080);
    leafy.base = color(0xff0000);
    leafy.light = color(0x00ff00);
    leafy.vein = color(0x0000ff);
    leafy.center = color(0x000080);
    LotusFlowerPalette pink;
    pink.outer_petal = color(0x800000);
    pink.inner_petal = color(0x008000);
    pink.petal_light = color(0xffffff);
    pink.center = color(0x0a0a0a); // below the transfer function's knee: 10/255/12.92
    pink.center_dark = color(0x000000);
    const std::vector<LotusLeafPalette> leaves{leafy};
    const std::vector<LotusFlowerPalette> flowers{pink};
    const PaletteData data = build_palette_data(leaves, flowers);
    ASSERT_EQ(data.rows, 2U);
    ASSERT_EQ(data.texels.size(), 40U);
    const auto texel = [&](std::size_t slot, std::size_t row) {
        // Rows follow one another, five texels each and four floats per texel: slot 2 of row 1
        // starts at float 28.
        const float* t = data.texels.data() + (row * 5 + slot) * 4;
        return std::array<float, 4>{t[0], t[1], t[2], t[3]};
    };
    // sRGB decoded to linear: ((128/255 + 0.055) / 1.055) ^ 2.4. Bytes 0x00 and 0xff map exactly
    // to 0 and 1, which is why those texels are compared without a tolerance.
    const float half = 0.2158605F; // the byte 0x80
    EXPECT_NEAR(texel(0, 0)[0], half, 1e-6);
    EXPECT_NEAR(texel(0, 0)[2], half, 1e-6);
    EXPECT_EQ(texel(1, 0), (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(texel(2, 0), (std::array<float, 4>{0, 1, 0, 1}));
    EXPECT_EQ(texel(3, 0), (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_NEAR(texel(4, 0)[2], half, 1e-6);
    EXPECT_EQ(texel(4, 0)[3], 1.0F);
    // The flower row follows the leaf rows.
    EXPECT_NEAR(texel(0, 1)[0], half, 1e-6);
    EXPECT_NEAR(texel(1, 1)[1], half, 1e-6);
    EXPECT_EQ(texel(2, 1), (std::array<float, 4>{1, 1, 1, 1}));
    // 10/255 is about 0.039, under the sRGB limit of 0.04045, so the straight part of the curve
    // applies and not the power.
    EXPECT_NEAR(texel(3, 1)[0], 10.0 / 255.0 / 12.92, 1e-7);
    EXPECT_EQ(texel(4, 1), (std::array<float, 4>{0, 0, 0, 1}));

    // Without leaf palettes the flowers start at row 0.
    const PaletteData only_flowers = build_palette_data({}, flowers);
    ASSERT_EQ(only_flowers.rows, 1U);
    EXPECT_NEAR(only_flowers.texels[0], half, 1e-6);
    // Float 8 begins slot 2, so this is the green of the white petal light.
    EXPECT_EQ(only_flowers.texels[8 + 1], 1.0F);
}

} // namespace
} // namespace pond_render::passes::lotus_bake
