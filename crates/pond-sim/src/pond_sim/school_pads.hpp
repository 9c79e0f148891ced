#pragma once
// The koi and the lotus pads: a koi that sees a pad in its path dips under
// it (and stays down a while after), and a koi that brushes a pad at the
// surface, fast enough, bumps it; the frog on that pad feels the bump. A
// pad takes at most one bump per `bumpSeconds`, from whichever koi.
//
// Draws nothing.
// Does not: move the koi's depth (school_behavior follows the dip timer),
// or tell the frog (the school hands the bumps on).
// Single-threaded: called from the school step on the pond's thread.

#include "pond_settings/types.hpp"
#include "pond_sim/koi.hpp"
#include "pond_sim/pads.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

namespace pond_sim::school_pads {

// Pad numbers are lotus leaf indices below this.
inline constexpr std::size_t kPadNumbers = 64;

// Whether a lotus pad was bumped, and when (school clock).
struct PadBumpMemory {
    bool bumped = false;
    double at = 0;
};

// Told of each bump: pad number, where (the koi's head), how hard.
using PadBumpRecorder = std::function<void(std::size_t pad, double x, double y, double strength)>;

// Koi i's slip beneath a crowd (school_contacts::update_slip), then its dip
// timer: it runs down, and is held at `holdSeconds` while a pad lies
// within the koi's look-ahead along its heading.
void sense_obstacles(std::vector<koi::Koi>& koi, std::size_t i, std::size_t count,
                     const std::vector<pads::Pad>& pads, const pond_settings::types::Settings& settings, double dt);

// Records the bumps of the first `count` koi against the pads at the clock
// time `now`: a koi at the surface (or dipping under a pad on its way to
// food) moving at least `minBumpSpeed` whose head lies on a pad (widened by
// half its width) bumps it, unless that pad was bumped less than
// `bumpSeconds` ago. A pad numbered kPadNumbers or more has no memory and
// is never bumped.
void check_pad_bumps(const std::vector<koi::Koi>& koi, std::size_t count, const std::vector<pads::Pad>& pads,
                     const pond_settings::types::Settings& settings, double now,
                     std::array<PadBumpMemory, kPadNumbers>& memory, const PadBumpRecorder& recorder);

} // namespace pond_sim::school_pads
