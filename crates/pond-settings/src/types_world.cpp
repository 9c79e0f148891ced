/*
 * Gives the world sections named entry points over the generic record reader and writer. Each read
 * function picks the target type and hands the JSON value to read_as, which yields either the
 * finished record or an error, and the plant writers go the other way through write_value. The few
 * functions at the end settle which painted scene applies and turn floating-point settings into
 * the integers a painter needs.
 */
#include "pond_settings/types_world.hpp"

#include "pond_settings/convert.hpp"
#include "records_world.hpp"

#include <cmath>

namespace pond_settings::types {

using reader::read_as;
using reader::write_value;

Read<TinyFish> read_tiny_fish(const Json& value) { return read_as<TinyFish>(value); }
Read<TinyFishFlee> read_tiny_fish_flee(const Json& value) { return read_as<TinyFishFlee>(value); }
// Palettes and schools are read as whole lists, so the caller gets one result for the list and not
// one for each item.
Read<std::vector<TinyFishPalette>> read_tiny_fish_palette(const Json& value) {
    return read_as<std::vector<TinyFishPalette>>(value);
}
Read<std::vector<TinyFishSchool>> read_tiny_fish_school(const Json& value) {
    return read_as<std::vector<TinyFishSchool>>(value);
}

Read<PondBed> read_pond_bed(const Json& value) { return read_as<PondBed>(value); }
Read<Water> read_water(const Json& value) { return read_as<Water>(value); }
// Nested records have readers of their own, so a caller can read one part of a section without the
// record around it.
Read<WaterCurrentDistortion> read_water_current_distortion(const Json& value) {
    return read_as<WaterCurrentDistortion>(value);
}
Read<DistortionWave> read_distortion_wave(const Json& value) { return read_as<DistortionWave>(value); }
Read<WindSurface> read_wind_surface(const Json& value) { return read_as<WindSurface>(value); }

Read<Ripples> read_ripples(const Json& value) { return read_as<Ripples>(value); }
Read<RipplesTypes> read_ripples_types(const Json& value) { return read_as<RipplesTypes>(value); }
Read<RippleType> read_ripple_type(const Json& value) { return read_as<RippleType>(value); }
Read<RipplesRainEmitter> read_ripples_rain_emitter(const Json& value) { return read_as<RipplesRainEmitter>(value); }

Read<Lotus> read_lotus(const Json& value) { return read_as<Lotus>(value); }
Read<std::vector<LotusLeafPalette>> read_lotus_leaf_palette(const Json& value) {
    return read_as<std::vector<LotusLeafPalette>>(value);
}
Read<std::vector<LotusFlowerPalette>> read_lotus_flower_palette(const Json& value) {
    return read_as<std::vector<LotusFlowerPalette>>(value);
}
// Leaves and flowers come from lists of their own, apart from the Lotus record, and have matching
// writers below.
Read<std::vector<LotusLeaf>> read_lotus_leaves(const Json& value) { return read_as<std::vector<LotusLeaf>>(value); }
Read<std::vector<LotusFlower>> read_lotus_flowers(const Json& value) {
    return read_as<std::vector<LotusFlower>>(value);
}

Read<Duckweed> read_duckweed(const Json& value) { return read_as<Duckweed>(value); }
Read<DuckweedRippleResponse> read_duckweed_ripple_response(const Json& value) {
    return read_as<DuckweedRippleResponse>(value);
}
Read<std::vector<DuckweedPalette>> read_duckweed_palette(const Json& value) {
    return read_as<std::vector<DuckweedPalette>>(value);
}
Read<std::vector<DuckweedPatch>> read_duckweed_patches(const Json& value) {
    return read_as<std::vector<DuckweedPatch>>(value);
}

Read<Butterflies> read_butterflies(const Json& value) { return read_as<Butterflies>(value); }
Read<ButterfliesShadow> read_butterflies_shadow(const Json& value) { return read_as<ButterfliesShadow>(value); }
Read<std::vector<ButterflyPalette>> read_butterfly_palette(const Json& value) {
    return read_as<std::vector<ButterflyPalette>>(value);
}
Read<std::vector<ButterflySpawn>> read_butterfly_spawns(const Json& value) {
    return read_as<std::vector<ButterflySpawn>>(value);
}

Read<Frog> read_frog(const Json& value) { return read_as<Frog>(value); }
// Unlike the other palettes read here, this one is a single record and not a list.
Read<FrogPalette> read_frog_palette(const Json& value) { return read_as<FrogPalette>(value); }
Read<FrogShadow> read_frog_shadow(const Json& value) { return read_as<FrogShadow>(value); }

Read<Visitors> read_visitors(const Json& value) { return read_as<Visitors>(value); }
Read<VisitorsBall> read_visitors_ball(const Json& value) { return read_as<VisitorsBall>(value); }
Read<VisitorsGoose> read_visitors_goose(const Json& value) { return read_as<VisitorsGoose>(value); }

Read<Sparkles> read_sparkles(const Json& value) { return read_as<Sparkles>(value); }
Read<Light> read_light(const Json& value) { return read_as<Light>(value); }
Read<Fireflies> read_fireflies(const Json& value) { return read_as<Fireflies>(value); }
Read<CloudShadows> read_cloud_shadows(const Json& value) { return read_as<CloudShadows>(value); }

Read<Canopy> read_canopy(const Json& value) { return read_as<Canopy>(value); }
Read<Autumn> read_autumn(const Json& value) { return read_as<Autumn>(value); }
Read<SkyPool> read_sky_pool(const Json& value) { return read_as<SkyPool>(value); }

// Plants can be written one at a time or as a whole list, and both ways go through write_value, so
// the record definitions alone decide the JSON form.
Json write_lotus_leaf(const LotusLeaf& leaf) { return write_value(leaf); }
Json write_lotus_flower(const LotusFlower& flower) { return write_value(flower); }
Json write_duckweed_patch(const DuckweedPatch& patch) { return write_value(patch); }
Json write_lotus_leaves(const std::vector<LotusLeaf>& leaves) { return write_value(leaves); }
Json write_lotus_flowers(const std::vector<LotusFlower>& flowers) { return write_value(flowers); }
Json write_duckweed_patches(const std::vector<DuckweedPatch>& patches) { return write_value(patches); }

// At most one painted scene applies, and the order of the tests is the precedence: with autumn and
// sky_pool both enabled the result is Autumn, and an enabled canopy beats both. Nothing enabled
// gives an empty result. Reordering the tests changes what such settings show.
std::optional<PaintedScene> painted_scene(const Canopy& canopy, const Autumn& autumn, const SkyPool& sky_pool) {
    if (canopy.enabled) return PaintedScene::Canopy;
    if (autumn.enabled) return PaintedScene::Autumn;
    if (sky_pool.enabled) return PaintedScene::SkyPool;
    return std::nullopt;
}

// The seed goes into the conversion without being rounded first, unlike the count below.
std::uint32_t painter_seed(double seed) { return convert::saturating_cast<std::uint32_t>(seed); }

// Rounds before converting, with halves going away from zero: 2.4 gives 2 and 2.5 gives 3. Without
// the rounding step, the fraction would reach the integer conversion.
std::size_t painted_count(double value) { return convert::saturating_cast<std::size_t>(std::round(value)); }

} // namespace pond_settings::types
