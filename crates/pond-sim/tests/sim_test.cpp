/*
 * Builds seeded ponds on a UTC calendar, drives them and compares the outcome with exact values,
 * so a run is repeatable down to the last bit. Control enters a pond in three ways: a step that
 * carries a list of inputs, a single input applied directly, and a settings change with named
 * effects. Most checks then read the school's own state, while others read the view, which steps
 * and settings changes rewrite from that state. Many tests set a timer, flag or time by hand
 * first, so that the change under test is visible. The last tests run whole scripted ponds for
 * thousands of steps, to compare two runs and to look for NaN and broken limits.
 */
#include "pond_sim/sim.hpp"

#include "pond_sim/motion_tuning.hpp"

#include "sim_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace pond_sim;
using pond_sim::sim::Input;
using pond_sim::test::make_sim;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The settings are one shared static object. Tests that edit them take a copy with `auto`, so no
// edit leaks into another test.
const pond_settings::types::Settings& scene() { return pond_sim::test::koi_pond().settings; }

// Only what the view holds is compared. Two ponds with equal bytes can still differ in school
// state that is not drawn.
std::vector<std::uint8_t> bytes_of(const sim::Sim& pond) { return pond_sim::test::ViewBytes::of(pond.view); }

// Steps without inputs and at alpha 0, so stage time ends exactly on the last step.
void run(sim::Sim& pond, int steps) {
    for (int i = 0; i < steps; ++i) pond.step_with_alpha({}, 0);
}

// --- The clock.

TEST(SimClock, WallClockIsOneThousandTimesStepTimeAddedToTheStartExactly) {
    struct Case {
        double start_ms;
        int steps;
    };
    // Three steps make 0.09999999999999999 s (a step count times the double
    // nearest 1/30), never the 0.1 of a division by 30.
    const Case cases[] = {{0.0, 3}, {0.0, 1000}, {pond_sim::test::kStartMs, 3}, {1'781'000'000'123.456, 7}};
    // The start of 0 shows the step time alone, while the large starts also show the rounding of
    // adding a few milliseconds to a number near 1.8e12.
    for (const auto& c : cases) {
        auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}}, c.start_ms);
        EXPECT_EQ(pond.wall_ms, c.start_ms);
        run(pond, c.steps);
        // The step length must be this same double and must be multiplied by the count. Summing it
        // step by step, or dividing the count by 30, can round differently and fail the exact
        // comparison.
        const double t = static_cast<double>(c.steps) * 0.03333333333333333;
        EXPECT_EQ(pond.step_count, static_cast<std::uint64_t>(c.steps));
        // The grouping matters, because floating-point addition is not associative: step time is
        // added to the start first, and the skipped time, here 0, comes last.
        EXPECT_EQ(pond.wall_ms, (1000 * t + c.start_ms) + 0.0) << c.start_ms << " after " << c.steps;
        EXPECT_EQ(pond.school.now_ms, pond.wall_ms);
    }
}

TEST(SimClock, SkipTimeMovesTheWallClockButNotSimulationTime) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    // SkipTime counts in seconds, and two skips in one step add up: 1 + 1 gives 2000 ms.
    const std::vector<Input> inputs{Input::SkipTime{1}, Input::SkipTime{1}};
    pond.step_with_alpha(inputs, 0);
    const double t = 0.03333333333333333;
    EXPECT_EQ(pond.skipped_ms, 2000.0);
    // One step at alpha 0 leaves stage time at one step length. Had the skip leaked in, it would
    // be more than 2 seconds.
    EXPECT_EQ(pond.stage_time, t);
    EXPECT_EQ(pond.wall_ms, (1000 * t + pond_sim::test::kStartMs) + 2000);
    pond.step_with_alpha({}, 0);
    // The skip is kept as an offset, so the second step adds only its own 1/30 s and the 2000 ms
    // are neither lost nor added again.
    EXPECT_EQ(pond.wall_ms, (1000 * (2 * t) + pond_sim::test::kStartMs) + 2000);
}

TEST(SimClock, StageTimeLiesWithinTheStepByAlpha) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    // The pond is shared by the three rounds, so alpha 0.25 meets step 2 and gives about 0.075 s.
    // Alpha 1 at step 3 gives about 0.133 s, a whole step past the step's own time.
    for (double alpha : {0.0, 0.25, 1.0}) {
        pond.step_with_alpha({}, alpha);
        const double t = static_cast<double>(pond.step_count) * 0.03333333333333333;
        EXPECT_EQ(pond.stage_time, alpha * 0.03333333333333333 + t);
        // The school holds its own copy of stage time, which must follow the pond's.
        EXPECT_EQ(pond.school.stage_time, pond.stage_time);
    }
}

TEST(SimClock, LocalTimeComesFromTheCalendarAtTheWallClock) {
    // Starting at 0 ms puts the pond at midnight UTC, so hour and minute are 0 and the seconds are
    // simply the wall clock divided by 1000.
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}}, 0);
    run(pond, 30);
    // 30 steps make 0.9999999999999999 s, still within second 0.
    EXPECT_EQ(pond.school.local_time, (sim::LocalTime{pond.wall_ms / 1000, 0, 0}));
}

// --- Construction.

TEST(SimConstruction, StartsFromTheOptionsAndWritesTheView) {
    auto pond = make_sim(scene(), 7, {{0, 0, 800, 600}});
    EXPECT_EQ(pond.step_count, 0u);
    EXPECT_EQ(pond.stage_time, 0.0);
    EXPECT_EQ(pond.skipped_ms, 0.0);
    EXPECT_EQ(pond.view.size, (math::Size{800, 600}));
    EXPECT_EQ(pond.view.koi.size(), pond.school.core.koi_count);
    // These check capacity, not size: the room for 48 koi and 96 pellets is reserved before the
    // first step, whatever the scene starts with.
    EXPECT_GE(pond.view.koi.capacity(), 48u);
    EXPECT_GE(pond.view.pellets.capacity(), 96u);
    // The view has an entry for each ripple slot, not only for the living ripples; whether one is
    // alive is a flag of the entry.
    EXPECT_EQ(pond.view.ripples.size(), pond.school.ripples.slots.size());
    ASSERT_TRUE(pond.school.looks.has_value());
    EXPECT_EQ(pond.view.koi_order, pond.school.looks->current.order);
}

TEST(SimConstruction, StartsFullyInTheGivenMood) {
    for (auto mood : {pond_settings::prefs::KoiMood::Playful, pond_settings::prefs::KoiMood::Calm}) {
        // The options are written out here because `make_sim` has no mood argument. The area is
        // default-made, so the pond's size comes from the options alone.
        sim::SimOptions options;
        options.size = {640, 360};
        options.start_ms = pond_sim::test::kStartMs;
        options.seed = 3;
        options.mood = mood;
        auto pond = sim::Sim::with_area(scene(), pond_sim::test::koi_pond().grade, options,
                                        std::make_unique<pond_sim::test::UtcCalendar>(), area::Area());
        const bool playful = mood == pond_settings::prefs::KoiMood::Playful;
        EXPECT_EQ(pond.school.core.mood, mood);
        // The weight starts at its end value, 1 for playful and 0 for calm, so a new pond does not
        // drift into its mood over the first steps.
        EXPECT_EQ(pond.school.core.mood_weight, playful ? 1.0 : 0.0);
        // The mood tree is the blend at the full weight of the mood, and
        // every koi swims with it.
        auto expected = motion_tuning::create_tuning(pond.school.core.calm_tree);
        // `expected` starts as a tree made from the calm one and is then filled by the same blend
        // the pond uses, so the comparison can ask for identical values.
        motion_tuning::blend_tuning(expected, pond.school.core.calm_tree, pond.school.core.playful_tree,
                                    playful ? 1.0 : 0.0);
        EXPECT_TRUE(pond.school.core.mood_tree.identical(expected)) << playful;
        if (!playful) {
            // At weight 0 the blend must give back the calm tree exactly, without rounding noise.
            EXPECT_TRUE(pond.school.core.mood_tree.identical(pond.school.core.calm_tree));
        }
        for (std::size_t i = 0; i < pond.school.core.koi.size(); ++i)
            EXPECT_TRUE(pond.school.core.koi[i].tuning.identical(expected)) << playful << " koi " << i;
    }
}

TEST(SimConstruction, AStartGradeBlendsToTheRealOne) {
    auto start = pond_sim::test::koi_pond().grade;
    // The start differs from the real grade in brightness only, which is enough to tell the
    // current looks from the target.
    start.brightness += 0.5;
    sim::SimOptions options;
    options.size = {640, 360};
    options.start_grade = start;
    auto pond = sim::Sim::with_area(scene(), pond_sim::test::koi_pond().grade, options,
                                    std::make_unique<pond_sim::test::UtcCalendar>(), area::Area());
    const auto& looks = *pond.school.looks;
    // The looks begin at the start grade and aim at the scene's own grade. The cast limits both
    // comparisons to the look values, leaving out what else the looks hold, such as the koi order.
    EXPECT_EQ(static_cast<const looks::LookValues&>(looks.current),
              static_cast<const looks::LookValues&>(looks::from_settings(scene(), start)));
    EXPECT_EQ(static_cast<const looks::LookValues&>(looks.target),
              static_cast<const looks::LookValues&>(looks::from_settings(scene(), pond_sim::test::koi_pond().grade)));
}

// --- Inputs.

TEST(SimInputs, RainIsHeldToZeroAndOneWithNaNAsOne) {
    struct Case {
        double level;
        double expected;
        double timer_after;
    };
    // A level that ends up as 0 also clears the drop timer, whether it was 0 or was held there
    // from -0.5. With rain left, 0.25 for example, the timer keeps its 5.
    const Case cases[] = {{-0.5, 0.0, 0.0}, {2.0, 1.0, 5.0}, {kNaN, 1.0, 5.0}, {0.25, 0.25, 5.0}, {0.0, 0.0, 0.0}};
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    for (const auto& c : cases) {
        // The pond is shared by the cases, so the timer is set again before each; otherwise a 0
        // from an earlier dry case would hide the difference.
        pond.school.ripples.drop_timer = 5;
        pond.apply_input(Input::Rain{c.level});
        EXPECT_EQ(pond.school.ripples.rain_level, c.expected) << c.level;
        EXPECT_EQ(pond.school.ripples.drop_timer, c.timer_after) << c.level;
    }
}

TEST(SimInputs, KoiCountGrowsWithTheWaterOfMoreDisplays) {
    struct Case {
        double wanted;
        double stored;
        std::size_t active;
    };
    // Two equal displays: coverage 1, so 1.5 times the koi, at most 48; a
    // count that is not a number is no koi.
    const Case cases[] = {{10, 15, 15}, {100, 48, 48}, {3, 5, 5}, {kNaN, 0, 0}, {-4, -6, 0}};
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}, {960, 0, 960, 540}});
    for (const auto& c : cases) {
        pond.apply_input(Input::KoiCount{c.wanted});
        // The stored count is scaled, rounded and capped, but has no floor: 3 becomes 4.5 and then
        // 5, 100 becomes 150 and then 48, and -4 is stored as -6. Only the active count stops at
        // 0.
        EXPECT_EQ(pond.school.core.settings.koi.initial_count, c.stored) << c.wanted;
        EXPECT_EQ(pond.school.core.koi_count, c.active) << c.wanted;
    }
}

TEST(SimInputs, KoiCountOnOneDisplayIsStoredUnrounded) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    pond.apply_input(Input::KoiCount{10.4});
    // With one display there is no scaling and no rounding of the setting. The rounding to 10
    // happens only in the active count.
    EXPECT_EQ(pond.school.core.settings.koi.initial_count, 10.4);
    EXPECT_EQ(pond.school.core.koi_count, 10u);
    pond.apply_input(Input::KoiCount{100});
    EXPECT_EQ(pond.school.core.koi_count, 48u);
    // The input changes the school; the step then brings the new count into the view.
    pond.step_with_alpha({}, 0);
    EXPECT_EQ(pond.view.koi.size(), 48u);
}

TEST(SimInputs, FeedWithTheMemoryOffLeavesTheMemoryAlone) {
    auto settings = scene();
    settings.koi_life.memory.enabled = false;
    auto pond = make_sim(settings, 7, {{0, 0, 960, 540}});
    // This count is used for both ponds. They start from the same seed and scene, so a fresh pond
    // with the memory on begins at the same number.
    const auto counter = pond.school.change_count;
    pond.apply_input(Input::Feed{480, 270});
    // The food drops all the same; only the remembering is switched off.
    EXPECT_FALSE(pond.school.food.pellets.empty());
    EXPECT_EQ(pond.school.change_count, counter);

    settings.koi_life.memory.enabled = true;
    auto remembering = make_sim(settings, 7, {{0, 0, 960, 540}});
    remembering.apply_input(Input::Feed{480, 270});
    // One feed is one change, and it also asks for the koi's world to be rebuilt.
    EXPECT_EQ(remembering.school.change_count, counter + 1);
    EXPECT_TRUE(remembering.school.world.rebuild);
}

TEST(SimInputs, BringVisitorBringsItAndDisarmsTheDirector) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    // Armed by hand, so that the check below cannot pass merely because a new pond's director was
    // unarmed.
    pond.school.director.armed = true;
    pond.apply_input(Input::BringVisitor{sim::VisitorKind::Goose});
    EXPECT_FALSE(pond.school.director.armed);
    ASSERT_TRUE(pond.school.visitors.goose.has_value());
    EXPECT_EQ(pond.school.visitors.goose->id, 1u);
    // The ball comes as an input of a step, since the view is read next. The goose brought before
    // must survive that step and appear beside it.
    pond.step_with_alpha(std::vector<Input>{Input::BringVisitor{sim::VisitorKind::Ball}}, 0);
    ASSERT_TRUE(pond.view.goose.has_value());
    ASSERT_TRUE(pond.view.ball.has_value());
    EXPECT_EQ(pond.view.ball->radius, scene().visitors.ball.radius);
    EXPECT_EQ(pond.view.goose->length, scene().visitors.goose.length);
}

TEST(SimInputs, VisitorsLeaveSendsBothAway) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    pond.apply_input(Input::BringVisitor{sim::VisitorKind::Goose});
    pond.apply_input(Input::BringVisitor{sim::VisitorKind::Ball});
    pond.apply_input(Input::VisitorsLeave{});
    // Leaving is a state and not a removal: both visitors still exist after the input, which is
    // why they can be read here.
    EXPECT_EQ(pond.school.visitors.goose->state, life_goose::GooseState::Leaving);
    EXPECT_EQ(pond.school.visitors.ball->state, life_ball::BallState::Leaving);
}

TEST(SimInputs, BringFrogOnlyWhenEnabledAndAway) {
    auto settings = scene();
    settings.frog.enabled = false;
    auto pond = make_sim(settings, 7, {{0, 0, 1920, 1080}});
    pond.apply_input(Input::BringFrog{});
    EXPECT_FALSE(pond.school.frog.present());

    settings.frog.enabled = true;
    auto with_frog = make_sim(settings, 7, {{0, 0, 1920, 1080}});
    // No step has run, so the pads are synced by hand: first the school's, then the frog's for the
    // pond's 1920 × 1080. The frog arrives at a pad and needs them in place.
    with_frog.school.sync_pads();
    with_frog.school.frog.sync_pads(with_frog.school.core.settings, 1920, 1080);
    with_frog.apply_input(Input::BringFrog{});
    ASSERT_TRUE(with_frog.school.frog.present());
    const auto pad = with_frog.school.frog.pad;
    // Bringing a frog that is already there must not move it to another pad.
    with_frog.apply_input(Input::BringFrog{});
    EXPECT_EQ(with_frog.school.frog.pad, pad);
}

TEST(SimInputs, HungryNowMakesEveryKoiHungryNow) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    // Two steps move the wall clock off its start, so the time stamped on the koi is shown to be
    // the current one.
    run(pond, 2);
    const auto counter = pond.school.change_count;
    pond.apply_input(Input::HungryNow{});
    for (const auto& record : pond.school.life) EXPECT_EQ(record.hungry_at, pond.wall_ms);
    // The counter rises once for the whole input, not once for each koi.
    EXPECT_EQ(pond.school.change_count, counter + 1);
}

TEST(SimInputs, StageInstallsTheSettingsAndBlendsToTheNewGrade) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    auto change = std::make_shared<sim::StageChange>();
    change->blend_seconds = 2.0;
    change->settings = scene();
    change->settings.water.clarity += 0.1;
    change->grade = pond_sim::test::koi_pond().grade;
    change->grade.rain_strength = 0.5;
    pond.apply_input(Input::Stage{change});
    // The settings and the grade take effect at once; only the looks move gradually towards their
    // new target.
    EXPECT_EQ(pond.school.core.settings, change->settings);
    EXPECT_EQ(pond.grade, change->grade);
    // The grade's rain strength acts as a switch for the level: 0.5 gives full rain, and 0,
    // further down, gives none.
    EXPECT_EQ(pond.school.ripples.rain_level, 1.0);
    // The rate is the constant divided by the blend time, about 2.303 for 2 seconds, so a longer
    // blend gets a smaller rate.
    EXPECT_EQ(pond.school.looks->rate, 4.605170185988092 / 2.0);
    EXPECT_EQ(static_cast<const looks::LookValues&>(pond.school.looks->target),
              static_cast<const looks::LookValues&>(looks::from_settings(change->settings, change->grade)));

    // Without a blend time the rate stays.
    auto plain = std::make_shared<sim::StageChange>(*change);
    // The copy keeps the new settings and drops the blend time, so the rate must stay at the
    // default of a fresh pond.
    plain->blend_seconds.reset();
    plain->grade.rain_strength = 0;
    auto other = make_sim(scene(), 7, {{0, 0, 960, 540}});
    // A running timer, so that its reset by the dry grade can be seen.
    other.school.ripples.drop_timer = 3;
    other.apply_input(Input::Stage{plain});
    EXPECT_EQ(other.school.looks->rate, looks::default_rate);
    EXPECT_EQ(other.school.ripples.rain_level, 0.0);
    EXPECT_EQ(other.school.ripples.drop_timer, 0.0);
}

TEST(SimInputs, TagsAreFixed) {
    EXPECT_EQ(Input(Input::Call{}).tag(), 0u);
    EXPECT_EQ(Input(Input::Rain{}).tag(), 4u);
    EXPECT_EQ(Input(Input::Stage{}).tag(), 8u);
    EXPECT_EQ(Input(Input::BringFrog{}).tag(), 13u);
    EXPECT_EQ(Input(Input::SkipTime{}).tag(), 15u);
    // Together with the sampled tags, the total of 16 catches an alternative that is added,
    // removed or moved past one of the samples.
    EXPECT_EQ(std::variant_size_v<Input::Value>, 16u);
}

// --- Settings changes.

pond_settings::effects::Changes changes_of(std::initializer_list<const char*> names) {
    // Only the effect names are filled in. The list of single changes stays empty, so a test of
    // the shift has to add its own.
    pond_settings::effects::Changes changes;
    for (const char* name : names) changes.effects.insert(name);
    return changes;
}

// One entry as the shift reads it: the path of the moved value, the numbers before and after in
// scene units, and the effect it belongs to.
pond_settings::effects::Change school_moved(std::size_t index, const char* axis, double before, double after) {
    return {{"tiny-fish-schools", index, axis}, before, after, std::string("tiny-fish:shift")};
}

TEST(SimApply, TinyFishRespawnRunsBeforeTheShift) {
    // The respawn carries the old fish over and spawns five more; the shift
    // that follows moves the new ones too.
    auto moved = scene();
    ASSERT_FALSE(moved.tiny_fish_schools.empty());
    const double before = moved.tiny_fish_schools[0].x;
    moved.tiny_fish_schools[0].x = before + 24;
    moved.tiny_fish_schools[0].count += 5;

    auto respawned = make_sim(scene(), 7, {{0, 0, 960, 540}});
    // This pond gets the respawn alone and serves as the measure: the other must equal it plus the
    // shift.
    respawned.apply({moved, respawned.grade, changes_of({"tiny-fish:respawn"})});

    auto both = make_sim(scene(), 7, {{0, 0, 960, 540}});
    // The shift is named first, yet must run second. Run the other way round, the five new fish
    // would miss it.
    auto changes = changes_of({"tiny-fish:shift", "tiny-fish:respawn"});
    changes.changes.push_back(school_moved(0, "x", before, before + 24));
    both.apply({moved, both.grade, changes});

    // The shift scales from a scene width of 480 to the pond's: 24 × 960 / 480 = 48.
    const double dx = 24 * 960.0 / 480;
    const auto& school = respawned.school.tiny_fish.schools[0];
    EXPECT_EQ(both.school.tiny_fish.schools[0].centre, (math::Vec2{school.centre.x + dx, school.centre.y}));
    // Equal sizes are required before the loop indexes both lists with the same numbers.
    ASSERT_EQ(both.school.tiny_fish.fish.size(), respawned.school.tiny_fish.fish.size());
    // A school's fish lie next to each other in the shared list, from `first_fish` on, so this
    // walks old and new fish alike.
    for (std::size_t j = 0; j < school.fish_count; ++j) {
        const auto& spawned = respawned.school.tiny_fish.fish[school.first_fish + j];
        const auto& shifted = both.school.tiny_fish.fish[school.first_fish + j];
        EXPECT_EQ(shifted.pos, (math::Vec2{spawned.pos.x + dx, spawned.pos.y})) << j;
    }
}

TEST(SimApply, TinyFishShiftMovesTheSchoolAndItsFish) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    const auto fish_before = pond.school.tiny_fish.fish;
    const auto centre = pond.school.tiny_fish.schools[1].centre;
    auto changes = changes_of({"tiny-fish:shift"});
    changes.changes.push_back(school_moved(1, "y", 100, 127));
    // Shapes that do not fit are skipped.
    changes.changes.push_back(school_moved(1, "heading", 0, 1));
    // The value before is text here, so there is no distance to take. The entry above it names a
    // heading instead of x or y, and the one below belongs to the respawn.
    changes.changes.push_back({{"tiny-fish-schools", 1, "x"}, "a", 3.0, std::string("tiny-fish:shift")});
    changes.changes.push_back({{"tiny-fish-schools", 1, "x"}, 1.0, 3.0, std::string("tiny-fish:respawn")});
    // The settings passed are the old ones, so the movement can come only from the listed change.
    pond.apply({scene(), pond.grade, changes});
    // Heights scale from 270: 27 × 540 / 270 = 54.
    const double dy = 27 * 540.0 / 270;
    EXPECT_EQ(pond.school.tiny_fish.schools[1].centre, (math::Vec2{centre.x, centre.y + dy}));
    for (std::size_t i = 0; i < fish_before.size(); ++i) {
        const auto& fish = pond.school.tiny_fish.fish[i];
        // Fish of the other schools must keep their exact positions, and no fish may move along x,
        // which the skipped entries name.
        const double moved = fish.school == 1 ? dy : 0.0;
        EXPECT_EQ(fish.pos, (math::Vec2{fish_before[i].pos.x, fish_before[i].pos.y + moved}));
    }
}

TEST(SimApply, TinyFishShiftOnTwoDisplaysDoesNothing) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}, {960, 0, 960, 540}});
    const auto fish_before = pond.school.tiny_fish.fish;
    const auto schools_before = pond.school.tiny_fish.schools;
    auto changes = changes_of({"tiny-fish:shift"});
    // A well-formed move of 40 units, which would shift the school on a single display.
    changes.changes.push_back(school_moved(0, "x", 100, 140));
    pond.apply({scene(), pond.grade, changes});
    EXPECT_EQ(pond.school.tiny_fish.fish, fish_before);
    EXPECT_EQ(pond.school.tiny_fish.schools, schools_before);
}

TEST(SimApply, ButterflyRespawnWinsOverKeep) {
    auto settings = scene();
    settings.butterflies.visible_count = 3;
    // All three ponds share seed, scene and 20 steps, so they are equal before `apply` and any
    // later difference comes from the effect names.
    auto keep_only = make_sim(scene(), 7, {{0, 0, 960, 540}});
    run(keep_only, 20);
    auto respawn_only = make_sim(scene(), 7, {{0, 0, 960, 540}});
    run(respawn_only, 20);
    auto both = make_sim(scene(), 7, {{0, 0, 960, 540}});
    run(both, 20);

    keep_only.apply({settings, keep_only.grade, changes_of({"butterflies:keep"})});
    respawn_only.apply({settings, respawn_only.grade, changes_of({"butterflies:respawn"})});
    both.apply({settings, both.grade, changes_of({"butterflies:keep", "butterflies:respawn"})});
    EXPECT_EQ(bytes_of(both), bytes_of(respawn_only));
    // Without this, the equality above would also hold if keeping and respawning gave the same
    // butterflies.
    EXPECT_NE(bytes_of(both), bytes_of(keep_only));
}

TEST(SimApply, KoiCountIsRoundedAndHeldTo48) {
    struct Case {
        double count;
        std::size_t active;
    };
    // A half rounds up, so 2.5 gives 3 while 2.4999 gives 2. The limits of 0 and 48 hold the rest.
    const Case cases[] = {{2.5, 3}, {60, 48}, {2.4999, 2}, {-1, 0}};
    for (const auto& c : cases) {
        auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
        auto settings = scene();
        settings.koi.initial_count = c.count;
        pond.apply({settings, pond.grade, changes_of({"koi:count"})});
        EXPECT_EQ(pond.school.core.koi_count, c.active) << c.count;
        // `apply` rewrites the view itself, so the new count shows without another step.
        EXPECT_EQ(pond.view.koi.size(), c.active) << c.count;
    }
}

TEST(SimApply, EqualGradeAndNoNamesOnlyRewritesTheView) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    run(pond, 5);
    // The flag is cleared and the view's koi are emptied by hand: the first must stay as it is,
    // and the second must be filled again.
    pond.school.world.rebuild = false;
    const auto target = pond.school.looks->target;
    pond.view.koi.clear();
    pond.apply({scene(), pond.grade, changes_of({})});
    EXPECT_FALSE(pond.school.world.rebuild);
    EXPECT_EQ(static_cast<const looks::LookValues&>(pond.school.looks->target),
              static_cast<const looks::LookValues&>(target));
    EXPECT_EQ(pond.view.koi.size(), pond.school.core.koi_count);
}

TEST(SimApply, AGradeChangeRetargetsTheLooksAndTheRain) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    auto grade = pond.grade;
    grade.contrast += 0.2;
    grade.rain_strength = 1;
    // No effect is named. The pond finds the new grade by comparing it with its own.
    pond.apply({scene(), grade, changes_of({})});
    EXPECT_EQ(pond.grade, grade);
    EXPECT_EQ(pond.school.ripples.rain_level, 1.0);
    EXPECT_EQ(static_cast<const looks::LookValues&>(pond.school.looks->target),
              static_cast<const looks::LookValues&>(looks::from_settings(scene(), grade)));
    // Unlike a stage change with a blend time, this path leaves the blend rate at its default.
    EXPECT_EQ(pond.school.looks->rate, looks::default_rate);
}

TEST(SimInstall, EqualSettingsChangeNothing) {
    auto pond = make_sim(scene(), 7, {{0, 0, 960, 540}});
    pond.school.world.rebuild = false;
    // Installing equal settings must not ask for a rebuild, which would be work for nothing.
    pond.install_laid_out(scene());
    EXPECT_FALSE(pond.school.world.rebuild);

    auto changed = scene();
    // Both ends of the range rise by 1, so it stays in order while the settings become unequal.
    changed.tiny_fish.cruise_speed = {changed.tiny_fish.cruise_speed[0] + 1, changed.tiny_fish.cruise_speed[1] + 1};
    pond.install_laid_out(changed);
    EXPECT_TRUE(pond.school.world.rebuild);
    EXPECT_EQ(pond.school.core.settings, changed);
    // The tiny fish hold their own copy of their settings, which has to be renewed along with the
    // school's.
    EXPECT_EQ(pond.school.tiny_fish.config, changed.tiny_fish);
}

// --- The greeting check.

TEST(SimGreeting, DisabledGreetingsGiveNoneEvenWhenForced) {
    auto settings = scene();
    settings.koi_life.greeting.enabled = false;
    auto pond = make_sim(settings, 7, {{0, 0, 960, 540}});
    // The setting is stronger than force: a forced check gives no greeting either.
    EXPECT_EQ(pond.check_greeting(true), std::nullopt);
    EXPECT_EQ(pond.check_greeting(false), std::nullopt);
}

TEST(SimGreeting, ForcedGivesAFullGreeting) {
    auto settings = scene();
    settings.koi_life.greeting.enabled = true;
    auto pond = make_sim(settings, 7, {{0, 0, 960, 540}});
    // No greeting time is set up here; force alone is enough, and the check also starts the
    // greeting in the school.
    EXPECT_EQ(pond.check_greeting(true), sim::GreetingKind::Full);
    EXPECT_TRUE(pond.school.greeting.active);
}

TEST(SimGreeting, BeforeTheDayStartOnTheFirstTheReferenceIsThePreviousDay) {
    // 1 March 2026, 05:00 UTC; the day starts at 06:00.
    const double start = static_cast<double>(pond_sim::test::days_from_civil(2026, 2, 1) * 86'400'000 + 5 * 3'600'000);
    // Months count from 0, so this is 28 February at 06:00, the day start that applies at five in
    // the morning on 1 March.
    const double previous_start = static_cast<double>(pond_sim::test::days_from_civil(2026, 1, 28) * 86'400'000 +
                                                      6 * 3'600'000);
    auto settings = scene();
    settings.koi_life.greeting.enabled = true;
    // The fraction is dropped: the calendar is asked for hour 6, as the expected list below shows.
    settings.koi_life.greeting.day_start_hour = 6.7;
    // With the mini greeting off, the second pond can give only a full greeting or none.
    settings.koi_life.greeting.mini_greeting = false;

    auto greeted_before = make_sim(settings, 7, {{0, 0, 960, 540}}, start);
    // `make_sim` puts a UtcCalendar into the pond, so the cast is valid and the recorded questions
    // can be read.
    auto& calendar = static_cast<pond_sim::test::UtcCalendar&>(*greeted_before.calendar);
    // One millisecond before the day start counts as not yet greeted.
    greeted_before.school.last_greeted_at = previous_start - 1;
    EXPECT_EQ(greeted_before.check_greeting(false), sim::GreetingKind::Full);
    using At = pond_sim::test::UtcCalendar::At;
    // The check asks for today's start first and, as that is still ahead, for the day before. It
    // simply subtracts 1, giving day 0 of March, and relies on the calendar to turn that into 28
    // February.
    EXPECT_EQ(*calendar.asked, (std::vector<At>{{2026, 2, 1, 6}, {2026, 2, 0, 6}}));

    auto greeted_since = make_sim(settings, 7, {{0, 0, 960, 540}}, start);
    // A greeting exactly at the day start belongs to the new day, so none is due.
    greeted_since.school.last_greeted_at = previous_start;
    EXPECT_EQ(greeted_since.check_greeting(false), std::nullopt);
}

TEST(SimGreeting, MiniGreetingAfterTheUserWasAway) {
    auto settings = scene();
    settings.koi_life.greeting.enabled = true;
    settings.koi_life.greeting.mini_greeting = true;
    settings.koi_life.greeting.mini_after_hours = 2;
    auto pond = make_sim(settings, 7, {{0, 0, 960, 540}});
    // Greeted just now, so no full greeting is due and only the absence can bring one.
    pond.school.last_greeted_at = pond.wall_ms;
    // One millisecond short of two hours away. The limit itself, set below, already counts as
    // away.
    pond.school.last_seen_at = pond.wall_ms - 2 * 3'600'000 + 1;
    EXPECT_EQ(pond.check_greeting(false), std::nullopt);
    pond.school.last_seen_at = pond.wall_ms - 2 * 3'600'000;
    EXPECT_EQ(pond.check_greeting(false), sim::GreetingKind::Mini);
}

// --- The view.

TEST(SimView, DropsAndAddsFrogViewsThroughTheSpare) {
    auto pond = make_sim(pond_sim::test::lively_settings(), 7, {{0, 0, 1920, 1080}});
    // As no step has run, the pads have to be synced before the frog can be brought.
    pond.school.sync_pads();
    pond.school.frog.sync_pads(pond.school.core.settings, 1920, 1080);
    pond.apply_input(Input::BringFrog{});
    ASSERT_TRUE(pond.school.frog.present());
    pond.write_view();
    ASSERT_TRUE(pond.view.frog.has_value());
    EXPECT_EQ(pond.view.frog->state, "arrive");
    // The state is set directly, skipping the frog's way out, to test the view writing alone.
    pond.school.frog.state = frog::FrogState::None;
    pond.write_view();
    EXPECT_FALSE(pond.view.frog.has_value());
    // The last frog view waits in the spare and comes back with the frog.
    EXPECT_EQ(pond.spare_frog_view.state, "arrive");
    pond.school.frog.state = frog::FrogState::Sit;
    pond.write_view();
    ASSERT_TRUE(pond.view.frog.has_value());
    EXPECT_EQ(pond.view.frog->state, "sit");
    // The spare is handed back rather than copied, so it is left without a state once the frog is
    // in the view again.
    EXPECT_TRUE(pond.spare_frog_view.state.empty());
}

// --- Whole ponds.

std::vector<std::uint8_t> run_script(std::uint32_t seed, int steps) {
    const auto settings = pond_sim::test::lively_settings();
    auto pond = make_sim(settings, seed, {{0, 0, 1280, 720}});
    pond_sim::test::SoakScript script(settings);
    for (int i = 0; i < steps; ++i) {
        // The script counts steps from 1 and is asked for the step about to run, hence the + 1.
        // The returned list is the script's own buffer, cleared by the next call, so it must be
        // used within this round.
        const auto& inputs = script.inputs(pond.step_count + 1, pond.view.size.width, pond.view.size.height);
        pond.step_with_alpha(inputs, 0);
    }
    return pond_sim::test::ViewBytes::of(pond.view);
}

TEST(SimDeterminism, SameSeedSettingsInputsAndCalendarGiveTheSameView) {
    const auto first = run_script(20261217, 3000);
    const auto second = run_script(20261217, 3000);
    const auto other = run_script(20261218, 3000);
    EXPECT_EQ(first, second);
    // The script draws from its own fixed seed, so the pond's seed is the only difference here.
    // This shows that the seed reaches the view and that the equality above means something.
    EXPECT_NE(first, other);
}

TEST(SimSoak, TenThousandScriptedStepsStayFiniteAndInBounds) {
    const auto settings = pond_sim::test::lively_settings();
    auto pond = make_sim(settings, 99, {{0, 0, 1920, 1080}});
    pond_sim::test::SoakScript script(settings);
    bool ball = false;
    bool goose = false;
    bool frog = false;
    for (int i = 0; i < 10'000; ++i) {
        const auto& inputs = script.inputs(pond.step_count + 1, pond.view.size.width, pond.view.size.height);
        // Alpha runs through 0, 0.25, 0.5 and 0.75, so stage times between steps are covered too.
        pond.step_with_alpha(inputs, (i % 4) * 0.25);
        const auto& view = pond.view;
        // Fatal checks end the run at the first bad step and name it, before the NaN spreads and
        // hides where it began.
        ASSERT_FALSE(pond_sim::test::view_has_nan(view)) << "step " << pond.step_count;
        ASSERT_EQ(view.koi.size(), pond.school.core.koi_count);
        // The script asks for up to 59 koi, so the limit of 48 is really put to the test.
        ASSERT_LE(view.koi.size(), 48u);
        ASSERT_LE(view.koi_order.size(), 48u);
        ASSERT_EQ(view.ripples.size(), pond.school.ripples.slots.size());
        // Visitors and the frog come and go, so each is noted when seen at some step rather than
        // looked for at the end. The script brings the ball at step 13, the frog at 19 and the
        // goose at 1213.
        ball = ball || view.ball.has_value();
        goose = goose || view.goose.has_value();
        frog = frog || view.frog.has_value();
    }
    EXPECT_TRUE(ball);
    EXPECT_TRUE(goose);
    EXPECT_TRUE(frog);
    // The reserved room must outlast all the rewriting of the view.
    EXPECT_GE(pond.view.koi.capacity(), 48u);
}

} // namespace
