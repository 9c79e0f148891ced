// Ball play and the parade: joining up to the crowd share, the number of
// strikers, the line-up, a strike's course to the ball, and the parade's
// heading and places.

#include "pond_sim/school.hpp"

#include "pond_sim/life_activities.hpp"

#include "settings_fixture.hpp"
#include "visitor_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

namespace pond_sim::school {
namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using life_activities::Activity;
using life_activities::VisitTarget;
using pond_settings::types::Settings;

constexpr double kDt = 1.0 / 30.0;
constexpr double kPi = std::numbers::pi;
// A start well above zero, so that a time field left at 0 reads as long past or not yet set.
constexpr double kT = 100;

// The crowd share and the follower limit are the parameters because a zero in either shuts out
// that activity: 0 for the share keeps ball play from starting, and 0 for the limit keeps the
// parade from starting.
Settings play_settings(double crowd_share = 0.7, double max_followers = 20) {
    auto settings = test::default_settings();
    settings.visitors.ball.crowd_share = crowd_share;
    settings.visitors.ball.centre_bias = 0.5;
    settings.visitors.goose.max_followers = max_followers;
    settings.visitors.goose.crowd_spread = 0.9;
    settings.koi_life.favourites.enabled = false;
    return settings;
}

// A school of `count` idle koi in a 1000 × 600 pond at time kT.
School play_school(const Settings& settings, std::size_t count = 14) {
    auto school = School::new_seeded(settings, 5, 1000, 600);
    school.core.koi_count = count;
    school.world.world.time = kT;
    // Goes over the whole koi array, including those beyond `count`, in rows of 14 that are 55
    // apart across and 90 down.
    for (std::size_t i = 0; i < school.core.koi.size(); ++i) {
        auto& fish = school.core.koi[i];
        fish.position = {150.0 + 55.0 * static_cast<double>(i % 14), 120.0 + 90.0 * static_cast<double>(i / 14)};
        // An idle phase with no call pending leaves the koi free to join an activity. A pending
        // call or an approach would mark it as busy, which one of the tests uses.
        fish.chase_kind = ChaseKind::Call;
        fish.chase_phase = ChasePhase::Idle;
        fish.call_pending = false;
    }
    return school;
}

// A floating ball at `at`, sensed by the koi.
void float_ball(School& school, math::Vec2 at = {500, 300}) {
    test::FakeEnv env(school.core.width, school.core.height);
    life_ball::BallConfig config;
    config.radius = 9;
    config.stay_seconds = 100;
    school.visitors.ball.emplace(1, config, env, 7);
    auto& ball = *school.visitors.ball;
    // Set directly, so the ball is ready for play without going through its arrival.
    ball.state = life_ball::BallState::Floating;
    ball.sense.position = at;
    // The position must be set before the senses are collected, and the result then copied to the
    // world, which holds its own copy for the koi. Moving the ball later does not change that copy
    // by itself.
    school.visitors.collect_senses();
    school.world.world.senses = school.visitors.senses;
}

// A goose about the pond at `at` heading `heading`, sensed by the koi.
void paddling_goose(School& school, math::Vec2 at = {500, 300}, double heading = 0) {
    test::FakeEnv env(school.core.width, school.core.height);
    school.visitors.goose.emplace(2, life_goose::GooseConfig{30, 20, 100}, env, 9);
    auto& goose = *school.visitors.goose;
    goose.state = life_goose::GooseState::Cruising;
    goose.sense.position = at;
    // Both headings are needed: the parade turns after the goose's own heading, while the one in
    // the sense is what is collected for the koi.
    goose.heading = heading;
    goose.sense.heading = heading;
    school.visitors.collect_senses();
    school.world.world.senses = school.visitors.senses;
}

std::size_t count_of(const School& school, Activity activity) {
    std::size_t n = 0;
    // Looks only at the active koi, so records beyond the count do not contribute.
    for (std::size_t i = 0; i < school.core.koi_count; ++i) n += school.life[i].activity == activity ? 1 : 0;
    return n;
}

TEST(UpdatePlay, ACrowdShareOfZeroNeverPlays) {
    auto school = play_school(play_settings(0));
    float_ball(school);
    // Runs for 15 s with the clock moved by hand. The life update of each koi runs as well, so
    // joining by that route is covered along with the start of play itself.
    for (int k = 0; k < 30 * 15; ++k) {
        school.world.world.time += kDt;
        school.update_play();
        EXPECT_FALSE(school.play_running);
        for (std::size_t i = 0; i < school.core.koi_count; ++i) school.update_life(i);
    }
    EXPECT_EQ(count_of(school, Activity::PlayBall), 0u);
}

TEST(MaybeJoinPlay, JoinsUpToTheCrowdShare) {
    const struct {
        double share;
        std::size_t players;
    } cases[] = {{0.7, 10}, {0.5, 7}, {1.0, 14}, {0.03, 0}};
    for (const auto& c : cases) {
        auto school = play_school(play_settings(c.share));
        float_ball(school);
        school.update_play();
        ASSERT_EQ(school.play_running, c.share > 0);
        // Joining is refused before a koi's rejoin time, so the clock moves on 10 s before the koi
        // are asked.
        school.world.world.time = kT + 10;
        for (std::size_t i = 0; i < 14; ++i) school.maybe_join_play(i);
        EXPECT_EQ(count_of(school, Activity::PlayBall), c.players) << c.share;
        EXPECT_EQ(school.players, c.players);
        // As many different slots as players, with the largest one below that number, means no gap
        // and no duplicate: ten players hold 0 to 9.
        std::set<double> slots;
        for (std::size_t i = 0; i < 14; ++i) {
            if (school.life[i].activity != Activity::PlayBall) continue;
            slots.insert(school.life[i].slot);
            EXPECT_EQ(school.core.koi[i].chase_kind, ChaseKind::Visit);
        }
        // The lowest slots, each once.
        EXPECT_EQ(slots.size(), c.players);
        if (c.players > 0) {
            EXPECT_EQ(*slots.rbegin(), static_cast<double>(c.players - 1));
        }
    }
}

// A share of 1 leaves a place for each of the four koi, so lack of room is not what keeps them
// out. The clock stays at kT, which makes koi 0 a second early.
TEST(MaybeJoinPlay, NotBeforeItsTimeNorInAGreeting) {
    auto school = play_school(play_settings(1));
    float_ball(school);
    school.update_play();
    school.life[0].play_rejoin_at = kT + 1;
    school.life[1].in_greeting = true;
    school.core.koi[2].call_pending = true;
    school.core.koi[3].chase_phase = ChasePhase::Approach;  // answering a call
    for (std::size_t i = 0; i < 4; ++i) school.maybe_join_play(i);
    EXPECT_EQ(count_of(school, Activity::PlayBall), 0u);
}

// The expected numbers follow 0.4 × players, rounded and never below one: 3 players give 1.2 and
// so 1, 4 give 1.6 and so 2, and 10 give 4.
TEST(UpdatePlay, StrikersAreAFewOfThePlayers) {
    const struct {
        std::size_t players;
        std::size_t strikers;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {10, 4}};
    for (const auto& c : cases) {
        auto school = play_school(play_settings(1));
        float_ball(school);
        school.update_play();
        school.world.world.time = kT + 10;
        for (std::size_t i = 0; i < c.players; ++i) school.maybe_join_play(i);
        ASSERT_EQ(school.players, c.players);
        // A ready time in the past makes all the players eligible at once, so only the limit holds
        // back the number of strikers.
        for (std::size_t i = 0; i < c.players; ++i) school.life[i].strike_ready_at = 0;
        for (int k = 0; k < 300; ++k) {
            school.world.world.time += kDt;
            school.update_play();
            // Checked at each step for 10 s, because a passing excess would not show in the final
            // count. That count then confirms that the limit is reached.
            EXPECT_LE(school.strikers, c.strikers);
        }
        std::size_t striking = 0;
        // Role 1 is lining up. The loop does not call update_strike, so the chosen strikers have
        // not moved on to pushing.
        for (std::size_t i = 0; i < c.players; ++i) striking += school.life[i].play_role == 1 ? 1 : 0;
        EXPECT_EQ(striking, c.strikers) << c.players;
    }
}

TEST(LineupFor, TurnsTowardTheCentreSideFirst) {
    // Ten degrees, the step by which the strike direction is turned until its line-up point fits.
    // With the ball at x = 20 and heading 0, the point 32 behind it lies at −12, outside the pond;
    // turned by 60° it is at x = 4, still too near the edge, and by 70° at about 9.
    const double step = kPi / 18;
    const struct {
        math::Vec2 ball;
        double heading;
        math::Vec2 centre;
        double expected;
    } cases[] = {
        {{500, 300}, 0.4, {500, 300}, 0.4},            // inside: kept
        {{20, 300}, 0, {500, 300}, 0 + 1 * 7 * step},  // centre ahead: +70° first
        {{20, 300}, 0, {500, 100}, 0 - 1 * 7 * step},  // centre to the left: −70° first
    };
    for (const auto& c : cases) {
        VisitTarget target;
        const double a = life_activities::lineup_for(target, c.ball.x, c.ball.y, c.heading, 20, c.centre.x,
                                                     c.centre.y, 1000, 600);
        EXPECT_EQ(a, c.expected);
        // The line-up point lies opposite to the strike direction, so a koi that swims from it
        // along that direction passes through the ball.
        EXPECT_EQ(target.offset.x, -32 * std::cos(a));
        EXPECT_EQ(target.offset.y, -32 * std::sin(a));
    }
    // No line-up point fits a pond this small: 90° toward the centre side.
    VisitTarget target;
    // Ball and centre coincide, and the results fit a bearing of 0 to the centre: that lies on the
    // minus side of a heading of 0.3 and on the plus side of −0.3.
    EXPECT_EQ(life_activities::lineup_for(target, 15, 15, 0.3, 20, 15, 15, 30, 30), 0.3 - kPi / 2);
    EXPECT_EQ(life_activities::lineup_for(target, 15, 15, -0.3, 20, 15, 15, 30, 30), -0.3 + kPi / 2);
}

// Follows a striker from role 1, lining up, to role 2, pushing. The koi must have joined before
// begin_strike, which draws 2 to 4 strikes for it and adds it to the strikers.
TEST(UpdateStrike, LinesUpThenPushesThroughTheBall) {
    auto school = play_school(play_settings(1));
    float_ball(school);
    school.update_play();
    school.world.world.time = kT + 10;
    school.maybe_join_play(0);
    school.begin_strike(0);
    auto& record = school.life[0];
    auto& fish = school.core.koi[0];
    ASSERT_EQ(record.play_role, 1);
    EXPECT_EQ(school.strikers, 1u);
    EXPECT_GE(record.strikes_left, 2);
    EXPECT_LE(record.strikes_left, 4);

    // Far from its line-up point nothing happens until 10 s have passed.
    fish.position = {100, 100};
    // Overwrites the computed line-up point, so the distances in this test do not depend on where
    // the ball's line-up happened to fit.
    fish.chase_target = {400, 300};
    fish.chase_phase = ChasePhase::Approach;
    school.update_strike(0);
    EXPECT_EQ(record.play_role, 1);
    EXPECT_EQ(record.lined_up_at, 0);

    // At the point but facing away: it waits, and pushes after 2 s.
    fish.position = fish.chase_target;
    fish.look_point = {fish.position.x + 30, fish.position.y};
    // The point to look at is on the +x side, so this heading is the worst possible. The first
    // call only notes the time of arrival; two seconds later the push starts although the koi
    // never turned.
    fish.heading = kPi;
    school.update_strike(0);
    EXPECT_EQ(record.lined_up_at, kT + 10);
    EXPECT_EQ(record.play_role, 1);
    school.world.world.time = kT + 12;
    school.update_strike(0);
    EXPECT_EQ(record.play_role, 2);
    EXPECT_EQ(fish.arrive_mode, koi::VisitStyle::Strike);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Approach);
    EXPECT_EQ(fish.target_depth, 0.03);
    // The push gets a fresh deadline of 4 s from the time already spent on the chase, so a long
    // line-up does not use it up.
    EXPECT_EQ(fish.patience, fish.chase_elapsed + 4);
    // The push aims one body length past the point it looks at, along the strike direction, so
    // that the koi carries on through the ball instead of stopping at it.
    EXPECT_EQ(fish.chase_target.x, fish.look_point.x + fish.length * std::cos(record.strike_direction));
}

TEST(UpdateStrike, ALineUpOfMoreThanTenSecondsGoesBackToTheRing) {
    auto school = play_school(play_settings(1));
    float_ball(school);
    school.update_play();
    school.world.world.time = kT + 10;
    school.maybe_join_play(0);
    school.begin_strike(0);
    auto& fish = school.core.koi[0];
    fish.position = {100, 100};
    fish.chase_target = {400, 300};
    // The strike began at kT + 10, so this is just over ten seconds later, with the koi still far
    // from its line-up point.
    school.world.world.time = kT + 20.01;
    school.update_strike(0);
    EXPECT_EQ(school.life[0].play_role, 0);
    // The koi waits about a second or more before it may strike again, and until then others can
    // take the free place. It keeps its visit and so stays in the game.
    EXPECT_GE(school.life[0].strike_ready_at, kT + 21);
    EXPECT_EQ(fish.chase_kind, ChaseKind::Visit);
}

// A koi in role 3 has already hit. Once it stops overshooting, one strike is taken off: with 3 it
// lines up again with 2 left, and with 1 it returns to the ring.
TEST(UpdateBump, AHitWithStrikesLeftStrikesAgain) {
    auto school = play_school(play_settings(1));
    float_ball(school);
    school.update_play();
    school.world.world.time = kT + 10;
    school.maybe_join_play(0);
    school.begin_strike(0);
    auto& record = school.life[0];
    record.strikes_left = 3;
    record.play_role = 3;
    school.core.koi[0].overshooting = false;
    // High enough that the strike ends by its own rule and not because the koi gave up.
    school.core.koi[0].patience = 100;
    school.update_bump(0, 0, 0, 0);
    EXPECT_EQ(record.strikes_left, 2);
    EXPECT_EQ(record.play_role, 1);
    // Beginning the next strike must leave the koi counted once, or the strikers' limit would fill
    // up with places nobody holds.
    EXPECT_EQ(school.strikers, 1u);

    record.strikes_left = 1;
    record.play_role = 3;
    school.core.koi[0].overshooting = false;
    school.update_bump(0, 0, 0, 0);
    EXPECT_EQ(record.play_role, 0);
}

TEST(UpdateBump, AStrikeAtTheBallPushesIt) {
    auto school = play_school(play_settings(1));
    float_ball(school);
    auto& fish = school.core.koi[0];
    fish.heading = 0;
    fish.depth = 0.05;
    fish.gulp_animation = 0;
    fish.patience = 100;
    fish.chase_elapsed = 0;
    // One point to the left of the ball and facing +x, so a successful push has to send the ball
    // toward larger x.
    fish.position = {500 - 1.0, 300};
    school.life[0].play_role = 2;
    bool popped = false;
    // Reaching the ball always leads to role 3 here, but whether the ball is pushed depends on a
    // random draw. Up to 39 seeds are tried until one pushes it.
    for (std::uint32_t seed = 1; seed < 40 && !popped; ++seed) {
        school.life_rng = XorShift32{seed};
        // The previous try has changed the role, the gulp, the overshoot and possibly the ball's
        // velocity, so they are put back before the next seed.
        school.life[0].play_role = 2;
        fish.gulp_animation = 0;
        fish.overshooting = false;
        school.visitors.ball->sense.velocity = {};
        school.update_bump(0, 0, 0, 0);
        EXPECT_EQ(school.life[0].play_role, 3);
        popped = school.visitors.ball->sense.velocity.x > 0;
    }
    ASSERT_TRUE(popped);
    // The koi's sense of the ball moves with it.
    EXPECT_EQ(school.world.world.senses[0].velocity, school.visitors.ball->sense.velocity);
}

TEST(UpdateParade, NoFollowersWithoutRoom) {
    auto school = play_school(play_settings(1, 0));
    paddling_goose(school);
    school.update_parade(kDt);
    EXPECT_FALSE(school.parade_running);
    EXPECT_FALSE(school.parade_holding);
}

// The smaller of the limit and the number of koi decides: 20 allows all 14, while 5 stops after
// five even though the rest ask as well.
TEST(MaybeJoinParade, EveryKoiMayFollowUpToMaxFollowers) {
    const struct {
        double max_followers;
        std::size_t followers;
    } cases[] = {{20, 14}, {5, 5}};
    for (const auto& c : cases) {
        auto school = play_school(play_settings(0, c.max_followers));
        paddling_goose(school);
        school.update_parade(kDt);
        ASSERT_TRUE(school.parade_running);
        // The start of a parade spreads the joining times over at most three seconds, so moving
        // the clock by three makes each of the koi eligible.
        for (std::size_t i = 0; i < 14; ++i) EXPECT_LE(school.life[i].parade_rejoin_at, kT + 3);
        school.world.world.time = kT + 3;
        for (std::size_t i = 0; i < 14; ++i) school.maybe_join_parade(i);
        EXPECT_EQ(count_of(school, Activity::FollowGoose), c.followers);
        EXPECT_EQ(school.followers, c.followers);
    }
}

TEST(UpdateParade, TheHeadingTurnsAtMostPointEightRadiansPerSecond) {
    auto school = play_school(play_settings(0));
    paddling_goose(school, {500, 300}, 0);
    school.update_parade(kDt);
    ASSERT_TRUE(school.parade_heading_set);
    EXPECT_EQ(school.parade_heading, 0);
    // Below π, so the shorter way round is upward and the heading should rise at each step. Only
    // the goose's own heading is changed, not its sense.
    school.visitors.goose->heading = 3;
    double previous = school.parade_heading;
    for (int k = 0; k < 60; ++k) {
        school.update_parade(kDt);
        EXPECT_LE(school.parade_heading - previous, 0.8 * kDt + 1e-15);
        EXPECT_GT(school.parade_heading, previous);
        previous = school.parade_heading;
    }
    // Two seconds at 0.8 rad/s make 1.6 rad, still short of 3, so the rate limit was at work
    // throughout the loop.
    EXPECT_NEAR(school.parade_heading, 60 * 0.8 * kDt, 1e-12);
}

TEST(UpdateParade, ALeavingGooseHoldsItsFollowersUntilNearTheBank) {
    auto school = play_school(play_settings(0));
    paddling_goose(school);
    school.update_parade(kDt);
    auto& goose = *school.visitors.goose;
    // A leaving goose takes no new followers, but those it has are held while it is still well
    // inside the pond.
    goose.state = life_goose::GooseState::Leaving;
    school.update_parade(kDt);
    EXPECT_FALSE(school.parade_running);
    EXPECT_TRUE(school.parade_holding);
    // Ten from the bank of a pond 600 high. Now the hold ends, and the stored heading is dropped
    // so that a later parade does not begin by turning from an old one.
    goose.sense.position = {500, 590};
    school.update_parade(kDt);
    EXPECT_FALSE(school.parade_holding);
    EXPECT_FALSE(school.parade_heading_set);
    // Near the left edge instead; the parade must stay ended there.
    goose.sense.position = {5, 300};
    school.update_parade(kDt);
    EXPECT_FALSE(school.parade_running || school.parade_holding || school.parade_heading_set);
}

// Places are laid out in units of the parade's koi length m. Slot 0 stays within 0.2 m of the
// goose, so the tolerances allow for some scatter around the ideal places.
TEST(PlaceInParade, SlotZeroLiesUnderTheGoose) {
    auto school = play_school(play_settings(0));
    paddling_goose(school);
    school.update_parade(kDt);
    const double m = school.parade_koi_length;
    ASSERT_GT(m, 0);
    school.life[0].slot = 0;
    school.place_in_parade(0);
    EXPECT_LE(math::length(school.life[0].target.offset.x, school.life[0].target.offset.y), 0.2 * m);
    school.life[1].slot = 4;
    school.place_in_parade(1);
    const double r = 2 * 0.9 * m;
    // Each slot turns about 137.5° further than the last. For slot 4 with the goose heading along
    // +x, the ellipse, longer along the heading than across it, puts the place about 2.13 m behind
    // the goose and 0.25 m to the side.
    const double a = 4 * 2.399963229728653;
    EXPECT_NEAR(school.life[1].target.offset.x, 1.2 * r * std::cos(a), 0.11 * m);
    EXPECT_NEAR(school.life[1].target.offset.y, 0.8 * r * std::sin(a), 0.14 * m);
}

TEST(HoldOrReleaseFollower, ReleasedFollowersTurnAside) {
    auto school = play_school(play_settings(0));
    paddling_goose(school);
    school.update_parade(kDt);
    school.world.world.time = kT + 3;
    school.maybe_join_parade(0);
    ASSERT_EQ(school.life[0].activity, Activity::FollowGoose);
    // A goose that is gone no longer holds its followers, so the next call can start their
    // release.
    school.visitors.goose->state = life_goose::GooseState::Gone;
    school.update_parade(kDt);
    const double heading = school.core.koi[0].heading;
    school.hold_or_release_follower(0);
    // The first call only draws the release time, up to about a second and a half ahead, so
    // followers leave one by one rather than together. The second call, at that time, lets the koi
    // go.
    const double release = school.life[0].release_at;
    EXPECT_GE(release, kT + 3 + 0.01);
    EXPECT_LE(release, kT + 3 + 1.51);
    school.world.world.time = release;
    school.hold_or_release_follower(0);
    EXPECT_EQ(school.life[0].activity, Activity::None);
    // Compared with the heading before release and wrapped into −π to π. The turn may go to either
    // side, so only its size is checked.
    const double turn = std::fabs(std::remainder(school.core.koi[0].steering_heading - heading, 2 * kPi));
    EXPECT_GE(turn, 0.6);
    EXPECT_LE(turn, 1.4);
}

} // namespace
} // namespace pond_sim::school
