// The greeting: who takes part, where the koi meet, when the flick comes
// and when the group breaks up.

#include "pond_sim/school.hpp"

#include "settings_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

namespace pond_sim::school {
namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using life_pond_life::GreetingKind;
using life_pond_life::GreetingStatus;
using pond_settings::types::Settings;

// step_greeting turns seconds into steps by multiplying by 30, so a change to this step has to be
// made there too.
constexpr double kDt = 1.0 / 30.0;
constexpr double kNow = 1.7e12;

Settings greeting_settings() {
    auto settings = test::default_settings();
    settings.koi_life.greeting.enabled = true;
    // The sizes 2 to 4 fit the thresholds of MiniSendsByItsThresholds: 2 + 2u rounded to the
    // nearest whole number gives 2 below u = 0.25, 3 below 0.75 and 4 from there on.
    settings.koi_life.greeting.mini_koi = {2, 4};
    // Memory stays off so that greetings meet at the fallback point (500, 408) unless a test asks
    // for something else.
    settings.koi_life.memory.enabled = false;
    return settings;
}

// A school of `count` free koi in a 1000 × 600 pond, playful.
School greeting_school(const Settings& settings = greeting_settings(), std::size_t count = 10) {
    auto school = School::new_seeded(settings, 9, 1000, 600);
    school.core.koi_count = count;
    // The pace of 1 and the time limit of 22 s expected further down hold for this mood; a mood of
    // 0.2 stretches the limit to 26.4 s.
    school.core.mood_weight = 1.0;
    school.now_ms = kNow;
    for (std::size_t i = 0; i < school.core.koi.size(); ++i) {
        auto& fish = school.core.koi[i];
        // Twelve koi to a row, 70 apart, with rows 40 apart, so no two share a spot: koi 13 lands
        // at (170, 140).
        fish.position = {100.0 + 70.0 * static_cast<double>(i % 12), 100.0 + 40.0 * static_cast<double>(i / 12)};
        fish.chase_kind = ChaseKind::Call;
        fish.chase_phase = ChasePhase::Idle;
    }
    return school;
}

// The meeting point is taken from the first source that applies: the centre of the feeding memory
// when memory is on, then the last call point, then half the width and 0.68 of the height (0.68 ×
// 600 = 408). Call points are held 20 inside the edge, so (5, 5) becomes (20, 20) and x = 990
// becomes 980.
TEST(Greet, MeetingPoint) {
    const struct {
        bool memory;
        std::optional<math::Vec2> call;
        math::Vec2 expected;
    } cases[] = {
        {false, std::nullopt, {500, 408}},
        {false, math::Vec2{5, 5}, {20, 20}},
        {false, math::Vec2{990, 300}, {980, 300}},
        {true, math::Vec2{5, 5}, {250, 300}},
    };
    for (const auto& c : cases) {
        auto settings = greeting_settings();
        settings.koi_life.memory.enabled = c.memory;
        auto school = greeting_school(settings);
        if (c.call) {
            school.core.call_active = true;
            school.core.last_call_point = *c.call;
        }
        // Four equal cells round (0.25, 0.5) of the 12 × 8 grid.
        for (const std::size_t cell : {3 * 12 + 2, 3 * 12 + 3, 4 * 12 + 2, 4 * 12 + 3})
            school.feeding_memory.weights[cell] = 50;
        school.feeding_memory.decayed_at = kNow;
        ASSERT_TRUE(school.greet(GreetingKind::Full));
        EXPECT_NEAR(school.greeting_point.x, c.expected.x, 1e-9);
        EXPECT_NEAR(school.greeting_point.y, c.expected.y, 1e-9);
    }
}

// Four reasons to refuse: greetings switched off, one already running, no koi at all, and koi that
// are all busy with food.
TEST(Greet, RefusesAndChangesNothing) {
    const struct {
        bool enabled;
        bool running;
        std::size_t count;
        bool at_food;
    } cases[] = {{false, false, 10, false}, {true, true, 10, false}, {true, false, 0, false}, {true, false, 10, true}};
    for (const auto& c : cases) {
        auto settings = greeting_settings();
        settings.koi_life.greeting.enabled = c.enabled;
        auto school = greeting_school(settings, c.count);
        if (c.running) {
            ASSERT_TRUE(school.greet(GreetingKind::Full));
        }
        if (c.at_food) {
            for (auto& fish : school.core.koi) {
                fish.chase_kind = ChaseKind::Food;
                fish.chase_phase = ChasePhase::Approach;
            }
        }
        // Written after the optional first greeting, which stamps this field itself; the odd value
        // 7 then shows up a write by a refused call. The change count is read late for the same
        // reason.
        school.last_greeted_at = 7;
        const auto changes = school.change_count;
        for (const auto kind : {GreetingKind::Full, GreetingKind::Mini}) EXPECT_FALSE(school.greet(kind));
        EXPECT_EQ(school.last_greeted_at, 7);
        EXPECT_EQ(school.change_count, changes);
        EXPECT_EQ(school.greeting.active, c.running);
    }
}

TEST(Greet, StartsAndMarksItsKoi) {
    auto school = greeting_school();
    // Koi 4 is at its food and is left out, so nine take part and the participant list skips an
    // index: participant 4 is koi 5.
    school.core.koi[4].chase_kind = ChaseKind::Food;
    school.core.koi[4].chase_phase = ChasePhase::Arrive;
    ASSERT_TRUE(school.greet(GreetingKind::Full));
    EXPECT_EQ(school.last_greeted_at, kNow);
    EXPECT_EQ(school.change_count, 1u);
    const auto& run = school.greeting;
    ASSERT_EQ(run.participants.size(), 9u);
    for (std::size_t p = 0; p < 9; ++p) {
        EXPECT_EQ(run.participants[p].koi_index, p < 4 ? p : p + 1);
        EXPECT_EQ(run.status[p], GreetingStatus::Waiting);
        EXPECT_GE(run.participants[p].gulps, 3u);
        EXPECT_LE(run.participants[p].gulps, 6u);
    }
    // The life list is longer than the ten koi in use, so indices 10 and 11 check that koi beyond
    // koi_count are not marked.
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(school.life[i].in_greeting, i < 10 && i != 4) << i;
    EXPECT_EQ(run.time_limit, 22.0);
    EXPECT_EQ(run.pace, 1.0);
    // The most temperamental koi sets off first.
    std::size_t eager = 0;
    std::size_t first = 0;
    for (std::size_t p = 0; p < 9; ++p) {
        const auto i = run.participants[p].koi_index;
        if (school.core.koi[i].temperament > school.core.koi[run.participants[eager].koi_index].temperament)
            eager = p;
        if (run.participants[p].start_at < run.participants[first].start_at) first = p;
    }
    EXPECT_EQ(first, eager);
}

TEST(Greet, MiniSendsByItsThresholds) {
    std::array<int, 5> seen{};
    for (std::uint32_t seed = 1; seed <= 120; ++seed) {
        auto school = greeting_school();
        school.life_rng = XorShift32{seed};
        // A copy of the generator, so looking at the next draw does not use it up before greet
        // takes it for the group size.
        auto peek = school.life_rng;
        const double u0 = peek.next_f64();
        const std::size_t expected = u0 < 0.25 ? 2 : (u0 < 0.75 ? 3 : 4);
        ASSERT_TRUE(school.greet(GreetingKind::Mini));
        EXPECT_EQ(school.greeting.participants.size(), expected) << u0;
        seen[expected] += 1;
    }
    EXPECT_GT(seen[2], 0);
    EXPECT_GT(seen[3], 0);
    EXPECT_GT(seen[4], 0);

    // A lone koi makes a group of one, although the setting asks for at least two: the size is
    // capped by the koi that are free.
    auto single = greeting_school(greeting_settings(), 1);
    ASSERT_TRUE(single.greet(GreetingKind::Mini));
    EXPECT_EQ(single.greeting.participants.size(), 1u);
}

TEST(Greet, ASingleKoiGoesStraightTowardTheMiddle) {
    auto school = greeting_school(greeting_settings(), 1);
    ASSERT_TRUE(school.greet(GreetingKind::Full));
    const auto& one = school.greeting.participants[0];
    // The angle points from the meeting point (500, 408) to the middle of the pond (500, 300):
    // atan2(−108, 0), which is −π/2.
    EXPECT_EQ(one.angle, std::atan2(300 - 408.0, 0.0));
    // The tolerance is 2.3 × 0.5 × 0.08 = 0.092, so the koi sets off between about 0.108 and 0.292
    // s.
    EXPECT_NEAR(one.start_at, 0.2, 2.3 * 0.5 * 0.08 + 1e-12);
}

// Steps the greeting alone (the koi's chases stand still) until it ends or
// `seconds` have passed.
void step_greeting(School& school, double seconds) {
    // Rounds to the nearest step count, since a product a hair under a whole number would
    // otherwise lose a step; 3 s makes 90 steps.
    for (int k = 0; k < static_cast<int>(std::lround(seconds * 30)) && school.greeting.active; ++k)
        school.update_greeting(kDt);
}

TEST(UpdateGreeting, KoiThatNeverArriveAreDismissedAtTheTimeLimit) {
    for (const double mood : {1.0, 0.2}) {
        auto school = greeting_school();
        school.core.mood_weight = mood;
        ASSERT_TRUE(school.greet(GreetingKind::Full));
        const double limit = mood < 0.5 ? 26.4 : 22.0;
        double before = 0;
        while (school.greeting.active) {
            // Holds the time before the last step, so the two checks after the loop pin the end to
            // the very step that reaches the limit.
            before = school.greeting.elapsed;
            school.update_greeting(kDt);
        }
        EXPECT_LT(before, limit);
        EXPECT_GE(school.greeting.elapsed, limit);
        for (std::size_t p = 0; p < 10; ++p) EXPECT_EQ(school.greeting.status[p], GreetingStatus::Done);
        for (const auto& record : school.life) EXPECT_FALSE(record.in_greeting);
        // Their visits are over: each darts off.
        for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(school.core.koi[i].swim_state, koi::SwimState::Burst) << i;
    }
}

TEST(UpdateGreeting, FlicksWhenSixOfTenHaveArrivedForOneAndAHalfSeconds) {
    for (const std::size_t arrived : {6u, 5u}) {
        auto school = greeting_school();
        ASSERT_TRUE(school.greet(GreetingKind::Full));
        // Three seconds are enough for all ten to be sent. As all ten koi take part, participant
        // and koi indices agree, and the arrivals can be set by hand on the koi.
        step_greeting(school, 3);
        for (std::size_t p = 0; p < 10; ++p) ASSERT_EQ(school.greeting.status[p], GreetingStatus::Sent);
        for (std::size_t i = 0; i < arrived; ++i) school.core.koi[i].chase_phase = ChasePhase::Arrive;
        school.update_greeting(kDt);
        const double first = school.greeting.first_arrival_at;
        ASSERT_GT(first, 0);
        // A negative flick_at means no flick yet. Sixty steps are 2 s, beyond the 1.5 s wait, so
        // with five arrivals the loop runs out instead of hanging.
        for (int k = 0; k < 60 && school.greeting.flick_at < 0; ++k) school.update_greeting(kDt);
        if (arrived == 6) {
            EXPECT_GE(school.greeting.flick_at - first, 1.5);
            EXPECT_LT(school.greeting.flick_at - first, 1.5 + 1.5 * kDt);
            int flicked = 0;
            for (std::size_t i = 0; i < 10; ++i) flicked += school.core.koi[i].flick_timer > 0 ? 1 : 0;
            EXPECT_EQ(flicked, 1);
        } else {
            EXPECT_LT(school.greeting.flick_at, 0);
            EXPECT_TRUE(school.greeting.active);
        }
    }
}

TEST(CancelGreeting, LetsEveryKoiGoWithoutMoving) {
    auto school = greeting_school();
    ASSERT_TRUE(school.greet(GreetingKind::Full));
    step_greeting(school, 1);
    // A full copy, taken before cancelling. Unlike the end at the time limit, which sends the koi
    // off in a burst, cancelling must leave their swim states alone.
    const auto before = school.core.koi;
    school.cancel_greeting();
    EXPECT_FALSE(school.greeting.active);
    EXPECT_TRUE(school.greeting.participants.empty());
    for (const auto& record : school.life) EXPECT_FALSE(record.in_greeting);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(school.core.koi[i].swim_state, before[i].swim_state);
}

TEST(CallTo, DuringAGreetingCancelsIt) {
    auto school = greeting_school();
    ASSERT_TRUE(school.greet(GreetingKind::Full));
    school.call_to(300, 300);
    EXPECT_FALSE(school.greeting.active);
    for (const auto& record : school.life) EXPECT_FALSE(record.in_greeting);
    // A cancelled greeting leaves no waiting time behind: a new one starts although
    // last_greeted_at was stamped a moment ago.
    EXPECT_TRUE(school.greet(GreetingKind::Full));
}

} // namespace
} // namespace pond_sim::school
