/*
 * Defines the plain records that hold the pond's scene settings and declares the functions that
 * carry them between JSON and C++. A read function takes one JSON value and returns its record or
 * list, while the write functions take the three plant lists the other way. Sections hold their
 * parts by value, but placement lists stay separate and point by index into a section's palettes
 * or into the leaf list. Since each reader sees a single value, it cannot check those indexes
 * against their targets. The last functions turn the painted-scene records into the choice, seed
 * and counts that painters use.
 */
#pragma once
// The scene and world sections of the settings tree: small fish, pond bed and
// water, ripples, lotus, duckweed, butterflies, frog, visitors, light and
// atmosphere, and the painted scenes, with their strict readers.
//
// Each record is declared from one field list, X(type, member, "jsonKey") in
// declaration order (record.hpp); that list drives the reader, the writer,
// == and copy, so no key can drift between them. Every key is required, an
// unknown key is refused, a record may be written as an object by key or as
// an array in declaration order, and the first error ends the read (see
// types.hpp). Readers hold no defaults and check no ranges: values come from
// the library's files, bounds from its schema.
//
// Positions in the placement lists (schools, lotus leaves, duckweed patches,
// butterfly spawns) are in the 480 × 270 design space; every other length is
// in pond points. Angles are radians except the wind's direction (degrees).
// Keys that count things (`count`, the visible counts, `seed`) are numbers;
// only list indexes (`palette`, `leafIndex`) are Count.
//
// The readers are pure and may run on any thread. This header does not hold
// the whole `Settings` tree or its reader, nor the koi sections.

#include "pond_settings/json.hpp"
#include "pond_settings/types_common.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pond_settings::types {

// --- small fish ("tiny-fish", "tiny-fish-schools") -------------------------

// How small fish flee from a call, a koi that comes near, or the goose.
#define POND_TINY_FISH_FLEE_FIELDS(X)                     \
    X(double, reaction_radius, "reactionRadius")          \
    X(double, propagation_speed, "propagationSpeed")      \
    X(double, random_delay, "randomDelay")                \
    X(Pair, duration, "duration")                         \
    X(Pair, speed, "speed")                               \
    X(double, direction_strength, "directionStrength")    \
    X(double, schooling_strength, "schoolingStrength")    \
    X(double, initial_impulse, "initialImpulse")

// Stands ahead of TinyFish, which holds it by value and so needs the complete type. The same rule
// orders the other composites here: parts first, then the record that contains them.
struct TinyFishFlee {
    // Expands the list above into members. The preprocessor splits each row at its commas, so a
    // field type that contains a comma itself, such as a map with two arguments, would be torn
    // apart and needs an alias first.
    POND_SETTINGS_MEMBERS(POND_TINY_FISH_FLEE_FIELDS)
    bool operator==(const TinyFishFlee&) const = default;
};

// The backslashes join these rows before comments are stripped, so a double-slash comment placed
// inside the list would swallow the rows after it. Notes on a field belong above the define.
#define POND_TINY_FISH_PALETTE_FIELDS(X) \
    X(Color, body, "body")               \
    X(Color, light, "light")             \
    X(Color, accent, "accent")           \
    X(Color, fin, "fin")                 \
    X(Color, eye, "eye")

// One entry of `palettes` in TinyFish. Schools pick an entry by position, so inserting or
// reordering palettes gives existing schools other colours although no school was edited.
struct TinyFishPalette {
    // The members share one type, so swapping two rows still compiles and still reads keyed
    // objects correctly, but a palette written as an array would put its colours in the wrong
    // members without an error.
    POND_SETTINGS_MEMBERS(POND_TINY_FISH_PALETTE_FIELDS)
    bool operator==(const TinyFishPalette&) const = default;
};

// What all small fish share. Only the first `visible_school_count` schools
// move, flee and are drawn.
#define POND_TINY_FISH_FIELDS(X)                                  \
    X(double, visible_school_count, "visibleSchoolCount")         \
    X(Pair, body_length, "bodyLength")                            \
    X(Pair, body_width_ratio, "bodyWidthRatio")                   \
    X(double, tail_length_scale, "tailLengthScale")               \
    X(double, tail_width_scale, "tailWidthScale")                 \
    X(double, fin_reach_scale, "finReachScale")                   \
    X(double, eye_radius, "eyeRadius")                            \
    X(Pair, cruise_speed, "cruiseSpeed")                          \
    X(double, speed_variation, "speedVariation")                  \
    X(double, edge_margin, "edgeMargin")                          \
    X(double, neighbour_radius, "neighbourRadius")                \
    X(double, separation_radius, "separationRadius")              \
    X(double, cohesion_strength, "cohesionStrength")              \
    X(double, alignment_strength, "alignmentStrength")            \
    X(double, separation_strength, "separationStrength")          \
    X(double, swirl_strength, "swirlStrength")                    \
    X(double, wander_strength, "wanderStrength")                  \
    X(double, edge_strength, "edgeStrength")                      \
    X(double, steering_response, "steeringResponse")              \
    X(double, maximum_turn_rate, "maximumTurnRate")               \
    X(TinyFishFlee, flee, "flee")                                 \
    X(SurfaceShadow, shadow, "shadow")                            \
    X(std::vector<TinyFishPalette>, palettes, "palettes")

// The defaulted comparison descends into `flee`, `shadow` and each palette. Lists are equal only
// with the same length and the same entries in the same order, and a NaN in a number makes the
// record unequal even to itself.
struct TinyFish {
    // `visible_school_count` is not the length of the school list. With six schools listed and a
    // value of 4, schools 0 to 3 are live, while 4 and 5 stay in the data unused.
    POND_SETTINGS_MEMBERS(POND_TINY_FISH_FIELDS)
    bool operator==(const TinyFish&) const = default;
};

// One school. `count` is a number: its fish count is the whole part.
#define POND_TINY_FISH_SCHOOL_FIELDS(X)              \
    X(double, x, "x")                                \
    X(double, y, "y")                                \
    X(double, count, "count")                        \
    X(double, heading, "heading")                    \
    X(double, spread_x, "spreadX")                   \
    X(double, spread_y, "spreadY")                   \
    X(Count, palette, "palette")                     \
    X(double, size_scale, "sizeScale")               \
    X(double, speed_scale, "speedScale")             \
    X(double, swirl_direction, "swirlDirection")

// A `count` of 12.9 means 12 fish, yet the record keeps the fraction, so 12.9 and 12.0 compare
// unequal. This differs from painted_count, which rounds and would make 13 of it.
struct TinyFishSchool {
    // `x` and `y` are in the design space, whose middle is (240, 135), but the spreads are in pond
    // points, so the position must be converted before a spread is added to it. `heading` is in
    // radians: a quarter turn is about 1.571, not 90.
    POND_SETTINGS_MEMBERS(POND_TINY_FISH_SCHOOL_FIELDS)
    bool operator==(const TinyFishSchool&) const = default;
};

// --- pond bed and water ("pond-bed", "water") ------------------------------

#define POND_POND_BED_FIELDS(X)                  \
    X(Rgb, deep_color, "deepColor")              \
    X(Rgb, shallow_color, "shallowColor")        \
    X(Rgb, speck_color, "speckColor")            \
    X(double, vertical_tone, "verticalTone")     \
    X(double, grain_scale, "grainScale")         \
    X(double, edge_darkening, "edgeDarkening")   \
    X(Rgb, deep_tint, "deepTint")                \
    X(Rgb, shallow_tint, "shallowTint")

// The colours here are declared Rgb, where the fish and plant palettes use Color. The type named
// in the row, not the key, decides how a colour's JSON is read.
struct PondBed {
    // The file format follows this list exactly. Removing a row makes files that still carry its
    // key fail as unknown, and adding one makes files without it fail as missing, so the list and
    // the library's files have to change together.
    POND_SETTINGS_MEMBERS(POND_POND_BED_FIELDS)
    bool operator==(const PondBed&) const = default;
};

// One wave swaying the current lines; `direction` is a vector, not a range.
#define POND_DISTORTION_WAVE_FIELDS(X)   \
    X(Pair, direction, "direction")      \
    X(double, frequency, "frequency")    \
    X(double, speed, "speed")            \
    X(double, strength, "strength")

// The two values of `direction` are components, so the second may be smaller than the first, or
// negative. Code that sorts a Pair or draws a random value between its ends must not be used on
// it.
struct DistortionWave {
    // The vector arrives as written and is not normalised: (3, 4) keeps its length of 5. A
    // consumer that needs a unit vector has to divide by the length itself and decide what (0, 0)
    // means.
    POND_SETTINGS_MEMBERS(POND_DISTORTION_WAVE_FIELDS)
    bool operator==(const DistortionWave&) const = default;
};

// The record sets no limit on the number of waves, and an empty list is a legal value. A consumer
// with room for a fixed number has to cap it.
#define POND_WATER_CURRENT_DISTORTION_FIELDS(X) \
    X(double, amplitude, "amplitude")           \
    X(std::vector<DistortionWave>, waves, "waves")

struct WaterCurrentDistortion {
    POND_SETTINGS_MEMBERS(POND_WATER_CURRENT_DISTORTION_FIELDS)
    bool operator==(const WaterCurrentDistortion&) const = default;
};

// Short wind waves bending the bed like a lens. `direction` is in degrees.
#define POND_WIND_SURFACE_FIELDS(X)               \
    X(bool, enabled, "enabled")                   \
    X(double, lens, "lens")                       \
    X(double, short_wave, "shortWave")            \
    X(double, long_wave, "longWave")              \
    X(double, direction, "direction")             \
    X(double, spread, "spread")                   \
    X(double, speed, "speed")                     \
    X(double, sharpness, "sharpness")             \
    X(double, gust_size, "gustSize")              \
    X(double, gust_speed, "gustSpeed")            \
    X(double, gust_contrast, "gustContrast")      \
    X(double, depth, "depth")                     \
    X(double, sheen, "sheen")

// `direction` shares its key with DistortionWave but is one number here, not a Pair. Convert it
// before calling sine or cosine: 90 degrees is about 1.571 radians, while a raw 90 would be taken
// as more than fourteen full turns.
struct WindSurface {
    // Setting `enabled` to false does not make the rest optional; the other twelve keys must still
    // be present and of the right type.
    POND_SETTINGS_MEMBERS(POND_WIND_SURFACE_FIELDS)
    bool operator==(const WindSurface&) const = default;
};

// Three current layers (large, secondary large and detail) each have a colour, a core colour, a
// cell size, an opacity and a speed. The colours stand in one block and the numbers in a later
// one, so changing a layer touches two places in this list.
#define POND_WATER_FIELDS(X)                                                      \
    X(bool, show_current_effect, "showCurrentEffect")                             \
    X(double, current_brightness, "currentBrightness")                            \
    X(double, clarity, "clarity")                                                 \
    X(Rgb, current_tint, "currentTint")                                           \
    X(Rgb, color_tint, "colorTint")                                               \
    X(Rgb, large_current_color, "largeCurrentColor")                              \
    X(Rgb, large_current_core_color, "largeCurrentCoreColor")                     \
    X(Rgb, secondary_large_current_color, "secondaryLargeCurrentColor")           \
    X(Rgb, secondary_large_current_core_color, "secondaryLargeCurrentCoreColor")  \
    X(Rgb, detail_current_color, "detailCurrentColor")                            \
    X(Rgb, detail_current_core_color, "detailCurrentCoreColor")                   \
    X(double, large_cell_size, "largeCellSize")                                   \
    X(double, large_current_opacity, "largeCurrentOpacity")                       \
    X(double, large_current_speed, "largeCurrentSpeed")                           \
    X(double, secondary_large_cell_size, "secondaryLargeCellSize")                \
    X(double, secondary_large_current_opacity, "secondaryLargeCurrentOpacity")    \
    X(double, secondary_large_current_speed, "secondaryLargeCurrentSpeed")        \
    X(double, detail_cell_size, "detailCellSize")                                 \
    X(double, detail_current_opacity, "detailCurrentOpacity")                     \
    X(double, detail_current_speed, "detailCurrentSpeed")                         \
    X(WaterCurrentDistortion, current_distortion, "currentDistortion")            \
    X(WindSurface, wind_surface, "windSurface")

// Keys belong to the level that declares them: `gustSize` is valid inside `windSurface`, but
// directly in the water object it is refused as unknown.
struct Water {
    POND_SETTINGS_MEMBERS(POND_WATER_FIELDS)
    bool operator==(const Water&) const = default;
};

// --- ripples ("ripples") ----------------------------------------------------

#define POND_RIPPLE_TYPE_FIELDS(X)                    \
    X(double, maximum_active, "maximumActive")        \
    X(double, ripples_per_event, "ripplesPerEvent")   \
    X(double, interval_seconds, "intervalSeconds")    \
    X(double, initial_strength, "initialStrength")    \
    X(double, strength_falloff, "strengthFalloff")    \
    X(double, lifetime, "lifetime")                   \
    X(double, start_radius, "startRadius")            \
    X(double, expansion_speed, "expansionSpeed")      \
    X(double, distortion, "distortion")               \
    X(double, band_sharpness, "bandSharpness")        \
    X(double, fade_start, "fadeStart")                \
    X(double, strength_decay, "strengthDecay")

// `maximum_active` and `ripples_per_event` are doubles like the rest. Code that turns them into a
// loop bound or an array size must settle fractions, negatives and huge values first, because
// converting a double outside the integer's range is undefined behaviour in C++.
struct RippleType {
    // The reader lets a `lifetime` of 0 through, since bounds belong to the schema. Code that
    // divides an age by it depends on the schema check having been made.
    POND_SETTINGS_MEMBERS(POND_RIPPLE_TYPE_FIELDS)
    bool operator==(const RippleType&) const = default;
};

// The five ripple kinds; consumers number them by this order: touch 0,
// rain 1, mouth 2, nibble 3, goose 4.
#define POND_RIPPLES_TYPES_FIELDS(X)  \
    X(RippleType, touch, "touch")     \
    X(RippleType, rain, "rain")       \
    X(RippleType, mouth, "mouth")     \
    X(RippleType, nibble, "nibble")   \
    X(RippleType, goose, "goose")

// The numbers 0 to 4 are written nowhere in the type, so the compiler cannot catch a change of
// order. A kind inserted before `goose` would move it to place 5 here while consumers still look
// for it at 4; a new kind goes last.
struct RipplesTypes {
    // The kinds are members rather than a list, so a file can neither leave one out nor add a
    // sixth: the first is a missing key, the second an unknown one.
    POND_SETTINGS_MEMBERS(POND_RIPPLES_TYPES_FIELDS)
    bool operator==(const RipplesTypes&) const = default;
};

// A rate per second stands beside a cap per frame, so the two cannot be compared directly. At 30
// drops per second and 60 frames per second the average is half a drop a frame; a consumer that
// truncated that each frame would never emit any.
#define POND_RIPPLES_RAIN_EMITTER_FIELDS(X)                 \
    X(double, drops_per_second, "dropsPerSecond")           \
    X(double, frequency_variation, "frequencyVariation")    \
    X(double, maximum_drops_per_frame, "maximumDropsPerFrame") \
    X(double, edge_margin, "edgeMargin")

struct RipplesRainEmitter {
    POND_SETTINGS_MEMBERS(POND_RIPPLES_RAIN_EMITTER_FIELDS)
    bool operator==(const RipplesRainEmitter&) const = default;
};

#define POND_RIPPLES_FIELDS(X)                          \
    X(double, maximum_instances, "maximumInstances")    \
    X(RipplesTypes, types, "types")                     \
    X(RipplesRainEmitter, rain_emitter, "rainEmitter")

// A change in one field of one kind makes the whole record unequal. Compare `types` or
// `rain_emitter` alone when only that part matters.
struct Ripples {
    POND_SETTINGS_MEMBERS(POND_RIPPLES_FIELDS)
    bool operator==(const Ripples&) const = default;
};

// --- lotus ("lotus", "lotus-leaves", "lotus-flowers") -----------------------

#define POND_LOTUS_LEAF_PALETTE_FIELDS(X) \
    X(Color, base, "base")                \
    X(Color, light, "light")              \
    X(Color, shade, "shade")              \
    X(Color, vein, "vein")                \
    X(Color, center, "center")

// LotusLeaf selects one of these by position. The type allows an empty palette list, and then even
// index 0 is out of range, so check the size before indexing.
struct LotusLeafPalette {
    POND_SETTINGS_MEMBERS(POND_LOTUS_LEAF_PALETTE_FIELDS)
    bool operator==(const LotusLeafPalette&) const = default;
};

// This list has five colours, just like the leaf palette. A leaf palette written as an array and
// placed under `flowerPalettes` would therefore fit without an error, while one written by key
// would be refused.
#define POND_LOTUS_FLOWER_PALETTE_FIELDS(X)   \
    X(Color, outer_petal, "outerPetal")       \
    X(Color, inner_petal, "innerPetal")       \
    X(Color, petal_light, "petalLight")       \
    X(Color, center, "center")                \
    X(Color, center_dark, "centerDark")

// Leaves and flowers number their palettes separately: `palette` 1 in a LotusLeaf and `palette` 1
// in a LotusFlower name unrelated entries.
struct LotusFlowerPalette {
    POND_SETTINGS_MEMBERS(POND_LOTUS_FLOWER_PALETTE_FIELDS)
    bool operator==(const LotusFlowerPalette&) const = default;
};

// `drift_x`, `drift_y` and `rotation_amount` are carried and compared; the
// pads are drawn at rest.
#define POND_LOTUS_FIELDS(X)                                         \
    X(double, visible_leaf_count, "visibleLeafCount")                \
    X(double, visible_flower_count, "visibleFlowerCount")            \
    X(double, radius_scale, "radiusScale")                           \
    X(double, flower_radius_scale, "flowerRadiusScale")              \
    X(double, leaf_segments, "leafSegments")                         \
    X(double, vein_count, "veinCount")                               \
    X(double, notch_half_angle, "notchHalfAngle")                    \
    X(double, vertical_scale, "verticalScale")                       \
    X(double, drift_x, "driftX")                                     \
    X(double, drift_y, "driftY")                                     \
    X(double, rotation_amount, "rotationAmount")                     \
    X(bool, flowers_closed, "flowersClosed")                         \
    X(SurfaceShadow, shadow, "shadow")                               \
    X(std::vector<LotusLeafPalette>, leaf_palettes, "leafPalettes")  \
    X(std::vector<LotusFlowerPalette>, flower_palettes, "flowerPalettes")

// The drift and rotation members cannot be dropped just because the pads lie still. Their keys are
// required, and they take part in the comparison, so editing `driftX` alone marks the section as
// changed although the pads look the same.
struct Lotus {
    POND_SETTINGS_MEMBERS(POND_LOTUS_FIELDS)
    bool operator==(const Lotus&) const = default;
};

// One pad: its centre in the design space, radius before `radiusScale`.
#define POND_LOTUS_LEAF_FIELDS(X) \
    X(double, x, "x")             \
    X(double, y, "y")             \
    X(double, radius, "radius")   \
    X(double, angle, "angle")     \
    X(double, phase, "phase")     \
    X(Count, palette, "palette")

// With `radius` 20 and a `radiusScale` of 1.5 the scaled radius is 30. Keep the unscaled 20 in
// this record when writing it back; storing 30 would have the scale applied twice and give 45.
struct LotusLeaf {
    // A leaf has no identifier but its place in the list. Removing leaf 2 of five moves leaves 3
    // and 4 down to 2 and 3, so flowers with a higher `leaf_index` must be lowered by one, and
    // those that sat on leaf 2 need another pad or must go.
    POND_SETTINGS_MEMBERS(POND_LOTUS_LEAF_FIELDS)
    bool operator==(const LotusLeaf&) const = default;
};

// One flower on the pad "lotus-leaves"[leaf_index], offset in pond points.
#define POND_LOTUS_FLOWER_FIELDS(X)     \
    X(Count, leaf_index, "leafIndex")   \
    X(double, radius, "radius")         \
    X(double, offset_x, "offsetX")      \
    X(double, offset_y, "offsetY")      \
    X(double, rotation, "rotation")     \
    X(Count, palette, "palette")

// The pad's centre is in the design space and the offset in pond points, so convert the centre
// first and add the offset afterwards.
struct LotusFlower {
    // Both indexes are Count, so the compiler cannot tell them apart. `leaf_index` is bounded by
    // the leaf list and `palette` by `flowerPalettes`, and each needs its own check.
    POND_SETTINGS_MEMBERS(POND_LOTUS_FLOWER_FIELDS)
    bool operator==(const LotusFlower&) const = default;
};

// --- duckweed ("duckweed", "duckweed-patches") ------------------------------

// The weights name their ripple kinds; their order is not the kinds' order.
#define POND_DUCKWEED_RIPPLE_RESPONSE_FIELDS(X)      \
    X(bool, enabled, "enabled")                      \
    X(double, strength, "strength")                  \
    X(double, band_width, "bandWidth")               \
    X(double, falloff_distance, "falloffDistance")   \
    X(double, max_push, "maxPush")                   \
    X(double, spin, "spin")                          \
    X(double, touch_weight, "touchWeight")           \
    X(double, mouth_weight, "mouthWeight")           \
    X(double, rain_weight, "rainWeight")             \
    X(double, nibble_weight, "nibbleWeight")         \
    X(double, goose_weight, "gooseWeight")

// Here `mouth_weight` comes before `rain_weight`, while the kinds number rain 1 and mouth 2.
// Copying the weights in row order into a table indexed by kind would swap those two, so fill each
// slot by name.
struct DuckweedRippleResponse {
    // Nothing ties these weights to RipplesTypes. A sixth ripple kind would compile without a
    // weight here, so both lists have to be extended by hand.
    POND_SETTINGS_MEMBERS(POND_DUCKWEED_RIPPLE_RESPONSE_FIELDS)
    bool operator==(const DuckweedRippleResponse&) const = default;
};

#define POND_DUCKWEED_PALETTE_FIELDS(X) \
    X(Color, base, "base")              \
    X(Color, light, "light")            \
    X(Color, shade, "shade")            \
    X(Color, center, "center")

// There is no `vein` here, so a palette object copied from the lotus leaves is refused for that
// unknown key.
struct DuckweedPalette {
    POND_SETTINGS_MEMBERS(POND_DUCKWEED_PALETTE_FIELDS)
    bool operator==(const DuckweedPalette&) const = default;
};

// The leaf radius limits are two separate numbers, and the reader does not compare them: a minimum
// above the maximum arrives unchanged.
#define POND_DUCKWEED_FIELDS(X)                                       \
    X(double, visible_patch_count, "visiblePatchCount")               \
    X(double, minimum_leaf_radius, "minimumLeafRadius")               \
    X(double, maximum_leaf_radius, "maximumLeafRadius")               \
    X(double, vertical_scale, "verticalScale")                        \
    X(double, pair_chance, "pairChance")                              \
    X(double, spread_exponent, "spreadExponent")                      \
    X(double, drift_x, "driftX")                                      \
    X(double, drift_y, "driftY")                                      \
    X(double, rotation_amount, "rotationAmount")                      \
    X(SurfaceShadow, shadow, "shadow")                                \
    X(DuckweedRippleResponse, ripple_response, "rippleResponse")      \
    X(std::vector<DuckweedPalette>, palettes, "palettes")

struct Duckweed {
    POND_SETTINGS_MEMBERS(POND_DUCKWEED_FIELDS)
    bool operator==(const Duckweed&) const = default;
};

// One patch; `count` (leaves) is a number, only `palette` is an index.
#define POND_DUCKWEED_PATCH_FIELDS(X) \
    X(double, x, "x")                 \
    X(double, y, "y")                 \
    X(double, radius, "radius")       \
    X(double, count, "count")         \
    X(double, phase, "phase")         \
    X(Count, palette, "palette")

struct DuckweedPatch {
    POND_SETTINGS_MEMBERS(POND_DUCKWEED_PATCH_FIELDS)
    bool operator==(const DuckweedPatch&) const = default;
};

// --- butterflies ("butterflies", "butterfly-spawns") ------------------------

#define POND_BUTTERFLIES_SHADOW_FIELDS(X) \
    X(Color, color, "color")              \
    X(double, opacity, "opacity")         \
    X(Offset, offset, "offset")           \
    X(double, scale, "scale")

// Not interchangeable with FrogShadow: that record has no `scale`, and this one takes a single
// `offset` key instead of `offsetX` and `offsetY`.
struct ButterfliesShadow {
    POND_SETTINGS_MEMBERS(POND_BUTTERFLIES_SHADOW_FIELDS)
    bool operator==(const ButterfliesShadow&) const = default;
};

#define POND_BUTTERFLY_PALETTE_FIELDS(X)  \
    X(Color, wing, "wing")                \
    X(Color, wing_light, "wingLight")     \
    X(Color, accent, "accent")            \
    X(Color, body, "body")

// ButterflySpawn picks one by index. Three palettes allow indexes 0 to 2, so shortening the list
// means checking the spawns for higher numbers.
struct ButterflyPalette {
    POND_SETTINGS_MEMBERS(POND_BUTTERFLY_PALETTE_FIELDS)
    bool operator==(const ButterflyPalette&) const = default;
};

// Limits come in two forms: `minimumSpeed` and `maximumSpeed` are separate keys, while the
// durations are Pairs. The form is part of the file format, so merging the two speeds into a Pair
// would break files that carry both keys.
#define POND_BUTTERFLIES_FIELDS(X)                                    \
    X(double, visible_count, "visibleCount")                          \
    X(double, edge_margin, "edgeMargin")                              \
    X(double, body_length, "bodyLength")                              \
    X(double, body_width, "bodyWidth")                                \
    X(double, head_radius, "headRadius")                              \
    X(double, wing_length, "wingLength")                              \
    X(double, wing_width, "wingWidth")                                \
    X(double, wing_spot_radius, "wingSpotRadius")                     \
    X(double, minimum_speed, "minimumSpeed")                          \
    X(double, maximum_speed, "maximumSpeed")                          \
    X(double, flower_approach_speed, "flowerApproachSpeed")           \
    X(double, turn_responsiveness, "turnResponsiveness")              \
    X(Pair, wander_target_distance, "wanderTargetDistance")           \
    X(double, wander_target_turn_range, "wanderTargetTurnRange")      \
    X(Pair, random_turn_interval, "randomTurnInterval")               \
    X(double, random_turn_angle, "randomTurnAngle")                   \
    X(double, sharp_turn_chance, "sharpTurnChance")                   \
    X(double, sharp_turn_angle, "sharpTurnAngle")                     \
    X(double, turn_smoothing, "turnSmoothing")                        \
    X(double, curved_flight_strength, "curvedFlightStrength")         \
    X(Pair, curved_flight_frequency, "curvedFlightFrequency")         \
    X(double, speed_variation, "speedVariation")                      \
    X(double, flower_arrival_radius, "flowerArrivalRadius")           \
    X(Pair, flower_orbit_radius, "flowerOrbitRadius")                 \
    X(Pair, flower_orbit_speed, "flowerOrbitSpeed")                   \
    X(Pair, wander_duration, "wanderDuration")                        \
    X(Pair, flower_visit_duration, "flowerVisitDuration")             \
    X(Pair, flower_rest_duration, "flowerRestDuration")               \
    X(double, flower_visit_chance, "flowerVisitChance")               \
    X(Pair, flap_speed, "flapSpeed")                                  \
    X(double, drift_amount, "driftAmount")                            \
    X(ButterfliesShadow, shadow, "shadow")                            \
    X(std::vector<ButterflyPalette>, palettes, "palettes")

// The turn angles are in radians. A value of 0.5 is about 29 degrees, while 30 entered as if it
// were degrees would be nearly five full turns.
struct Butterflies {
    POND_SETTINGS_MEMBERS(POND_BUTTERFLIES_FIELDS)
    bool operator==(const Butterflies&) const = default;
};

#define POND_BUTTERFLY_SPAWN_FIELDS(X) \
    X(double, x, "x")                  \
    X(double, y, "y")                  \
    X(double, phase, "phase")          \
    X(Count, palette, "palette")

// A spawn's position is in the design space but `edge_margin` in Butterflies is in pond points, so
// convert one before testing a spawn against the margin.
struct ButterflySpawn {
    POND_SETTINGS_MEMBERS(POND_BUTTERFLY_SPAWN_FIELDS)
    bool operator==(const ButterflySpawn&) const = default;
};

// --- frog ("frog") ---------------------------------------------------------

#define POND_FROG_PALETTE_FIELDS(X) \
    X(Color, body, "body")          \
    X(Color, dark, "dark")          \
    X(Color, belly, "belly")        \
    X(Color, eye, "eye")            \
    X(Color, outline, "outline")

// Held directly by Frog, with no list to choose from. Under the frog the key `palette` is
// therefore a whole record, whereas in the placement lists the same key is an index.
struct FrogPalette {
    POND_SETTINGS_MEMBERS(POND_FROG_PALETTE_FIELDS)
    bool operator==(const FrogPalette&) const = default;
};

// Unlike SurfaceShadow, the offset is two plain numbers.
#define POND_FROG_SHADOW_FIELDS(X)   \
    X(Color, color, "color")         \
    X(double, opacity, "opacity")    \
    X(double, offset_x, "offsetX")   \
    X(double, offset_y, "offsetY")

struct FrogShadow {
    POND_SETTINGS_MEMBERS(POND_FROG_SHADOW_FIELDS)
    bool operator==(const FrogShadow&) const = default;
};

// Time comes in two units, as the key names say. A clock that counts seconds must multiply
// `visit_minutes` and `stay_minutes` by 60, so a stay of 2.5 is 150 seconds, and must take the
// members ending in seconds as they are.
#define POND_FROG_FIELDS(X)                                   \
    X(bool, enabled, "enabled")                               \
    X(Pair, visit_minutes, "visitMinutes")                    \
    X(Pair, stay_minutes, "stayMinutes")                      \
    X(double, size, "size")                                   \
    X(double, min_pad_radius, "minPadRadius")                 \
    X(double, pad_edge_margin, "padEdgeMargin")               \
    X(Pair, hop_interval_seconds, "hopIntervalSeconds")       \
    X(double, hop_range, "hopRange")                          \
    X(double, hop_seconds, "hopSeconds")                      \
    X(double, leap_seconds, "leapSeconds")                    \
    X(double, leap_distance, "leapDistance")                  \
    X(Pair, blink_seconds, "blinkSeconds")                    \
    X(Pair, look_around_seconds, "lookAroundSeconds")         \
    X(double, breath_rate, "breathRate")                      \
    X(double, disturb_radius, "disturbRadius")                \
    X(double, bump_min_strength, "bumpMinStrength")           \
    X(double, bump_wobble_seconds, "bumpWobbleSeconds")       \
    X(double, bump_startle_chance, "bumpStartleChance")       \
    X(FrogPalette, palette, "palette")                        \
    X(FrogShadow, shadow, "shadow")

struct Frog {
    POND_SETTINGS_MEMBERS(POND_FROG_FIELDS)
    bool operator==(const Frog&) const = default;
};

// --- visitors ("visitors") -------------------------------------------------

#define POND_VISITORS_BALL_FIELDS(X)          \
    X(bool, enabled, "enabled")               \
    X(Pair, stay_minutes, "stayMinutes")      \
    X(double, radius, "radius")               \
    X(double, drag, "drag")                   \
    X(double, restitution, "restitution")     \
    X(double, flick_radius, "flickRadius")    \
    X(double, flick_speed, "flickSpeed")      \
    X(double, crowd_share, "crowdShare")      \
    X(double, centre_bias, "centreBias")      \
    X(double, edge_pull, "edgePull")

// Starts with the same two fields as VisitorsGoose, but the two share no base, so a change to how
// stays are described has to be made in both lists.
struct VisitorsBall {
    POND_SETTINGS_MEMBERS(POND_VISITORS_BALL_FIELDS)
    bool operator==(const VisitorsBall&) const = default;
};

#define POND_VISITORS_GOOSE_FIELDS(X)         \
    X(bool, enabled, "enabled")               \
    X(Pair, stay_minutes, "stayMinutes")      \
    X(double, length, "length")               \
    X(double, speed, "speed")                 \
    X(double, max_followers, "maxFollowers")  \
    X(double, crowd_spread, "crowdSpread")

struct VisitorsGoose {
    POND_SETTINGS_MEMBERS(POND_VISITORS_GOOSE_FIELDS)
    bool operator==(const VisitorsGoose&) const = default;
};

#define POND_VISITORS_FIELDS(X)                   \
    X(bool, enabled, "enabled")                   \
    X(double, minutes_between, "minutesBetween")  \
    X(VisitorsBall, ball, "ball")                 \
    X(VisitorsGoose, goose, "goose")

// The outer `enabled` and the one in each visitor are stored independently. Switching the outer
// one off leaves the inner two as they were, so switching it back on brings back the earlier
// choice.
struct Visitors {
    POND_SETTINGS_MEMBERS(POND_VISITORS_FIELDS)
    bool operator==(const Visitors&) const = default;
};

// --- light and atmosphere ("sparkles", "light", "fireflies", "cloud-shadows")

#define POND_SPARKLES_FIELDS(X)                       \
    X(double, star_count, "starCount")                \
    X(Color, star_color, "starColor")                 \
    X(double, star_brightness, "starBrightness")      \
    X(double, star_pulse, "starPulse")                \
    X(double, twinkle_count, "twinkleCount")          \
    X(Color, twinkle_color, "twinkleColor")           \
    X(double, twinkle_size, "twinkleSize")            \
    X(Pair, twinkle_seconds, "twinkleSeconds")        \
    X(double, seed, "seed")

// A double holds whole numbers exactly up to 2 to the power 53, so a 32-bit `seed` fits in this
// member without losing a digit.
struct Sparkles {
    POND_SETTINGS_MEMBERS(POND_SPARKLES_FIELDS)
    bool operator==(const Sparkles&) const = default;
};

#define POND_LIGHT_FIELDS(X)                  \
    X(Color, surface_color, "surfaceColor")   \
    X(double, koi_share, "koiShare")

// Shows the steps for a section at their shortest: a field list, a struct that expands it and
// defaults the comparison, and a reader declared further down.
struct Light {
    POND_SETTINGS_MEMBERS(POND_LIGHT_FIELDS)
    bool operator==(const Light&) const = default;
};

#define POND_FIREFLIES_FIELDS(X)              \
    X(double, count, "count")                 \
    X(Color, color, "color")                  \
    X(double, brightness, "brightness")       \
    X(double, glow_size, "glowSize")          \
    X(Pair, life_seconds, "lifeSeconds")

// A `count` of 7.5 stays 7.5 in the record; whether that means seven or eight is for the consumer
// to settle.
struct Fireflies {
    POND_SETTINGS_MEMBERS(POND_FIREFLIES_FIELDS)
    bool operator==(const Fireflies&) const = default;
};

// `direction` is in degrees: 0 toward the right, 90 toward the top.
#define POND_CLOUD_SHADOWS_FIELDS(X)      \
    X(double, strength, "strength")       \
    X(double, coverage, "coverage")       \
    X(double, size, "size")               \
    X(double, softness, "softness")       \
    X(double, speed, "speed")             \
    X(double, direction, "direction")     \
    X(double, sun_lift, "sunLift")

// With the angle in radians, the step is (cosine, sine), which at 90 degrees is (0, 1), toward the
// top. Where y grows downward the sine has to be negated, giving (0, -1).
struct CloudShadows {
    POND_SETTINGS_MEMBERS(POND_CLOUD_SHADOWS_FIELDS)
    bool operator==(const CloudShadows&) const = default;
};

// --- painted scenes ("canopy", "autumn", "sky-pool") ------------------------
// `seed`, `raisedLeaves` and `flowers` are numbers; the painters take them
// through painter_seed and painted_count below.

#define POND_CANOPY_FIELDS(X)                     \
    X(bool, enabled, "enabled")                   \
    X(double, seed, "seed")                       \
    X(double, cover, "cover")                     \
    X(double, raised_leaves, "raisedLeaves")      \
    X(double, flowers, "flowers")                 \
    X(double, absorption, "absorption")

// Comes first in painted_scene, so when this is enabled the other two flags have no effect on the
// result. Under painted_count a `raised_leaves` of 2.5 becomes 3, 2.4 becomes 2 and -1 becomes 0.
struct Canopy {
    POND_SETTINGS_MEMBERS(POND_CANOPY_FIELDS)
    bool operator==(const Canopy&) const = default;
};

#define POND_AUTUMN_FIELDS(X)             \
    X(bool, enabled, "enabled")           \
    X(double, seed, "seed")               \
    X(double, cover, "cover")             \
    X(double, absorption, "absorption")   \
    X(double, leaf_sway, "leafSway")

// `enabled` here does not prove that autumn is the chosen scene, because an enabled canopy wins
// over it. Ask painted_scene instead of testing this flag alone.
struct Autumn {
    POND_SETTINGS_MEMBERS(POND_AUTUMN_FIELDS)
    bool operator==(const Autumn&) const = default;
};

#define POND_SKY_POOL_FIELDS(X)           \
    X(bool, enabled, "enabled")           \
    X(double, seed, "seed")               \
    X(double, cover, "cover")             \
    X(double, absorption, "absorption")

// Chosen only when canopy and autumn are both off. Seeds 7.0 and 7.9 both become painter seed 7
// yet compare unequal, so a repaint triggered by the comparison may produce the same picture.
struct SkyPool {
    POND_SETTINGS_MEMBERS(POND_SKY_POOL_FIELDS)
    bool operator==(const SkyPool&) const = default;
};

// --- readers ----------------------------------------------------------------
// Each takes one JSON value and gives its record, or the first error's
// message. The list readers (plural, or named after a palette list) take a
// JSON array of any length; anything else is "invalid type: <found>,
// expected a sequence", and the first failing element's error ends the read.

[[nodiscard]] Read<TinyFish> read_tiny_fish(const Json& value);
// Takes the nested `flee` value alone; a whole small fish section does not fit, since its keys are
// not those of this record.
[[nodiscard]] Read<TinyFishFlee> read_tiny_fish_flee(const Json& value);
// Reads a list despite the singular name. A single palette object is refused, so wrap it in an
// array even when there is only one.
[[nodiscard]] Read<std::vector<TinyFishPalette>> read_tiny_fish_palette(const Json& value);
// The result is all or nothing: if the third of five schools is wrong, the caller gets that error
// and not the first two schools.
[[nodiscard]] Read<std::vector<TinyFishSchool>> read_tiny_fish_school(const Json& value); // "tiny-fish-schools"

[[nodiscard]] Read<PondBed> read_pond_bed(const Json& value);
// Covers the nested distortion and wind records too, so one bad value in `windSurface` fails the
// whole water section.
[[nodiscard]] Read<Water> read_water(const Json& value);
[[nodiscard]] Read<WaterCurrentDistortion> read_water_current_distortion(const Json& value);
// Reads one wave, not the `waves` array, which is read as part of the distortion record.
[[nodiscard]] Read<DistortionWave> read_distortion_wave(const Json& value);
[[nodiscard]] Read<WindSurface> read_wind_surface(const Json& value);

[[nodiscard]] Read<Ripples> read_ripples(const Json& value);
[[nodiscard]] Read<RipplesTypes> read_ripples_types(const Json& value);
[[nodiscard]] Read<RippleType> read_ripple_type(const Json& value);
[[nodiscard]] Read<RipplesRainEmitter> read_ripples_rain_emitter(const Json& value);

[[nodiscard]] Read<Lotus> read_lotus(const Json& value);
[[nodiscard]] Read<std::vector<LotusLeafPalette>> read_lotus_leaf_palette(const Json& value);
[[nodiscard]] Read<std::vector<LotusFlowerPalette>> read_lotus_flower_palette(const Json& value);
// An empty array gives an empty list and no error. No `leafIndex` is valid then, so any flower
// would be left without a pad.
[[nodiscard]] Read<std::vector<LotusLeaf>> read_lotus_leaves(const Json& value);
// May run before or after the leaf reader, as neither sees the other's list. Check each
// `leaf_index` against the leaf count once both are in.
[[nodiscard]] Read<std::vector<LotusFlower>> read_lotus_flowers(const Json& value);

[[nodiscard]] Read<Duckweed> read_duckweed(const Json& value);
[[nodiscard]] Read<DuckweedRippleResponse> read_duckweed_ripple_response(const Json& value);
[[nodiscard]] Read<std::vector<DuckweedPalette>> read_duckweed_palette(const Json& value);
[[nodiscard]] Read<std::vector<DuckweedPatch>> read_duckweed_patches(const Json& value);

[[nodiscard]] Read<Butterflies> read_butterflies(const Json& value);
[[nodiscard]] Read<ButterfliesShadow> read_butterflies_shadow(const Json& value);
[[nodiscard]] Read<std::vector<ButterflyPalette>> read_butterfly_palette(const Json& value);
[[nodiscard]] Read<std::vector<ButterflySpawn>> read_butterfly_spawns(const Json& value);

[[nodiscard]] Read<Frog> read_frog(const Json& value);
// Gives a single palette, unlike the other five palette readers, which return lists.
[[nodiscard]] Read<FrogPalette> read_frog_palette(const Json& value);
[[nodiscard]] Read<FrogShadow> read_frog_shadow(const Json& value);

[[nodiscard]] Read<Visitors> read_visitors(const Json& value);
[[nodiscard]] Read<VisitorsBall> read_visitors_ball(const Json& value);
[[nodiscard]] Read<VisitorsGoose> read_visitors_goose(const Json& value);

[[nodiscard]] Read<Sparkles> read_sparkles(const Json& value);
[[nodiscard]] Read<Light> read_light(const Json& value);
[[nodiscard]] Read<Fireflies> read_fireflies(const Json& value);
[[nodiscard]] Read<CloudShadows> read_cloud_shadows(const Json& value);

// Keeps `seed` and the counts as written; dropping fractions and clamping happen only in
// painter_seed and painted_count, so those have to be called at the point of use.
[[nodiscard]] Read<Canopy> read_canopy(const Json& value);
[[nodiscard]] Read<Autumn> read_autumn(const Json& value);
[[nodiscard]] Read<SkyPool> read_sky_pool(const Json& value);

// --- writers ----------------------------------------------------------------
// The plant layout writes its lists back into the composed value in the form
// the readers take: an object per record, keys in field order, numbers as
// floats (an authored 100 comes back as 100.0, a non-finite one as null),
// indexes as unsigned integers.

Json write_lotus_leaf(const LotusLeaf& leaf);
// The member's type decides the number form: `leafIndex` and `palette` are Count and come out as
// integers, the other four as floats.
Json write_lotus_flower(const LotusFlower& flower);
// A patch of 24 leaves with palette 1 is written with `count` 24.0 and `palette` 1, because only
// the index is a Count.
Json write_duckweed_patch(const DuckweedPatch& patch);
// Flowers refer to leaves by position, so sorting or filtering the leaves before this call moves
// flowers to other pads unless their indexes are renumbered to match.
Json write_lotus_leaves(const std::vector<LotusLeaf>& leaves);
// When leaves have been renumbered, write this list together with the leaf list; updating only one
// leaves the indexes pointing at the wrong pads.
Json write_lotus_flowers(const std::vector<LotusFlower>& flowers);
// The plant lists are the only ones with writers declared here. Schools and butterfly spawns have
// readers but no way back to JSON through this header.
Json write_duckweed_patches(const std::vector<DuckweedPatch>& patches);

// --- what the painted-scene sections mean to their consumers ----------------

enum class PaintedScene { Canopy, Autumn, SkyPool };

// The first of canopy, autumn and sky pool whose `enabled` is true; nothing
// when none is.
std::optional<PaintedScene> painted_scene(const Canopy& canopy, const Autumn& autumn, const SkyPool& sky_pool);

// A painter's `seed` as its 32-bit seed: fraction dropped, a negative number
// or NaN gives 0, anything above 4294967295 gives 4294967295.
std::uint32_t painter_seed(double seed);

// The canopy's `raisedLeaves` and `flowers` as whole counts: rounded, halves
// away from zero; a negative number or NaN gives 0; saturating at the
// largest count.
std::size_t painted_count(double value);

} // namespace pond_settings::types
