#pragma once
// The spanning pond: in span mode one pond covers every wallpaper window.
// One engine simulates a pond whose area is the union of the shown displays,
// renders it once a frame and shows each display's part in that display's
// window.
//
// `start_span` expects the wallpaper windows to exist and no pond to run on
// them. It orders the windows main display first (`span_order`), scales the
// displays' frames into pond points (`span_scale`, `span_rects`), writes
// "wallpaper: one pond across <n> displays, <rectangles>", builds the engine
// on display 0's window, adds the output of every further display in order,
// and only then enters the pond into the running ponds; a failure on the way
// leaves no pond behind (the callers print "wallpaper: one pond across
// displays: <error>"). `stop_span` stops the pond shown on each window, which
// in span mode is the spanning pond, saving its memory once. A rebuild is
// always stop then start, so the old pond's memory is saved before the new
// engine reads it.
//
// Its pond keeps its memory in the state folder itself, like the main
// display's pond in the separate mode.
//
// Does not: decide whether the wallpaper spans (the window synchronisation
// does, in `SPANNING`), open or close windows, or read `SPANNING`.
//
// Threads: the main thread only.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/main_cell.hpp"
#include "quorel_desktop_lib/native_pond.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/scene.hpp"
#include "quorel_desktop_lib/screens.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::displays {

// One wallpaper window as the span takes it: its label, a copy of its window
// handle and of its display.
struct SpanDisplay {
    std::string label;
    std::optional<framework::Window> window;
    platform::linux::screens::Screen screen;
};

// The main display's record first; the others keep their order.
[[nodiscard]] std::vector<SpanDisplay> span_order(std::vector<SpanDisplay> records);

// Screen points per pond point for the preference pondSize: 5.0 for
// "large", 4.0 for "medium" and anything else.
[[nodiscard]] double span_scale(std::string_view pond_size);

// A display in pond points: x, its top edge on an axis growing downward,
// width and height. Never rounded.
struct SpanRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const SpanRect&) const = default;
};

// x·r, −(y + h)·r, w·r, h·r per display, r = 1 / `scale` taken once.
[[nodiscard]] std::vector<SpanRect> span_rects(const std::vector<SpanDisplay>& records, double scale);

// Display 0's w·r and h·r, each rounded half away from zero, at least 1,
// saturated to 32 bits. Counts only when a single display is spanned: with
// more the engine sizes the pond from the rectangles.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> span_start_size(const platform::linux::screens::Screen& screen,
                                                                      double scale);

// A number of the span line: the shortest decimal that reads back as the same
// double, with at least one digit after the point ("0.0", "-0.0", "245.5").
[[nodiscard]] std::string span_number(double value);

// "wallpaper: one pond across <n> displays, [[x, y, w, h], …]"
[[nodiscard]] std::string span_line(const std::vector<SpanRect>& rects);

// What the engine of the spanning pond is built from.
struct SpanStart {
    std::vector<SpanDisplay> displays; // in span order
    std::vector<SpanRect> rects;       // one per display, in that order
    std::pair<std::uint32_t, std::uint32_t> size{1, 1};
    std::filesystem::path user_library;
    std::filesystem::path bundled_library;
    std::filesystem::path memory_folder;
    prefs::Prefs prefs;
    scene::Scene scene; // display 0's decision
};

// The composed starting scene of an engine, kept by the part that made it.
class Composed {
public:
    virtual ~Composed() = default;
};

// The spanning pond's work that belongs to the pond bridge and the engine
// host, as managed state that the start-up registers (binding the
// application into the parts that need it). Until `compose` and `build` are
// registered a start fails with "not supported"; any other missing part does
// nothing.
struct SpanParts {
    // Opens the library and composes the starting scene from the host
    // preference record of the preferences and display 0's decision,
    // writing each warning as "settings: <warning>"; the library's or the
    // composition's error text.
    std::function<std::expected<std::unique_ptr<Composed>, std::string>(const SpanStart&)> compose;
    // Builds the engine on display 0's window with the rectangles, and its
    // runner paced by that window; the engine's error text.
    std::function<std::expected<std::shared_ptr<native_pond::Engine>, std::string>(
        const SpanStart&, std::unique_ptr<Composed> composed)>
        build;
    // Adds the output of display `index` (from 1) on its window: "not one
    // pond across displays", "no display <i> in the pond" or the output's error.
    std::function<std::expected<void, std::string>(native_pond::Engine&, std::size_t index, const SpanDisplay&)>
        add_output;
    // Starts watching the library folders and reports pause reason 5.
    std::function<void(native_pond::Engine&, bool paused)> run;
    std::function<void(native_pond::Engine&, bool on)> set_rain;
    // The pond's preferences and every display's pause decision.
    std::function<void(native_pond::Pond&, const prefs::Prefs&)> apply;
    std::function<void(const prefs::Prefs&)> play_sound;
    // Stops (saving its memory) and removes the first pond showing `label`.
    std::function<void(std::string_view label)> stop;
};

// What the spanning pond uses of the program. The program's comes from
// `span_of`; tests bring their own.
class Span {
public:
    virtual ~Span() = default;
    // A copy of the wallpaper windows, in list order.
    [[nodiscard]] virtual std::vector<SpanDisplay> wallpapers() const = 0;
    // The state folder (pond memory) and the data folder (user library).
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> state_folder() const = 0;
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> data_folder() const = 0;
    [[nodiscard]] virtual std::optional<std::filesystem::path> bundled_root() const = 0;
    [[nodiscard]] virtual prefs::Prefs preferences() const = 0;
    // The scene decision of the window `label` under `prefs`.
    [[nodiscard]] virtual scene::Scene decide(std::string_view label, const prefs::Prefs& prefs) const = 0;
    [[nodiscard]] virtual const SpanParts& parts() const = 0;
    [[nodiscard]] virtual MainCell<std::vector<native_pond::Pond>>& ponds() const = 0;
    virtual void scene_inputs_changed() const = 0;
    // Writes a line of the log (the line feed is added).
    virtual void log(const std::string& line) const = 0;
};

// The program's `Span`, with the managed `SpanParts` (none registered: an
// empty set).
[[nodiscard]] std::unique_ptr<Span> span_of(const framework::AppHandle& app);

std::expected<void, std::string> start_span(const Span& span);
std::expected<void, std::string> start_span(const framework::AppHandle& app);
void stop_span(const Span& span);
void stop_span(const framework::AppHandle& app);

} // namespace quorel_desktop_lib::displays
