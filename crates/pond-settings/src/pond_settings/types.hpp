#pragma once
// The settings tree of one pond scene and its strict readers.
//
// Every record requires every one of its keys and refuses unknown ones; it
// may be written as a JSON object by key or as a JSON array in declaration
// order; the first error ends the read and is returned as one message with
// no key path. Records are plain values: == compares every field (IEEE:
// 0 == -0, a NaN equals nothing) and a copy is a full deep copy.
//
// Consumers find out what to rebuild by comparing a newly read tree with the
// copy they keep; == stops at the first difference and allocates nothing.
// Reading is pure and may run on any thread.

#include "pond_settings/json.hpp"
#include "pond_settings/record.hpp"
#include "pond_settings/types_common.hpp"
#include "pond_settings/types_koi.hpp"
#include "pond_settings/types_world.hpp"

#include <vector>

namespace pond_settings::types {

// The composed settings of one pond scene: 25 sections in this order, which
// is also the order of the array form. Top-level keys are kebab-case.
#define POND_SETTINGS_FIELDS(X)                                           \
    X(Koi, koi, "koi")                                                    \
    X(std::vector<KoiPalette>, koi_palettes, "koi-palettes")              \
    X(std::vector<KoiPattern>, koi_patterns, "koi-patterns")              \
    X(TinyFish, tiny_fish, "tiny-fish")                                   \
    X(std::vector<TinyFishSchool>, tiny_fish_schools, "tiny-fish-schools") \
    X(PondBed, pond_bed, "pond-bed")                                      \
    X(Water, water, "water")                                              \
    X(Ripples, ripples, "ripples")                                        \
    X(Lotus, lotus, "lotus")                                              \
    X(std::vector<LotusLeaf>, lotus_leaves, "lotus-leaves")               \
    X(std::vector<LotusFlower>, lotus_flowers, "lotus-flowers")           \
    X(Duckweed, duckweed, "duckweed")                                     \
    X(std::vector<DuckweedPatch>, duckweed_patches, "duckweed-patches")   \
    X(Butterflies, butterflies, "butterflies")                            \
    X(std::vector<ButterflySpawn>, butterfly_spawns, "butterfly-spawns")  \
    X(Frog, frog, "frog")                                                 \
    X(KoiLife, koi_life, "koi-life")                                      \
    X(Visitors, visitors, "visitors")                                     \
    X(Sparkles, sparkles, "sparkles")                                     \
    X(Light, light, "light")                                              \
    X(Fireflies, fireflies, "fireflies")                                  \
    X(CloudShadows, cloud_shadows, "cloud-shadows")                       \
    X(Canopy, canopy, "canopy")                                           \
    X(Autumn, autumn, "autumn")                                           \
    X(SkyPool, sky_pool, "sky-pool")

struct Settings {
    POND_SETTINGS_MEMBERS(POND_SETTINGS_FIELDS)
    bool operator==(const Settings&) const = default;
};

// The whole tree from the composed value of a scene, or the first error met.
[[nodiscard]] Read<Settings> read_settings(const Json& value);

} // namespace pond_settings::types
