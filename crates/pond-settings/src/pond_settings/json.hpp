#pragma once
// The JSON value every settings module works on: objects keep their members
// in the order written and hold each key once; numbers keep their form
// (unsigned integer, negative integer or 64-bit float).
//
// Only the forward declaration lives here so that headers which merely pass
// values around stay cheap; code that looks inside a value includes
// <nlohmann/json.hpp> itself.

#include <nlohmann/json_fwd.hpp>

namespace pond_settings {

using Json = nlohmann::ordered_json;

} // namespace pond_settings
