// A pond that changes shape: resizes, new koi body ranges, a new area and
// a new painted surface, and the environment the visitors see.

#include "pond_sim/school.hpp"

#include "settings_fixture.hpp"
#include "state_hash.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace pond_sim::school {
namespace {

using pond_settings::types::Koi;
using pond_settings::types::Settings;

// NaN compares false with everything, so a check written as `size <= 0` would let it through. The
// unusable-size and `tinyEvery` cases below need it beside zero and negative values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the width changes, from 960 to 1920, so x must scale by 2 and y by 540 / 540 = 1. A scale
// applied to the wrong axis shows up at once.
TEST(SchoolResize, DoublingTheWidthMovesEveryKoiWithItsHead) {
    auto school = School::new_seeded(test::default_settings(), 11, 960, 540);
    auto& c = school.core;
    // These points are set by hand with different x and y, so the expected results can be read
    // straight off: (100, 50) must become (200, 50).
    c.call_point = {100, 50};
    c.last_call_point = {30, 40};
    c.koi[3].chase_target = {200, 100};
    c.koi[3].call_point = {210, 110};
    school.life[5].target.point = {70, 80};
    school.life[5].target.offset = {-4, 6};
    food::FoodPellet pellet;
    pellet.position = {300, 200};
    school.food.pellets.push_back(pellet);
    school.ripples.emit(c.settings.ripples, ripple_system::RippleKind::Touch, false, 400, 250, 1);
    // Copied by value, because `c` refers to the live core and will show the koi after the resize.
    // A reference here would compare the new state with itself.
    const auto before = c.koi;
    ASSERT_FALSE(school.tiny_fish.fish.empty());
    const auto small_fish = school.tiny_fish.fish.front();

    school.resize(1920, 540);
    EXPECT_EQ(c.width, 1920);
    EXPECT_EQ(c.height, 540);
    EXPECT_EQ(school.world.width, 1920);
    EXPECT_TRUE(school.world.rebuild);
    for (std::size_t i = 0; i < c.koi.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& was = before[i];
        const auto& now = c.koi[i];
        // Doubling is exact in floating point, so the head can be compared with plain equality.
        // The spine offsets below come from sums and differences at another magnitude and need a
        // tolerance.
        EXPECT_EQ(now.position.x, 2 * was.position.x);
        EXPECT_EQ(now.position.y, was.position.y);
        EXPECT_EQ(now.length, was.length);
        EXPECT_EQ(now.width, was.width);
        EXPECT_EQ(now.speed, was.speed);
        // A koi is shifted, not stretched. With the head at x 100 and a spine point at 90, the
        // head goes to 200 and the point to 190; scaling the point itself would give 180 and a
        // body twice as long. The previous spine must shift too, or the two poses would lie in
        // different places.
        for (std::size_t k = 0; k < koi::kSpinePoints; ++k) {
            // The body keeps its shape: every point moves by the head's offset.
            EXPECT_NEAR(now.spine[k].x - now.position.x, was.spine[k].x - was.position.x, 1e-9);
            EXPECT_EQ(now.spine[k].y, was.spine[k].y);
            EXPECT_NEAR(now.previous_spine[k].x - now.position.x, was.previous_spine[k].x - was.position.x, 1e-9);
        }
    }
    EXPECT_EQ(c.call_point, (math::Vec2{200, 50}));
    EXPECT_EQ(c.last_call_point, (math::Vec2{60, 40}));
    EXPECT_EQ(c.koi[3].chase_target, (math::Vec2{400, 100}));
    EXPECT_EQ(c.koi[3].call_point, (math::Vec2{420, 110}));
    EXPECT_EQ(school.life[5].target.point, (math::Vec2{140, 80}));
    // The offset is a distance rather than a place, yet it scales by the same factors: -4 becomes
    // -8 across, and 6 stays 6 down.
    EXPECT_EQ(school.life[5].target.offset, (math::Vec2{-8, 6}));
    EXPECT_EQ(school.food.pellets[0].position, (math::Vec2{600, 200}));
    EXPECT_EQ(school.tiny_fish.fish.front().pos, (math::Vec2{2 * small_fish.pos.x, small_fish.pos.y}));
    EXPECT_EQ(school.tiny_fish.width, 1920);
    for (const auto& r : school.ripples.slots) {
        if (r.alive) {
            EXPECT_EQ(r.x, 800);
            EXPECT_EQ(r.y, 250);
        }
    }
}

// The butterflies follow a resize only once the stage is attached.
TEST(SchoolResize, ButterfliesFollowWhenTheCreaturesAreOn) {
    // Both runs share one set of expectations. The height doubles from 540 to 1080, so the y
    // factor is 2 with the stage attached and 1 without it; the width is unchanged, so x must stay
    // put either way.
    for (const bool attached : {false, true}) {
        auto school = School::new_seeded(test::default_settings(), 11, 960, 540);
        if (attached) school.attach_stage(pond_settings::types::Grade{});
        ASSERT_FALSE(school.butterflies.butterflies.empty());
        const auto before = school.butterflies.butterflies;
        school.resize(960, 1080);
        const auto& now = school.butterflies.butterflies;
        for (std::size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(now[i].pos.x, before[i].pos.x);
            EXPECT_EQ(now[i].pos.y, (attached ? 2 : 1) * before[i].pos.y);
            EXPECT_EQ(now[i].prev_pos.y, (attached ? 2 : 1) * before[i].prev_pos.y);
            EXPECT_EQ(now[i].wander_target.y, (attached ? 2 : 1) * before[i].wander_target.y);
        }
        // Without the stage the butterflies keep their old frame height as well as their old
        // positions, so the two still agree with each other.
        EXPECT_EQ(school.butterflies.height, attached ? 1080 : 540);
    }
}

// The ball and the goose are kept in pond coordinates and scale with it;
// the visitors' sense list follows.
TEST(SchoolResize, VisitorsScaleWithThePond) {
    // The env is needed only to construct the two visitors. Its block ends before the resize, so
    // no env taken at the old size is still around afterwards.
    auto school = School::new_seeded(test::default_settings(), 11, 960, 540);
    {
        auto env = school.visitor_env();
        school.visitors.ball.emplace(1, life_ball::BallConfig{.radius = 10, .stay_seconds = 60}, env, 3);
        school.visitors.goose.emplace(2, life_goose::GooseConfig{.length = 40, .speed = 30, .stay_seconds = 60},
                                      env, 4);
    }
    auto& ball = *school.visitors.ball;
    ball.sense.position = {100, 50};
    ball.sense.velocity = {6, -4};
    ball.previous_position = {98, 52};
    // An exit target lies outside the pond on purpose. Scaling must keep it outside, on the same
    // side: -30 becomes -60.
    ball.exit_target = {-30, 50};
    auto& goose = *school.visitors.goose;
    goose.sense.position = {300, 200};
    goose.dip_point = {310, 190};
    goose.sense.target = goose.dip_point;

    // The axes get opposite factors, 1920 / 960 = 2 and 270 / 540 = 0.5. Position (100, 50)
    // becomes (200, 25), and velocity (6, -4) becomes (12, -2), so a visitor crosses the same
    // share of the pond in the same time.
    school.resize(1920, 270);
    EXPECT_EQ(ball.sense.position, (math::Vec2{200, 25}));
    EXPECT_EQ(ball.sense.velocity, (math::Vec2{12, -2}));
    EXPECT_EQ(ball.previous_position, (math::Vec2{196, 26}));
    EXPECT_EQ(ball.exit_target, (math::Vec2{-60, 25}));
    EXPECT_EQ(ball.frame_width, 1920);
    EXPECT_EQ(ball.frame_height, 270);
    EXPECT_EQ(goose.sense.position, (math::Vec2{600, 100}));
    EXPECT_EQ(goose.sense.target, (math::Vec2{620, 95}));
    EXPECT_EQ(goose.frame_width, 1920);
    // The list is rebuilt with the ball first and the goose second. The size is asserted before
    // indexing so that a short list ends the test instead of being read past its end.
    ASSERT_EQ(school.visitors.senses.size(), 2u);
    EXPECT_EQ(school.visitors.senses[0], ball.sense);
    EXPECT_EQ(school.visitors.senses[1], goose.sense);

    // A gone ball still in its slot scales too, but is sensed no more.
    ball.state = life_ball::BallState::Gone;
    // Halving the width back brings the ball from x 200 to 100, while y stays at 25 because the
    // height does not change. The goose's entry then moves up to index 0.
    school.resize(960, 270);
    EXPECT_EQ(ball.sense.position, (math::Vec2{100, 25}));
    ASSERT_EQ(school.visitors.senses.size(), 1u);
    EXPECT_EQ(school.visitors.senses[0].kind, 1);
}

// Shared by the next two tests: the first uses the size as the target of a resize, the second as
// the size the pond starts from.
struct SizeCase {
    const char* name;
    double width;
    double height;
};

// A resize to a size that is not positive and finite scales nothing and
// leaves the pond its size.
TEST(SchoolResize, ToAnUnusableSizeChangesNothing) {
    const SizeCase cases[] = {
        {"zero width", 0, 540},  {"negative width", -960, 540}, {"NaN height", 960, kNaN},
        {"infinite width", kInf, 540}, {"zero height", 960, 0},  {"both NaN", kNaN, kNaN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = School::new_seeded(test::default_settings(), 11, 960, 540);
        // One hash before and after stands in for a field-by-field comparison, so a partial scale,
        // such as one good axis applied before the bad one is noticed, is caught too.
        const std::uint64_t before = test::school_hash(school);
        school.resize(c.width, c.height);
        EXPECT_EQ(test::school_hash(school), before);
        EXPECT_EQ(school.core.width, 960);
        EXPECT_EQ(school.core.height, 540);
        // A resize that is accepted sets this flag, as the first test shows. A refused one must
        // not ask for a rebuild.
        EXPECT_FALSE(school.world.rebuild);
    }
}

// From a size that is not positive and finite the new size is taken, but
// nothing is scaled by a ratio against it.
TEST(SchoolResize, FromAnUnusableSizeScalesNothing) {
    const SizeCase cases[] = {{"zero", 0, 540}, {"NaN", kNaN, 540}, {"negative", 960, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = School::new_seeded(test::default_settings(), 11, 960, 540);
        // Written straight into the core, because `resize` itself refuses such sizes. Dividing by
        // them would give 1280 / 0 = infinity, a NaN, or 720 / -1 = -720, which would throw the
        // koi far out of the pond.
        school.core.width = c.width;
        school.core.height = c.height;
        std::vector<std::uint64_t> koi;
        // Hashes are taken per koi, not for the whole school, since the pond's width and height do
        // change here. In the last case the width ratio 1280 / 960 is usable, but one bad axis is
        // enough to leave both unscaled.
        for (const auto& fish : school.core.koi) koi.push_back(test::koi_hash(fish));
        school.resize(1280, 720);
        EXPECT_EQ(school.core.width, 1280);
        EXPECT_EQ(school.core.height, 720);
        for (std::size_t i = 0; i < koi.size(); ++i) EXPECT_EQ(test::koi_hash(school.core.koi[i]), koi[i]) << i;
    }
}

TEST(BodyProportions, DoubledRegularLengthDoublesRegularKoiOnly) {
    Settings settings = test::settings_with([](Koi& koi) {
        koi.regular_length = {27, 40};
        koi.tiny_every = 2;
    });
    auto school = School::new_seeded(settings, 3, 1280, 720);
    // The order matters: the old proportions are captured before the settings are edited, the core
    // then gets the new settings, and only after that does the update compare the two. Captured
    // later, `previous` would equal the new ranges and every factor would be 1.
    const auto previous = BodyProportions::of(settings.koi);
    const auto before = school.core.koi;
    settings.koi.regular_length = {54, 80};
    school.core.set_settings(settings);
    school.update_body_proportions(previous);
    for (std::size_t i = 0; i < before.size(); ++i) {
        // With `tinyEvery` 2 the koi at indexes 1, 3, 5 and so on are tiny. Their range did not
        // change, so their factor is 1; the regular ones double in length, and in width too, as
        // the width ratio is the same.
        const bool tiny = i % 2 == 1;
        EXPECT_EQ(school.core.koi[i].length, (tiny ? 1 : 2) * before[i].length) << i;
        EXPECT_EQ(school.core.koi[i].width, (tiny ? 1 : 2) * before[i].width) << i;
    }
}

// The expected scale factor is the new range's middle over the old one's. For {27, 40} to {54, 80}
// that is 67 / 33.5 = 2.
double middle(const pond_settings::types::Pair& range) { return (range[0] + range[1]) / 2; }

// `tinyEvery` 2 → 3: koi 1 moves from the tiny to the regular range, koi 2
// from the regular to the tiny one, each keeping its place in the range;
// koi 5 is tiny under both rules and koi 0 regular under both.
TEST(BodyProportions, TinyEveryChangeMovesKoiBetweenTheRanges) {
    // The count starts at one: index i is tiny when i + 1 is a multiple of `tinyEvery`. Under 2
    // that gives 1, 3, 5; under 3 it gives 2, 5, 8.
    Settings settings = test::settings_with([](Koi& koi) { koi.tiny_every = 2; });
    auto school = School::new_seeded(settings, 3, 1280, 720);
    const auto previous = BodyProportions::of(settings.koi);
    const auto before = school.core.koi;
    settings.koi.tiny_every = 3;
    school.core.set_settings(settings);
    school.update_body_proportions(previous);

    const auto& k = settings.koi;
    const double to_regular = middle(k.regular_length) / middle(k.tiny_length);
    const double to_tiny = middle(k.tiny_length) / middle(k.regular_length);
    const auto& now = school.core.koi;
    EXPECT_DOUBLE_EQ(now[1].length, before[1].length * to_regular);
    // Width follows length, so it takes the length factor and then the change of width ratio
    // between the two ranges on top.
    EXPECT_DOUBLE_EQ(now[1].width,
                     before[1].width * to_regular * middle(k.regular_width_ratio) / middle(k.tiny_width_ratio));
    EXPECT_DOUBLE_EQ(now[2].length, before[2].length * to_tiny);
    EXPECT_DOUBLE_EQ(now[2].width,
                     before[2].width * to_tiny * middle(k.tiny_width_ratio) / middle(k.regular_width_ratio));
    for (const std::size_t same : {0u, 5u, 6u}) {
        EXPECT_EQ(now[same].length, before[same].length) << same;
        EXPECT_EQ(now[same].width, before[same].width) << same;
    }
}

struct TinyEveryCase {
    double previous;
    double now;
};

// A `tinyEvery` below 1 makes no koi tiny, before or after; the ranges of
// the rule that applies still move every koi, and nothing divides by zero.
TEST(BodyProportions, TinyEveryBelowOneMakesNoKoiTiny) {
    // The cases cover a rule switched on, switched off, and off on both sides, where the factor is
    // 1 for each koi. `{kNaN, 2}` checks that NaN also counts as no rule.
    const TinyEveryCase cases[] = {{0, 2}, {2, 0}, {0.5, 0}, {kNaN, 2}, {-3, -3}};
    for (const auto& c : cases) {
        Settings settings = test::settings_with([](Koi& koi) { koi.tiny_every = 2; });
        auto school = School::new_seeded(settings, 3, 1280, 720);
        auto previous = BodyProportions::of(settings.koi);
        // Only the rule differs between `previous` and the new settings; the ranges are the same.
        // The koi were seeded with `tinyEvery` 2 whatever the case says, so the test checks the
        // factor applied to each length, not whether the length fits its range.
        previous.tiny_every = c.previous;
        settings.koi.tiny_every = c.now;
        school.core.set_settings(settings);
        const auto before = school.core.koi;
        school.update_body_proportions(previous);
        for (std::size_t i = 0; i < before.size(); ++i) {
            const bool was_tiny = koi::is_tiny(i, c.previous);
            const bool is_tiny = koi::is_tiny(i, c.now);
            const auto& k = settings.koi;
            const double factor =
                middle(is_tiny ? k.tiny_length : k.regular_length) / middle(was_tiny ? k.tiny_length : k.regular_length);
            EXPECT_DOUBLE_EQ(school.core.koi[i].length, before[i].length * factor) << c.previous << " " << i;
            EXPECT_TRUE(std::isfinite(school.core.koi[i].width));
            // Written as a negated `>=` so that NaN would fall on the "no tiny koi" side, which
            // `c.now < 1` would miss. This check does not depend on the factor computed above from
            // the same `is_tiny`.
            if (!(c.now >= 1)) {
                EXPECT_FALSE(is_tiny) << c.now << " " << i;
            }
        }
    }
}

TEST(SchoolSetArea, TwoDisplaysMoveTheVisitorsFrameAndKeepTheRocks) {
    auto school = School::new_seeded(test::default_settings(), 5, 960, 270);
    // Put on the core's area directly. The areas passed to `set_area` below list no rocks, so
    // finding this one afterwards shows that it was carried over.
    school.core.area.rocks = {{100, 100, 10}};
    school.core.koi[0].position = {700, 135};  // beyond the right display's 40-point margin
    const area::Area two({{0, 0, 480, 270}, {480, 0, 480, 270}});
    school.set_area(two);
    EXPECT_EQ(school.visitors.offset, (math::Vec2{0, 0}));
    ASSERT_TRUE(school.frog.home.has_value());
    EXPECT_EQ(*school.frog.home, (area::Rect{0, 0, 480, 270}));
    EXPECT_EQ(school.core.area.rects, two.rects);
    EXPECT_EQ(school.core.area.rocks, (std::vector<surface::Circle>{{100, 100, 10}}));
    EXPECT_EQ(school.butterflies.homes, two.rects);

    // One display again: no frog or butterfly homes.
    school.set_area(area::Area({{0, 0, 960, 270}}));
    EXPECT_FALSE(school.frog.home.has_value());
    EXPECT_TRUE(school.butterflies.homes.empty());
    EXPECT_EQ(school.core.area.rocks.size(), 1u);
}

TEST(SchoolSetArea, KeepsKoiInsideAPondOfSeveralDisplays) {
    auto school = School::new_seeded(test::default_settings(), 5, 960, 540);
    auto& fish = school.core.koi[0];
    fish.position = {700, 500};  // below the second display
    // Assigning the position moves only the head. The spine has to be laid out again from there
    // before the tail offset is measured.
    fish.straighten_spine();
    const math::Vec2 tail_offset{fish.spine[13].x - fish.position.x, fish.spine[13].y - fish.position.y};
    school.set_area(area::Area({{0, 0, 480, 540}, {480, 0, 480, 270}}));
    // The expected place comes from the area's own clamp with the 40-point margin. The tail checks
    // then show that the whole body moved with the head.
    const math::Vec2 inside = school.core.area.clamp_inside(700, 500, 40);
    EXPECT_EQ(fish.position, inside);
    EXPECT_NEAR(fish.spine[13].x - fish.position.x, tail_offset.x, 1e-9);
    EXPECT_NEAR(fish.spine[13].y - fish.position.y, tail_offset.y, 1e-9);
}

TEST(SchoolSetSurface, TakesTheRocksAndBuildsTheMap) {
    auto school = School::new_seeded(test::default_settings(), 5, 480, 270);
    EXPECT_TRUE(school.surface_map.empty());
    surface::SceneSurface painted;
    painted.rocks = {{50, 60, 12}, {300, 100, 20}};
    painted.pads = {{200, 200, 15}};
    school.set_surface(painted);
    EXPECT_EQ(school.surface, painted);
    EXPECT_EQ(school.core.area.rocks, painted.rocks);
    EXPECT_FALSE(school.surface_map.empty());
    // The map has one cell per 2 points: 480 / 2 = 240 across and 270 / 2 = 135 down.
    EXPECT_EQ(school.surface_map.gw, 240u);
    EXPECT_EQ(school.surface_map.gh, 135u);

    // A new area keeps these rocks.
    school.set_area(area::Area({{0, 0, 480, 270}}));
    EXPECT_EQ(school.core.area.rocks, painted.rocks);
}

// The pad list follows the pad cache (a changed leaf reaches it at the next
// sync); the visitors' copy is moved into display 0's frame, and kept only
// while display 0 does not lie at the origin.
TEST(SchoolSyncPads, FollowsThePadCacheAndMovesTheVisitorPads) {
    auto settings = test::settings_with();
    auto school = School::new_seeded(settings, 5, 960, 540);
    school.sync_pads();
    const auto& cached = school.pad_cache.pads;
    ASSERT_FALSE(cached.empty());
    ASSERT_EQ(school.pad_list.size(), cached.size());
    for (std::size_t k = 0; k < cached.size(); ++k) {
        EXPECT_EQ(school.pad_list[k], (life_types::PadEllipse{cached[k].x, cached[k].y, cached[k].rx, cached[k].ry}));
    }
    EXPECT_TRUE(school.visitor_pads.empty());
    // Comparing the data pointers shows that the env hands out the pond's own list, with no second
    // copy, while no shift is needed.
    EXPECT_EQ(school.visitor_env().pads().data(), school.pad_list.data());

    const double x = school.pad_list[0].x;
    // The pad's `index` leads back to its leaf in the settings, so the test does not assume that
    // pad 0 comes from leaf 0.
    settings.lotus_leaves[cached[0].index].x += 48;
    school.core.set_settings(settings);
    school.sync_pads();
    EXPECT_DOUBLE_EQ(school.pad_list[0].x, x + 96);  // 48 design points on a pond twice the design width

    // A pad at pond point (500, 100) must appear to the visitors at (20, 90). Its radii stay the
    // same, because the frame is moved and not scaled.
    school.visitors.offset = {480, 10};
    school.sync_pads();
    ASSERT_EQ(school.visitor_pads.size(), school.pad_list.size());
    for (std::size_t k = 0; k < school.pad_list.size(); ++k) {
        const auto& pad = school.pad_list[k];
        EXPECT_EQ(school.visitor_pads[k], (life_types::PadEllipse{pad.x - 480, pad.y - 10, pad.rx, pad.ry}));
    }
    EXPECT_EQ(school.visitor_env().pads().data(), school.visitor_pads.data());
}

TEST(PondEnv, OneDisplayIsTheWholePondWithBanksAllRound) {
    auto school = School::new_seeded(test::default_settings(), 5, 960, 540);
    school.sync_pads();
    const PondEnv env = school.visitor_env();
    EXPECT_EQ(env.width(), 960);
    EXPECT_EQ(env.height(), 540);
    EXPECT_EQ(env.walls(), (std::array<bool, 4>{true, true, true, true}));
    ASSERT_EQ(env.pads().size(), school.pad_list.size());
    EXPECT_EQ(env.pads()[0], school.pad_list[0]);
    // No painted surface: nothing near, and main water everywhere.
    EXPECT_FALSE(env.surface(true, 10, 10).has_value());
    // With no map to look in, a corner, a point far outside and a NaN must all get the same
    // answer.
    for (const auto& p : {math::Vec2{0, 0}, math::Vec2{-50, 3000}, math::Vec2{kNaN, 1}}) {
        EXPECT_TRUE(env.in_main_water(p.x, p.y));
    }
}

TEST(PondEnv, SecondDisplayOpensTheSideItJoins) {
    auto school = School::new_seeded(test::default_settings(), 5, 960, 540);
    // Display 0 is the first rectangle in the list, not the leftmost one, so the visitors' frame
    // starts at x 480.
    school.set_area(area::Area({{480, 0, 480, 270}, {0, 0, 480, 270}}));
    const PondEnv env = school.visitor_env();
    EXPECT_EQ(school.visitors.offset, (math::Vec2{480, 0}));
    EXPECT_EQ(env.width(), 480);
    EXPECT_EQ(env.height(), 270);
    // Display 0 is the right one: its left side joins the other display.
    EXPECT_EQ(env.walls(), (std::array<bool, 4>{false, true, true, true}));
}

TEST(PondEnv, AsksTheSurfaceInPondCoordinates) {
    auto school = School::new_seeded(test::default_settings(), 5, 960, 270);
    surface::SceneSurface painted;
    painted.rocks = {{600, 100, 10}};
    school.set_surface(painted);
    school.set_area(area::Area({{480, 0, 480, 270}, {0, 0, 480, 270}}));
    const PondEnv env = school.visitor_env();
    const auto near = env.surface(false, 130, 100);  // pond point (610, 100): on the rim
    ASSERT_TRUE(near.has_value());
    EXPECT_EQ(near, school.surface_map.at(false, 610, 100));
    EXPECT_NEAR(near->distance, 0, 1.5);
    // The rock's cell, 2-point grid, is open water no more.
    EXPECT_FALSE(env.in_main_water(120, 100));
    // Visitor x -300 is pond x 180, which is outside display 0 but open water in the other
    // display. The answer covers the whole pond, not just the visitors' frame.
    EXPECT_TRUE(env.in_main_water(-300, 200));
    // Held to the grid: far outside still answers.
    EXPECT_TRUE(env.in_main_water(1e9, -1e9));
}

// Returns a reference so that the caller edits the settings in place. The return after the switch
// covers a value that matches no enumerator.
pond_settings::types::RippleType& type_in(pond_settings::types::Ripples& ripples, ripple_system::RippleKind kind) {
    switch (kind) {
    case ripple_system::RippleKind::Touch: return ripples.types.touch;
    case ripple_system::RippleKind::Rain: return ripples.types.rain;
    case ripple_system::RippleKind::Mouth: return ripples.types.mouth;
    case ripple_system::RippleKind::Nibble: return ripples.types.nibble;
    case ripple_system::RippleKind::Goose: return ripples.types.goose;
    }
    return ripples.types.touch;
}

struct VisitorRippleCase {
    life_types::VisitorRipple code;
    ripple_system::RippleKind kind;
    double ambient_slots;
    bool second_made;
};

// A visitor's ripple is ambient and moved into the pond's frame. With 4
// ripples per event (a NaN ripplesPerEvent counts as maximumActive) and 4
// ambient ripples alive, a second event needs 8 ambient slots.
TEST(PondEnv, VisitorRipplesAreAmbientAndKeepTheBudget) {
    using life_types::VisitorRipple;
    using ripple_system::RippleKind;
    // Each kind is tried on both sides of the limit: 4 alive plus 4 new fits in 8 slots but not in
    // 7.
    const VisitorRippleCase cases[] = {
        {VisitorRipple::Nibble, RippleKind::Nibble, 8, true}, {VisitorRipple::Nibble, RippleKind::Nibble, 7, false},
        {VisitorRipple::Goose, RippleKind::Goose, 8, true},   {VisitorRipple::Goose, RippleKind::Goose, 7, false},
        {VisitorRipple::Touch, RippleKind::Touch, 8, true},   {VisitorRipple::Touch, RippleKind::Touch, 7, false},
        {VisitorRipple::Mouth, RippleKind::Mouth, 8, true},   {VisitorRipple::Mouth, RippleKind::Mouth, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.code)) + " " + std::to_string(c.ambient_slots));
        Settings settings = test::settings_with();
        // Leaves ample room beyond the 8 ripples that two events ask for, so the overall limit
        // cannot be what stops the second one.
        settings.ripples.maximum_instances = 64;
        auto& type = type_in(settings.ripples, c.kind);
        type.maximum_active = 4;
        type.ripples_per_event = kNaN;
        // With strength and falloff both at 1, each ripple keeps the strength passed to its event.
        // The loop below relies on this to tell the first event (1) from the second (0.5).
        type.initial_strength = 1;
        type.strength_falloff = 1;
        settings.koi_life.ripples.ambient_slots = c.ambient_slots;
        auto school = School::new_seeded(settings, 5, 960, 270);
        school.set_area(area::Area({{480, 0, 480, 270}, {0, 0, 480, 270}}));
        auto env = school.visitor_env();
        env.ripple(c.code, 10, 20, 1);    // 4 + 0 ambient
        env.ripple(c.code, 30, 40, 0.5);  // 4 + 4 ambient
        std::size_t live = 0;
        std::size_t second = 0;
        for (const auto& r : school.ripples.slots) {
            if (!r.alive) continue;
            ++live;
            EXPECT_EQ(r.kind, c.kind);
            EXPECT_TRUE(r.ambient);
            // Display 0 lies at x 480 in the pond.
            EXPECT_EQ(r.x, r.strength == 1 ? 490 : 510);
            second += r.strength == 0.5 ? 1 : 0;
        }
        EXPECT_EQ(live, 4u);  // the kind's maximum: a second event takes the oldest slots
        EXPECT_EQ(second > 0, c.second_made);
    }
}

} // namespace
} // namespace pond_sim::school
