#pragma once
// The value kinds every settings record is built from, the two small records
// several sections share (Offset, SurfaceShadow), and the theme's colour
// grade, which travels beside the settings tree rather than inside it.
//
// Leaf kinds, as C++ types:
//   number  double       any JSON number ("f64")
//   switch  bool         true or false ("a boolean")
//   colour  Color        "#rrggbb" ("a string")
//   pair    Pair         exactly two numbers: a range [low, high] or a 2-D vector
//   RGB     Rgb          exactly three numbers, not clamped (tints go above 1)
//   count   Count        a JSON integer of 0 or more ("usize"); only list indexes
//   text    std::string  any string
// No kind checks a range or supplies a default: bounds belong to the
// library's schema.

#include "pond_settings/color.hpp"
#include "pond_settings/json.hpp"
#include "pond_settings/record.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <string>

namespace pond_settings::types {

using color::Color;
using Pair = std::array<double, 2>;
using Rgb = std::array<double, 3>;
using Count = std::size_t;

// A reader's result: the record, or the first error's message.
template <class T>
using Read = std::expected<T, std::string>;

// A displacement in pond points.
#define POND_OFFSET_FIELDS(X) \
    X(double, x, "x")         \
    X(double, y, "y")

struct Offset {
    POND_SETTINGS_MEMBERS(POND_OFFSET_FIELDS)
    bool operator==(const Offset&) const = default;
};

// The flat shadow of small fish, lotus pads and duckweed leaves: a colour at
// an opacity, displaced from what casts it.
#define POND_SURFACE_SHADOW_FIELDS(X) \
    X(Color, color, "color")          \
    X(double, opacity, "opacity")     \
    X(Offset, offset, "offset")

struct SurfaceShadow {
    POND_SETTINGS_MEMBERS(POND_SURFACE_SHADOW_FIELDS)
    bool operator==(const SurfaceShadow&) const = default;
};

// A theme's colour grade, laid over the finished picture: tint times
// brightness, saturation, contrast about mid-grey, a coloured light washed in
// from one side, a vignette, a slow cloud dimming; rain while rainStrength > 0.
#define POND_GRADE_FIELDS(X)                    \
    X(Rgb, tint, "tint")                        \
    X(double, brightness, "brightness")         \
    X(double, contrast, "contrast")             \
    X(double, saturation, "saturation")         \
    X(double, vignette, "vignette")             \
    X(double, cloud_strength, "cloudStrength")  \
    X(Rgb, light_color, "lightColor")           \
    X(double, light_strength, "lightStrength")  \
    X(Pair, light_direction, "lightDirection")  \
    X(double, rain_strength, "rainStrength")

struct Grade {
    POND_SETTINGS_MEMBERS(POND_GRADE_FIELDS)

    // The grade of a theme that carries none: leaves the picture unchanged
    // and dry; the light direction still points up and to the left.
    static Grade neutral();

    bool operator==(const Grade&) const = default;
};

[[nodiscard]] Read<Color> read_color(const Json& value);
[[nodiscard]] Read<Pair> read_pair(const Json& value);
[[nodiscard]] Read<Rgb> read_rgb(const Json& value);
[[nodiscard]] Read<Offset> read_offset(const Json& value);
[[nodiscard]] Read<SurfaceShadow> read_surface_shadow(const Json& value);
[[nodiscard]] Read<Grade> read_grade(const Json& value);

} // namespace pond_settings::types
