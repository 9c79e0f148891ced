// The school's side of the visitors and the small creatures: the visitors'
// step, the koi's sense list, the ball's contacts with koi, the goose's
// scares and the herding of small-fish schools.

#include "pond_sim/school.hpp"

#include "settings_fixture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pond_sim::school {
namespace {

using life_director::VisitorKind;

// Puts visitors, a frog and koi in chosen places and calls the school's single steps directly,
// without a full update. Bringing a visitor fills its slot and refreshes two lists: the visitors'
// own senses and the list the koi read, which also takes in the frog once the stage is attached. A
// test that writes a position or state by hand has to refresh the lists itself before it reads
// them. The ball's contacts, the goose's scares, the calls and the herding are then checked one at
// a time.
constexpr double kStep = 0.03333333333333333;

// The stage has to be attached, because without it a frog is left out of the koi's senses.
School attached_school(pond_settings::types::Settings settings = test::default_settings()) {
    auto school = School::new_seeded(settings, 5, 960, 540);
    school.attach_stage(pond_settings::types::Grade{});
    return school;
}

// Reduces a sense list to its kinds, 0 for the ball, 1 for the goose and 2 for the frog, so that
// one comparison checks both content and order.
std::vector<std::uint8_t> kinds_of(const std::vector<life_visitors::VisitorSense>& senses) {
    std::vector<std::uint8_t> kinds;
    for (const auto& sense : senses) kinds.push_back(sense.kind);
    return kinds;
}

TEST(SchoolSenses, BallThenGooseThenTheFrog) {
    auto school = attached_school();
    // The goose comes first here and still stands second in the lists: their order is fixed and
    // does not follow arrival.
    school.bring_visitor(VisitorKind::Goose);
    school.bring_visitor(VisitorKind::Ball);
    EXPECT_EQ(kinds_of(school.visitors.senses), (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(kinds_of(school.world.world.senses), (std::vector<std::uint8_t>{0, 1}));

    school.frog.state = frog::FrogState::Sit;
    school.frog.pos = {120, 80};
    // Writing the frog's fields does not reach the koi's list until it is rebuilt.
    school.rebuild_senses();
    ASSERT_EQ(kinds_of(school.world.world.senses), (std::vector<std::uint8_t>{0, 1, 2}));
    // This refers into the sense list, so it must not be used after the next rebuild.
    const auto& frog = school.world.world.senses[2];
    EXPECT_EQ(frog.id, -2);
    EXPECT_EQ(frog.position, (math::Vec2{120, 80}));
    EXPECT_EQ(frog.radius, school.core.settings.frog.size * 0.5);
    EXPECT_FALSE(frog.in_water);
    EXPECT_FALSE(frog.target.has_value());

    // A leaping frog already counts as in the water, just like a swimming one; only sitting was
    // out of it above.
    for (auto state : {frog::FrogState::Leap, frog::FrogState::Swim}) {
        school.frog.state = state;
        school.rebuild_senses();
        EXPECT_TRUE(school.world.world.senses.back().in_water);
    }
    school.frog.state = frog::FrogState::None;
    school.rebuild_senses();
    EXPECT_EQ(kinds_of(school.world.world.senses), (std::vector<std::uint8_t>{0, 1}));
}

TEST(SchoolSenses, WithoutTheStageOnlyTheVisitors) {
    auto school = School::new_seeded(test::default_settings(), 5, 960, 540);
    // The frog sits in the pond, yet without the stage the koi are not told of it.
    school.frog.state = frog::FrogState::Sit;
    school.bring_visitor(VisitorKind::Ball);
    EXPECT_EQ(kinds_of(school.world.world.senses), (std::vector<std::uint8_t>{0}));
}

TEST(SchoolVisitors, TheDirectorBringsAVisitorWhenItsCountdownEnds) {
    auto settings = test::default_settings();
    settings.visitors.enabled = true;
    settings.visitors.minutes_between = 0; // every countdown is one second
    settings.visitors.ball.enabled = true;
    settings.visitors.goose.enabled = true;
    auto school = attached_school(settings);
    int steps = 0;
    // The limit of 100 steps ends the loop if no visitor comes, and the check on the step count
    // then fails.
    while (!school.visitors.ball_live() && !school.visitors.goose_live() && steps < 100) {
        school.update_visitors(kStep);
        ++steps;
    }
    // The countdown is drawn at the first step and runs out after 1 s (30
    // steps of the rounded 1/30 may leave a hair of it for one more).
    EXPECT_TRUE(steps == 30 || steps == 31) << steps;
    // One id has been used, so just one visitor came although both kinds are enabled.
    EXPECT_EQ(school.visitors.next_id, 2u);
    EXPECT_EQ(school.world.world.senses.size(), 1u);
}

TEST(SchoolVisitors, AGoneVisitorLeavesItsSlot) {
    auto school = attached_school();
    school.bring_visitor(VisitorKind::Ball);
    school.bring_visitor(VisitorKind::Goose);
    // The state is set by hand; the next step must empty the slot and drop the ball from the koi's
    // senses while the goose stays.
    school.visitors.ball->state = life_ball::BallState::Gone;
    school.update_visitors(kStep);
    EXPECT_FALSE(school.visitors.ball.has_value());
    ASSERT_TRUE(school.visitors.goose.has_value());
    EXPECT_EQ(kinds_of(school.world.world.senses), (std::vector<std::uint8_t>{1}));
}

TEST(SchoolVisitors, BringingALiveVisitorRenewsItsStay) {
    auto school = attached_school();
    school.bring_visitor(VisitorKind::Goose);
    const auto id = school.visitors.goose->id;
    school.visitors.goose->leave();
    // The second call finds the goose still live, so it keeps its id, stops leaving and gets its
    // full stay again. No new id is used up.
    school.bring_visitor(VisitorKind::Goose);
    EXPECT_EQ(school.visitors.goose->id, id);
    EXPECT_NE(school.visitors.goose->state, life_goose::GooseState::Leaving);
    EXPECT_EQ(school.visitors.goose->stay_timer, school.goose_config.stay_seconds);
    EXPECT_EQ(school.visitors.next_id, 2u);
}

// A koi lying across the ball, swimming into it.
void koi_at_ball(School& school, double depth) {
    auto& fish = school.core.koi[0];
    const auto ball = school.visitors.ball->sense.position;
    fish.depth = depth;
    fish.heading = 0;
    fish.velocity = {30, 0};
    fish.position = {ball.x - 2, ball.y};
    // The spine trails straight behind the head, 2 points apart: point 0 is 2 points left of the
    // ball's centre and point 3 is 8 points left.
    for (std::size_t k = 0; k < koi::kSpinePoints; ++k) fish.spine[k] = {ball.x - 2 - 2.0 * k, ball.y};
    school.urgency[0] = 1;
}

TEST(SchoolBall, OnlyKoiNearTheSurfacePushIt) {
    // The depths lie below, at and above the limit of 0.16, and the limit itself still pushes.
    // Each depth gets a new school because a contact moves the ball.
    for (double depth : {0.2, 0.16, 0.1}) {
        auto school = attached_school();
        school.core.koi_count = 1;
        school.bring_visitor(VisitorKind::Ball);
        koi_at_ball(school, depth);
        // A copy, because the contacts change the ball's sense in place.
        const auto before = school.visitors.ball->sense;
        school.resolve_ball_contacts();
        const auto& after = school.visitors.ball->sense;
        if (depth > 0.16) {
            EXPECT_EQ(after.position, before.position) << depth;
            EXPECT_EQ(after.velocity, before.velocity) << depth;
        } else {
            EXPECT_GT(after.position.x, before.position.x) << depth;
            EXPECT_GT(after.velocity.x, before.velocity.x) << depth;
            // The koi's sense of the ball follows it.
            EXPECT_EQ(school.world.world.senses.front().position, after.position) << depth;
        }
    }
}

TEST(SchoolGoose, ScaresASittingFrogAtMostOncePerSecond) {
    auto school = attached_school();
    school.bring_visitor(VisitorKind::Goose);
    const auto g = school.visitors.goose->sense.position;
    life_visitors::VisitorSense frog;
    frog.id = -2;
    frog.kind = 2;
    frog.in_water = false;
    frog.position = {g.x + 10, g.y};
    // The frog goes straight into the list that goose_disturbs reads. Rebuilding the senses would
    // drop it again, as the school's own frog is not there.
    school.world.world.senses.push_back(frog);

    // The scare at 5.0 blocks 5.5 and 5.999; at 6.0 a full second has passed and a second one is
    // queued, which in turn blocks 6.5.
    const double times[] = {5.0, 5.5, 5.999, 6.0, 6.5};
    const std::size_t queued[] = {1, 1, 1, 2, 2};
    for (std::size_t i = 0; i < std::size(times); ++i) {
        school.world.world.time = times[i];
        school.goose_disturbs();
        EXPECT_EQ(school.frog_disturbances.size(), queued[i]) << times[i];
    }
    // One point from the frog toward the goose.
    EXPECT_EQ(school.frog_disturbances.front(), (math::Vec2{g.x + 9, g.y}));

    // A frog in the water, or one beyond a goose length, is left alone.
    school.frog_disturbances.clear();
    school.world.world.senses.back().in_water = true;
    // Time 20 is long past the last scare at 6.0, so an empty queue is due to the frog's place and
    // not to the pause between scares.
    school.world.world.time = 20;
    school.goose_disturbs();
    school.world.world.senses.back().in_water = false;
    // A goose length is twice its radius, and the frog sits half a point beyond it.
    school.world.world.senses.back().position = {g.x + 2 * school.visitors.goose->sense.radius + 0.5, g.y};
    school.goose_disturbs();
    EXPECT_TRUE(school.frog_disturbances.empty());
}

// A call just beside a floating ball with a cruising goose next to it
// flicks the ball away from the point and startles the goose, however many
// koi the pond holds; the koi sense both as they are after the call.
TEST(SchoolCall, FlicksTheBallAndStartlesTheGoose) {
    for (const std::size_t koi_count : {std::size_t{0}, std::size_t{12}}) {
        SCOPED_TRACE(koi_count);
        auto school = attached_school();
        school.core.koi_count = koi_count;
        school.bring_visitor(VisitorKind::Ball);
        school.bring_visitor(VisitorKind::Goose);
        auto& ball = *school.visitors.ball;
        auto& goose = *school.visitors.goose;
        ball.state = life_ball::BallState::Floating;
        // The ball starts at rest, so any speed it has afterwards comes from the call.
        ball.sense.velocity = {0, 0};
        const math::Vec2 at = ball.sense.position;
        goose.state = life_goose::GooseState::Cruising;
        goose.sense.position = {at.x + 20, at.y};
        // The visitors' own list is refreshed first and the koi's list after it, so both hold the
        // places set by hand before the call.
        school.visitors.collect_senses();
        school.rebuild_senses();

        // The point is 10 points left of the ball on the same y, so the push is purely along x and
        // the y speed stays exactly 0. The goose is 30 points away and remembers this point as its
        // disturbance.
        school.call_to(at.x - 10, at.y);

        EXPECT_GT(ball.sense.velocity.x, 0);
        EXPECT_EQ(ball.sense.velocity.y, 0);
        EXPECT_EQ(goose.state, life_goose::GooseState::Startled);
        EXPECT_EQ(goose.disturbance, (math::Vec2{at.x - 10, at.y}));
        ASSERT_EQ(kinds_of(school.visitors.senses), (std::vector<std::uint8_t>{0, 1}));
        // The test refreshes nothing after the call, so the call itself must have brought both
        // lists up to date.
        EXPECT_EQ(school.visitors.senses[0], ball.sense);
        EXPECT_EQ(school.visitors.senses[1], goose.sense);
        ASSERT_FALSE(school.world.world.senses.empty());
        EXPECT_EQ(school.world.world.senses.front(), ball.sense);
    }
}

// Out of reach of a call the visitors stay as they were.
TEST(SchoolCall, LeavesVisitorsOutOfReachAlone) {
    auto school = attached_school();
    school.bring_visitor(VisitorKind::Ball);
    school.bring_visitor(VisitorKind::Goose);
    auto& ball = *school.visitors.ball;
    auto& goose = *school.visitors.goose;
    goose.state = life_goose::GooseState::Cruising;
    goose.sense.position = {ball.sense.position.x + 300, ball.sense.position.y};
    const auto before = ball.sense;
    // The ball is 150 points from this call and the goose 450. The ball's whole sense is compared,
    // so not even a slight push would pass.
    school.call_to(ball.sense.position.x - 150, ball.sense.position.y);
    EXPECT_EQ(ball.sense, before);
    EXPECT_EQ(goose.state, life_goose::GooseState::Cruising);
}

TEST(SchoolHerd, ActsOnEveryFourthStepWithFourStepsOfTime) {
    auto school = attached_school();
    ASSERT_FALSE(school.tiny_fish.schools.empty());
    auto& fish = school.core.koi[0];
    auto& record = school.life[0];
    // Herding needs all of this together: the activity, a fish school as target, here the one at
    // index 0, and a visit that has arrived.
    record.activity = life_activities::Activity::HerdFish;
    record.target.kind = life_activities::TargetKind::FishSchool;
    record.target.id = 0;
    fish.chase_kind = koi::ChaseKind::Visit;
    fish.chase_phase = koi::ChasePhase::Arrive;
    const auto centre = school.tiny_fish.schools[0].centre;
    fish.position = {centre.x - 20, centre.y};

    // A copy of the small fish gets the expected nudge directly, to be compared with what the
    // school does.
    auto expected = school.tiny_fish;
    const double dts[] = {0.03, 0.04, 0.05, 0.02};
    // The four times add up to 0.14 s, and 6 times that is 0.84. The brackets follow the order in
    // which the steps add up, since another order may round differently and the results are
    // compared exactly.
    ASSERT_TRUE(expected.nudge(0, fish.position.x, fish.position.y, 6 * (((0.03 + 0.04) + 0.05) + 0.02)));
    for (std::size_t i = 0; i < 3; ++i) {
        // The first three calls only store their time, so the fish must not move yet.
        school.herd_tiny_fish(dts[i]);
        EXPECT_EQ(school.tiny_fish.schools[0].centre, centre) << i;
    }
    school.herd_tiny_fish(dts[3]);
    EXPECT_EQ(school.tiny_fish.schools, expected.schools);
    EXPECT_EQ(school.tiny_fish.fish, expected.fish);
    // The fourth call uses up the stored time and starts the count again from zero.
    EXPECT_EQ(school.herd_counter, 0u);
    EXPECT_EQ(school.herd_time, 0.0);
}

} // namespace
} // namespace pond_sim::school
