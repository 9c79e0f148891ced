// The feeding memory: sessions, the grid splat, the half-hour bins, the
// usual-time expectation, the favourite spot, decay, and its JSON form.

#include "pond_sim/feeding_memory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <string>
#include <vector>

namespace pond_sim::feeding_memory {
namespace {

using pond_settings::Json;
using pond_settings::types::KoiLifeMemory;

constexpr double kDay = 86'400'000.0;
// A whole day in Unix milliseconds, so local times and instants line up.
constexpr double kMonday = 20'000 * kDay;

// The arguments are the values the tests vary; the session gap stays at 90 s. With the default of
// 3 sessions, the expectation and the spot need a weight of at least 0.7 × 3 = 2.1.
KoiLifeMemory settings(double half_life_days = 7, double min_sessions = 3, double expect_minutes = 30) {
    KoiLifeMemory s;
    s.enabled = true;
    s.half_life_days = half_life_days;
    s.session_gap_seconds = 90;
    s.min_sessions = min_sessions;
    s.expect_minutes = expect_minutes;
    return s;
}

sim::LocalTime at(int hour, int minute, double second = 0) {
    return {second, static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute)};
}

// Builds the instant that matches a local time on a given day after kMonday. For example, day 2 at
// 18:10 is kMonday plus two days plus 1090 minutes, or 65,400,000 ms.
double at_ms(double day, int hour, int minute) { return kMonday + day * kDay + (hour * 60.0 + minute) * 60'000; }

// The start value has to be 0.0: std::accumulate adds in the type of its start value, so an int 0
// would cut off the fractions of the weights.
double sum(const auto& values) { return std::accumulate(values.begin(), values.end(), 0.0); }

TEST(FeedingMemory, StartsEmpty) {
    const FeedingMemory memory;
    EXPECT_EQ(sum(memory.weights), 0);
    EXPECT_EQ(sum(memory.half_hours), 0);
    EXPECT_EQ(sum(memory.smoothed), 0);
    EXPECT_EQ(memory.decayed_at, 0);
    EXPECT_EQ(memory.last_feed_at, 0);
    EXPECT_EQ(memory.last_feed_x, 0);
    EXPECT_EQ(memory.last_feed_y, 0);
}

// Hour 9 falls in bin 18, two bins to the hour. The click's weight is shared between grid cells,
// but the shares add up to 1, so one feeding adds one to the grid as well as to the bins.
TEST(FeedingMemory, FirstClickIsAlwaysRecorded) {
    FeedingMemory memory;
    memory.record_feed(at(9, 0), settings(), 0.3, 0.4, 1);
    EXPECT_EQ(sum(memory.weights), 1);
    EXPECT_EQ(memory.half_hours[18], 1);
    EXPECT_EQ(memory.last_feed_at, 1);
    EXPECT_EQ(memory.last_feed_x, 0.3);
    EXPECT_EQ(memory.last_feed_y, 0.4);
}

// A second click after a first one at (0.3, 0.5): whether it is a new
// feeding. The half-life is 0 so that no decay blurs the counts.
struct SessionCase {
    const char* name;
    // May be negative, for a click whose clock reads earlier than the first one.
    double seconds_later;
    double x;
    // Whether the second click adds to the counts; the time and place of the last feeding move to
    // it in both cases.
    bool recorded;
};

// The gap is inclusive: 90 s still belongs to the session and 90.001 s does not. A nearby click is
// merged, while one 0.20 away counts at once, and so does one that lies before the last feeding in
// time.
TEST(FeedingMemory, ASecondClickCountsOnlyOutsideTheSessionOrFarAway) {
    const SessionCase cases[] = {
        {"60 s later, 0.10 away", 60, 0.4, false},
        {"60 s later, 0.20 away", 60, 0.5, true},
        {"at the gap, 0.10 away", 90, 0.4, false},
        {"past the gap, 0.10 away", 90.001, 0.4, true},
        {"at the same instant", 0, 0.3, false},
        {"before it (clock set back)", -1, 0.3, true},
    };
    for (const auto& c : cases) {
        FeedingMemory memory;
        const double first = kMonday;
        const double second = first + c.seconds_later * 1000;
        memory.record_feed(at(9, 0), settings(0), 0.3, 0.5, first);
        memory.record_feed(at(9, 1), settings(0), c.x, 0.5, second);
        EXPECT_EQ(sum(memory.half_hours), c.recorded ? 2 : 1) << c.name;
        // The grid holds fractional shares of each click, so its sum may be off by rounding, while
        // the bins gain whole ones and can be compared exactly.
        EXPECT_NEAR(sum(memory.weights), c.recorded ? 2 : 1, 1e-12) << c.name;
        // Taken in either way: the session now runs from this click.
        EXPECT_EQ(memory.last_feed_at, second) << c.name;
        EXPECT_EQ(memory.last_feed_x, c.x) << c.name;
    }
}

// Gap and distance are measured from the last click, merged or not. If they were measured from the
// last recorded one, the third click would be 120 s late and would start a second session.
TEST(FeedingMemory, ARunOfNearbyClicksKeepsExtendingOneSession) {
    FeedingMemory memory;
    memory.record_feed(at(9, 0), settings(0), 0.3, 0.5, kMonday);
    memory.record_feed(at(9, 1), settings(0), 0.4, 0.5, kMonday + 60'000);
    // 120 s after the recorded click and 0.2 away from it, but within the
    // gap and 0.15 of the click before.
    memory.record_feed(at(9, 2), settings(0), 0.5, 0.5, kMonday + 120'000);
    EXPECT_EQ(sum(memory.half_hours), 1);
    EXPECT_EQ(sum(memory.weights), 1);
    EXPECT_EQ(memory.last_feed_at, kMonday + 120'000);
    EXPECT_EQ(memory.last_feed_x, 0.5);
}

struct SplatCase {
    const char* name;
    // Position as a fraction of the pond's width; values outside 0 to 1 and NaN are allowed as
    // input.
    double x;
    double y;
    // (column, row, weight) of every cell that gains weight.
    std::vector<std::tuple<std::size_t, std::size_t, double>> cells;
};

// A cell's centre lies half a cell in, so x = 0.5 gives 0.5 × 12 − 0.5 = 5.5, halfway between
// columns 5 and 6, and y = 0.5 gives 3.5, between rows 3 and 4: four shares of 0.25. Beyond the
// outermost centres the edge cell takes the whole share. Positions are clamped to the pond, and
// NaN lands at 0.
TEST(FeedingMemory, SpreadsEachFeedingOverTheFourNearestCells) {
    const SplatCase cases[] = {
        {"the top-left corner", 0, 0, {{0, 0, 1}}},
        {"the bottom-right corner", 1, 1, {{11, 7, 1}}},
        {"the right edge", 1, 0.5625, {{11, 4, 1}}},
        {"outside the pond", -3, 7, {{0, 7, 1}}},
        {"not a number", NAN, NAN, {{0, 0, 1}}},
        {"between four centres", 0.5, 0.5, {{5, 3, 0.25}, {6, 3, 0.25}, {5, 4, 0.25}, {6, 4, 0.25}}},
    };
    for (const auto& c : cases) {
        FeedingMemory memory;
        memory.record_feed(at(9, 0), settings(), c.x, c.y, kMonday);
        std::array<double, kCells> expected{};
        // Cells are stored row by row, so the bottom-right one is 7 × 12 + 11 = 95.
        for (const auto& [column, row, weight] : c.cells) expected[row * kColumns + column] = weight;
        // Comparing the whole array also shows that no other cell gained weight.
        EXPECT_EQ(memory.weights, expected) << c.name;
    }
}

TEST(FeedingMemory, ClickAtTheRightEdgePutsAllItsWeightInTheLastColumn) {
    FeedingMemory memory;
    memory.record_feed(at(9, 0), settings(), 1, 0.3, kMonday);
    double last_column = 0;
    for (std::size_t row = 0; row < kRows; ++row) last_column += memory.weights[row * kColumns + 11];
    EXPECT_EQ(last_column, 1);
}

// The bin is twice the hour, plus one from minute 30 on. Seconds never round up: 23:59:59.9 stays
// in bin 47 and does not run off the end of the array.
TEST(FeedingMemory, CountsEachFeedingInItsHalfHour) {
    const std::pair<sim::LocalTime, std::size_t> cases[] = {
        {at(0, 0), 0}, {at(0, 29, 59.9), 0}, {at(12, 29), 24}, {at(12, 30), 25}, {at(23, 59, 59.9), 47},
    };
    for (const auto& [local, bin] : cases) {
        FeedingMemory memory;
        memory.record_feed(local, settings(), 0.5, 0.5, kMonday);
        std::array<double, kHalfHours> expected{};
        expected[bin] = 1;
        EXPECT_EQ(memory.half_hours, expected) << int{local.hour} << ":" << int{local.minute};
    }
}

// Three feedings at `when` on three days, far enough apart to be three.
FeedingMemory fed_three_days(sim::LocalTime when, double x = 0.5, double y = 0.5) {
    FeedingMemory memory;
    for (int day = 0; day < 3; ++day) {
        // The instant is built from the same hour and minute as the local time. The feedings lie a
        // day apart, far beyond the 90 s gap, so each one counts even though the place is the
        // same.
        memory.record_feed(when, settings(), x, y, at_ms(day, when.hour, when.minute));
    }
    return memory;
}

// The feedings fall in bin 36, whose centre is 18:15. The expectation falls in a straight line
// from 1 at the centre to 0 at 30 minutes on either side, so 18:00 gives 1 − 15 / 30 = 0.5.
TEST(FeedingMemory, ExpectationRisesBeforeTheUsualTimeAndFallsAfterIt) {
    auto memory = fed_three_days(at(18, 10));
    const double now = at_ms(2, 18, 10);
    const std::pair<sim::LocalTime, double> cases[] = {
        {at(17, 40), 0}, {at(17, 45), 0}, {at(18, 0), 0.5}, {at(18, 15), 1},
        {at(18, 30), 0.5}, {at(18, 45), 0}, {at(6, 15), 0},
    };
    for (const auto& [local, expected] : cases) {
        EXPECT_EQ(memory.usual_time_near(local, settings(), now), expected)
            << int{local.hour} << ":" << int{local.minute};
    }
    // The peak is bin 36, smoothed from its neighbours.
    EXPECT_GT(memory.smoothed[36], memory.smoothed[35]);
    EXPECT_EQ(memory.smoothed[35], memory.smoothed[37]);
}

// Counts are decayed to the time of the question before they are compared. After two daily
// feedings about 1 + 0.906 = 1.906 is left, below 0.7 × 3 = 2.1 but above 0.7 × 2 = 1.4.
TEST(FeedingMemory, ExpectationNeedsEnoughFeedingsNearThePeak) {
    FeedingMemory memory;
    for (int day = 0; day < 2; ++day) memory.record_feed(at(18, 10), settings(), 0.5, 0.5, at_ms(day, 18, 10));
    const double now = at_ms(1, 18, 10);
    EXPECT_EQ(memory.usual_time_near(at(18, 15), settings(), now), 0);
    EXPECT_EQ(memory.usual_time_near(at(18, 15), settings(7, 2), now), 1);

    // Three feedings that have faded below 0.7 × 3 over three weeks.
    auto faded = fed_three_days(at(18, 10));
    // Day 23 is three half-lives after the last feeding, so the sum of about 2.73 has shrunk to an
    // eighth, about 0.34.
    EXPECT_EQ(faded.usual_time_near(at(18, 15), settings(), at_ms(23, 18, 10)), 0);
}

// With a ramp of 0 even one second off the centre gives 0, and no division by the ramp length may
// leak a NaN or infinity. A negative length acts like 30 minutes here: 18:30 is 15 minutes off and
// gives 0.5.
TEST(FeedingMemory, ExpectationWithoutARampIsOneOnlyAtTheCentre) {
    auto memory = fed_three_days(at(18, 10));
    const double now = at_ms(2, 18, 10);
    EXPECT_EQ(memory.usual_time_near(at(18, 15), settings(7, 3, 0), now), 1);
    EXPECT_EQ(memory.usual_time_near(at(18, 14, 59), settings(7, 3, 0), now), 0);
    EXPECT_EQ(memory.usual_time_near(at(18, 30), settings(7, 3, -5), now), 0.5);
}

TEST(FeedingMemory, EmptyMemoryExpectsNothing) {
    FeedingMemory memory;
    // Zero required sessions put the bound at 0, which an empty count would reach, so emptiness
    // has to be ruled out separately.
    EXPECT_EQ(memory.usual_time_near(at(18, 15), settings(7, 0), kMonday), 0);
}

// Bins 12 and 24 tie, and the lower bin wins. The grid ties in the same way between cells 95 and
// 0, and cell 0 wins although it was fed second: the order in the array decides, not the order of
// feeding.
TEST(FeedingMemory, TheEarlierOfTwoEqualPeaksWins) {
    FeedingMemory memory;
    const double now = at_ms(0, 6, 0);
    memory.record_feed(at(6, 0), settings(), 1, 1, now);
    // Shares its instant with the first click but lies in the opposite corner, so the distance
    // alone makes it a feeding of its own.
    memory.record_feed(at(12, 0), settings(), 0, 0, now);
    EXPECT_EQ(memory.usual_time_near(at(6, 15), settings(7, 1), now), 1);
    EXPECT_EQ(memory.usual_time_near(at(12, 15), settings(7, 1), now), 0);

    const auto spot = memory.spot(settings(7, 1), now);
    ASSERT_TRUE(spot);
    EXPECT_EQ(*spot, (FeedSpot{0.5 / 12, 0.5 / 8, 1}));
}

TEST(FeedingMemory, UsualTimeWrapsPastMidnight) {
    FeedingMemory memory;
    // One feeding in bin 47 and two in bin 0: only a window that wraps
    // holds the three that 0.7 × 3 asks for.
    memory.record_feed(at(23, 40), settings(0), 0.2, 0.2, at_ms(0, 23, 40));
    memory.record_feed(at(0, 10), settings(0), 0.5, 0.5, at_ms(2, 0, 10));
    memory.record_feed(at(0, 10), settings(0), 0.8, 0.8, at_ms(3, 0, 10));
    const double now = at_ms(3, 0, 10);
    EXPECT_EQ(memory.usual_time_near(at(0, 15), settings(0), now), 1);
    // Bin 47 is the left neighbour of bin 0. The smoothed values are 1.25 for bin 0 and 1.0 for
    // bin 47, which puts the peak in bin 0 and the usual time at its centre, 00:15.
    EXPECT_EQ(memory.smoothed[0], 0.25 * 1 + 0.5 * 2);
    EXPECT_EQ(memory.smoothed[47], 0.5 * 1 + 0.25 * 2);
    // 23:55 lies 20 minutes before 00:15.
    EXPECT_EQ(memory.usual_time_near(at(23, 55), settings(0), now), 1 - 20.0 / 30);
}

TEST(FeedingMemory, SpotAppearsFromTheThirdFeedingNearOnePlace) {
    FeedingMemory memory;
    std::vector<bool> known;
    for (int day = 0; day < 3; ++day) {
        memory.record_feed(at(9, 0), settings(), 0.5, 0.5, at_ms(day, 9, 0));
        known.push_back(memory.spot(settings(), at_ms(day, 9, 0)).has_value());
    }
    // The weight near the place grows from 1 to about 1.91 and then 2.73 as the earlier feedings
    // fade by a day each time. The bound of 2.1 is passed at the third.
    EXPECT_EQ(known, (std::vector<bool>{false, false, true}));
    const auto spot = memory.spot(settings(), at_ms(2, 9, 0));
    EXPECT_NEAR(spot->x, 0.5, 1e-15);
    EXPECT_NEAR(spot->y, 0.5, 1e-15);
    EXPECT_NEAR(spot->weight, 1 + std::exp2(-1.0 / 7) + std::exp2(-2.0 / 7), 1e-12);
    // Decay wears it below 2.1 again.
    EXPECT_FALSE(memory.spot(settings(), at_ms(6, 9, 0)));
}

// The spot is the weighted mean of cell centres, which undoes the sharing. For x = 0.3, columns 3
// and 4 hold 0.9 and 0.1, and (3.5 × 0.9 + 4.5 × 0.1) / 12 = 0.3 again.
TEST(FeedingMemory, OneFeedingRestsWithItsWholeWeightOnItsSpot) {
    FeedingMemory memory;
    memory.record_feed(at(9, 0), settings(), 0.3, 0.7, kMonday);
    const auto spot = memory.spot(settings(7, 1), kMonday);
    ASSERT_TRUE(spot);
    EXPECT_NEAR(spot->weight, 1, 1e-12);
    EXPECT_NEAR(spot->x, 0.3, 1e-12);
    EXPECT_NEAR(spot->y, 0.7, 1e-12);
    // An empty grid has no spot even when no sessions are required; there is no weight to divide
    // by.
    EXPECT_FALSE(FeedingMemory{}.spot(settings(7, 0), kMonday));
}

struct DecayCase {
    const char* name;
    // The time up to which the weights have already been decayed; 0 means no such time is known
    // yet.
    double mark;
    double now;
    // The half-life in days, unusable values included.
    double days;
    double factor;   // what the weights are multiplied by
    // Where the mark must stand afterwards. It stays put when the step is too small or the
    // half-life is unusable, and moves to the new time otherwise, even backwards.
    double mark_after;
};

// The threshold is a loss of about one part in a million. With seven days, 872 ms would take off
// 0.9994 millionths and is skipped, while 873 ms takes off 1.0005 millionths and is applied.
TEST(FeedingMemory, DecayHalvesOverTheHalfLife) {
    const double t0 = kMonday;
    const DecayCase cases[] = {
        {"one day at seven", t0, t0 + kDay, 7, std::exp2(-1.0 / 7), t0 + kDay},
        {"one half-life", t0, t0 + 7 * kDay, 7, 0.5, t0 + 7 * kDay},
        {"872 ms: too little to matter", t0, t0 + 872, 7, 1, t0},
        {"873 ms", t0, t0 + 873, 7, std::exp2(-873 / (7 * kDay)), t0 + 873},
        {"never decayed: only the mark", 0, t0, 7, 1, t0},
        {"clock set back", t0, t0 - 5000, 7, 1, t0 - 5000},
        {"half-life 0", t0, t0 + kDay, 0, 1, t0},
        {"negative half-life", t0, t0 + kDay, -1, 1, t0},
        {"half-life not a number", t0, t0 + kDay, NAN, 1, t0},
    };
    for (const auto& c : cases) {
        FeedingMemory memory;
        memory.weights[17] = 1;
        memory.half_hours[3] = 2;
        // The smoothed bins and the last feeding get arbitrary values so that any change made to
        // them by decay would show.
        memory.smoothed[3] = 5;
        memory.last_feed_at = 9;
        memory.decayed_at = c.mark;
        memory.decay(c.now, c.days);
        EXPECT_EQ(memory.weights[17], c.factor) << c.name;
        EXPECT_EQ(memory.half_hours[3], 2 * c.factor) << c.name;
        EXPECT_EQ(memory.decayed_at, c.mark_after) << c.name;
        EXPECT_EQ(memory.smoothed[3], 5) << c.name;
        EXPECT_EQ(memory.last_feed_at, 9) << c.name;
    }
}

// The skipped call leaves the mark alone, so the second call decays over the full 1000 ms. If the
// mark moved each time, frequent calls would each stay under the threshold and the weights would
// never fade.
TEST(FeedingMemory, ShortIntervalsAddUpUntilTheFactorMatters) {
    FeedingMemory memory;
    memory.weights[0] = 1;
    memory.decayed_at = kMonday;
    memory.decay(kMonday + 500, 7);
    EXPECT_EQ(memory.decayed_at, kMonday);
    memory.decay(kMonday + 1000, 7);
    EXPECT_EQ(memory.decayed_at, kMonday + 1000);
    EXPECT_EQ(memory.weights[0], std::exp2(-1000 / (7 * kDay)));
}

// Values below 0.0001, negative ones included, are written as 0.0, while 0.0001 itself is kept.
// The samples sit just on either side of that limit and at both ends of the arrays.
TEST(FeedingMemory, WritesItsFieldsInOrderWithTinyValuesAsZero) {
    FeedingMemory memory;
    memory.weights[0] = 0.00005;
    memory.weights[1] = -3;
    memory.weights[95] = 2.5;
    memory.half_hours[47] = 0.0001;
    memory.half_hours[1] = 0.00009999;
    memory.smoothed[2] = 7;
    memory.decayed_at = 1.5e12;
    memory.last_feed_at = 1.4e12;
    memory.last_feed_x = 0.25;
    memory.last_feed_y = 0.75;

    const Json out = memory.to_json();
    std::vector<std::string> keys;
    for (const auto& item : out.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"decayedAt", "grid", "halfHours", "lastFeedAt", "lastFeedX",
                                              "lastFeedY"}));
    std::vector<std::string> grid_keys;
    for (const auto& item : out["grid"].items()) grid_keys.push_back(item.key());
    // These keys are not in alphabetical order, so the check holds only with a Json type that
    // keeps the order of insertion.
    EXPECT_EQ(grid_keys, (std::vector<std::string>{"w", "h", "weights"}));

    // The sizes must stay integers and print as 12, not 12.0; the weights and times below must
    // stay floating point even when they are whole.
    EXPECT_TRUE(out["grid"]["w"].is_number_integer());
    EXPECT_EQ(out["grid"]["w"].dump(), "12");
    EXPECT_EQ(out["grid"]["h"].dump(), "8");
    const auto& weights = out["grid"]["weights"];
    ASSERT_EQ(weights.size(), 96u);
    EXPECT_EQ(weights[0].dump(), "0.0");
    EXPECT_EQ(weights[1].dump(), "0.0");
    EXPECT_EQ(weights[2].dump(), "0.0");
    EXPECT_EQ(weights[95].dump(), "2.5");
    const auto& bins = out["halfHours"];
    ASSERT_EQ(bins.size(), 48u);
    EXPECT_EQ(bins[1].dump(), "0.0");
    EXPECT_EQ(bins[47].dump(), "0.0001");
    for (const char* key : {"decayedAt", "lastFeedAt", "lastFeedX", "lastFeedY"}) {
        EXPECT_TRUE(out[key].is_number_float()) << key;
    }
    EXPECT_EQ(out["decayedAt"].get<double>(), 1.5e12);
    EXPECT_EQ(out["lastFeedY"].get<double>(), 0.75);
    // The smoothed bins are worked out from the half-hour bins, so they are not stored.
    EXPECT_FALSE(out.contains("smoothed"));
}

TEST(FeedingMemory, ReadsBackWhatItWrites) {
    auto memory = fed_three_days(at(18, 10), 0.3, 0.6);
    // Called for its side effects: it decays the weights to uneven fractions and fills the
    // smoothed bins, so that their absence after reading means something.
    memory.usual_time_near(at(18, 0), settings(), at_ms(3, 0, 0));
    const Json written = memory.to_json();
    const auto back = FeedingMemory::from_json(&written);
    // Exact equality holds because every share here is well above the 0.0001 limit; a smaller one
    // would come back as 0.
    EXPECT_EQ(back.weights, memory.weights);
    EXPECT_EQ(back.half_hours, memory.half_hours);
    EXPECT_EQ(back.smoothed, (std::array<double, kHalfHours>{}));
    EXPECT_EQ(back.decayed_at, memory.decayed_at);
    EXPECT_EQ(back.last_feed_at, memory.last_feed_at);
    EXPECT_EQ(back.last_feed_x, 0.3);
    EXPECT_EQ(back.last_feed_y, 0.6);
}

// A stored memory with one feeding, as text, with one edit applied.
Json stored(void (*edit)(Json&)) {
    FeedingMemory memory;
    memory.record_feed(at(9, 0), settings(), 0.5, 0.5, kMonday);
    Json value = memory.to_json();
    // The edit is applied to a valid memory, so a rejection can be put down to that one change.
    edit(value);
    return value;
}

// Sums of 0 stand for arrays of zeros as long as no entry is negative. The smoothed bins are not
// looked at.
bool is_empty(const FeedingMemory& m) {
    return sum(m.weights) == 0 && sum(m.half_hours) == 0 && m.decayed_at == 0 && m.last_feed_at == 0 &&
           m.last_feed_x == 0 && m.last_feed_y == 0;
}

struct RejectCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*edit)(Json&);
};

// One bad entry discards everything: a broken grid also clears valid bins, the decay mark and the
// last feeding, and broken bins clear a valid grid.
TEST(FeedingMemory, RejectsAnUnusableGridOrBinsWhole) {
    const RejectCase cases[] = {
        {"95 weights", [](Json& v) { v["grid"]["weights"].erase(94); }},
        {"97 weights", [](Json& v) { v["grid"]["weights"].push_back(0.0); }},
        {"a negative weight", [](Json& v) { v["grid"]["weights"][3] = -0.5; }},
        {"a string weight", [](Json& v) { v["grid"]["weights"][3] = "1"; }},
        {"a null weight", [](Json& v) { v["grid"]["weights"][3] = nullptr; }},
        {"w 11", [](Json& v) { v["grid"]["w"] = 11; }},
        {"w as a string", [](Json& v) { v["grid"]["w"] = "12"; }},
        {"h missing", [](Json& v) { v["grid"].erase("h"); }},
        {"grid an array", [](Json& v) { v["grid"] = Json::array(); }},
        {"grid missing", [](Json& v) { v.erase("grid"); }},
        {"47 bins", [](Json& v) { v["halfHours"].erase(0); }},
        {"a negative bin", [](Json& v) { v["halfHours"][5] = -1; }},
        {"bins missing", [](Json& v) { v.erase("halfHours"); }},
        {"not an object", [](Json& v) { v = Json::array({1, 2}); }},
    };
    for (const auto& c : cases) {
        const Json value = stored(c.edit);
        EXPECT_TRUE(is_empty(FeedingMemory::from_json(&value))) << c.name;
    }
    // A null pointer stands for no stored value and gives an empty memory.
    EXPECT_TRUE(is_empty(FeedingMemory::from_json(nullptr)));
}

// A hand-edited memory with huge finite weights: they are held to the
// largest weight, so the spot and the expectation stay finite numbers.
TEST(FeedingMemory, HugeWeightsAreHeldSoTheSpotStaysFinite) {
    const Json huge = stored([](Json& v) {
        // Each value is finite, but two of them already add up to more than a double can hold, so
        // unheld weights would turn the sums into infinity.
        for (auto& w : v["grid"]["weights"]) w = 1e308;
        for (auto& b : v["halfHours"]) b = 1e308;
    });
    auto memory = FeedingMemory::from_json(&huge);
    EXPECT_EQ(memory.weights[0], kMaxWeight);
    EXPECT_EQ(memory.half_hours[47], kMaxWeight);
    // One millisecond is below the decay threshold, so the weights stay equal to each other.
    const double now = kMonday + 1;
    const std::optional<FeedSpot> spot = memory.spot(settings(), now);
    ASSERT_TRUE(spot);
    EXPECT_TRUE(std::isfinite(spot->x) && std::isfinite(spot->y) && std::isfinite(spot->weight));
    // With equal weights the first cell is the peak. Its neighbourhood is cut off by the corner to
    // columns 0 and 1 and rows 0 and 1, and the mean of the centres 0.5 / 12 and 1.5 / 12 is 1 /
    // 12.
    EXPECT_EQ(spot->x, 1.0 / 12);
    EXPECT_EQ(spot->y, 1.0 / 8);
    const double expected = memory.usual_time_near(at(0, 15), settings(), now);
    EXPECT_TRUE(std::isfinite(expected));
    for (const double s : memory.smoothed) EXPECT_TRUE(std::isfinite(s));
}

// Sizes may be any number type with the right value, and single fields are repaired one by one:
// positions are clamped to 0 to 1, while a wrong type or a missing key reads as 0. None of this
// costs the grid or the bins.
TEST(FeedingMemory, ReadsSingleValuesLeniently) {
    const Json floats = stored([](Json& v) {
        v["grid"]["w"] = 12.0;
        v["grid"]["h"] = 8u;
        // Negative zero is not less than zero, so it must not count as a negative weight and
        // reject the grid.
        v["grid"]["weights"][0] = -0.0;
        v["grid"]["weights"][1] = 2;
        v["lastFeedX"] = 3;
        v["lastFeedY"] = -1.5;
        v["lastFeedAt"] = "yesterday";
        v.erase("decayedAt");
    });
    const auto memory = FeedingMemory::from_json(&floats);
    EXPECT_EQ(memory.weights[1], 2);
    EXPECT_EQ(memory.last_feed_x, 1);
    EXPECT_EQ(memory.last_feed_y, 0);
    EXPECT_EQ(memory.last_feed_at, 0);
    EXPECT_EQ(memory.decayed_at, 0);
    EXPECT_EQ(sum(memory.half_hours), 1);

    // Without a mark, the next decay only sets it: the time away is not
    // decayed.
    auto later = memory;
    later.decay(kMonday + 30 * kDay, 7);
    EXPECT_EQ(later.weights, memory.weights);
    EXPECT_EQ(later.decayed_at, kMonday + 30 * kDay);
}

// finite_array is all or nothing: a wrong length, a null pointer or one infinite entry yields no
// array. finite_or replaces a single unusable value by 0, and neither a numeric string nor a
// boolean counts as a number.
TEST(FeedingMemory, FiniteHelpersTakeOnlyUsableNumbers) {
    Json bins = Json::array();
    for (std::size_t i = 0; i < kHalfHours; ++i) bins.push_back(i % 2 == 0 ? Json(i) : Json(0.5 * i));
    const auto read = finite_array<kHalfHours>(&bins);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)[4], 4);
    EXPECT_EQ((*read)[5], 2.5);
    // The array has 48 entries, not the 96 of the grid.
    EXPECT_FALSE(finite_array<kCells>(&bins));
    EXPECT_FALSE(finite_array<kHalfHours>(nullptr));
    bins[7] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(finite_array<kHalfHours>(&bins));

    const std::pair<Json, double> cases[] = {
        {Json(-4.5), -4.5}, {Json(7), 7}, {Json("7"), 0}, {Json(nullptr), 0}, {Json(true), 0},
        {Json(std::numeric_limits<double>::infinity()), 0}, {Json(NAN), 0},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(finite_or(&value), expected) << value.dump();
    EXPECT_EQ(finite_or(nullptr), 0);
}

} // namespace
} // namespace pond_sim::feeding_memory
