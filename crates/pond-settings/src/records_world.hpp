/*
 * Gives each scene and world struct its reader::Record table from the field-list macro beside it,
 * then pins the number of entries in every one of those tables at compile time. The assertions
 * follow the order of the tables, one for each, so the two halves can be compared line by line.
 * Nothing here runs: a list that changes without its count stops the build of any source that
 * includes this header. The shared records come in through records_common.hpp.
 */
#pragma once
// Reader and writer tables of the scene and world records. Sources only:
// pulls in the JSON library.

#include "pond_settings/reader.hpp"
#include "pond_settings/types_world.hpp"

#include "records_common.hpp"

#include <iterator>

// As with the koi tables, a part stands above the record named after it. A nested struct's table
// must be seen before the compiler first looks it up, since a template cannot be specialised after
// that.
POND_RECORD(pond_settings::types, TinyFishFlee, POND_TINY_FISH_FLEE_FIELDS);
POND_RECORD(pond_settings::types, TinyFishPalette, POND_TINY_FISH_PALETTE_FIELDS);
POND_RECORD(pond_settings::types, TinyFish, POND_TINY_FISH_FIELDS);
POND_RECORD(pond_settings::types, TinyFishSchool, POND_TINY_FISH_SCHOOL_FIELDS);
POND_RECORD(pond_settings::types, PondBed, POND_POND_BED_FIELDS);
POND_RECORD(pond_settings::types, DistortionWave, POND_DISTORTION_WAVE_FIELDS);
POND_RECORD(pond_settings::types, WaterCurrentDistortion, POND_WATER_CURRENT_DISTORTION_FIELDS);
POND_RECORD(pond_settings::types, WindSurface, POND_WIND_SURFACE_FIELDS);
POND_RECORD(pond_settings::types, Water, POND_WATER_FIELDS);
// Three levels by name, listed from the inside out: a single ripple type, the set of types, then
// Ripples itself.
POND_RECORD(pond_settings::types, RippleType, POND_RIPPLE_TYPE_FIELDS);
POND_RECORD(pond_settings::types, RipplesTypes, POND_RIPPLES_TYPES_FIELDS);
POND_RECORD(pond_settings::types, RipplesRainEmitter, POND_RIPPLES_RAIN_EMITTER_FIELDS);
POND_RECORD(pond_settings::types, Ripples, POND_RIPPLES_FIELDS);
POND_RECORD(pond_settings::types, LotusLeafPalette, POND_LOTUS_LEAF_PALETTE_FIELDS);
POND_RECORD(pond_settings::types, LotusFlowerPalette, POND_LOTUS_FLOWER_PALETTE_FIELDS);
POND_RECORD(pond_settings::types, Lotus, POND_LOTUS_FIELDS);
// The leaf and flower structs are separate from the two palettes above and from Lotus, so each has
// a table of its own.
POND_RECORD(pond_settings::types, LotusLeaf, POND_LOTUS_LEAF_FIELDS);
POND_RECORD(pond_settings::types, LotusFlower, POND_LOTUS_FLOWER_FIELDS);
POND_RECORD(pond_settings::types, DuckweedRippleResponse, POND_DUCKWEED_RIPPLE_RESPONSE_FIELDS);
POND_RECORD(pond_settings::types, DuckweedPalette, POND_DUCKWEED_PALETTE_FIELDS);
POND_RECORD(pond_settings::types, Duckweed, POND_DUCKWEED_FIELDS);
POND_RECORD(pond_settings::types, DuckweedPatch, POND_DUCKWEED_PATCH_FIELDS);
POND_RECORD(pond_settings::types, ButterfliesShadow, POND_BUTTERFLIES_SHADOW_FIELDS);
POND_RECORD(pond_settings::types, ButterflyPalette, POND_BUTTERFLY_PALETTE_FIELDS);
POND_RECORD(pond_settings::types, Butterflies, POND_BUTTERFLIES_FIELDS);
POND_RECORD(pond_settings::types, ButterflySpawn, POND_BUTTERFLY_SPAWN_FIELDS);
POND_RECORD(pond_settings::types, FrogPalette, POND_FROG_PALETTE_FIELDS);
POND_RECORD(pond_settings::types, FrogShadow, POND_FROG_SHADOW_FIELDS);
POND_RECORD(pond_settings::types, Frog, POND_FROG_FIELDS);
// Ball and goose come first, then the record that is named for both kinds of visitor.
POND_RECORD(pond_settings::types, VisitorsBall, POND_VISITORS_BALL_FIELDS);
POND_RECORD(pond_settings::types, VisitorsGoose, POND_VISITORS_GOOSE_FIELDS);
POND_RECORD(pond_settings::types, Visitors, POND_VISITORS_FIELDS);
POND_RECORD(pond_settings::types, Sparkles, POND_SPARKLES_FIELDS);
POND_RECORD(pond_settings::types, Light, POND_LIGHT_FIELDS);
POND_RECORD(pond_settings::types, Fireflies, POND_FIREFLIES_FIELDS);
POND_RECORD(pond_settings::types, CloudShadows, POND_CLOUD_SHADOWS_FIELDS);
POND_RECORD(pond_settings::types, Canopy, POND_CANOPY_FIELDS);
POND_RECORD(pond_settings::types, Autumn, POND_AUTUMN_FIELDS);
POND_RECORD(pond_settings::types, SkyPool, POND_SKY_POOL_FIELDS);

// The key counts the array form's length errors name; a field added or lost
// in a list above fails here first.
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::TinyFishFlee>::fields) == 8);
// Only the number of entries is checked. Two keys swapped or one renamed still gives 5 here, so
// such a change passes unnoticed by these lines and has to be checked against the settings files
// by hand.
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::TinyFishPalette>::fields) == 5);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::TinyFish>::fields) == 23);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::TinyFishSchool>::fields) == 10);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::PondBed>::fields) == 8);
// A member that is itself a record counts as one entry, however many keys it has. Adding a fifth
// key to DistortionWave therefore breaks this line and not the count of a record that holds one.
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::DistortionWave>::fields) == 4);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::WaterCurrentDistortion>::fields) == 2);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::WindSurface>::fields) == 13);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Water>::fields) == 22);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::RippleType>::fields) == 12);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::RipplesTypes>::fields) == 5);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::RipplesRainEmitter>::fields) == 4);
// The low count follows from the same rule: keys that belong to the tables of RipplesTypes and
// RipplesRainEmitter are counted on their own lines and not added here.
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Ripples>::fields) == 3);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::LotusLeafPalette>::fields) == 5);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::LotusFlowerPalette>::fields) == 5);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Lotus>::fields) == 15);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::LotusLeaf>::fields) == 6);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::LotusFlower>::fields) == 6);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::DuckweedRippleResponse>::fields) == 11);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::DuckweedPalette>::fields) == 4);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Duckweed>::fields) == 12);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::DuckweedPatch>::fields) == 6);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::ButterfliesShadow>::fields) == 4);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::ButterflyPalette>::fields) == 4);
// The longest list of this header. In the array form a value is known only by its position, so a
// field inserted in the middle, rather than at the end, also shifts the elements after it.
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Butterflies>::fields) == 33);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::ButterflySpawn>::fields) == 4);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::FrogPalette>::fields) == 5);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::FrogShadow>::fields) == 4);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Frog>::fields) == 20);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::VisitorsBall>::fields) == 10);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::VisitorsGoose>::fields) == 6);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Visitors>::fields) == 4);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Sparkles>::fields) == 9);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Light>::fields) == 2);
// To add a key, extend the list macro and raise the number here in the same change: a sixth field
// makes the comparison 6 == 5, and the build stops on this line.
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Fireflies>::fields) == 5);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::CloudShadows>::fields) == 7);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Canopy>::fields) == 6);
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::Autumn>::fields) == 5);
// A record added above gets its assertion in this block, after its POND_RECORD line: asking for
// its fields any earlier would look up the template before its table exists.
static_assert(std::size(pond_settings::reader::Record<pond_settings::types::SkyPool>::fields) == 4);
