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
#include "quorel_desktop_lib/screens.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::native_pond {

// One pond's engine as the bridge drives it: the host behind its runner.
class Engine {
public:
    virtual ~Engine() = default;
    // The final, synchronous save of the pond memory (and the host's other
    // last words). Called once, on the main thread, before the engine goes.
    virtual void shutdown() = 0;
    // A click on the desktop at x, y of the pond's display `index` (a view of
    // width × height with the origin at its top-left corner, y down): the
    // host calls or feeds the koi there, or ignores it (paused pond,
    // non-finite point, empty view).
    virtual void desktop_click_on(std::size_t index, bool option, double x, double y, double width,
                                  double height) = 0;
};

// One running pond.
struct Pond {
    // Dropping the last handle drops the host and stops its frame pacing.
    std::shared_ptr<Engine> runner;
    // The rain switch last handed to the host; none before the first.
    std::optional<bool> rain;
    // The pond's displays, in its outputs' order: window label and display.
    std::vector<std::pair<std::string, platform::linux::screens::Screen>> displays;
};

// The running ponds, in start order.
inline MainCell<std::vector<Pond>> PONDS;

// Takes every pond out of `PONDS` (leaving it empty), shuts each down in list
// order, then drops them all. Nothing when there is no pond.
void release();

// Where a desktop click goes: the first pond in list order, and its first
// display, whose frame holds the global point (x, y) (frame.x ≤ x < right
// edge, frame.y ≤ y < top edge; a NaN holds nowhere), with the point turned
// into that display's top-left, y-down view.
struct ClickAim {
    std::size_t pond = 0;
    std::size_t display = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
[[nodiscard]] std::optional<ClickAim> aim_click(const std::vector<Pond>& ponds, double x, double y);

// Hands a desktop click (global point, Alt flag) to the pond under it, if
// any; the pond is looked up now.
void desktop_click_on_main(double x, double y, bool option);

} // namespace quorel_desktop_lib::native_pond
