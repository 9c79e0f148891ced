#pragma once
// Motion tuning trees: the koi's motion parameters as an ordered tree of
// number leaves and [low, high] range leaves, so that whole parameter sets
// can be blended leaf by leaf (calm toward playful by the school's mood, a
// koi's tree toward the feeding tree by its excitement).
//
// A `Tuning` holds any JSON-shaped value (null, switch, number, text, array,
// object with ordered keys) in one flat node list: the members of an array
// or object lie next to each other, keys and texts sit in one string pool.
// Blending only rewrites numbers in place and never allocates; merging and
// copying allocate and run only when the trees are (re)built.
//
// The simulation reads its leaves through one table (`Leaf`, `kLeafPaths`):
// a tree finds the node of every path of the table when it is built, and
// again after a write changed its shape; copies and trees found to share its
// layout take the nodes along. Each read takes the current value at the
// node, so reads follow every blend without a key lookup.
//
// A blend whose inputs are the same trees, unchanged, at the same weight as
// the blend that last wrote its target is skipped: every write gives a tree
// a new content stamp, so the skipped blend would rewrite each leaf with the
// number it already holds.
//
// Does not: read settings (see `calm_tuning`, which does), clamp a blend
// weight, or validate a tree's shape up front. A missing key or a leaf of
// the wrong kind is a broken invariant and stops the program with the
// operation's short text when it is met.
//
// Single-threaded: a tree belongs to one pond's school.

#include "pond_settings/json.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pond_settings::types {
struct Settings;
}

namespace pond_sim::motion_tuning {

// Every leaf the simulation reads, named after its key path.
enum class Leaf : std::uint8_t {
    SwimmingCruiseSpeed,
    SwimmingBurstMultiplier,
    SwimmingSpeedResponse,
    SwimmingCoastSpeedFraction,
    SwimmingPivotSpeedFraction,
    SwimmingWanderAngle,
    SwimmingWanderSpeed,
    SwimmingWanderDrift,
    TurningTurnStrength,
    TurningDamping,
    TurningMaxTurnRate,
    TurningMinTurnRadius,
    TurningBurstTurnRadius,
    TurningIdleTurnRate,
    TurningMaxHeadingError,
    TurningTurnSlowdown,
    TurningSteeringSmoothing,
    PivotAngleRange,
    PivotTurnMultiplier,
    PivotDamping,
    PivotMaxTurnRate,
    PivotTurnRadius,
    PivotTailEffort,
    SpineHeadJointLimit,
    SpineTailJointLimit,
    SpineRigidHead,
    SpineStraightening,
    SpineYawPivot,
    TailSpeedEffort,
    TailIdleBeatRate,
    TailSpeedBeatRate,
    StatesGlideSeconds,
    StatesCoastSeconds,
    StatesHoverSeconds,
    StatesBurstSeconds,
    StatesPivotSeconds,
    SchoolingNeighbourRadius,
    SchoolingSeparationRadius,
    SchoolingCohesion,
    SchoolingAlignment,
    SchoolingSeparation,
    SchoolingYieldSpeed,
    SchoolingEdgeMargin,
    SchoolingEdgeLookAhead,
    SchoolingEdgeForce,
    CallArriveRadius,
    CallInvestigateSpeed,
    CallChasePull,
    CallOrbitStrength,
    CallMinimumDelaySeconds,
    CallDistanceAtMaximumDelay,
    CallMaximumDistanceDelaySeconds,
    CallDistanceExponent,
    CallRandomJitterSeconds,
    CallTemperamentDelaySeconds,
    CallResponseChance,
    CallFarResponseChance,
    CallTargetLifetimeSeconds,
    CallNoticeRadius,
    CallChasePatience,
    CallChaseSpeed,
    CallTurnFirstAngle,
    CallInvestigateSeconds,
    CallNibbleSeconds,
    CallInterestFadeSeconds,
    ApproachCautiousSpeed,
    ApproachOvershootSpeed,
    ApproachDirectWeight,
    ApproachCurveWeight,
    ApproachCautiousWeight,
    ApproachOvershootWeight,
    ApproachAimSpread,
    ApproachWeave,
    ApproachCurveAngle,
    ApproachCautiousPulseSeconds,
    ApproachOvershootDistance,
    ApproachArriveSpread,
    ApproachOrbitRing,
    ApproachOrbitPull,
    ApproachReverseOrbitChance,
};

// A leaf's key path: section, key, and the inner key of `turning.pivot` and
// `callResponse.approach` leaves (empty for a leaf of a section).
struct LeafPath {
    Leaf leaf;
    std::array<std::string_view, 3> keys;
};

inline constexpr LeafPath kLeafPaths[] = {
    {Leaf::SwimmingCruiseSpeed, {"swimming", "cruiseSpeed"}},
    {Leaf::SwimmingBurstMultiplier, {"swimming", "burstMultiplier"}},
    {Leaf::SwimmingSpeedResponse, {"swimming", "speedResponse"}},
    {Leaf::SwimmingCoastSpeedFraction, {"swimming", "coastSpeedFraction"}},
    {Leaf::SwimmingPivotSpeedFraction, {"swimming", "pivotSpeedFraction"}},
    {Leaf::SwimmingWanderAngle, {"swimming", "wanderAngle"}},
    {Leaf::SwimmingWanderSpeed, {"swimming", "wanderSpeed"}},
    {Leaf::SwimmingWanderDrift, {"swimming", "wanderDrift"}},
    {Leaf::TurningTurnStrength, {"turning", "turnStrength"}},
    {Leaf::TurningDamping, {"turning", "damping"}},
    {Leaf::TurningMaxTurnRate, {"turning", "maxTurnRate"}},
    {Leaf::TurningMinTurnRadius, {"turning", "minTurnRadius"}},
    {Leaf::TurningBurstTurnRadius, {"turning", "burstTurnRadius"}},
    {Leaf::TurningIdleTurnRate, {"turning", "idleTurnRate"}},
    {Leaf::TurningMaxHeadingError, {"turning", "maxHeadingError"}},
    {Leaf::TurningTurnSlowdown, {"turning", "turnSlowdown"}},
    {Leaf::TurningSteeringSmoothing, {"turning", "steeringSmoothing"}},
    {Leaf::PivotAngleRange, {"turning", "pivot", "angleRange"}},
    {Leaf::PivotTurnMultiplier, {"turning", "pivot", "turnMultiplier"}},
    {Leaf::PivotDamping, {"turning", "pivot", "damping"}},
    {Leaf::PivotMaxTurnRate, {"turning", "pivot", "maxTurnRate"}},
    {Leaf::PivotTurnRadius, {"turning", "pivot", "turnRadius"}},
    {Leaf::PivotTailEffort, {"turning", "pivot", "tailEffort"}},
    {Leaf::SpineHeadJointLimit, {"spine", "headJointLimit"}},
    {Leaf::SpineTailJointLimit, {"spine", "tailJointLimit"}},
    {Leaf::SpineRigidHead, {"spine", "rigidHead"}},
    {Leaf::SpineStraightening, {"spine", "straightening"}},
    {Leaf::SpineYawPivot, {"spine", "yawPivot"}},
    {Leaf::TailSpeedEffort, {"tail", "speedEffort"}},
    {Leaf::TailIdleBeatRate, {"tail", "idleBeatRate"}},
    {Leaf::TailSpeedBeatRate, {"tail", "speedBeatRate"}},
    {Leaf::StatesGlideSeconds, {"states", "glideSeconds"}},
    {Leaf::StatesCoastSeconds, {"states", "coastSeconds"}},
    {Leaf::StatesHoverSeconds, {"states", "hoverSeconds"}},
    {Leaf::StatesBurstSeconds, {"states", "burstSeconds"}},
    {Leaf::StatesPivotSeconds, {"states", "pivotSeconds"}},
    {Leaf::SchoolingNeighbourRadius, {"schooling", "neighbourRadius"}},
    {Leaf::SchoolingSeparationRadius, {"schooling", "separationRadius"}},
    {Leaf::SchoolingCohesion, {"schooling", "cohesion"}},
    {Leaf::SchoolingAlignment, {"schooling", "alignment"}},
    {Leaf::SchoolingSeparation, {"schooling", "separation"}},
    {Leaf::SchoolingYieldSpeed, {"schooling", "yieldSpeed"}},
    {Leaf::SchoolingEdgeMargin, {"schooling", "edgeMargin"}},
    {Leaf::SchoolingEdgeLookAhead, {"schooling", "edgeLookAhead"}},
    {Leaf::SchoolingEdgeForce, {"schooling", "edgeForce"}},
    {Leaf::CallArriveRadius, {"callResponse", "arriveRadius"}},
    {Leaf::CallInvestigateSpeed, {"callResponse", "investigateSpeed"}},
    {Leaf::CallChasePull, {"callResponse", "chasePull"}},
    {Leaf::CallOrbitStrength, {"callResponse", "orbitStrength"}},
    {Leaf::CallMinimumDelaySeconds, {"callResponse", "minimumDelaySeconds"}},
    {Leaf::CallDistanceAtMaximumDelay, {"callResponse", "distanceAtMaximumDelay"}},
    {Leaf::CallMaximumDistanceDelaySeconds, {"callResponse", "maximumDistanceDelaySeconds"}},
    {Leaf::CallDistanceExponent, {"callResponse", "distanceExponent"}},
    {Leaf::CallRandomJitterSeconds, {"callResponse", "randomJitterSeconds"}},
    {Leaf::CallTemperamentDelaySeconds, {"callResponse", "temperamentDelaySeconds"}},
    {Leaf::CallResponseChance, {"callResponse", "responseChance"}},
    {Leaf::CallFarResponseChance, {"callResponse", "farResponseChance"}},
    {Leaf::CallTargetLifetimeSeconds, {"callResponse", "targetLifetimeSeconds"}},
    {Leaf::CallNoticeRadius, {"callResponse", "noticeRadius"}},
    {Leaf::CallChasePatience, {"callResponse", "chasePatience"}},
    {Leaf::CallChaseSpeed, {"callResponse", "chaseSpeed"}},
    {Leaf::CallTurnFirstAngle, {"callResponse", "turnFirstAngle"}},
    {Leaf::CallInvestigateSeconds, {"callResponse", "investigateSeconds"}},
    {Leaf::CallNibbleSeconds, {"callResponse", "nibbleSeconds"}},
    {Leaf::CallInterestFadeSeconds, {"callResponse", "interestFadeSeconds"}},
    {Leaf::ApproachCautiousSpeed, {"callResponse", "approach", "cautiousSpeed"}},
    {Leaf::ApproachOvershootSpeed, {"callResponse", "approach", "overshootSpeed"}},
    {Leaf::ApproachDirectWeight, {"callResponse", "approach", "directWeight"}},
    {Leaf::ApproachCurveWeight, {"callResponse", "approach", "curveWeight"}},
    {Leaf::ApproachCautiousWeight, {"callResponse", "approach", "cautiousWeight"}},
    {Leaf::ApproachOvershootWeight, {"callResponse", "approach", "overshootWeight"}},
    {Leaf::ApproachAimSpread, {"callResponse", "approach", "aimSpread"}},
    {Leaf::ApproachWeave, {"callResponse", "approach", "weave"}},
    {Leaf::ApproachCurveAngle, {"callResponse", "approach", "curveAngle"}},
    {Leaf::ApproachCautiousPulseSeconds, {"callResponse", "approach", "cautiousPulseSeconds"}},
    {Leaf::ApproachOvershootDistance, {"callResponse", "approach", "overshootDistance"}},
    {Leaf::ApproachArriveSpread, {"callResponse", "approach", "arriveSpread"}},
    {Leaf::ApproachOrbitRing, {"callResponse", "approach", "orbitRing"}},
    {Leaf::ApproachOrbitPull, {"callResponse", "approach", "orbitPull"}},
    {Leaf::ApproachReverseOrbitChance, {"callResponse", "approach", "reverseOrbitChance"}},
};

inline constexpr std::size_t kLeafCount = std::size(kLeafPaths);

// A leaf's row is its number: the table lists every name once, in order.
static_assert([] {
    for (std::size_t i = 0; i < kLeafCount; ++i) {
        if (static_cast<std::size_t>(kLeafPaths[i].leaf) != i) return false;
    }
    return kLeafCount == static_cast<std::size_t>(Leaf::ApproachReverseOrbitChance) + 1;
}());

enum class Kind : std::uint8_t { Null, Switch, Number, Text, Array, Object };

class Tuning;

// A read-only view of one value of a tree, or of nothing (a missing key or
// index): a missing value reads as null.
class TuningRef {
public:
    TuningRef() = default;

    bool exists() const { return tree_ != nullptr; }
    Kind kind() const;
    bool is_number() const { return kind() == Kind::Number; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // The number of a Number value; 0 for anything else.
    double number() const;
    bool switch_value() const;
    std::string_view text() const;

    // Members of an array or object; 0 for anything else.
    std::size_t size() const;
    // Element or member i (in order); nothing when out of range.
    TuningRef at(std::size_t i) const;
    // The key of this value in its object; empty for the root and elements.
    std::string_view key() const;
    // The member of an object by key; nothing when absent or not an object.
    TuningRef operator[](std::string_view key) const;

private:
    friend class Tuning;
    TuningRef(const Tuning* tree, std::uint32_t index) : tree_(tree), index_(index) {}

    const Tuning* tree_ = nullptr;
    std::uint32_t index_ = 0;
};

class Tuning {
public:
    // A tree that holds a single null.
    Tuning();
    // A copy is a deep copy; a moved-from tree holds a single null.
    Tuning(const Tuning& other) = default;
    Tuning& operator=(const Tuning& other) = default;
    Tuning(Tuning&& other) noexcept;
    Tuning& operator=(Tuning&& other) noexcept;
    ~Tuning() = default;

    // Numbers become 64-bit floats (integers are converted).
    static Tuning from_json(const pond_settings::Json& value);
    pond_settings::Json to_json() const;

    TuningRef root() const { return {this, 0}; }
    // The value at a key path from the root (section, key, inner key).
    TuningRef at(std::initializer_list<std::string_view> path) const;
    // The value at a leaf of the table: the same as `at` with its path.
    TuningRef leaf(Leaf leaf) const {
        if (leaves_layout_ != layout_id_) resolve_leaves();
        const std::uint32_t node = leaf_nodes_[static_cast<std::size_t>(leaf)];
        return node == kNoNode ? TuningRef{} : TuningRef{this, node};
    }

    // Same kinds, keys, texts and numbers (numbers compared by their bits,
    // so a blend can be checked to reproduce its source exactly).
    bool identical(const Tuning& other) const;

private:
    friend class TuningRef;
    friend struct TreeOps;

    struct Node {
        double number = 0;
        std::uint32_t first = 0;     // Array, Object: first member's node
        std::uint32_t count = 0;     // Array, Object: number of members
        std::uint32_t key_at = 0;    // key in `strings_` (members of objects)
        std::uint32_t key_hash = 0;  // FNV-1a of the key, checked first
        std::uint32_t key_size = 0;
        std::uint32_t text_at = 0;   // Text: the text in `strings_`
        std::uint32_t text_size = 0;
        Kind kind = Kind::Null;
        bool flag = false;
    };

    std::string_view key_of(const Node& node) const { return {strings_.data() + node.key_at, node.key_size}; }
    std::string_view text_of(const Node& node) const { return {strings_.data() + node.text_at, node.text_size}; }
    // The member of object node `object` with this key, or -1.
    std::int64_t find(std::uint32_t object, std::string_view key, std::uint32_t hash, std::uint32_t hint) const;
    // Finds the node of every path of the leaf table for the current layout.
    void resolve_leaves() const;
    // Back to a single null (what a move leaves behind).
    void clear();

    static constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

    std::vector<Node> nodes_;
    std::string strings_;

    // Blending between trees of one layout (the same containers, keys and
    // member places; leaves may differ in kind) is a single pass over the
    // nodes. Trees with the same layout id have the same layout: a copy
    // keeps its source's id, a change of shape takes a new one, and trees
    // that a blend finds to share a layout are given one id (which changes
    // nothing else about them, hence mutable).
    mutable std::uint64_t layout_id_ = 0;

    // The node of each leaf of the table (kNoNode: the path is missing), for
    // the layout `leaves_layout_` (0: none yet).
    mutable std::uint64_t leaves_layout_ = 0;
    mutable std::array<std::uint32_t, kLeafCount> leaf_nodes_{};

    // The content stamp: new with every write, kept by a copy, so trees with
    // one stamp hold the same values. `blended_` names the blend that wrote
    // the values the tree holds: the stamps of its sources and its weight
    // (all 0 when another write came last).
    struct BlendRecord {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::uint64_t weight = 0;  // the bits of t

        bool operator==(const BlendRecord&) const = default;
    };
    std::uint64_t stamp_ = 0;
    BlendRecord blended_;
};

// Texts of the stops of the tree operations and of the leaf readers.
namespace stops {
inline constexpr std::string_view merge_shape = "target has the same shape as base";
inline constexpr std::string_view merge_array = "target array matches base";
inline constexpr std::string_view blend_missing_to = "no entry found for key";
inline constexpr std::string_view blend_shape = "target has the same shape as from";
inline constexpr std::string_view blend_to_array = "to array matches from";
inline constexpr std::string_view blend_target_array = "target array matches from";
inline constexpr std::string_view blend_array_number = "numeric tuning array";
inline constexpr std::string_view blend_leaf_number = "numeric tuning leaf";

inline constexpr std::string_view motion = "numeric motion tuning";
inline constexpr std::string_view speed = "numeric speed tuning";
inline constexpr std::string_view state_range = "numeric state range";
inline constexpr std::string_view pivot_low = "pivot angle low";
inline constexpr std::string_view pivot_high = "pivot angle high";
inline constexpr std::string_view steering = "numeric steering tuning";
inline constexpr std::string_view call_response = "numeric call response tuning";
inline constexpr std::string_view call = "numeric call tuning";
inline constexpr std::string_view range_low = "range low";
inline constexpr std::string_view range_high = "range high";
inline constexpr std::string_view tuning_range = "numeric tuning range";
} // namespace stops

// The calm tree: the seven motion sections of the koi settings as they are,
// in their declaration order, written by the settings model's JSON writers.
Tuning calm_tuning(const pond_settings::types::Settings& settings);

// An independent deep copy.
Tuning create_tuning(const Tuning& tree);

// Rewrites the leaves of `target` from `base`, taking the overlay's value
// where it holds the same key with a value of the same kind (an array of
// the same length). A null overlay is no overlay. Keys only the overlay
// holds are ignored.
void merge_tuning(Tuning& target, const Tuning& base, const Tuning& overlay);

// Every leaf of `target` becomes (to − from) × t + from for the leaf of the
// same path, in place; a result that is not finite becomes null. t = 0
// reproduces `from` bit for bit. Allocates nothing.
void blend_tuning(Tuning& target, const Tuning& from, const Tuning& to, double t);

// The number at a key path, or at a leaf of the table; a missing or
// non-number leaf stops with `stop_text`.
double number_at(const Tuning& tree, std::initializer_list<std::string_view> path, std::string_view stop_text);
double number_at(const Tuning& tree, Leaf leaf, std::string_view stop_text);

// Elements 0 and 1 of the array at a key path, or at a leaf of the table; a
// missing or non-number element stops with `low_text` or `high_text`.
std::array<double, 2> pair_at(const Tuning& tree, std::initializer_list<std::string_view> path,
                              std::string_view low_text, std::string_view high_text);
std::array<double, 2> pair_at(const Tuning& tree, Leaf leaf, std::string_view low_text, std::string_view high_text);

} // namespace pond_sim::motion_tuning
