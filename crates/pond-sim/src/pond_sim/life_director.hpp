#pragma once
// The visitor director: decides when the next visitor comes and which.

#include <cstdint>

namespace pond_sim::life_director {

enum class VisitorKind : std::uint8_t { Ball = 0, Goose = 1, None = 2 };

struct VisitorDirector {
    double countdown = 0;               // seconds until the next visit
    VisitorKind last = VisitorKind::None;
    bool armed = false;                 // a countdown is running
    bool was_present = false;           // a visitor was live at the last update
};

} // namespace pond_sim::life_director
