// The visitors' pixel art (ball, goose, frog): what each rasterises into its
// grid of device pixels, and that the rectangles it pushes cover exactly the
// grid's filled cells.

#include "creature_support.hpp"

#include "pond_render/passes/ball.hpp"
#include "pond_render/passes/frog.hpp"
#include "pond_render/passes/goose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace pond_render::testing {
namespace {

using passes::ball::BallPass;
using passes::frog::FrogPass;
using passes::goose::GoosePass;
using pond_settings::types::Settings;
using pond_sim::view::BallView;
using pond_sim::view::FrogView;
using pond_sim::view::GooseView;

constexpr std::array<double, 9> upright{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

// Position and previous position are equal, so blending between them gives the same place. The
// drawn radius is radius times scale, here the radius itself.
BallView ball_at(double x, double y, double radius = 10.0) {
    BallView b;
    b.position = b.previous_position = {x, y};
    b.radius = radius;
    b.scale = 1.0;
    b.orientation = upright;
    return b;
}

// Each previous value equals its current one, so no blend between frames can move or stretch the
// goose.
GooseView goose_at(double x, double y, double length) {
    GooseView g;
    g.position = g.previous_position = {x, y};
    g.length = length;
    g.neck_stretch = g.previous_neck_stretch = 1.0;
    g.head_size = g.previous_head_size = 1.0;
    return g;
}

// With both durations at 1, an elapsed time reads directly as a fraction of the jump or of the
// state.
FrogView frog_at(double x, double y, const char* state = "sit") {
    FrogView f;
    f.state = state;
    f.pos = f.prev_pos = {x, y};
    f.bump_time = -1.0;
    f.clock = 10.0;
    f.jump_duration = 1.0;
    f.state_duration = 1.0;
    return f;
}

pond_sim::view::SimView pond_with_ball(const BallView& b) {
    auto view = empty_pond(480.0, 270.0);
    view.ball = b;
    return view;
}

pond_sim::view::SimView pond_with_goose(const GooseView& g) {
    auto view = empty_pond(480.0, 270.0);
    view.goose = g;
    return view;
}

pond_sim::view::SimView pond_with_frog(const FrogView& f) {
    auto view = empty_pond(480.0, 270.0);
    view.frog = f;
    return view;
}

// The cells a batch's rectangles cover, each counted, on a grid of `side`
// cells of `cell` points whose cell (0, 0) has its corner at `origin`.
std::vector<int> coverage(const batch::Batch& b, pond_sim::math::Vec2 origin, double cell, std::size_t side) {
    std::vector<int> covered(side * side, 0);
    // A rectangle is six vertices, of which the first and third are opposite corners.
    for (std::size_t v = 0; v + 6 <= b.vertex_count(); v += 6) {
        const auto p0 = vertex_at(b, v);
        const auto p2 = vertex_at(b, v + 2);
        // Corners should lie on cell borders. Rounding to the nearest border absorbs small
        // floating-point errors, where truncation could lose a whole cell.
        const long c0 = std::lround((p0.x - origin.x) / cell);
        const long c1 = std::lround((p2.x - origin.x) / cell);
        const long r0 = std::lround((p0.y - origin.y) / cell);
        const long r1 = std::lround((p2.y - origin.y) / cell);
        EXPECT_EQ(r1, r0 + 1) << "a rectangle one row high";
        for (long c = c0; c < c1; ++c) {
            // Checked before the cast below: a negative row or column would become a huge index
            // and write outside the vector.
            if (r0 < 0 || c < 0 || static_cast<std::size_t>(r0) >= side || static_cast<std::size_t>(c) >= side) {
                ADD_FAILURE() << "a rectangle outside the grid";
                continue;
            }
            // Counted, not flagged, so that two overlapping rectangles show up as 2.
            ++covered[static_cast<std::size_t>(r0) * side + static_cast<std::size_t>(c)];
        }
    }
    return covered;
}

// Every filled cell is covered once, every empty one not at all.
void expect_covers_exactly(std::span<const std::uint8_t> cells, const std::vector<int>& covered) {
    // The loop indexes both with the same i, so a size mismatch has to end the check here.
    ASSERT_EQ(cells.size(), covered.size());
    std::size_t filled = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        filled += cells[i] != 0 ? 1 : 0;
        EXPECT_EQ(covered[i], cells[i] != 0 ? 1 : 0) << "cell " << i;
    }
    // An empty picture would match an empty batch. Asking for more than 20 filled cells keeps the
    // comparison meaningful.
    EXPECT_GT(filled, 20U);
}

// The number of cells of `cells` (a square grid) holding `wanted`.
std::size_t count_of(std::span<const std::uint8_t> cells, std::uint8_t wanted) {
    return static_cast<std::size_t>(std::count(cells.begin(), cells.end(), wanted));
}

// The filled extent along a row or column through the middle of a square grid.
struct Extent {
    int first = -1;
    int last = -1;
    // Both ends are inclusive: first 3 and last 5 give 3 cells. A first of -1 means that nothing
    // was filled.
    int length() const { return first < 0 ? 0 : last - first + 1; }
};
// Measures from the first filled cell to the last, so gaps between them count towards the length.
// `at` is the row when along_row is set, otherwise the column.
Extent extent(std::span<const std::uint8_t> cells, std::size_t side, std::size_t at, bool along_row) {
    Extent e;
    for (std::size_t i = 0; i < side; ++i) {
        const std::size_t index = along_row ? at * side + i : i * side + at;
        if (cells[index] == 0) continue;
        if (e.first < 0) e.first = static_cast<int>(i);
        e.last = static_cast<int>(i);
    }
    return e;
}

// The columns holding a filled cell anywhere in a square grid.
Extent columns(std::span<const std::uint8_t> cells, std::size_t side) {
    Extent e;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] == 0) continue;
        const int c = static_cast<int>(i % side);
        // The -1 that marks an empty extent would win against any column in std::min, so the first
        // hit replaces it. For last, -1 is a fitting start for std::max.
        e.first = e.first < 0 ? c : std::min(e.first, c);
        e.last = std::max(e.last, c);
    }
    return e;
}

class BallPassTest : public PassTest<BallPass> {
protected:
    // An odd side gives the grid a middle row and column at index side() / 2, which is
    // half_size().
    std::size_t side() { return static_cast<std::size_t>(2 * pass().half_size() + 1); }
};

TEST_F(BallPassTest, ABallBelowSixTenthsOfAPointIsNotDrawnAtAll) {
    BallView b = ball_at(100.0, 100.0);
    b.scale = 0.059; // R = 0.59
    prepare(pond_with_ball(b), default_settings());
    EXPECT_TRUE(rig().items.empty());
    // 10 × 0.06 is the limit of 0.6 itself, and there the ball is drawn, with two items.
    b.scale = 0.06;
    prepare(pond_with_ball(b), default_settings());
    EXPECT_EQ(rig().items.size(), 2U);
    prepare(empty_pond(480.0, 270.0), default_settings());
    EXPECT_TRUE(rig().items.empty());
}

TEST_F(BallPassTest, ARadiusAboveElevenIsDrawnAtEleven) {
    prepare(pond_with_ball(ball_at(100.0, 100.0, 30.0)), default_settings());
    // Copied, because the next prepare draws the second ball into the pass's grid.
    const std::vector<std::uint8_t> thirty(pass().classes().begin(), pass().classes().end());
    prepare(pond_with_ball(ball_at(100.0, 100.0, 11.0)), default_settings());
    EXPECT_TRUE(std::ranges::equal(thirty, pass().classes()));
    // 11 + 0.4 points either side of the centre.
    EXPECT_EQ(extent(pass().classes(), side(), side() / 2, true).length(), 23);
    prepare(pond_with_ball(ball_at(100.0, 100.0, 10.0)), default_settings());
    // 10.4 reaches 10 whole cells either side of the middle one, so 2 × 10 + 1 = 21. In the same
    // way 11.4 gives 23 above.
    EXPECT_EQ(extent(pass().classes(), side(), side() / 2, true).length(), 21);
}

TEST_F(BallPassTest, RenderScaleTwoDoublesTheGridAndTheBallsPixels) {
    prepare(pond_with_ball(ball_at(100.0, 100.0)), default_settings());
    EXPECT_EQ(pass().half_size(), 17);
    PassRig<BallPass>& r = rig();
    // The frame is built by hand to set its last value, the render scale, to 2. What the first
    // prepare left in the upload and the item list has to be cleared by hand too.
    r.upload.clear();
    r.items.clear();
    auto view = pond_with_ball(ball_at(100.0, 100.0));
    pass::FrameInputs frame{view, default_settings(), {}, r.upload, r.items, 0.0, 1.0, 480.0, 270.0, 2.0};
    pass().prepare(frame);
    EXPECT_EQ(pass().half_size(), 34);
    // 2 × 34 + 1 = 69 cells a side.
    EXPECT_EQ(pass().classes().size(), 69U * 69U);
    // (10 + 0.4) × 2 device pixels either side.
    EXPECT_EQ(extent(pass().classes(), side(), side() / 2, true).length(), 41);
}

TEST_F(BallPassTest, AFullWobbleSquashesTheBallAlongItsWayAndWidensItAcross) {
    BallView b = ball_at(100.0, 100.0);
    b.wobble = 1.0; // heading 0: along x
    prepare(pond_with_ball(b), default_settings());
    // a = 10.4 × 0.76 = 7.904, b = 10.4 × 1.14 = 11.856 cells.
    EXPECT_EQ(extent(pass().classes(), side(), side() / 2, true).length(), 15);
    // 7.904 reaches 7 cells either side of the middle, hence 15 along x. 11.856 reaches 11, hence
    // 23 along y.
    EXPECT_EQ(extent(pass().classes(), side(), side() / 2, false).length(), 23);
}

TEST_F(BallPassTest, TheRectanglesCoverExactlyTheFilledCellsAndTheShadowSpansEachRow) {
    BallView b = ball_at(100.3, 80.6, 9.0);
    b.heading = 0.7;
    b.wobble = 0.4;
    // A true rotation: its rows have length 1 and are perpendicular to each other, for example
    // 0.36² + 0.48² + 0.8² = 1.
    b.orientation = {0.36, 0.48, -0.8, -0.8, 0.6, 0.0, 0.48, 0.64, 0.6};
    prepare(pond_with_ball(b), default_settings());
    const double u = pass().half_size();
    // The centre on whole points at render scale 1.
    const pond_sim::math::Vec2 origin{100.0 - u, 81.0 - u};
    expect_covers_exactly(pass().classes(), coverage(pass().body(), origin, 1.0, side()));
    // One shadow rectangle per filled row.
    std::size_t rows = 0;
    for (std::size_t r = 0; r < side(); ++r) rows += extent(pass().classes(), side(), r, true).length() > 0 ? 1 : 0;
    EXPECT_EQ(pass().shadow().vertex_count(), 6 * rows);
    // Every family of the palette shows on a ball turned like this.
    for (std::uint8_t family : {1, 4, 7, 10}) {
        std::size_t shown = 0;
        for (std::uint8_t shade = 0; shade < 3; ++shade) shown += count_of(pass().classes(), family + shade);
        EXPECT_GT(shown, 0U) << "family " << int(family);
    }
}

class GoosePassTest : public PassTest<GoosePass> {
protected:
    // An even side, unlike the ball's and the frog's grids, so this one has no middle cell.
    std::size_t side() { return static_cast<std::size_t>(2 * pass().half_size()); }
    // Prepares a frame at a chosen render scale. The upload and the items are cleared first, so
    // that they hold this frame's output alone.
    void prepare_at(const GooseView& g, double scale) {
        PassRig<GoosePass>& r = rig();
        r.upload.clear();
        r.items.clear();
        auto view = pond_with_goose(g);
        pass::FrameInputs frame{view, default_settings(), {}, r.upload, r.items, 0.0, 1.0, 480.0, 270.0, scale};
        pass().prepare(frame);
    }
    // This frame's window of the grid: the rest holds earlier frames' cells.
    std::vector<std::uint8_t> window_cells() {
        // The same inclusive bounds hold for rows and columns, so the window is a square on the
        // grid's diagonal. It is copied out row by row into a grid of its own, which the
        // square-grid helpers can read.
        const auto [first, last] = pass().window();
        const auto size = static_cast<std::size_t>(last - first + 1);
        std::vector<std::uint8_t> window(size * size);
        for (std::size_t r = 0; r < size; ++r) {
            for (std::size_t c = 0; c < size; ++c) {
                window[r * size + c] = pass().classes()[(r + static_cast<std::size_t>(first)) * side() + c +
                                                        static_cast<std::size_t>(first)];
            }
        }
        return window;
    }
    std::size_t window_side() { return static_cast<std::size_t>(pass().window()[1] - pass().window()[0] + 1); }
    std::size_t in_window(std::uint8_t wanted) { return count_of(window_cells(), wanted); }
};

TEST_F(GoosePassTest, TheDrawnLengthIsClampedBetweenTwelveAndNinetyPoints) {
    // Heading 0, a straight neck: from the tail at −0.38 g to the bill's tip
    // at 0.515 g, and the bill's half-width 0.036 g beyond it.
    const auto span_of = [&](double length) {
        prepare(pond_with_goose(goose_at(240.0, 135.0, length)), default_settings());
        return columns(window_cells(), window_side()).length();
    };
    const int ninety = span_of(90.0);
    // 0.38 + 0.515 + 0.036 = 0.931 of the length, so about 84 columns at 90 points.
    EXPECT_NEAR(ninety, 0.931 * 90.0, 2.0);
    // Without the clamp, 150 points would span about 140 columns.
    EXPECT_NEAR(span_of(150.0), ninety, 1.0);
    const int twelve = span_of(12.0);
    EXPECT_NEAR(twelve, 0.931 * 12.0, 3.0); // the thin tail and bill miss cell centres
    EXPECT_NEAR(span_of(8.0), twelve, 1.0);
}

TEST_F(GoosePassTest, ABillOpenAtOneHalfIsClosedAndAboveItShowsTheMouth) {
    GooseView g = goose_at(240.0, 135.0, 80.0);
    // The limit itself still counts as closed. The value 0.51 below lies just past it.
    g.bill_open = 0.5;
    prepare(pond_with_goose(g), default_settings());
    EXPECT_EQ(in_window(passes::goose::Mouth), 0U);
    EXPECT_GT(in_window(passes::goose::Bill), 0U);
    g.bill_open = 0.51;
    prepare(pond_with_goose(g), default_settings());
    EXPECT_GT(in_window(passes::goose::Mouth), 0U);
    EXPECT_GT(in_window(passes::goose::Bill), 0U);
}

TEST_F(GoosePassTest, AHeadSmallerThanTwoPointFourPointsHasNoEyes) {
    // The head's radius is a tenth of the goose's length here, so the two lengths lie on either
    // side of the limit of 2.4.
    prepare(pond_with_goose(goose_at(240.0, 135.0, 20.0)), default_settings()); // r_h = 2.0
    EXPECT_EQ(in_window(passes::goose::Eye), 0U);
    prepare(pond_with_goose(goose_at(240.0, 135.0, 30.0)), default_settings()); // r_h = 3.0
    EXPECT_GT(in_window(passes::goose::Eye), 0U);
}

TEST_F(GoosePassTest, RenderScaleTwoGivesAGridOf296CellsAndEyesOfTwoByTwo) {
    prepare_at(goose_at(240.0, 135.0, 80.0), 2.0);
    EXPECT_EQ(pass().half_size(), 148);
    EXPECT_EQ(pass().classes().size(), 296U * 296U);
    EXPECT_EQ(in_window(passes::goose::Eye) % 4, 0U);
    // Needed beside the remainder check, which a picture without eyes would pass as well, since 0
    // % 4 is 0.
    EXPECT_GT(in_window(passes::goose::Eye), 0U);
}

TEST_F(GoosePassTest, ALongGooseAtASmallRenderScaleStaysInsideTheGrid) {
    // At these scales the grid is only a few cells across, while the goose is at its greatest
    // length with its bill wide open. The window's bounds index the grid, so they must stay
    // between 0 and side - 1.
    for (double scale : {0.1, 0.2, 0.35}) {
        GooseView g = goose_at(240.0, 135.0, 150.0);
        g.bill_open = 1.0;
        prepare_at(g, scale);
        const auto window = pass().window();
        EXPECT_GE(window[0], 0) << scale;
        EXPECT_LE(window[1], 2 * pass().half_size() - 1) << scale;
        EXPECT_GT(pass().body().vertex_count(), 0U) << scale;
    }
}

TEST_F(GoosePassTest, TheRectanglesCoverExactlyTheWindowsFilledCells) {
    GooseView g = goose_at(240.4, 135.7, 70.0);
    // The heading, the bent neck and the fractional position make the outline irregular, so that
    // the rows differ in where their runs begin and end.
    g.heading = g.previous_heading = 2.2;
    g.neck_bends = g.previous_neck_bends = {0.3, -0.2, 0.4};
    g.bill_open = 0.8;
    prepare(pond_with_goose(g), default_settings());
    const auto [first, last] = pass().window();
    const auto [cx, cy] = pass().centre();
    const int u = pass().half_size();
    const std::vector<std::uint8_t> window = window_cells();
    const std::size_t size = window_side();
    // Coverage is measured against the window and not the whole grid. The grid's corner is the
    // centre less u, and the window starts `first` cells further in on both axes.
    const pond_sim::math::Vec2 origin{static_cast<double>(cx - u + first), static_cast<double>(cy - u + first)};
    expect_covers_exactly(window, coverage(pass().body(), origin, 1.0, size));
    EXPECT_GT(in_window(passes::goose::Shade), 0U);
}

class FrogPassTest : public PassTest<FrogPass> {
protected:
    std::size_t side() { return static_cast<std::size_t>(2 * pass().half_size() + 1); }
    void prepare_at(const FrogView& f, const Settings& settings, double scale) {
        // The pass gets the settings through configure as well as through the frame, so a test
        // that changes them has to hand over the same ones in both places.
        pass().configure(gpu(), settings);
        PassRig<FrogPass>& r = rig();
        r.upload.clear();
        r.items.clear();
        auto view = pond_with_frog(f);
        pass::FrameInputs frame{view, settings, {}, r.upload, r.items, 0.0, 1.0, 480.0, 270.0, scale};
        pass().prepare(frame);
    }
    std::vector<std::uint8_t> cells_for_heading(double heading) {
        FrogView f = frog_at(100.0, 100.0);
        f.heading = heading;
        prepare(pond_with_frog(f), default_settings());
        // Returned as a copy, so that the grids of two headings can be compared after the second
        // prepare.
        return {pass().cells().begin(), pass().cells().end()};
    }
    // How many outline cells end the middle row on the right.
    int outline_on_the_right() {
        const auto row = pass().cells().subspan(side() * (side() / 2), side());
        int count = 0;
        for (auto it = row.rbegin(); it != row.rend(); ++it) {
            // Skips the empty cells to the right of the frog. Once an outline cell has been
            // counted, an empty cell ends the run through the check below.
            if (*it == 0 && count == 0) continue;
            if (*it != passes::frog::Outline) break;
            ++count;
        }
        return count;
    }
};

// The directions lie π/8, about 0.393, apart, so the change from one to the next falls near 0.196.
// That sends 0.2 to π/8 and -0.19 to 0.
TEST_F(FrogPassTest, HeadingsSnapToSixteenDirections) {
    EXPECT_EQ(cells_for_heading(0.2), cells_for_heading(std::numbers::pi / 8.0));
    EXPECT_EQ(cells_for_heading(-0.19), cells_for_heading(0.0));
    EXPECT_NE(cells_for_heading(0.2), cells_for_heading(0.0));
}

TEST_F(FrogPassTest, TheGridAndTheOutlineFollowTheRenderScale) {
    struct Case {
        double scale;
        int n;
        int outline;
    };
    // The half size is 18 × scale rounded up: 1.4 gives 25.2, so 26. The outline is the scale
    // rounded to whole cells, so 1.4 stays at 1 while 2.5 becomes 3.
    for (const Case& c : {Case{1.0, 18, 1}, Case{2.0, 36, 2}, Case{1.4, 26, 1}, Case{2.5, 45, 3}}) {
        prepare_at(frog_at(100.0, 100.0), default_settings(), c.scale);
        EXPECT_EQ(pass().half_size(), c.n) << c.scale;
        EXPECT_EQ(pass().cells().size(), static_cast<std::size_t>((2 * c.n + 1) * (2 * c.n + 1))) << c.scale;
        EXPECT_EQ(outline_on_the_right(), c.outline) << c.scale;
    }
}

TEST_F(FrogPassTest, ASwimmingFrogIsOnlyItsSilhouette) {
    prepare(pond_with_frog(frog_at(100.0, 100.0, "swim")), default_settings());
    ASSERT_EQ(rig().items.size(), 1U);
    EXPECT_EQ(rig().items[0].payload, 1U);
    EXPECT_EQ(rig().items[0].layer, 3U);
    EXPECT_EQ(pass().frog().vertex_count(), 0U);
    EXPECT_GT(pass().silhouette().vertex_count(), 0U);
    // A sitting frog brings the second item back, and the empty pond after it shows that items do
    // not linger from an earlier frame.
    prepare(pond_with_frog(frog_at(100.0, 100.0)), default_settings());
    EXPECT_EQ(rig().items.size(), 2U);
    prepare(empty_pond(480.0, 270.0), default_settings());
    EXPECT_TRUE(rig().items.empty());
}

TEST_F(FrogPassTest, TheSilhouetteMovesWithTheShadowOffsetAndTheLift) {
    Settings settings = default_settings();
    settings.frog.shadow.offset_x = 1.2;
    settings.frog.shadow.offset_y = 0.0;
    FrogView f = frog_at(100.0, 100.0, "hop");
    f.lift = 0.5;
    f.jump_elapsed = 0.5;
    prepare_at(f, settings, 1.0);
    // floor(1.2 × 1.9 + 0.5) = 2 points to the right.
    EXPECT_DOUBLE_EQ(vertex_at(pass().silhouette(), 0).x - vertex_at(pass().frog(), 0).x, 2.0);
    // With offset_y at 0 the vertical shift is floor(0.5), which is 0.
    EXPECT_DOUBLE_EQ(vertex_at(pass().silhouette(), 0).y, vertex_at(pass().frog(), 0).y);
}

TEST_F(FrogPassTest, TheRectanglesCoverExactlyTheFilledCells) {
    FrogView f = frog_at(100.0, 100.0);
    f.heading = 2.0;
    prepare(pond_with_frog(f), default_settings());
    const double n = pass().half_size();
    const pond_sim::math::Vec2 origin{100.0 - n, 100.0 - n};
    // The position is whole and the render scale 1, so the grid's corner is the centre less n
    // without any rounding.
    expect_covers_exactly(pass().cells(), coverage(pass().frog(), origin, 1.0, side()));
    // The material values run without a gap from Body to Outline, and a sitting frog has to show
    // each of them.
    for (std::uint8_t m = passes::frog::Body; m <= passes::frog::Outline; ++m) {
        EXPECT_GT(count_of(pass().cells(), m), 0U) << "material " << int(m);
    }
}

} // namespace
} // namespace pond_render::testing
