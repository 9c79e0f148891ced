#pragma once
// The pond memory a school exports: what each koi's hunger, the feeding
// memory and the greeting times are when the pond is saved. The host turns
// it into the text of "pond-memory.json"; reading a saved memory back is the
// school's.

#include "pond_settings/json.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace pond_sim::life_memory {

struct PondMemoryFile {
    std::uint8_t version = 1;
    double saved_at = 0;           // Unix milliseconds of the export
    std::vector<double> koi;       // each koi's hungry_at, in koi order
    pond_settings::Json feeding;   // the feeding memory, any JSON value
    double last_greeted_at = 0;    // Unix milliseconds
    double last_seen_at = 0;       // Unix milliseconds
};

} // namespace pond_sim::life_memory
