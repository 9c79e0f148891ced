// The pond memory's content on its way out and back in.

#include "pond_sim/life_memory.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pond_sim::life_memory {

namespace {

// A finite number under `key` of an object, else 0.
double finite_or_zero(const pond_settings::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return 0;
    const double value = found->get<double>();
    return std::isfinite(value) ? value : 0;
}

} // namespace

// Zeros are dropped from the end only, so an entry's place still tells whose it is: {5, 0, 7, 0,
// 0} is kept as {5, 0, 7}, and all zeros give an empty list.
PondMemoryFile export_pond_memory(std::vector<double> hungry_at, pond_settings::Json feeding, double now,
                                  double last_greeted_at, double last_seen_at) {
    while (!hungry_at.empty() && hungry_at.back() == 0) hungry_at.pop_back();
    PondMemoryFile file;
    file.version = 1;
    file.saved_at = now;
    file.koi = std::move(hungry_at);
    file.feeding = std::move(feeding);
    file.last_greeted_at = last_greeted_at;
    file.last_seen_at = last_seen_at;
    return file;
}

// Only a non-object or a version other than the number 1 rejects the whole value. A missing or
// malformed koi or greeting part falls back to an empty list or to zero times.
std::optional<ParsedPondMemory> parse_pond_memory(const pond_settings::Json& value, std::size_t max_koi, double now,
                                                  double horizon_ms) {
    if (!value.is_object()) return std::nullopt;
    const auto version = value.find("version");
    if (version == value.end() || !version->is_number() || version->get<double>() != 1.0) return std::nullopt;

    ParsedPondMemory parsed;
    // fmax passes over NaN, so a NaN or negative horizon counts as 0.
    const double latest = now + std::fmax(horizon_ms, 0.0);
    const auto koi = value.find("koi");
    if (koi != value.end() && koi->is_array() && !koi->empty() && max_koi > 0) {
        const std::size_t count = std::min(max_koi, koi->size());
        parsed.hungry_at.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const auto& entry = (*koi)[k];
            // A bad entry becomes 0 instead of being skipped, so later entries keep their index.
            const double h = entry.is_object() ? finite_or_zero(entry, "hungryAt") : 0.0;
            // With now 1000 and horizon 500, a stored 2000 becomes 1500 and -3 becomes 0.
            parsed.hungry_at.push_back(std::fmin(latest, std::fmax(h, 0.0)));
        }
    }

    double greeted = 0;
    double seen = 0;
    const auto greeting = value.find("greeting");
    if (greeting != value.end() && greeting->is_object()) {
        greeted = finite_or_zero(*greeting, "lastGreetedAt");
        seen = finite_or_zero(*greeting, "lastSeenAt");
    }
    // Greeting times get no horizon: one later than now is cut back to now.
    parsed.last_greeted_at = std::fmin(now, std::fmax(greeted, 0.0));
    parsed.last_seen_at = std::fmin(now, std::fmax(seen, 0.0));

    const auto feeding = value.find("feeding");
    if (feeding != value.end()) parsed.feeding = *feeding;
    return parsed;
}

} // namespace pond_sim::life_memory
