/*
 * Reads the small records shared between sections through reader::read_as, and supplies the
 * neutral grade.
 */
#include "pond_settings/types_common.hpp"

#include "records_common.hpp"

namespace pond_settings::types {

using reader::read_as;

// A composed scene whose theme names no grade gets exactly this one. Its multiplier-like fields
// are 1 and its strengths 0, so a changed value here shows in every such scene.
Grade Grade::neutral() {
    Grade grade;
    grade.tint = {1, 1, 1};
    grade.brightness = 1;
    grade.contrast = 1;
    grade.saturation = 1;
    grade.vignette = 0;
    grade.cloud_strength = 0;
    grade.light_color = {1, 1, 1};
    grade.light_strength = 0;
    grade.light_direction = {-0.58, 0.82};
    grade.rain_strength = 0;
    return grade;
}

Read<Color> read_color(const Json& value) { return read_as<Color>(value); }
Read<Pair> read_pair(const Json& value) { return read_as<Pair>(value); }
Read<Rgb> read_rgb(const Json& value) { return read_as<Rgb>(value); }
Read<Offset> read_offset(const Json& value) { return read_as<Offset>(value); }
Read<SurfaceShadow> read_surface_shadow(const Json& value) { return read_as<SurfaceShadow>(value); }
Read<Grade> read_grade(const Json& value) { return read_as<Grade>(value); }

} // namespace pond_settings::types
