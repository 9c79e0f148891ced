#pragma once
// The pond memory a school exports: what each koi's hunger, the feeding
// memory and the greeting times are when the pond is saved. The host turns
// it into the text of "pond-memory.json"; reading a saved memory back is the
// school's.

#include "pond_settings/json.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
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

// A saved memory read back, every time already held to what can be true
// at the moment of reading.
struct ParsedPondMemory {
    std::vector<double> hungry_at;          // at most the reader's `max_koi` entries
    std::optional<pond_settings::Json> feeding;  // as saved, any kind
    double last_greeted_at = 0;
    double last_seen_at = 0;
};

// The record of a save at `now`: the hungry list loses its trailing
// entries that are exactly 0 (zeros between other values stay).
PondMemoryFile export_pond_memory(std::vector<double> hungry_at, pond_settings::Json feeding, double now,
                                  double last_greeted_at, double last_seen_at);

// A saved memory of version 1 read at `now` (Unix ms), or none for any
// other value, which is then ignored whole. Inside it every part falls
// back on its own: a bad number reads as 0, a koi is never full for longer
// than `horizon_ms` from now nor hungry since before 0, and greeting times
// in the future are pulled back to now.
std::optional<ParsedPondMemory> parse_pond_memory(const pond_settings::Json& value, std::size_t max_koi, double now,
                                                  double horizon_ms);

} // namespace pond_sim::life_memory
