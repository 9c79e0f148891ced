#pragma once
// The pond bridge's list of running ponds: `PONDS`, main-thread records in
// start order, each owning the engine of one pond and the displays it shows.
// A pond enters the list at the end of its start and leaves it through
// `release` (or a stop of its display); either way its engine is shut down
// first, exactly once, which includes the final synchronous save of the pond
// memory.
//
// Everything the program wants from a pond goes through here: the host
// preference record made from the user's preferences and the pond's
// decision, the pause decision of every display (reason 5 set only when every
// display of the pond rests), rain, reloads, still frames and visitors.
//
// Threads: the main thread only. Other threads hand their requests over with
// the framework's run-on-main-thread call. Nothing here prints or fails.

#include "quorel_desktop_lib/main_cell.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/scene.hpp"
#include "quorel_desktop_lib/screens.hpp"
#include "quorel_desktop_lib/sound.hpp"
#include "quorel_desktop_lib/system.hpp"

#include "pond_settings/prefs.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::native_pond {

// One pond's engine as the bridge drives it: the host behind its runner.
// Every call but `shutdown` and `desktop_click_on` does nothing unless the
// engine implements it.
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
    // Sets or clears pause reason `reason` of the runner; the pond fades out
    // or resumes only when its overall paused state changes.
    virtual void report(std::uint8_t /*reason*/, bool /*on*/) {}
    // Hands the rain switch over.
    virtual void set_rain(bool /*on*/) {}
    // Hands the host preference record over; the host recomposes only when a
    // field differs from the record it holds.
    virtual void apply_prefs(const pond_settings::prefs::Prefs& /*prefs*/) {}
    // Reloads the pond's scene files.
    virtual void reload() {}
    // Sets the previewed koi family (none: the normal palettes), when the
    // renderer holds stored settings, then shows a still frame if paused.
    virtual void show_still(std::optional<std::uint32_t> /*family*/) {}
    // Queues host action `code` (2 ball, 3 goose, 5 visitors leave).
    virtual void act(std::uint8_t /*code*/) {}
    // Whether the host spans several displays.
    [[nodiscard]] virtual bool spans() const { return false; }
    // The seen state of the output that shows display `index` (0: the
    // primary output); none when no output shows it.
    struct OutputSeen {
        bool* seen;
        std::optional<std::chrono::steady_clock::time_point>* unseen_since;
    };
    [[nodiscard]] virtual std::optional<OutputSeen> seen(std::size_t /*index*/) { return std::nullopt; }
};

using Screen = platform::linux::screens::Screen;

// One running pond.
struct Pond {
    // Dropping the last handle drops the host and stops its frame pacing.
    std::shared_ptr<Engine> runner;
    // The rain switch last handed to the host; none before the first.
    std::optional<bool> rain;
    // The displays it shows, each with its wallpaper window's label; entry i
    // is output i of the host (0: the primary output).
    std::vector<std::pair<std::string, Screen>> displays;

    // Whether the pond rested at the last decision; none before the first.
    std::optional<bool> rested{};

    // Takes every display's pause decision again: for a spanning pond each
    // output's seen flag follows its own display, and reason 5 is set
    // exactly when every display rests (a pond without displays rests).
    // A pause and a resume are logged, "pond <labels>: paused (<reason>)"
    // and "pond <labels>: resumed (<reason>)", the reason as the decision
    // names it (`scene::reason`); a pond that starts playing says nothing.
    void apply_seen(const system::Application& app, const prefs::Prefs& prefs);
    // Rain (only when it changed), the host preference record from the first
    // display's decision, then `apply_seen`. Nothing without displays.
    void apply(const system::Application& app, const prefs::Prefs& prefs);
};

// The running ponds, in start order.
inline MainCell<std::vector<Pond>> PONDS;

// `text` as an unsigned 32-bit decimal number: an optional plus sign, then
// ASCII digits only; none for anything else or a value that does not fit.
[[nodiscard]] std::optional<std::uint32_t> parse_rate(std::string_view text);

// The host preference record for `prefs` and the pond's `decision`.
// "POND_CALM_FPS" (read on every call) replaces the calm rate.
[[nodiscard]] pond_settings::prefs::Prefs pond_prefs(const prefs::Prefs& prefs, const scene::Scene& decision);

// Moves a seen flag to `seen`: a display that has just become unseen gets
// `now` as its unseen-since instant, one just seen gets none; an unchanged
// flag keeps its instant.
void mark_seen(Engine::OutputSeen state, bool seen, std::chrono::steady_clock::time_point now);

// `Pond::apply_seen` on every pond, in list order.
void apply_seen_all(const system::Application& app, const prefs::Prefs& prefs);
// `Pond::apply` on every pond, in list order.
void apply_all(const system::Application& app, const prefs::Prefs& prefs);
// Reloads every pond.
void reload_on_main();
// Every pond previews koi family `family` (none: its own palettes).
void show_still_on_main(std::optional<std::uint32_t> family);
// Visitors: code 5 reaches every pond; any other code only the pond under
// `pointer` (global points, bottom-left origin), else the first pond on the
// main display, else the first pond. Nothing without ponds.
void act_on_main(std::uint8_t code, std::optional<std::pair<double, double>> pointer);

// The sound switch's finders of the two tracks.
[[nodiscard]] std::optional<sound::Track>& ambient_track(sound::Sound& sound);
[[nodiscard]] std::optional<sound::Track>& rain_track(sound::Sound& sound);
// Switches the tracks: sound is allowed when the preference is on and the
// displays are awake, the screen unlocked and the session active (no other
// pause silences it); the ambience plays when allowed, rain when allowed and
// the rain preference is on or the theme is "rain". An absent track is
// skipped; a `SOUND` not used yet is made empty and nothing is switched.
// Loops still waiting are loaded (on a thread) by the first call that allows
// sound, which switches nothing itself: once they are there, `again` runs on
// the main thread (none: this call is made again with the same arguments).
void play_sound(const system::Conditions& conditions, const prefs::Prefs& prefs, const sound::Post& post,
                std::function<void()> again = {});
void play_sound(const framework::AppHandle& app, const prefs::Prefs& prefs);

// Shuts down and removes the first pond that shows the window `label`;
// nothing when no pond does.
void stop(std::string_view label);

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
