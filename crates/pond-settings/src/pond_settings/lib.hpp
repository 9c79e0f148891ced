#pragma once
// The scene library's top level: setting paths (path.hpp) and the colour
// texts that may stand for RGB settings in a layer.

#include "pond_settings/json.hpp"
#include "pond_settings/path.hpp"

namespace pond_settings {

// Lets an author write an RGB setting as "#rrggbb": a text where the
// reference (the defaults at the same place) holds a list of three numbers
// becomes [r / 255, g / 255, b / 255] when it is "#" and three hexadecimal
// bytes; objects are walked member by member where the reference is an
// object too. Lists are not entered, and anything else is copied unchanged.
Json hex_colors(const Json& value, const Json& reference);

} // namespace pond_settings
