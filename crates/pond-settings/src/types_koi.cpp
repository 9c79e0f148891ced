#include "pond_settings/types_koi.hpp"

#include "records_koi.hpp"

#include <utility>

namespace pond_settings::types {

using reader::read_as;
using reader::write_value;

Read<Koi> read_koi(const Json& value) { return read_as<Koi>(value); }
Read<std::vector<KoiPalette>> read_koi_palette(const Json& value) { return read_as<std::vector<KoiPalette>>(value); }
Read<std::vector<KoiPattern>> read_koi_patch(const Json& value) { return read_as<std::vector<KoiPattern>>(value); }
Read<KoiLife> read_koi_life(const Json& value) { return read_as<KoiLife>(value); }

#define POND_KOI_DEFINE_READER(R, name) \
    Read<R> name(const Json& value) { return read_as<R>(value); }
POND_KOI_SECTION_READERS(POND_KOI_DEFINE_READER)
#undef POND_KOI_DEFINE_READER

// --- motion tuning JSON -----------------------------------------------------

namespace {

// Every piece ends here: the value is complete before the target is touched,
// so a refused target receives nothing.
Written add_entry(Json& target, std::string_view key, Json value) {
    if (!target.is_object()) return std::unexpected(messages::invalid_type(target, "a map"));
    target[std::string(key)] = std::move(value);
    return {};
}

} // namespace

Written write_f64_field(Json& target, std::string_view key, double value) {
    return add_entry(target, key, write_value(value));
}

Written write_pair_field(Json& target, std::string_view key, const Pair& value) {
    return add_entry(target, key, write_value(value));
}

Written write_pivot_field(Json& target, const PivotTurn& pivot) {
    return add_entry(target, "pivot", write_value(pivot));
}

Written write_feeding_approach_field(Json& target, const KoiFeedingMoodCallResponseApproach& approach) {
    return add_entry(target, "approach", write_value(approach));
}

Written write_playful_approach_field(Json& target, const KoiPlayfulMoodCallResponseApproach& approach) {
    return add_entry(target, "approach", write_value(approach));
}

// Whole records go through the record writer, which turns numbers and pairs
// into JSON exactly as the pieces above do (one conversion for both), every
// key in declaration order, nested records as objects.
Json write_calm_tuning(const Koi& koi) {
    Json tuning = Json::object();
    tuning["swimming"] = write_value(koi.swimming);
    tuning["turning"] = write_value(koi.turning);
    tuning["spine"] = write_value(koi.spine);
    tuning["tail"] = write_value(koi.tail);
    tuning["states"] = write_value(koi.states);
    tuning["schooling"] = write_value(koi.schooling);
    tuning["callResponse"] = write_value(koi.call_response);
    return tuning;
}

Json write_playful_overlay(const KoiPlayfulMood& mood) { return write_value(mood); }

Json write_feeding_overlay(const KoiFeedingMood& mood) { return write_value(mood); }

} // namespace pond_settings::types
