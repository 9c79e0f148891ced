/*
 * Defines the plain structs that hold the koi settings, and declares the functions that read them
 * from JSON and write their motion part out again as JSON. A `Json` value enters a reader and
 * comes back as a filled record or as one error message; the motion sections of a filled `Koi`
 * then go to three writers, one for the calm tuning and one for each overlay. The structs get
 * their members by expanding field lists, so a nested record must be declared above the list that
 * names it. An edit to a list changes members, equality, JSON keys and array positions together.
 * The functions share no state, so the only order to keep is to read a record before writing it.
 */
#pragma once
// The koi part of the settings tree: the `koi` section with its sixteen
// nested sections and two mood overlays, the `koi-palettes` and
// `koi-patterns` lists, and the `koi-life` section.
//
// Every record is declared from one field list (record.hpp) that also builds
// its reader and writer tables (src/records_koi.hpp), so a key cannot be
// declared in one place and forgotten in another. Numbers are doubles, also
// where a key counts koi or rounds to a whole number: the consumer rounds.
// The readers take nothing in code: every key must be present.
//
// The motion sections (swimming, turning, spine, tail, states, schooling,
// callResponse) are not read field by field by the koi school: it writes them
// as JSON (write_calm_tuning) and merges the mood overlays over that
// (write_playful_overlay, write_feeding_overlay) into its motion tunings. A
// mood overlay therefore holds only keys of its base section, in the same
// form, so that the merge finds them.
//
// Pure values and pure functions: any thread may call them.

#include "pond_settings/json.hpp"
#include "pond_settings/record.hpp"
#include "pond_settings/types_common.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pond_settings::types {

// --- appearance -------------------------------------------------------------

// A rim of light about each koi, drawn as `rings` stacked outlines.
#define POND_KOI_GLOW_FIELDS(X)         \
    X(double, strength, "strength")     \
    X(double, width, "width")           \
    X(double, rings, "rings")           \
    X(Color, color, "color")            \
    X(double, body_tint, "bodyTint")

// The array form follows the list: [0.4, 6, 3, "#ffffff", 0.2] gives strength 0.4, width 6, rings
// 3, a white color and body_tint 0.2. Swapping two doubles in the list would still compile and
// still read, but array-form values would land in the wrong members.
struct KoiGlow {
    // Expands to `double strength{}; double width{};` and so on. The `{}` makes the numbers of a
    // default-made record 0 instead of indeterminate, so such a record can be copied and compared
    // before anything has been read into it.
    POND_SETTINGS_MEMBERS(POND_KOI_GLOW_FIELDS)
    bool operator==(const KoiGlow&) const = default;
};

// The koi's shadow on the pond bed; it moves by `depth_offset` and darkens
// toward `deep_opacity` as the koi looks deeper.
#define POND_KOI_SHADOW_FIELDS(X)                \
    X(Color, color, "color")                     \
    X(double, surface_opacity, "surfaceOpacity") \
    X(double, deep_opacity, "deepOpacity")       \
    X(Offset, offset, "offset")                  \
    X(Offset, depth_offset, "depthOffset")

// `offset` and `depth_offset` are records of their own, each written as {"x": 4, "y": 6} or as [4,
// 6]. The two opacities are independent numbers: the reader does not ask that the deep one be the
// greater.
struct KoiShadow {
    POND_SETTINGS_MEMBERS(POND_KOI_SHADOW_FIELDS)
    bool operator==(const KoiShadow&) const = default;
};

// The ripple of the water's refraction over a deep koi.
#define POND_KOI_DEPTH_LOCAL_DISTORTION_FIELDS(X) \
    X(double, strength, "strength")               \
    X(double, length_scale, "lengthScale")        \
    X(double, width_scale, "widthScale")          \
    X(double, wave_frequency, "waveFrequency")    \
    X(double, wave_speed, "waveSpeed")

// Must stay above the `KoiDepth` list: that record holds this one by value as its last member,
// which needs the complete type.
struct KoiDepthLocalDistortion {
    POND_SETTINGS_MEMBERS(POND_KOI_DEPTH_LOCAL_DISTORTION_FIELDS)
    bool operator==(const KoiDepthLocalDistortion&) const = default;
};

// Depth runs from 0 at the surface to 1 deepest. The keys up to
// `call_rise_seconds` move the koi; the rest say how depth looks.
#define POND_KOI_DEPTH_FIELDS(X)                                  \
    X(Pair, initial_range, "initialRange")                        \
    X(Pair, shallow_range, "shallowRange")                        \
    X(Pair, deep_range, "deepRange")                              \
    X(Pair, surface_duration_seconds, "surfaceDurationSeconds")   \
    X(Pair, deep_duration_seconds, "deepDurationSeconds")         \
    X(double, change_probability, "changeProbability")            \
    X(Pair, transition_seconds, "transitionSeconds")              \
    X(double, call_rise_depth, "callRiseDepth")                   \
    X(double, call_rise_seconds, "callRiseSeconds")               \
    X(double, visual_start, "visualStart")                        \
    X(double, visual_end, "visualEnd")                            \
    X(double, deep_brightness, "deepBrightness")                  \
    X(double, deep_saturation, "deepSaturation")                  \
    X(Rgb, deep_water_tint, "deepWaterTint")                      \
    X(KoiDepthLocalDistortion, local_distortion, "localDistortion")

// The pairs keep their two numbers as written. An `initial_range` of [0.8, 0.2] is read without
// complaint although its low end lies above its high end, because readers check the shape of a
// value and not its bounds. `deep_water_tint` is an `Rgb` of three numbers, so it may go above 1
// and cannot be written as "#rrggbb".
struct KoiDepth {
    POND_SETTINGS_MEMBERS(POND_KOI_DEPTH_FIELDS)
    bool operator==(const KoiDepth&) const = default;
};

// --- sharing the water ------------------------------------------------------

#define POND_KOI_COLLISION_FIELDS(X)                   \
    X(bool, enabled, "enabled")                        \
    X(double, depth_threshold, "depthThreshold")       \
    X(double, avoid_look_ahead, "avoidLookAhead")      \
    X(double, avoid_strength, "avoidStrength")         \
    X(double, body_radius, "bodyRadius")               \
    X(double, contact_strength, "contactStrength")     \
    X(double, max_correction, "maxCorrection")         \
    X(double, eat_depth, "eatDepth")                   \
    X(double, jostle, "jostle")                        \
    X(double, slip_depth, "slipDepth")                 \
    X(double, bump_ripple, "bumpRipple")               \
    X(double, bump_ripple_seconds, "bumpRippleSeconds")

// `enabled` is an ordinary member and does not relax the reader: with `enabled` false the other
// eleven keys must still be present, or the read fails. A consumer can therefore turn collisions
// on again without meeting gaps in the record.
struct KoiCollision {
    POND_SETTINGS_MEMBERS(POND_KOI_COLLISION_FIELDS)
    bool operator==(const KoiCollision&) const = default;
};

// The first key is a bool, so the array form starts with true or false, and 0 or 1 will not do.
// [true, 0.5, 0.7, 1.2, 0.8, 2, 3, 10] gives under_depth 0.5, dip_depth 0.7, look_ahead_seconds
// 1.2 and, at the end, min_bump_speed 10.
#define POND_KOI_LOTUS_PADS_FIELDS(X)                  \
    X(bool, enabled, "enabled")                        \
    X(double, under_depth, "underDepth")               \
    X(double, dip_depth, "dipDepth")                   \
    X(double, look_ahead_seconds, "lookAheadSeconds")  \
    X(double, dip_seconds, "dipSeconds")               \
    X(double, hold_seconds, "holdSeconds")             \
    X(double, bump_seconds, "bumpSeconds")             \
    X(double, min_bump_speed, "minBumpSpeed")

struct KoiLotusPads {
    POND_SETTINGS_MEMBERS(POND_KOI_LOTUS_PADS_FIELDS)
    bool operator==(const KoiLotusPads&) const = default;
};

// --- eating -----------------------------------------------------------------

// Surface gulps, and the mouth point and gulp animation every bite uses.
#define POND_KOI_FEEDING_FIELDS(X)                                  \
    X(Pair, interval_seconds, "intervalSeconds")                    \
    X(Pair, retry_delay_seconds, "retryDelaySeconds")               \
    X(double, eligible_depth, "eligibleDepth")                      \
    X(double, eligible_speed_fraction, "eligibleSpeedFraction")     \
    X(double, mouth_forward_offset, "mouthForwardOffset")           \
    X(double, animation_duration_seconds, "animationDurationSeconds")

// A pair takes exactly two numbers, and a single number is an error, not a short form for equal
// ends. A fixed interval of eight seconds is therefore written [8, 8], while
// `animation_duration_seconds` takes the bare number.
struct KoiFeeding {
    POND_SETTINGS_MEMBERS(POND_KOI_FEEDING_FIELDS)
    bool operator==(const KoiFeeding&) const = default;
};

// How swimming koi push floating pellets about.
#define POND_KOI_FOOD_WAKE_FIELDS(X)    \
    X(double, strength, "strength")     \
    X(double, radius, "radius")         \
    X(double, damping, "damping")       \
    X(double, max_speed, "maxSpeed")    \
    X(double, depth, "depth")

// Held by value in `KoiFood`, so it comes first. Its keys sit in their own object under "wake",
// which is why common words such as `strength` and `depth` cannot clash with keys of the food
// section.
struct KoiFoodWake {
    POND_SETTINGS_MEMBERS(POND_KOI_FOOD_WAKE_FIELDS)
    bool operator==(const KoiFoodWake&) const = default;
};

// The pellets of a feeding click and who eats them.
#define POND_KOI_FOOD_FIELDS(X)                                 \
    X(Pair, pellets_per_drop, "pelletsPerDrop")                 \
    X(double, scatter_radius, "scatterRadius")                  \
    X(Pair, pellet_size, "pelletSize")                          \
    X(Pair, bites_per_pellet, "bitesPerPellet")                 \
    X(Pair, lifetime_seconds, "lifetimeSeconds")                \
    X(double, drift, "drift")                                   \
    X(double, splash_push, "splashPush")                        \
    X(double, sight_radius, "sightRadius")                      \
    X(double, frenzy_radius, "frenzyRadius")                    \
    X(double, notice_rate, "noticeRate")                        \
    X(double, mouth_reach, "mouthReach")                        \
    X(double, splash_strength, "splashStrength")                \
    X(Pair, excited_seconds, "excitedSeconds")                  \
    X(double, tiny_fish_steal_radius, "tinyFishStealRadius")    \
    X(double, tiny_fish_steal_chance, "tinyFishStealChance")    \
    X(double, tiny_fish_bite, "tinyFishBite")                   \
    X(KoiFoodWake, wake, "wake")                                \
    X(Color, pellet_color, "pelletColor")                       \
    X(Color, highlight_color, "highlightColor")

// Pairs that count things, such as `pellets_per_drop` and `bites_per_pellet`, still hold doubles:
// [2.5, 4] is stored as it stands. Append new keys with care for the array form. A key put in
// before `wake` moves `wake` from the seventeenth place to the eighteenth, and both colours along
// with it.
struct KoiFood {
    POND_SETTINGS_MEMBERS(POND_KOI_FOOD_FIELDS)
    bool operator==(const KoiFood&) const = default;
};

// --- motion: the calm sections ----------------------------------------------

#define POND_KOI_SWIMMING_FIELDS(X)                          \
    X(Pair, cruise_speed, "cruiseSpeed")                     \
    X(Pair, burst_multiplier, "burstMultiplier")             \
    X(double, speed_response, "speedResponse")               \
    X(double, coast_speed_fraction, "coastSpeedFraction")    \
    X(double, pivot_speed_fraction, "pivotSpeedFraction")    \
    X(double, wander_angle, "wanderAngle")                   \
    X(double, wander_speed, "wanderSpeed")                   \
    X(double, wander_drift, "wanderDrift")

// The base for two overlays: the playful one restates the last five keys, the feeding one only
// `speedResponse`. `cruiseSpeed` and `burstMultiplier` are in neither, so a merge leaves their
// calm values alone. A key renamed here must be renamed in the overlay lists as well, or the
// overlay no longer meets it.
struct KoiSwimming {
    POND_SETTINGS_MEMBERS(POND_KOI_SWIMMING_FIELDS)
    bool operator==(const KoiSwimming&) const = default;
};

// The sharp turn of the Pivot swim state and of a chase's Turn phase.
#define POND_PIVOT_TURN_FIELDS(X)                    \
    X(Pair, angle_range, "angleRange")               \
    X(double, turn_multiplier, "turnMultiplier")     \
    X(double, damping, "damping")                    \
    X(double, max_turn_rate, "maxTurnRate")          \
    X(double, turn_radius, "turnRadius")             \
    X(double, tail_effort, "tailEffort")

// Used by both `KoiTurning` and `KoiPlayfulMoodTurning`, so a field added here becomes a required
// key in two places of a scene. As a record has no optional keys, a playful pivot must give all
// six values, also those that equal the calm ones.
struct PivotTurn {
    POND_SETTINGS_MEMBERS(POND_PIVOT_TURN_FIELDS)
    bool operator==(const PivotTurn&) const = default;
};

// `damping` and `maxTurnRate` exist twice, here and inside `pivot`, as separate values told apart
// by nesting alone: "turning" → "maxTurnRate" against "turning" → "pivot" → "maxTurnRate". Code
// that flattens these objects would mix the two up.
#define POND_KOI_TURNING_FIELDS(X)                          \
    X(Pair, turn_strength, "turnStrength")                  \
    X(double, damping, "damping")                           \
    X(double, max_turn_rate, "maxTurnRate")                 \
    X(double, min_turn_radius, "minTurnRadius")             \
    X(double, burst_turn_radius, "burstTurnRadius")         \
    X(double, idle_turn_rate, "idleTurnRate")               \
    X(double, max_heading_error, "maxHeadingError")         \
    X(double, turn_slowdown, "turnSlowdown")                \
    X(double, steering_smoothing, "steeringSmoothing")      \
    X(PivotTurn, pivot, "pivot")

// Of these ten keys the playful overlay covers eight, leaving out `turnStrength` and `damping`.
// The feeding overlay covers six, leaving out `idleTurnRate` and `pivot` as well.
struct KoiTurning {
    POND_SETTINGS_MEMBERS(POND_KOI_TURNING_FIELDS)
    bool operator==(const KoiTurning&) const = default;
};

// The playful overlay takes the first four keys in the same order, the feeding overlay only
// `tailJointLimit`. `yaw_pivot` is in neither, so its calm value lasts through both merges.
#define POND_KOI_SPINE_FIELDS(X)                        \
    X(double, head_joint_limit, "headJointLimit")       \
    X(double, tail_joint_limit, "tailJointLimit")       \
    X(double, rigid_head, "rigidHead")                  \
    X(double, straightening, "straightening")           \
    X(double, yaw_pivot, "yawPivot")

struct KoiSpine {
    POND_SETTINGS_MEMBERS(POND_KOI_SPINE_FIELDS)
    bool operator==(const KoiSpine&) const = default;
};

// The five wave keys are drawn by the renderer; the beat rates and
// `speed_effort` drive the simulation.
#define POND_KOI_TAIL_FIELDS(X)                         \
    X(double, wave_amplitude, "waveAmplitude")          \
    X(double, idle_amplitude, "idleAmplitude")          \
    X(double, wavelength, "wavelength")                 \
    X(double, envelope_exponent, "envelopeExponent")    \
    X(double, speed_effort, "speedEffort")              \
    X(double, turn_damping, "turnDamping")              \
    X(double, idle_beat_rate, "idleBeatRate")           \
    X(double, speed_beat_rate, "speedBeatRate")

// Suppose `waveAmplitude` is 0.2 here, 0.3 in the playful overlay and 0.4 in the feeding overlay,
// laid on in that order: the result is 0.4. `wavelength` then keeps the playful value, because the
// feeding overlay lacks it, and `idleAmplitude` the calm one, because both lack it.
struct KoiTail {
    POND_SETTINGS_MEMBERS(POND_KOI_TAIL_FIELDS)
    bool operator==(const KoiTail&) const = default;
};

// Seconds each natural swim state lasts, drawn afresh on every entry.
#define POND_KOI_STATES_FIELDS(X)                 \
    X(Pair, glide_seconds, "glideSeconds")        \
    X(Pair, coast_seconds, "coastSeconds")        \
    X(Pair, hover_seconds, "hoverSeconds")        \
    X(Pair, burst_seconds, "burstSeconds")        \
    X(Pair, pivot_seconds, "pivotSeconds")

// With five pairs and nothing else, the array form is an array of arrays: [[2, 5], [1, 3], [3, 6],
// [0.5, 1], [0.4, 0.9]] gives coast_seconds 1 to 3 and pivot_seconds 0.4 to 0.9.
struct KoiStates {
    POND_SETTINGS_MEMBERS(POND_KOI_STATES_FIELDS)
    bool operator==(const KoiStates&) const = default;
};

// `separation_radius` and `separation` are different keys, and only the second appears in an
// overlay. Mixing them up in an overlay list would compile, since both are doubles.
#define POND_KOI_SCHOOLING_FIELDS(X)                  \
    X(double, neighbour_radius, "neighbourRadius")    \
    X(double, separation_radius, "separationRadius")  \
    X(double, cohesion, "cohesion")                   \
    X(double, alignment, "alignment")                 \
    X(double, separation, "separation")               \
    X(double, yield_speed, "yieldSpeed")              \
    X(double, edge_margin, "edgeMargin")              \
    X(double, edge_look_ahead, "edgeLookAhead")       \
    X(double, edge_force, "edgeForce")

// `yieldSpeed` is the one schooling key that both overlays carry, so whichever overlay is merged
// last decides it. The other overlay keys here do not overlap, and their merge order makes no
// difference.
struct KoiSchooling {
    POND_SETTINGS_MEMBERS(POND_KOI_SCHOOLING_FIELDS)
    bool operator==(const KoiSchooling&) const = default;
};

// The approach styles of a chase and its per-chase geometry.
#define POND_KOI_CALL_RESPONSE_APPROACH_FIELDS(X)                  \
    X(double, direct_weight, "directWeight")                       \
    X(double, curve_weight, "curveWeight")                         \
    X(double, cautious_weight, "cautiousWeight")                   \
    X(double, overshoot_weight, "overshootWeight")                 \
    X(Pair, aim_spread, "aimSpread")                               \
    X(Pair, weave, "weave")                                        \
    X(Pair, curve_angle, "curveAngle")                             \
    X(Pair, cautious_pulse_seconds, "cautiousPulseSeconds")        \
    X(double, cautious_speed, "cautiousSpeed")                     \
    X(double, overshoot_speed, "overshootSpeed")                   \
    X(Pair, overshoot_distance, "overshootDistance")               \
    X(double, arrive_spread, "arriveSpread")                       \
    X(Pair, orbit_ring, "orbitRing")                               \
    X(Pair, orbit_pull, "orbitPull")                               \
    X(double, reverse_orbit_chance, "reverseOrbitChance")

// The four weights are stored as given, with no check on their sum: 3, 1, 1, 0 is as valid as 0.6,
// 0.2, 0.2, 0, and both describe the same shares when taken relative to their total. The overlays
// restate just the leading keys of this record, so the later ones, from `curveAngle` on, have
// their only source here.
struct KoiCallResponseApproach {
    POND_SETTINGS_MEMBERS(POND_KOI_CALL_RESPONSE_APPROACH_FIELDS)
    bool operator==(const KoiCallResponseApproach&) const = default;
};

// Answering a call, and every chase (call, food, visit).
#define POND_KOI_CALL_RESPONSE_FIELDS(X)                                    \
    X(double, minimum_delay_seconds, "minimumDelaySeconds")                 \
    X(double, distance_at_maximum_delay, "distanceAtMaximumDelay")          \
    X(double, maximum_distance_delay_seconds, "maximumDistanceDelaySeconds") \
    X(double, distance_exponent, "distanceExponent")                        \
    X(double, random_jitter_seconds, "randomJitterSeconds")                 \
    X(double, temperament_delay_seconds, "temperamentDelaySeconds")         \
    X(double, response_chance, "responseChance")                            \
    X(double, far_response_chance, "farResponseChance")                     \
    X(double, target_lifetime_seconds, "targetLifetimeSeconds")             \
    X(double, notice_radius, "noticeRadius")                                \
    X(Pair, chase_patience, "chasePatience")                                \
    X(Pair, chase_speed, "chaseSpeed")                                      \
    X(double, turn_first_angle, "turnFirstAngle")                           \
    X(double, chase_pull, "chasePull")                                      \
    X(double, arrive_radius, "arriveRadius")                                \
    X(Pair, investigate_seconds, "investigateSeconds")                      \
    X(double, investigate_speed, "investigateSpeed")                        \
    X(double, orbit_strength, "orbitStrength")                              \
    X(Pair, nibble_seconds, "nibbleSeconds")                                \
    X(Pair, interest_fade_seconds, "interestFadeSeconds")                   \
    X(KoiCallResponseApproach, approach, "approach")

// Eight of the 21 keys are in neither overlay: the first six, which shape the delay, and then
// `targetLifetimeSeconds` and `noticeRadius`. A change to one of them here thus reaches the
// playful and the feeding tuning too, while a change to `chaseSpeed` is hidden wherever an overlay
// is laid on.
struct KoiCallResponse {
    POND_SETTINGS_MEMBERS(POND_KOI_CALL_RESPONSE_FIELDS)
    bool operator==(const KoiCallResponse&) const = default;
};

// --- motion: the playful overlay ----------------------------------------------
// Each key replaces the base key of the same name and form; the keys keep the
// base order, except `turnFirstAngle`, which comes last before `approach`.

#define POND_KOI_PLAYFUL_MOOD_SWIMMING_FIELDS(X)             \
    X(double, coast_speed_fraction, "coastSpeedFraction")    \
    X(double, pivot_speed_fraction, "pivotSpeedFraction")    \
    X(double, wander_angle, "wanderAngle")                   \
    X(double, wander_speed, "wanderSpeed")                   \
    X(double, wander_drift, "wanderDrift")

// A key belongs in an overlay list only if the mood is to replace it. A record cannot mark a
// member as unset: a key listed here must be given by the scene, and a member left at its initial
// 0 would be written out and laid over the calm value. Letting the calm value through means
// leaving the key out of the list.
struct KoiPlayfulMoodSwimming {
    POND_SETTINGS_MEMBERS(POND_KOI_PLAYFUL_MOOD_SWIMMING_FIELDS)
    bool operator==(const KoiPlayfulMoodSwimming&) const = default;
};

// The spelling of each key must match `KoiTurning` exactly, because an overlay finds its target by
// name. A misspelt key would still compile, be read and be written, but it would name nothing in
// the base section.
#define POND_KOI_PLAYFUL_MOOD_TURNING_FIELDS(X)             \
    X(double, max_turn_rate, "maxTurnRate")                 \
    X(double, min_turn_radius, "minTurnRadius")             \
    X(double, burst_turn_radius, "burstTurnRadius")         \
    X(double, idle_turn_rate, "idleTurnRate")               \
    X(double, max_heading_error, "maxHeadingError")         \
    X(double, turn_slowdown, "turnSlowdown")                \
    X(double, steering_smoothing, "steeringSmoothing")      \
    X(PivotTurn, pivot, "pivot")

// `pivot` is the complete `PivotTurn`, so a merge that replaces the nested object and one that
// goes into it key by key end with the same six values. That does not hold for `approach`, which
// is partial in both overlays.
struct KoiPlayfulMoodTurning {
    POND_SETTINGS_MEMBERS(POND_KOI_PLAYFUL_MOOD_TURNING_FIELDS)
    bool operator==(const KoiPlayfulMoodTurning&) const = default;
};

#define POND_KOI_PLAYFUL_MOOD_SPINE_FIELDS(X)           \
    X(double, head_joint_limit, "headJointLimit")       \
    X(double, tail_joint_limit, "tailJointLimit")       \
    X(double, rigid_head, "rigidHead")                  \
    X(double, straightening, "straightening")

// Four entries in array form where the base has five. A base spine array copied here is one entry
// too long because of its `yawPivot`, and the strict reader refuses it.
struct KoiPlayfulMoodSpine {
    POND_SETTINGS_MEMBERS(POND_KOI_PLAYFUL_MOOD_SPINE_FIELDS)
    bool operator==(const KoiPlayfulMoodSpine&) const = default;
};

// Array positions differ from the base section: `wavelength` is second here but third in
// `KoiTail`, where `idleAmplitude` comes between. [0.3, 1.1, 0.5] gives wavelength 1.1 and
// turn_damping 0.5.
#define POND_KOI_PLAYFUL_MOOD_TAIL_FIELDS(X)        \
    X(double, wave_amplitude, "waveAmplitude")      \
    X(double, wavelength, "wavelength")             \
    X(double, turn_damping, "turnDamping")

struct KoiPlayfulMoodTail {
    POND_SETTINGS_MEMBERS(POND_KOI_PLAYFUL_MOOD_TAIL_FIELDS)
    bool operator==(const KoiPlayfulMoodTail&) const = default;
};

// A record of one key is still a record: it is written {"pivotSeconds": [0.4, 0.9]} or [[0.4,
// 0.9]], the outer brackets being the record and the inner ones the pair. A plain [0.4, 0.9] would
// be a record of two entries and does not fit. The glide, coast, hover and burst times are not
// listed and stay calm.
#define POND_KOI_PLAYFUL_MOOD_STATES_FIELDS(X) X(Pair, pivot_seconds, "pivotSeconds")

struct KoiPlayfulMoodStates {
    POND_SETTINGS_MEMBERS(POND_KOI_PLAYFUL_MOOD_STATES_FIELDS)
    bool operator==(const KoiPlayfulMoodStates&) const = default;
};

#define POND_KOI_PLAYFUL_MOOD_SCHOOLING_FIELDS(X)     \
    X(double, yield_speed, "yieldSpeed")              \
    X(double, edge_margin, "edgeMargin")              \
    X(double, edge_look_ahead, "edgeLookAhead")

// Both radii, `cohesion`, `alignment`, `separation` and `edgeForce` are absent, so the playful
// mood leaves these six at their calm values.
struct KoiPlayfulMoodSchooling {
    POND_SETTINGS_MEMBERS(POND_KOI_PLAYFUL_MOOD_SCHOOLING_FIELDS)
    bool operator==(const KoiPlayfulMoodSchooling&) const = default;
};

// These are the first six keys of the base approach, in the same order. The other nine survive
// only if the merge goes down into "approach"; replacing the nested object whole would drop
// `curveAngle`, `orbitRing` and the rest from the tuning.
#define POND_KOI_PLAYFUL_MOOD_CALL_RESPONSE_APPROACH_FIELDS(X) \
    X(double, direct_weight, "directWeight")                   \
    X(double, curve_weight, "curveWeight")                     \
    X(double, cautious_weight, "cautiousWeight")               \
    X(double, overshoot_weight, "overshootWeight")             \
    X(Pair, aim_spread, "aimSpread")                           \
    X(Pair, weave, "weave")

// All four weights are replaced together, so the mix of styles is set as a whole. Calm weights 4,
// 1, 1, 0 under playful weights 1, 2, 0, 1 become 1, 2, 0, 1, with no calm weight left to distort
// the shares.
struct KoiPlayfulMoodCallResponseApproach {
    POND_SETTINGS_MEMBERS(POND_KOI_PLAYFUL_MOOD_CALL_RESPONSE_APPROACH_FIELDS)
    bool operator==(const KoiPlayfulMoodCallResponseApproach&) const = default;
};

// The place of `turnFirstAngle` matters to the array form: it is the tenth entry here and the
// thirteenth in `KoiCallResponse`. Moving it to match the base would change the meaning of playful
// settings already written as arrays.
#define POND_KOI_PLAYFUL_MOOD_CALL_RESPONSE_FIELDS(X)            \
    X(double, response_chance, "responseChance")                 \
    X(double, far_response_chance, "farResponseChance")          \
    X(Pair, chase_patience, "chasePatience")                     \
    X(Pair, chase_speed, "chaseSpeed")                           \
    X(double, arrive_radius, "arriveRadius")                     \
    X(Pair, investigate_seconds, "investigateSeconds")           \
    X(double, investigate_speed, "investigateSpeed")             \
    X(double, orbit_strength, "orbitStrength")                   \
    X(Pair, nibble_seconds, "nibbleSeconds")                     \
    X(double, turn_first_angle, "turnFirstAngle")                \
    X(KoiPlayfulMoodCallResponseApproach, approach, "approach")

// Leaves ten of the 21 base keys to the calm section: the six that shape the delay,
// `targetLifetimeSeconds`, `noticeRadius`, `chasePull` and `interestFadeSeconds`.
struct KoiPlayfulMoodCallResponse {
    POND_SETTINGS_MEMBERS(POND_KOI_PLAYFUL_MOOD_CALL_RESPONSE_FIELDS)
    bool operator==(const KoiPlayfulMoodCallResponse&) const = default;
};

// The section keys equal those of the motion members in `Koi`, which is what lines the overlay up
// with the calm tuning. The order is that of the tuning and not of `Koi`, whose list puts
// `call_response` before `swimming`.
#define POND_KOI_PLAYFUL_MOOD_FIELDS(X)                          \
    X(KoiPlayfulMoodSwimming, swimming, "swimming")              \
    X(KoiPlayfulMoodTurning, turning, "turning")                 \
    X(KoiPlayfulMoodSpine, spine, "spine")                       \
    X(KoiPlayfulMoodTail, tail, "tail")                          \
    X(KoiPlayfulMoodStates, states, "states")                    \
    X(KoiPlayfulMoodSchooling, schooling, "schooling")           \
    X(KoiPlayfulMoodCallResponse, call_response, "callResponse")

// No section is optional. A scene cannot omit "tail" to say that the playful tail equals the calm
// one; it has to repeat the three values.
struct KoiPlayfulMood {
    POND_SETTINGS_MEMBERS(POND_KOI_PLAYFUL_MOOD_FIELDS)
    bool operator==(const KoiPlayfulMood&) const = default;
};

// --- motion: the feeding overlay ----------------------------------------------
// No `states`, and `turning` has no `pivot`: a koi going for food keeps the
// mood's values there.

#define POND_KOI_FEEDING_MOOD_SWIMMING_FIELDS(X) X(double, speed_response, "speedResponse")

// `speedResponse` is absent from `KoiPlayfulMoodSwimming`, so the two overlays never replace the
// same swimming value and this section comes out alike in either merge order.
struct KoiFeedingMoodSwimming {
    POND_SETTINGS_MEMBERS(POND_KOI_FEEDING_MOOD_SWIMMING_FIELDS)
    bool operator==(const KoiFeedingMoodSwimming&) const = default;
};

#define POND_KOI_FEEDING_MOOD_TURNING_FIELDS(X)             \
    X(double, max_turn_rate, "maxTurnRate")                 \
    X(double, min_turn_radius, "minTurnRadius")             \
    X(double, burst_turn_radius, "burstTurnRadius")         \
    X(double, max_heading_error, "maxHeadingError")         \
    X(double, turn_slowdown, "turnSlowdown")                \
    X(double, steering_smoothing, "steeringSmoothing")

// All six keys occur in `KoiPlayfulMoodTurning` too, so with both overlays in play the later one
// decides them. `idleTurnRate` is not listed and comes through from the layer below, just as
// `pivot` does.
struct KoiFeedingMoodTurning {
    POND_SETTINGS_MEMBERS(POND_KOI_FEEDING_MOOD_TURNING_FIELDS)
    bool operator==(const KoiFeedingMoodTurning&) const = default;
};

#define POND_KOI_FEEDING_MOOD_SPINE_FIELDS(X) X(double, tail_joint_limit, "tailJointLimit")

// In array form this is [0.6], one entry in brackets; the bare number 0.6 is not a record.
struct KoiFeedingMoodSpine {
    POND_SETTINGS_MEMBERS(POND_KOI_FEEDING_MOOD_SPINE_FIELDS)
    bool operator==(const KoiFeedingMoodSpine&) const = default;
};

#define POND_KOI_FEEDING_MOOD_TAIL_FIELDS(X) X(double, wave_amplitude, "waveAmplitude")

// Replaces `waveAmplitude` and nothing else, so a change to the calm `idleAmplitude` or beat rates
// still reaches a feeding koi.
struct KoiFeedingMoodTail {
    POND_SETTINGS_MEMBERS(POND_KOI_FEEDING_MOOD_TAIL_FIELDS)
    bool operator==(const KoiFeedingMoodTail&) const = default;
};

#define POND_KOI_FEEDING_MOOD_SCHOOLING_FIELDS(X) \
    X(double, separation, "separation")           \
    X(double, yield_speed, "yieldSpeed")

// `separationRadius` is not part of this overlay: while feeding, `separation` changes and the
// radius stays as the layers below left it.
struct KoiFeedingMoodSchooling {
    POND_SETTINGS_MEMBERS(POND_KOI_FEEDING_MOOD_SCHOOLING_FIELDS)
    bool operator==(const KoiFeedingMoodSchooling&) const = default;
};

// The playful list without `weave`. When this is laid over the playful tuning, the playful `weave`
// therefore remains in force, next to the five feeding values.
#define POND_KOI_FEEDING_MOOD_CALL_RESPONSE_APPROACH_FIELDS(X) \
    X(double, direct_weight, "directWeight")                   \
    X(double, curve_weight, "curveWeight")                     \
    X(double, cautious_weight, "cautiousWeight")               \
    X(double, overshoot_weight, "overshootWeight")             \
    X(Pair, aim_spread, "aimSpread")

// A type of its own with no conversion from or to the playful counterpart, which is why each has
// its own writer (`write_feeding_approach_field`, `write_playful_approach_field`). A key added to
// one does not show up in the other.
struct KoiFeedingMoodCallResponseApproach {
    POND_SETTINGS_MEMBERS(POND_KOI_FEEDING_MOOD_CALL_RESPONSE_APPROACH_FIELDS)
    bool operator==(const KoiFeedingMoodCallResponseApproach&) const = default;
};

// `chasePull` and `interestFadeSeconds` are here but not in the playful list; `responseChance`,
// `farResponseChance` and `investigateSeconds` are there but not here. As in the playful list,
// `turnFirstAngle` stands out of base order, next to last, so array positions cannot be taken from
// `KoiCallResponse`.
#define POND_KOI_FEEDING_MOOD_CALL_RESPONSE_FIELDS(X)            \
    X(Pair, chase_patience, "chasePatience")                     \
    X(Pair, chase_speed, "chaseSpeed")                           \
    X(double, chase_pull, "chasePull")                           \
    X(double, arrive_radius, "arriveRadius")                     \
    X(double, investigate_speed, "investigateSpeed")             \
    X(double, orbit_strength, "orbitStrength")                   \
    X(Pair, nibble_seconds, "nibbleSeconds")                     \
    X(Pair, interest_fade_seconds, "interestFadeSeconds")        \
    X(double, turn_first_angle, "turnFirstAngle")                \
    X(KoiFeedingMoodCallResponseApproach, approach, "approach")

struct KoiFeedingMoodCallResponse {
    POND_SETTINGS_MEMBERS(POND_KOI_FEEDING_MOOD_CALL_RESPONSE_FIELDS)
    bool operator==(const KoiFeedingMoodCallResponse&) const = default;
};

// Because unknown keys are refused, a "states" object under "feedingMood" is an error and not a
// value quietly ignored. Allowing one takes a new record and an entry in this list.
#define POND_KOI_FEEDING_MOOD_FIELDS(X)                          \
    X(KoiFeedingMoodSwimming, swimming, "swimming")              \
    X(KoiFeedingMoodTurning, turning, "turning")                 \
    X(KoiFeedingMoodSpine, spine, "spine")                       \
    X(KoiFeedingMoodTail, tail, "tail")                          \
    X(KoiFeedingMoodSchooling, schooling, "schooling")           \
    X(KoiFeedingMoodCallResponse, call_response, "callResponse")

struct KoiFeedingMood {
    POND_SETTINGS_MEMBERS(POND_KOI_FEEDING_MOOD_FIELDS)
    bool operator==(const KoiFeedingMood&) const = default;
};

// --- the koi section ----------------------------------------------------------

// `initial_count` and `tiny_every` are numbers: the school rounds and clamps
// them where it uses them.
#define POND_KOI_FIELDS(X)                                      \
    X(double, initial_count, "initialCount")                    \
    X(Pair, regular_length, "regularLength")                    \
    X(double, tiny_every, "tinyEvery")                          \
    X(Pair, tiny_length, "tinyLength")                          \
    X(Pair, regular_width_ratio, "regularWidthRatio")           \
    X(Pair, tiny_width_ratio, "tinyWidthRatio")                 \
    X(Color, eye_color, "eyeColor")                             \
    X(KoiGlow, glow, "glow")                                    \
    X(KoiShadow, shadow, "shadow")                              \
    X(KoiDepth, depth, "depth")                                 \
    X(KoiCollision, collision, "collision")                     \
    X(KoiLotusPads, lotus_pads, "lotusPads")                    \
    X(KoiFeeding, feeding, "feeding")                           \
    X(KoiCallResponse, call_response, "callResponse")           \
    X(KoiSwimming, swimming, "swimming")                        \
    X(KoiTurning, turning, "turning")                           \
    X(KoiSpine, spine, "spine")                                 \
    X(KoiTail, tail, "tail")                                    \
    X(KoiStates, states, "states")                              \
    X(KoiSchooling, schooling, "schooling")                     \
    X(KoiPlayfulMood, playful_mood, "playfulMood")              \
    X(KoiFeedingMood, feeding_mood, "feedingMood")              \
    X(KoiFood, food, "food")

// `feeding`, `food` and `feeding_mood` are three separate sections: surface gulps and the bite
// itself, the pellets, and the motion overlay. All sections are held by value, so a copy of a
// `Koi` carries its own calm settings and both overlays, and a consumer can keep it for later
// comparison.
struct Koi {
    // Comparing two whole `Koi` values tells only that something differs. To learn which part to
    // rebuild, compare single members, for example old.glow == new.glow, as each nested record has
    // its own memberwise equality.
    POND_SETTINGS_MEMBERS(POND_KOI_FIELDS)
    bool operator==(const Koi&) const = default;
};

// --- colours: `koi-palettes` and `koi-patterns` -------------------------------

// A named colour set. The renderer gives a few names (exact, case-sensitive)
// fin colourings of their own; any other name takes its fins from `fin`.
#define POND_KOI_PALETTE_FIELDS(X)      \
    X(std::string, name, "name")        \
    X(Color, base, "base")              \
    X(Color, accent, "accent")          \
    X(Color, marking, "marking")        \
    X(Color, fin, "fin")

// `name` takes part in ==, so a renamed palette counts as changed even when all its colours are
// equal. That is needed because the name alone can select a different fin colouring.
struct KoiPalette {
    POND_SETTINGS_MEMBERS(POND_KOI_PALETTE_FIELDS)
    bool operator==(const KoiPalette&) const = default;
};

// Which colour of the koi's palette paints a patch: "accent" or "marking".
enum class PatchColor { Accent, Marking };

// One marking patch along the body: 0 at the head, 1 at the tail.
#define POND_KOI_PATCH_FIELDS(X)        \
    X(double, position, "position")     \
    X(double, length, "length")         \
    X(double, width, "width")           \
    X(double, offset, "offset")         \
    X(PatchColor, color, "color")

// `color` names a slot of the palette and not a colour value, so one pattern can be drawn with
// different palettes. In a default-made patch it is `PatchColor::Accent`, the enumerator with
// value 0; reordering that enum would change the initial value.
struct KoiPatch {
    POND_SETTINGS_MEMBERS(POND_KOI_PATCH_FIELDS)
    bool operator==(const KoiPatch&) const = default;
};

// One pattern: its patches in drawing order, possibly none.
using KoiPattern = std::vector<KoiPatch>;

// --- `koi-life` ---------------------------------------------------------------

#define POND_KOI_LIFE_HUNGER_FIELDS(X)                  \
    X(bool, enabled, "enabled")                         \
    X(double, hours_until_hungry, "hoursUntilHungry")   \
    X(double, fill_per_bite, "fillPerBite")

// As `fill_per_bite` comes last, the array form reads [true, 6, 0.1]: hours_until_hungry 6 and
// fill_per_bite 0.1. Both numbers are required even when `enabled` is false.
struct KoiLifeHunger {
    POND_SETTINGS_MEMBERS(POND_KOI_LIFE_HUNGER_FIELDS)
    bool operator==(const KoiLifeHunger&) const = default;
};

#define POND_KOI_LIFE_MEMORY_FIELDS(X)                  \
    X(bool, enabled, "enabled")                         \
    X(double, half_life_days, "halfLifeDays")           \
    X(double, session_gap_seconds, "sessionGapSeconds") \
    X(double, min_sessions, "minSessions")              \
    X(double, expect_minutes, "expectMinutes")

// Three units of time sit side by side and nothing here converts them. A half-life of twelve hours
// is 0.5 in `half_life_days`, a gap of half an hour is 1800 in `session_gap_seconds`, and a window
// of the same half hour is 30 in `expect_minutes`.
struct KoiLifeMemory {
    POND_SETTINGS_MEMBERS(POND_KOI_LIFE_MEMORY_FIELDS)
    bool operator==(const KoiLifeMemory&) const = default;
};

#define POND_KOI_LIFE_SPOT_FIELDS(X)                    \
    X(bool, enabled, "enabled")                         \
    X(Pair, cooldown_minutes, "cooldownMinutes")        \
    X(Pair, visit_seconds, "visitSeconds")              \
    X(double, max_koi, "maxKoi")                        \
    X(double, max_koi_expecting, "maxKoiExpecting")

// The cooldown is in minutes and the visit in seconds: [2, 5] and [20, 40] mean 120 to 300 seconds
// against 20 to 40. `max_koi` and `max_koi_expecting` are two independent required numbers; the
// second is neither derived from the first nor checked against it.
struct KoiLifeSpot {
    POND_SETTINGS_MEMBERS(POND_KOI_LIFE_SPOT_FIELDS)
    bool operator==(const KoiLifeSpot&) const = default;
};

#define POND_KOI_LIFE_GRAZE_FIELDS(X)                   \
    X(bool, enabled, "enabled")                         \
    X(Pair, cooldown_minutes, "cooldownMinutes")        \
    X(Pair, seconds, "seconds")                         \
    X(Pair, gulp_seconds, "gulpSeconds")                \
    X(double, max_koi, "maxKoi")

// Five entries in array form, as in `KoiLifeSpot`, but the fourth is a pair here and a single
// number there. An array meant for the other section is therefore refused by the reader instead of
// being taken with shifted meanings.
struct KoiLifeGraze {
    POND_SETTINGS_MEMBERS(POND_KOI_LIFE_GRAZE_FIELDS)
    bool operator==(const KoiLifeGraze&) const = default;
};

#define POND_KOI_LIFE_GREETING_FIELDS(X)                \
    X(bool, enabled, "enabled")                         \
    X(double, day_start_hour, "dayStartHour")           \
    X(bool, mini_greeting, "miniGreeting")              \
    X(double, mini_after_hours, "miniAfterHours")       \
    X(Pair, mini_koi, "miniKoi")

// `enabled` and `mini_greeting` are separate switches, and the record can hold all four
// combinations, so it is for the consumer to decide how they act together. `mini_koi` counts koi
// yet is a pair of doubles, so fractions reach the consumer unrounded.
struct KoiLifeGreeting {
    POND_SETTINGS_MEMBERS(POND_KOI_LIFE_GREETING_FIELDS)
    bool operator==(const KoiLifeGreeting&) const = default;
};

#define POND_KOI_LIFE_FAVOURITES_FIELDS(X)              \
    X(bool, enabled, "enabled")                         \
    X(double, strength, "strength")                     \
    X(Pair, cooldown_minutes, "cooldownMinutes")        \
    X(Pair, seconds, "seconds")

// `cooldownMinutes` and `seconds` are also keys of `KoiLifeGraze`; the enclosing section is what
// tells them apart, so a message or a log that gives only the key is ambiguous.
struct KoiLifeFavourites {
    POND_SETTINGS_MEMBERS(POND_KOI_LIFE_FAVOURITES_FIELDS)
    bool operator==(const KoiLifeFavourites&) const = default;
};

// The budget of ripples that the pond's life may start on its own.
#define POND_KOI_LIFE_RIPPLES_FIELDS(X) X(double, ambient_slots, "ambientSlots")

// The array form is a single entry in brackets, such as [4]. Unlike the other `koi-life` records
// this one has no `enabled` key, so the budget number is all it can express.
struct KoiLifeRipples {
    POND_SETTINGS_MEMBERS(POND_KOI_LIFE_RIPPLES_FIELDS)
    bool operator==(const KoiLifeRipples&) const = default;
};

#define POND_KOI_LIFE_FIELDS(X)                         \
    X(KoiLifeHunger, hunger, "hunger")                  \
    X(KoiLifeMemory, memory, "memory")                  \
    X(KoiLifeSpot, spot, "spot")                        \
    X(KoiLifeGraze, graze, "graze")                     \
    X(KoiLifeGreeting, greeting, "greeting")            \
    X(KoiLifeFavourites, favourites, "favourites")      \
    X(KoiLifeRipples, ripples, "ripples")

// There is no switch for the section as a whole. Six of the seven parts have their own `enabled`,
// so switching them all off takes six changes, and `ripples` still has to be given.
struct KoiLife {
    POND_SETTINGS_MEMBERS(POND_KOI_LIFE_FIELDS)
    bool operator==(const KoiLife&) const = default;
};

// --- readers ------------------------------------------------------------------

// The four sections the settings tree reads (keys `koi`, `koi-palettes`,
// `koi-patterns`, `koi-life`). The lists must be arrays of any length;
// `koi-patterns` is an array of arrays.
[[nodiscard]] Read<Koi> read_koi(const Json& value);
// Reads the whole list in spite of the singular name: one `KoiPalette` for each element, in order.
// An empty array gives an empty vector and is no error, whereas one bad palette fails the entire
// list.
[[nodiscard]] Read<std::vector<KoiPalette>> read_koi_palette(const Json& value);
// Takes the outer array of patterns, not one patch. [[], [[0.2, 0.1, 0.5, 0, "marking"]]] gives
// two patterns: the first has no patches, the second has one at position 0.2 with length 0.1,
// width 0.5, offset 0 and the marking colour.
[[nodiscard]] Read<std::vector<KoiPattern>> read_koi_patch(const Json& value);
// Like the readers above, returns either the full record or a message, never a partly filled
// record. The message does not say where in the tree the error lies, so a caller reading several
// sections has to add the section's name.
[[nodiscard]] Read<KoiLife> read_koi_life(const Json& value);

// One reader per nested record, for callers that hold a single section.
#define POND_KOI_SECTION_READERS(X)                                                      \
    X(KoiGlow, read_koi_glow)                                                            \
    X(KoiShadow, read_koi_shadow)                                                        \
    X(KoiDepth, read_koi_depth)                                                          \
    X(KoiDepthLocalDistortion, read_koi_depth_local_distortion)                          \
    X(KoiCollision, read_koi_collision)                                                  \
    X(KoiLotusPads, read_koi_lotus_pads)                                                 \
    X(KoiFeeding, read_koi_feeding)                                                      \
    X(KoiFood, read_koi_food)                                                            \
    X(KoiFoodWake, read_koi_food_wake)                                                   \
    X(KoiSwimming, read_koi_swimming)                                                    \
    X(KoiTurning, read_koi_turning)                                                      \
    X(PivotTurn, read_pivot_turn)                                                        \
    X(KoiSpine, read_koi_spine)                                                          \
    X(KoiTail, read_koi_tail)                                                            \
    X(KoiStates, read_koi_states)                                                        \
    X(KoiSchooling, read_koi_schooling)                                                  \
    X(KoiCallResponse, read_koi_call_response)                                           \
    X(KoiCallResponseApproach, read_koi_call_response_approach)                          \
    X(KoiPlayfulMood, read_koi_playful_mood)                                             \
    X(KoiPlayfulMoodSwimming, read_koi_playful_mood_swimming)                            \
    X(KoiPlayfulMoodTurning, read_koi_playful_mood_turning)                              \
    X(KoiPlayfulMoodSpine, read_koi_playful_mood_spine)                                  \
    X(KoiPlayfulMoodTail, read_koi_playful_mood_tail)                                    \
    X(KoiPlayfulMoodStates, read_koi_playful_mood_states)                                \
    X(KoiPlayfulMoodSchooling, read_koi_playful_mood_schooling)                          \
    X(KoiPlayfulMoodCallResponse, read_koi_playful_mood_call_response)                   \
    X(KoiPlayfulMoodCallResponseApproach, read_koi_playful_mood_call_response_approach)  \
    X(KoiFeedingMood, read_koi_feeding_mood)                                             \
    X(KoiFeedingMoodSwimming, read_koi_feeding_mood_swimming)                            \
    X(KoiFeedingMoodTurning, read_koi_feeding_mood_turning)                              \
    X(KoiFeedingMoodSpine, read_koi_feeding_mood_spine)                                  \
    X(KoiFeedingMoodTail, read_koi_feeding_mood_tail)                                    \
    X(KoiFeedingMoodSchooling, read_koi_feeding_mood_schooling)                          \
    X(KoiFeedingMoodCallResponse, read_koi_feeding_mood_call_response)                   \
    X(KoiFeedingMoodCallResponseApproach, read_koi_feeding_mood_call_response_approach)  \
    X(KoiLifeHunger, read_koi_life_hunger)                                               \
    X(KoiLifeMemory, read_koi_life_memory)                                               \
    X(KoiLifeSpot, read_koi_life_spot)                                                   \
    X(KoiLifeGraze, read_koi_life_graze)                                                 \
    X(KoiLifeGreeting, read_koi_life_greeting)                                           \
    X(KoiLifeFavourites, read_koi_life_favourites)                                       \
    X(KoiLifeRipples, read_koi_life_ripples)

// Turns an entry such as X(KoiGlow, read_koi_glow) into `Read<KoiGlow> read_koi_glow(const Json&
// value);`. The macro serves the next line only and is undefined afterwards, so it does not spread
// to files that include this header.
#define POND_KOI_DECLARE_READER(R, name) Read<R> name(const Json& value);
// A new nested record gets its own reader declaration by one more entry in the list. The list
// macro stays defined, so the same pairs of type and name can be expanded again with a different X
// and cannot drift from these declarations.
POND_KOI_SECTION_READERS(POND_KOI_DECLARE_READER)
#undef POND_KOI_DECLARE_READER

// --- motion tuning JSON -------------------------------------------------------
// The koi school's motion tunings are JSON objects whose entries keep the
// order in which they were added. Each piece below adds one entry to
// `target`; a key already present keeps its place and takes the new value.
// A number that is not finite is written as null, also inside a pair.
// A piece fails only when `target` is not an object; it then adds nothing.

using Written = std::expected<void, std::string>;

// The null for NaN or infinity is needed because JSON has no number for them. The strict readers
// take only numbers where a number is due, so a tuning holding such a null cannot be read back
// into a record.
[[nodiscard]] Written write_f64_field(Json& target, std::string_view key, double value);
// Keeps the order of the two numbers and treats each by itself: {1.5, infinity} becomes [1.5,
// null], so one bad end does not cost the other.
[[nodiscard]] Written write_pair_field(Json& target, std::string_view key, const Pair& value);
// "pivot": angleRange, turnMultiplier, damping, maxTurnRate, turnRadius, tailEffort.
[[nodiscard]] Written write_pivot_field(Json& target, const PivotTurn& pivot);
// "approach": directWeight, curveWeight, cautiousWeight, overshootWeight, aimSpread.
[[nodiscard]] Written write_feeding_approach_field(Json& target, const KoiFeedingMoodCallResponseApproach& approach);
// "approach": directWeight, curveWeight, cautiousWeight, overshootWeight, aimSpread, weave.
[[nodiscard]] Written write_playful_approach_field(Json& target, const KoiPlayfulMoodCallResponseApproach& approach);

// The calm tuning: "swimming", "turning", "spine", "tail", "states",
// "schooling", "callResponse", each holding every key of its base section in
// declaration order. The overlays hold exactly the keys of their records:
// seven sections for the playful mood, six (no "states") for feeding.
Json write_calm_tuning(const Koi& koi);
// Returns the overlay alone, not a merged tuning: "states", for instance, holds just
// {"pivotSeconds": [0.4, 0.9]}. The caller lays it over the result of `write_calm_tuning`; used by
// itself it lacks keys such as `cruiseSpeed`.
Json write_playful_overlay(const KoiPlayfulMood& mood);
// To be laid on after the mood. Without "states" and "turning" → "pivot" it leaves whatever is
// below: calm pivots over the calm tuning, playful pivots over the playful one. Laying the playful
// overlay on afterwards would overwrite the shared keys, `waveAmplitude` and `chaseSpeed` among
// them, with the mood's values.
Json write_feeding_overlay(const KoiFeedingMood& mood);

} // namespace pond_settings::types
