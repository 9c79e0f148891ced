#pragma once
// The host's preference record: what the application's preferences decide
// about one pond.

#include <cstdint>

namespace pond_settings::prefs {

// The koi school's mood: "playful" or "calm".
enum class KoiMood : std::uint8_t { Playful = 0, Calm = 1 };

} // namespace pond_settings::prefs
