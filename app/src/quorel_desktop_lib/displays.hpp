#pragma once
// The wallpaper windows: one borderless desktop window for every shown
// display, each with a pond of its own, or all showing parts of one pond that
// spans them.
//
// `sync` brings the windows into step with the connected displays and the
// preferences: it ends the windows of displays that are gone, hidden, moved or
// resized, and all of them when the mode switches between separate and span;
// it opens a window (and, in the separate mode, starts its pond) for every
// shown display without one; then it sends the display list to the settings
// page ("displays-changed"). A record lives while its display keeps exactly
// the same id and frame and the mode stays. `on_screens_changed` runs it at
// once and again 1.0 s later, so the displays can settle.
//
// `WALLPAPERS` holds the records: kept records first, new ones after. Ending
// a record (taking it out of the list and dropping it) ends its watch and
// releases its window handle and nothing else: the window's pond is released
// separately (native_pond), and the window is closed by whoever ends the
// record while the event loop runs.
//
// What sync needs of the other parts of the program (preferences, conditions,
// ponds and their hosts, the spanning pond, the screensaver, the settings
// page) comes through `Neighbours`, installed once by the program; a missing
// neighbour is a missing service: see each member.
//
// Threads: the main thread only.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/main_cell.hpp"
#include "quorel_desktop_lib/screens.hpp"

#include <nlohmann/json.hpp>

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

using platform::linux::screens::Frame;
using platform::linux::screens::Screen;

// What watches a wallpaper window for as long as its record lives (whether it
// is covered); ending the record ends the watch.
class WindowWatch {
public:
    virtual ~WindowWatch() = default;
};

// A watch that is a handle of its own (`Handle` ends its watching when it is
// dropped), kept for as long as the record lives.
template <class Handle>
class Holding final : public WindowWatch {
public:
    explicit Holding(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

private:
    std::unique_ptr<Handle> handle_;
};
template <class Handle>
[[nodiscard]] std::unique_ptr<WindowWatch> hold(std::unique_ptr<Handle> handle) {
    return std::make_unique<Holding<Handle>>(std::move(handle));
}

struct Wallpaper {
    std::unique_ptr<WindowWatch> occlusion;
    std::optional<framework::Window> window;
    // A copy of the display the window was made for.
    Screen screen;
    // Whether this window's pond keeps its memory in the state folder itself
    // (the main display's); at most one record has it.
    bool data_folder = false;
};

// The wallpaper windows: kept records first, new ones after.
inline MainCell<std::vector<Wallpaper>> WALLPAPERS;
// Span mode is in force: displayMode "span" and at least two shown displays.
// Written only by `sync`, at its start.
inline bool SPANNING = false;
// The number of the next window's label "wallpaper-<n>"; only grows (and
// wraps at 2^32), so labels are never reused during a run.
inline std::uint32_t NEXT_LABEL = 0;

// The windows of `WALLPAPERS`, in list order.
[[nodiscard]] std::vector<framework::Window> windows();

// Takes every record out of `WALLPAPERS`, leaving it empty, and ends them in
// list order. The run-event handler's last step.
void end_all();

// The preferences `sync` reads.
struct DisplayPrefs {
    std::vector<std::string> hidden_displays;
    std::string display_mode = "separate";
};

// What opening a window hands to the start of its pond (separate mode).
struct PondStart {
    std::string label;
    framework::Window window;
    Screen screen;
    // The folder of the pond's "pond-memory.json".
    std::filesystem::path memory_folder;
    // The shipped scene library.
    std::filesystem::path bundled_library;
    // The pond's size in pond points (`pond_size` of the window's inner size).
    std::pair<std::uint32_t, std::uint32_t> size;
};

struct Neighbours {
    // The user's preferences. None: no display hidden, the separate mode.
    std::function<DisplayPrefs(const framework::AppHandle&)> prefs;
    // Starts the pond of a window and adds it to the running ponds, or says
    // why not (the host's error text). None: "no pond host".
    std::function<std::expected<void, std::string>(const framework::AppHandle&, const PondStart&)> start_pond;
    // Stops the pond that shows the window with this label, if any.
    std::function<void(const std::string& label)> stop_pond;
    // Whether any pond runs. None: none runs.
    std::function<bool()> ponds_running;
    // The pond across all wallpaper windows. None: "not supported".
    std::function<std::expected<void, std::string>(const framework::AppHandle&)> start_span;
    std::function<void()> stop_span;
    // Forgets the per-window conditions of a label; whether there were any.
    std::function<bool(const framework::AppHandle&, const std::string& label)> forget_display;
    std::function<void(const framework::AppHandle&)> scene_inputs_changed;
    // The application-wide DarkAppearance condition.
    std::function<void(const framework::AppHandle&, bool dark)> report_dark;
    // The program's screensaver: whether it shows, and a new window entering it.
    std::function<bool(const framework::AppHandle&)> screensaver_showing;
    std::function<std::expected<void, std::string>(const framework::AppHandle&, const framework::Window&)>
        enter_screensaver;
    // The occlusion watch of a new window (its label given).
    std::function<std::unique_ptr<WindowWatch>(const framework::AppHandle&, const framework::Window&,
                                               const std::string& label)>
        watch_occlusion;
    // The shipped scene library folder. None, or none returned: "no bundled library".
    std::function<std::optional<std::filesystem::path>(const framework::AppHandle&)> bundled_root;
    // Sends an event with a JSON payload to the window with that label, when it is open.
    std::function<void(const framework::AppHandle&, std::string_view label, std::string_view event,
                       const nlohmann::ordered_json& payload)>
        emit;
};

// Installs the neighbours (main thread, before the first `sync`).
void set_neighbours(Neighbours neighbours);

void sync(const framework::AppHandle& app);

// Starts following the desktop: RandR changes run `on_screens_changed`, the
// window manager's client list keeps the windows below other programs'
// desktop windows, and appearance changes are reported. Once, by the setup.
void watch_screens(const framework::AppHandle& app);

// `sync` at once and again 1.0 s later.
void on_screens_changed(const framework::AppHandle& app);

// The first display of `screens` whose id is not in `hidden`, or none.
[[nodiscard]] std::optional<Screen> next_shown_screen(const std::vector<Screen>& screens,
                                                      const std::vector<std::string>& hidden);

// The shown displays: those not hidden, in order; all of them when every one is.
[[nodiscard]] std::vector<Screen> shown_screens(const std::vector<Screen>& screens,
                                                const std::vector<std::string>& hidden);

// Opens the window of `screen`; on failure logs it and leaves no record.
void open_on(const framework::AppHandle& app, const Screen& screen, bool span);

// The size of a separate pond for a window of `width` × `height` physical
// pixels: 480 wide and at least 270 high, or 270 high and at least 480 wide;
// 480 × 270 when either is 0.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> pond_size(std::uint32_t width, std::uint32_t height);

// The folder name of a display id: every character other than an ASCII
// letter or digit, '-', '.' or '_' becomes one '_' (one per character, also
// for a character of several bytes). Refuses an id that would name the
// "displays" folder itself or its parent ("", ".", "..").
[[nodiscard]] std::expected<std::string, std::string> folder_name(std::string_view id);

// The pond memory folder of a display: the state folder itself for the main
// display while no record has it (`data_folder` then true), else
// "displays/<folder_name>" in it.
struct MemoryFolder {
    std::filesystem::path path;
    bool data_folder = false;
};
[[nodiscard]] std::expected<MemoryFolder, std::string> memory_folder(const std::filesystem::path& state,
                                                                     const Screen& screen, bool taken);

// `path` as the log writes it: "~/" and the rest when `home` (non-empty) is a
// whole-component prefix of it, else whole.
[[nodiscard]] std::string home_relative(const std::filesystem::path& path, const char* home);

// A number as the log lines write it: the shortest decimal that reads back
// exactly, without a fractional part when it is whole.
[[nodiscard]] std::string number_text(double value);

// "wallpaper: display <id> <w>x<h> at <x>,<y> (<label>, memory in <folder>)".
[[nodiscard]] std::string opened_line(const Screen& screen, std::string_view label, std::string_view folder);

// The display list as the settings page gets it: objects with "id", "name",
// "main", "x", "y", "width", "height", y growing downward.
[[nodiscard]] nlohmann::ordered_json displays_json(const std::vector<Screen>& screens);

// "POND_HEIGHT_FRACTION" read as a decimal float: none when it does not read
// as one or is not finite.
[[nodiscard]] std::optional<double> height_fraction(const char* text);

} // namespace quorel_desktop_lib::displays
