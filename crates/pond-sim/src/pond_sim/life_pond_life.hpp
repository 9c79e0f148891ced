#pragma once
// A greeting of the koi: who takes part, where each of them is, and the
// clock of the run. The school starts, steps and ends it; the run holds no
// koi of its own, only their indices.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pond_sim::life_pond_life {

// Full: every free koi; Mini: a few of them.
enum class GreetingKind : std::uint8_t { Full = 0, Mini = 1 };

enum class GreetingStatus : std::uint8_t { Waiting = 0, Sent = 1, AtPoint = 2, Done = 3 };

struct GreetingParticipant {
    std::size_t koi_index = 0;
    double start_at = 0;  // run seconds at which the koi is sent
    double angle = 0;     // from the meeting point to the koi's place, and away
    std::uint32_t gulps = 0;
};

// What a running greeting asks of the pond: one koi gulps at the surface.
class GreetingHost {
public:
    virtual ~GreetingHost() = default;
    virtual void gulp(std::size_t koi_index) = 0;
};

struct GreetingRun {
    // The idle run: no participants, not active. The lists keep room for
    // 48 koi so that a greeting never grows them.
    GreetingRun();

    // Starts the run with `plan` (copied into the run's own lists).
    void begin(const std::vector<GreetingParticipant>& plan, bool calm);
    // Back to the idle run, keeping the lists' room.
    void reset();

    std::vector<GreetingParticipant> participants;
    std::vector<GreetingStatus> status;
    std::vector<std::uint32_t> gulps_left;
    std::vector<double> next_gulp_at;
    double elapsed = 0;
    double first_arrival_at = -1;
    double flick_at = -1;
    double pace = 1.0;
    double time_limit = 22.0;
    bool active = false;
};

} // namespace pond_sim::life_pond_life
