// Tuning trees: blend and merge arithmetic, their shape rules and stops,
// and the leaf readers.

#include "pond_sim/koi.hpp"
#include "pond_sim/motion_tuning.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace pond_sim::motion_tuning {
namespace {

using pond_settings::Json;

// Parses JSON text into a tree; malformed text makes the parser throw and fails the test.
Tuning tree(const char* json) { return Tuning::from_json(Json::parse(json)); }

// The text shows key order as well as values, and numbers come out as doubles: a leaf written as 7
// dumps as 7.0.
std::string dump(const Tuning& t) { return t.to_json().dump(); }

// Death tests compare the whole text on standard error.
auto says(std::string_view text) { return ::testing::Eq(std::string(text) + "\n"); }

TEST(BlendTuning, RoundsLikeTheFormula) {
    Tuning from = tree(R"({"swimming":{"wanderDrift":20}})");
    Tuning to = tree(R"({"swimming":{"wanderDrift":0.35}})");
    Tuning target = create_tuning(from);
    blend_tuning(target, from, to, 1.0);
    // The formula is (to - from) * t + from. Here (0.35 - 20) * 1 + 20 rounds to
    // 0.3500000000000014, so a weight of 1 need not give the exact target value, and a rearranged
    // formula would change results.
    EXPECT_EQ(target.at({"swimming", "wanderDrift"}).number(), 0.3500000000000014);
    EXPECT_NE(target.at({"swimming", "wanderDrift"}).number(), 0.35);
}

TEST(BlendTuning, BlendsRangeEndsIndependently) {
    Tuning from = tree(R"({"states":{"glideSeconds":[13,21]},"n":1})");
    Tuning to = tree(R"({"states":{"glideSeconds":[20,30]},"n":3})");
    Tuning target = create_tuning(from);
    blend_tuning(target, from, to, 0.5);
    // Low ends blend with low ends and high with high: 13 and 20 give 16.5, 21 and 30 give 25.5.
    EXPECT_EQ(dump(target), R"({"states":{"glideSeconds":[16.5,25.5]},"n":2.0})");
}

TEST(BlendTuning, WeightZeroReproducesFromBitForBit) {
    Tuning from = tree(R"({"a":{"b":-2.5,"c":[0.1,0.30000000000000004]},"d":1e-300})");
    Tuning to = tree(R"({"a":{"b":5,"c":[7,8]},"d":9})");
    // The target starts with values unlike those of from, so an untouched leaf would show up in
    // the comparison.
    Tuning target = tree(R"({"a":{"b":1,"c":[2,3]},"d":4})");
    blend_tuning(target, from, to, 0.0);
    EXPECT_TRUE(target.identical(from));
}

TEST(BlendTuning, FollowsFromsKeysWhateverTheOrderElsewhere) {
    Tuning from = tree(R"({"a":1,"b":2})");
    Tuning to = tree(R"({"b":4,"a":3,"extra":1})");
    Tuning target = tree(R"({"keep":7,"b":0,"a":0})");
    blend_tuning(target, from, to, 1.0);
    // The keys of from decide what is written: extra in to is ignored, keep in the target is left
    // alone, and the target holds on to its own key order.
    EXPECT_EQ(dump(target), R"({"keep":7.0,"b":4.0,"a":3.0})");
}

TEST(BlendTuning, SameLeavesWhetherOrNotTheTreesShareALayout) {
    const char* from_json = R"({"s":{"a":0.1,"r":[1,2],"o":{"x":3}},"t":{"b":7}})";
    Tuning from = tree(from_json);
    Tuning to = tree(R"({"s":{"a":0.7,"r":[5,9],"o":{"x":-3}},"t":{"b":1}})");
    Tuning reordered_to = tree(R"({"t":{"b":1},"s":{"o":{"x":-3},"r":[5,9],"a":0.7}})");
    Tuning shared = create_tuning(from);
    Tuning own = create_tuning(from);
    // 0.3 comes back after 1.0, so a result that depended on the blend before it would differ from
    // the first 0.3.
    for (double t : {0.0, 0.3, 1.0, 0.3}) {
        blend_tuning(shared, from, to, t);
        // Same values as the line above, but to has its keys in another order, so its leaves must
        // be matched by key and not by position.
        blend_tuning(own, from, reordered_to, t);
        EXPECT_TRUE(shared.identical(own)) << t;
        EXPECT_EQ(shared.at({"s", "a"}).number(), (0.7 - 0.1) * t + 0.1);
    }
    // A tree whose shape changed is checked afresh.
    to = tree(R"({"s":{"a":0.7,"r":[5,9],"o":{"x":-3}},"t":{"b":1,"c":2}})");
    // The new key c exists in to alone. from lacks it, so it must not appear in the result, and
    // the leaves after the change must still pair up correctly.
    blend_tuning(shared, from, to, 1.0);
    EXPECT_EQ(dump(shared), R"({"s":{"a":0.7,"r":[5.0,9.0],"o":{"x":-3.0}},"t":{"b":1.0}})");
    // A leaf turned null stops the next blend that reads it.
    Tuning huge = tree(R"({"s":{"a":1e308,"r":[1,2],"o":{"x":3}},"t":{"b":7}})");
    // (1e308 - 0.1) * 1e10 overflows to infinity, which is stored as null.
    blend_tuning(shared, from, huge, 1e10);
    EXPECT_EQ(shared.at({"s", "a"}).kind(), Kind::Null);
    // shared now serves as from, and its null at s.a is no number to blend.
    EXPECT_EXIT(blend_tuning(own, shared, to, 0.5), ::testing::KilledBySignal(SIGABRT), says("numeric tuning leaf"));
}

// A blend may be skipped when its target already holds its result; every
// other write in between must make it run again.
TEST(BlendTuning, RepeatedBlendEqualsAFreshOneWhateverWasWrittenBetween) {
    const Tuning from = tree(R"({"s":{"a":0.1,"r":[1,2]}})");
    const Tuning to = tree(R"({"s":{"a":0.7,"r":[5,9]}})");
    const Tuning other = tree(R"({"s":{"a":-4,"r":[-1,-2]}})");
    // The reference result: the same blend into a new tree that no earlier blend has touched.
    auto fresh = [](const Tuning& f, const Tuning& t, double w) {
        Tuning out = create_tuning(f);
        blend_tuning(out, f, t, w);
        return out;
    };
    struct Case {
        const char* between;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*write)(Tuning& target, Tuning& source, const Tuning& other);
    };
    // The writes go through merge, assignment and blend, on the target or on the source. A blend
    // of a tree with itself at weight 0 simply copies its values.
    const Case cases[] = {
        {"nothing", [](Tuning&, Tuning&, const Tuning&) {}},
        {"target merged", [](Tuning& target, Tuning&, const Tuning& o) { merge_tuning(target, o, Tuning{}); }},
        {"target assigned", [](Tuning& target, Tuning&, const Tuning& o) { target = create_tuning(o); }},
        {"target blended", [](Tuning& target, Tuning&, const Tuning& o) { blend_tuning(target, o, o, 0); }},
        {"source blended", [](Tuning&, Tuning& source, const Tuning& o) { blend_tuning(source, o, o, 0); }},
        {"source merged", [](Tuning&, Tuning& source, const Tuning& o) { merge_tuning(source, o, Tuning{}); }},
    };
    for (const auto& c : cases) {
        // Both trees are rebuilt for each case, so one case's write does not reach the next.
        Tuning source = create_tuning(from);
        Tuning target = create_tuning(from);
        blend_tuning(target, source, to, 0.25);
        c.write(target, source, other);
        blend_tuning(target, source, to, 0.25);
        // The reference uses source as it stands after the write: when source changed, the second
        // blend must follow the new values.
        EXPECT_TRUE(target.identical(fresh(source, to, 0.25))) << c.between;
    }

    // A target blended from itself moves again each time.
    Tuning self = create_tuning(from);
    // The target is its own from here, so a goes from 0.1 to 0.4 and then to 0.55. Skipping the
    // second call because the arguments look the same would leave it at 0.4.
    blend_tuning(self, self, to, 0.5);
    blend_tuning(self, self, to, 0.5);
    EXPECT_EQ(self.at({"s", "a"}).number(), (0.7 - ((0.7 - 0.1) * 0.5 + 0.1)) * 0.5 + ((0.7 - 0.1) * 0.5 + 0.1));
}

TEST(BlendTuning, StoresNonFiniteResultsAsNull) {
    Tuning from = tree(R"({"a":1e308,"b":[1,2]})");
    Tuning to = tree(R"({"a":-1e308,"b":[1,2]})");
    Tuning target = create_tuning(from);
    // -1e308 - 1e308 is already infinite before the weight is applied, so a becomes null, while b
    // has no gap to scale and keeps its values.
    blend_tuning(target, from, to, 1e10);
    EXPECT_EQ(dump(target), R"({"a":null,"b":[1.0,2.0]})");
}

TEST(BlendTuning, DoesNothingUnlessAllThreeAreObjects) {
    Tuning target = tree(R"({"a":1})");
    // An array or null at the root makes the call return quietly, unlike a mismatch deeper down,
    // which can abort.
    blend_tuning(target, tree("[1]"), tree(R"({"a":2})"), 1.0);
    blend_tuning(target, tree(R"({"a":2})"), tree("null"), 1.0);
    EXPECT_EQ(dump(target), R"({"a":1.0})");
    // An inner object whose counterpart is not an object is passed over.
    Tuning inner = tree(R"({"o":{"a":1},"n":1})");
    // to has the number 3 where from has the object o, so o keeps its 1, and the blend still goes
    // on to n: (6 - 5) * 1 + 5.
    blend_tuning(inner, tree(R"({"o":{"a":5},"n":5})"), tree(R"({"o":3,"n":6})"), 1.0);
    EXPECT_EQ(dump(inner), R"({"o":{"a":1.0},"n":6.0})");
}

// Three trees as JSON text and the message the blend must print before it aborts.
struct BlendStop {
    const char* from;
    const char* to;
    const char* target;
    std::string_view text;
};

// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(BlendTuningDeathTest, StopsOnBrokenShapes) {
    // Each row breaks one tree: a key missing from to or target, an array facing something else,
    // or a leaf that is not a number. The message tells which side was at fault.
    const BlendStop cases[] = {
        {R"({"a":1})", R"({"b":1})", R"({"a":1})", "no entry found for key"},
        {R"({"a":1})", R"({"a":1})", R"({"b":1})", "target has the same shape as from"},
        {R"({"a":[1,2]})", R"({"a":1})", R"({"a":[1,2]})", "to array matches from"},
        {R"({"a":[1,2]})", R"({"a":[1,2]})", R"({"a":{}})", "target array matches from"},
        {R"({"a":[1,"x"]})", R"({"a":[1,2]})", R"({"a":[1,2]})", "numeric tuning array"},
        {R"({"a":[1,2]})", R"({"a":[null,2]})", R"({"a":[1,2]})", "numeric tuning array"},
        {R"({"a":true})", R"({"a":1})", R"({"a":1})", "numeric tuning leaf"},
        {R"({"a":1})", R"({"a":[1]})", R"({"a":1})", "numeric tuning leaf"},
    };
    for (const auto& c : cases) {
        Tuning from = tree(c.from);
        Tuning to = tree(c.to);
        Tuning target = tree(c.target);
        // The statement runs in a child process, so the abort does not end the test program and
        // the loop can go on.
        EXPECT_EXIT(blend_tuning(target, from, to, 0.5), ::testing::KilledBySignal(SIGABRT), says(c.text))
            << c.from << " " << c.to << " " << c.target;
    }
}

TEST(MergeTuning, TakesOverlayLeavesOfTheSameKind) {
    Tuning base = tree(R"({"s":{"n":1,"r":[1,2],"f":true,"t":"a","o":{"x":1,"y":2}},"u":5})");
    Tuning overlay =
        tree(R"({"s":{"n":9,"r":[8,9],"f":false,"t":"b","o":{"y":7,"z":3}},"only":1,"u":[1,2]})");
    Tuning target = create_tuning(base);
    merge_tuning(target, base, overlay);
    // z and only are dropped because base has no such keys, and u stays 5 because the overlay
    // offers an array for a number. Values of the same kind win, including the flag and the text.
    EXPECT_EQ(dump(target), R"({"s":{"n":9.0,"r":[8.0,9.0],"f":false,"t":"b","o":{"x":1.0,"y":7.0}},"u":5.0})");
}

TEST(MergeTuning, IgnoresOverlayValuesOfAnotherKindOrLength) {
    Tuning base = tree(R"({"n":1,"r":[1,2],"o":{"x":1}})");
    Tuning overlay = tree(R"({"n":"9","r":[7,8,9],"o":4})");
    // Zeros and a different key order show that each leaf is really written from base and that the
    // target's order survives.
    Tuning target = tree(R"({"o":{"x":0},"r":[0,0],"n":0})");
    merge_tuning(target, base, overlay);
    EXPECT_EQ(dump(target), R"({"o":{"x":1.0},"r":[1.0,2.0],"n":1.0})");
}

TEST(MergeTuning, WithoutOverlayCopiesBase) {
    Tuning base = tree(R"({"a":{"b":[1,{"deep":[true,"x"]}]},"c":null})");
    Tuning target = tree(R"({"a":{"b":[0,0]},"c":3})");
    // An empty overlay leaves base as the sole source. Array elements are copied whole, so the 0
    // at b[1] becomes an object and the number at c becomes null.
    merge_tuning(target, base, Tuning{});
    EXPECT_TRUE(target.identical(base));
    EXPECT_EQ(dump(target), R"({"a":{"b":[1.0,{"deep":[true,"x"]}]},"c":null})");
}

TEST(MergeTuning, CopiesOnlyTheCommonElements) {
    Tuning base = tree(R"({"r":[1,2,3]})");
    Tuning target = tree(R"({"r":[0,0]})");
    merge_tuning(target, base, Tuning{});
    // Arrays are not resized: the target has two elements, so the third of base is left out.
    EXPECT_EQ(dump(target), R"({"r":[1.0,2.0]})");
}

TEST(MergeTuningDeathTest, StopsOnBrokenShapes) {
    Tuning base = tree(R"({"a":[1,2]})");
    Tuning missing = tree(R"({"b":[1,2]})");
    Tuning scalar = tree(R"({"a":1})");
    EXPECT_EXIT(merge_tuning(missing, base, Tuning{}), ::testing::KilledBySignal(SIGABRT),
                says("target has the same shape as base"));
    // The key is there but holds a number where base has an array, so the message differs from
    // that for a missing key.
    EXPECT_EXIT(merge_tuning(scalar, base, Tuning{}), ::testing::KilledBySignal(SIGABRT),
                says("target array matches base"));
}

TEST(TuningReaders, ReadNumbersAndPairsByPath) {
    Tuning t = tree(R"({"turning":{"pivot":{"angleRange":[0.6,1.6],"damping":3}}})");
    EXPECT_EQ(number_at(t, {"turning", "pivot", "damping"}, stops::motion), 3.0);
    // A pair takes two messages, one for each end, so a stop tells which end was unusable.
    auto range = pair_at(t, {"turning", "pivot", "angleRange"}, stops::pivot_low, stops::pivot_high);
    EXPECT_EQ(range[0], 0.6);
    EXPECT_EQ(range[1], 1.6);
    // Low plus the share of the span: 0.6 + (1.6 - 0.6) * 0.5 is 1.1.
    EXPECT_EQ(koi::range_at(t.at({"turning", "pivot", "angleRange"}), 0.5), 1.1);
    // Just the first two elements count: 2 + (4 - 2) * 0.25 is 2.5, and the 99 plays no part.
    EXPECT_EQ(koi::range_at(tree("[2,4,99]").root(), 0.25), 2.5);
}

// The table's reads find their leaf by key in whatever tree the koi holds,
// and see every blend.
TEST(TuningReaders, ReadTableLeavesThroughBlendsAndNewLayouts) {
    Tuning t = tree(R"({"swimming":{"wanderDrift":1,"wanderSpeed":2}})");
    EXPECT_EQ(number_at(t, Leaf::SwimmingWanderSpeed, stops::call), 2.0);
    // The tree is both target and from, so wanderSpeed moves halfway from 2 to 4.
    blend_tuning(t, t, tree(R"({"swimming":{"wanderDrift":3,"wanderSpeed":4}})"), 0.5);
    EXPECT_EQ(number_at(t, Leaf::SwimmingWanderSpeed, stops::call), 3.0);

    // The same keys in another order.
    t = tree(R"({"swimming":{"wanderSpeed":5,"wanderDrift":6}})");
    // The two keys have swapped places since the last read. A position remembered from the old
    // tree would give 6 here.
    EXPECT_EQ(number_at(t, Leaf::SwimmingWanderSpeed, stops::call), 5.0);
    EXPECT_EQ(number_at(t, Leaf::SwimmingWanderDrift, stops::call), 6.0);
    // A copy reads its own values.
    Tuning copy = t;
    // Blending the copy at weight 1 must leave the original at 5, so the two may not share their
    // leaves.
    blend_tuning(copy, copy, tree(R"({"swimming":{"wanderSpeed":7,"wanderDrift":8}})"), 1.0);
    EXPECT_EQ(number_at(copy, Leaf::SwimmingWanderSpeed, stops::call), 7.0);
    EXPECT_EQ(number_at(t, Leaf::SwimmingWanderSpeed, stops::call), 5.0);
    // A merge that puts a number where an object stood.
    Tuning pivot = tree(R"({"turning":{"pivot":{"angleRange":[0.6,1.6]}}})");
    EXPECT_EQ(pair_at(pivot, Leaf::PivotAngleRange, stops::pivot_low, stops::pivot_high)[1], 1.6);
    merge_tuning(pivot, tree(R"({"turning":{"pivot":2}})"), Tuning{});
    // The path now runs through the number 2 instead of an object. The lookup gives a null leaf
    // and does not stop; the stop comes from the reader, which finds no low end.
    EXPECT_EQ(pivot.leaf(Leaf::PivotAngleRange).kind(), Kind::Null);
    EXPECT_EXIT(pair_at(pivot, Leaf::PivotAngleRange, stops::pivot_low, stops::pivot_high),
                ::testing::KilledBySignal(SIGABRT), says("pivot angle low"));
    // A tree that lost the key.
    t = tree(R"({"swimming":{"wanderDrift":6}})");
    // Looking up a missing leaf is allowed and can be tested with exists; it is number_at that
    // aborts, with the text its caller passed.
    EXPECT_FALSE(t.leaf(Leaf::SwimmingWanderSpeed).exists());
    EXPECT_EXIT(number_at(t, Leaf::SwimmingWanderSpeed, stops::call), ::testing::KilledBySignal(SIGABRT),
                says("numeric call tuning"));
    EXPECT_EXIT(number_at(tree("[1,2]"), Leaf::SwimmingWanderSpeed, stops::call), ::testing::KilledBySignal(SIGABRT),
                says("numeric call tuning"));
}

TEST(TuningReadersDeathTest, StopWithTheReadersText) {
    // One fault per key: n is text, r has one element, e is empty, b has a null high end and o is
    // an object.
    Tuning t = tree(R"({"s":{"n":"x","r":[1],"e":[],"b":[1,null],"o":{}}})");
    const std::string_view texts[] = {stops::motion,        stops::speed, stops::steering,
                                      stops::call_response, stops::call,  stops::state_range};
    for (auto text : texts) {
        EXPECT_EXIT(number_at(t, {"s", "n"}, text), ::testing::KilledBySignal(SIGABRT), says(text));
        // A missing leaf and one of the wrong kind stop with the same text.
        EXPECT_EXIT(number_at(t, {"s", "missing"}, text), ::testing::KilledBySignal(SIGABRT), says(text));
    }
    // The low end is checked first, so an empty array reports it; r below has a usable low end and
    // gets as far as the high one.
    EXPECT_EXIT(pair_at(t, {"s", "e"}, stops::pivot_low, stops::pivot_high), ::testing::KilledBySignal(SIGABRT),
                says("pivot angle low"));
    EXPECT_EXIT(pair_at(t, {"s", "r"}, stops::pivot_low, stops::pivot_high), ::testing::KilledBySignal(SIGABRT),
                says("pivot angle high"));
    EXPECT_EXIT(pair_at(t, {"s", "b"}, stops::range_low, stops::range_high), ::testing::KilledBySignal(SIGABRT),
                says("range high"));
    EXPECT_EXIT(pair_at(t, {"s", "o"}, stops::range_low, stops::range_high), ::testing::KilledBySignal(SIGABRT),
                says("range low"));
    for (const char* path : {"n", "r", "b", "o", "missing"}) {
        // range_at uses one message for all these faults. For missing, the at call hands back
        // something that range_at can still refuse, so the lookup itself does not stop.
        EXPECT_EXIT(koi::range_at(t.at({"s", path}), 0.5), ::testing::KilledBySignal(SIGABRT),
                    says("numeric tuning range"))
            << path;
    }
}

} // namespace
} // namespace pond_sim::motion_tuning
