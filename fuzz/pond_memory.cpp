// The pond memory file: any text the store would load is checked as the
// store checks it, then parsed and imported as a pond's start does; the
// feeding memory's signals stay finite numbers, and what is saved again is
// a memory the store takes.

#include "fuzz_support.hpp"

#include "pond_host/memory.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/feeding_memory.hpp"
#include "pond_sim/life_memory.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace memory = pond_host::memory;
using pond_sim::feeding_memory::FeedingMemory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorel_fuzz::text_of(data, size);
    if (text.size() > memory::max_bytes || !memory::valid_json(text)) return 0;
    const auto value = pond_settings::Json::parse(text, nullptr, false);
    quorel_fuzz::require(!value.is_discarded(), "what the store takes parses");
    constexpr double now = 1'700'000'000'000.0;
    const auto parsed = pond_sim::life_memory::parse_pond_memory(value, 48, now, 6 * 3'600'000.0);
    if (!parsed) return 0;
    FeedingMemory feeding = FeedingMemory::from_json(parsed->feeding ? &*parsed->feeding : nullptr);
    pond_settings::types::KoiLifeMemory settings;
    settings.half_life_days = 7;
    settings.session_gap_seconds = 90;
    settings.min_sessions = 3;
    settings.expect_minutes = 30;
    if (const auto spot = feeding.spot(settings, now))
        quorel_fuzz::require(std::isfinite(spot->x) && std::isfinite(spot->y) && std::isfinite(spot->weight),
                             "the favourite spot is a finite point");
    const double expected = feeding.usual_time_near({.second = 0, .hour = 18, .minute = 10}, settings, now);
    quorel_fuzz::require(expected >= 0 && expected <= 1, "the expectation lies in 0 … 1");
    const auto saved = memory::to_json(pond_sim::life_memory::export_pond_memory(
        parsed->hungry_at, feeding.to_json(), now, parsed->last_greeted_at, parsed->last_seen_at));
    if (saved) quorel_fuzz::require(memory::valid_json(*saved), "a saved memory is one the store takes");
    return 0;
}
