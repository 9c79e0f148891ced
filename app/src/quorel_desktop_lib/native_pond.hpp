#pragma once
// The pond bridge's list of running ponds: `PONDS`, main-thread records in
// start order, each owning the engine of one pond. A pond enters the list at
// the end of its start and leaves it through `release` (or a stop of its
// display); either way its engine is shut down first, exactly once, which
// includes the final synchronous save of the pond memory.
//
// Threads: the main thread only. Other threads hand their requests over with
// the framework's run-on-main-thread call.

#include "quorel_desktop_lib/main_cell.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quorel_desktop_lib::native_pond {

// One pond's engine as the bridge drives it: the host behind its runner.
class Engine {
public:
    virtual ~Engine() = default;
    // The final, synchronous save of the pond memory (and the host's other
    // last words). Called once, on the main thread, before the engine goes.
    virtual void shutdown() = 0;
};

// One running pond.
struct Pond {
    // Dropping the last handle drops the host and stops its frame pacing.
    std::shared_ptr<Engine> runner;
    // The rain switch last handed to the host; none before the first.
    std::optional<bool> rain;
};

// The running ponds, in start order.
inline MainCell<std::vector<Pond>> PONDS;

// Takes every pond out of `PONDS` (leaving it empty), shuts each down in list
// order, then drops them all. Nothing when there is no pond.
void release();

} // namespace quorel_desktop_lib::native_pond
