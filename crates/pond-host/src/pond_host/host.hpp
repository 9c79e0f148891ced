#pragma once
// One pond: its simulation, its renderer on its own GPU device, the layer
// output of its main display and the frame loop that paces them.
//
// `Host::create` builds a pond from a start-up record (startup.hpp) and the
// measurement options, and prints what it runs on ("frames: …", "adapter=…",
// "memory: …"). Every frame callback of the pond's pacer runs `tick` with the
// callback's target time: the simulation advances in fixed steps of 1/30 s,
// at most 5 a callback, scaled by a 1.5 s fade that eases the motion in and
// out; the frame is drawn (`draw`); the obstacles of a scene painting that
// landed with it go to the simulation; the frame budget picks the rate the
// pacer is asked for next. Desktop clicks arrive through `desktop_click_on`
// and `click` and are applied at the next step.
//
// Drawing: a pond on one display renders straight into the next free buffer
// of its layer output; a pond spanning several displays renders the whole
// pond once into one texture and copies each display's part into that
// display's output. At most one frame per output is in flight: while the
// last one is still being drawn or put up, the output skips the frame (the
// frame budget counts it as one without a drawable). Nothing is drawn while
// the renderer's pipelines are still being built. Nothing here waits for the
// GPU. The host watches its outputs' windows (size_watch.hpp): when one takes
// another size the outputs are fitted to it, and a resting pond, which draws
// nothing else, shows its still frame again at that size.
//
// Measurement screenshots (host_shot.cpp): when the options name a file, the
// frame rendered once the screenshot time has come (or a burst of
// consecutive frames) is read back and written as a PNG file.
//
// Pausing, resuming and the host timers (timers.cpp), and following the time
// of day (time_of_day.cpp), act on the same host; a bound host (`bind`)
// arms its timers with a weak handle to its own cell (runner.hpp), so an
// armed timer never keeps a released pond alive.
//
// Preferences and library changes reach a running pond through
// `apply_prefs` and `reload` (host_reload.cpp): the scene is composed again
// and only what changed goes to the simulation, the frame budget and the
// renderer; a reload that cannot compose keeps the last good settings.
// Numbered host actions, library edits among them, are in host_actions.cpp.
//
// Threads: main thread only. The host owns its GPU; the X display of its
// window (when it has one) belongs to the caller and must outlive the host.

#include "pond_host/budget.hpp"
#include "pond_host/frame_clock.hpp"
#include "pond_host/framelog.hpp"
#include "pond_host/linux/dispatch.hpp"
#include "pond_host/linux/layer.hpp"
#include "pond_host/linux/size_watch.hpp"
#include "pond_host/look.hpp"
#include "pond_host/memory.hpp"
#include "pond_host/reload.hpp"
#include "pond_host/startup.hpp"
#include "pond_host/upscale.hpp"

#include "pond_render/gpu.hpp"
#include "pond_render/renderer.hpp"
#include "pond_sim/area.hpp"
#include "pond_sim/sim.hpp"

#include <chrono>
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

namespace pond_host::runner {
class HostCell;
}

namespace pond_host::host {

// The clocks and the timer queue a host reads and arms; tests replace them.
struct HostClocks {
    std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
        return std::chrono::steady_clock::now();
    };
    // Runs the closure on the main loop after the wall-clock delay.
    std::function<void(std::chrono::nanoseconds, linux::dispatch::Closure)> after = linux::dispatch::after;
};

// Measurement options; the application leaves all of them empty or off but
// `fixed_fps`, `untagged` and `stats_every` (from the environment) and, for a
// spanning pond, `span_rects`.
struct HostOptions {
    std::optional<double> stop_after;  // seconds after the first callback
    std::optional<double> stats_every; // period of the budget report; none: 60 s
    // Scripted actions: (seconds after the first callback, action code).
    std::vector<std::pair<double, std::uint8_t>> actions;
    std::vector<Rect> span_rects; // two or more: the pond spans these displays
    std::optional<std::pair<std::filesystem::path, double>> screenshot;
    std::optional<std::filesystem::path> frame_log;
    std::optional<std::uint32_t> fixed_fps;
    std::optional<Size> drawable_size; // fixed size of the main output's buffers
    std::uint32_t seed = 0;            // 0: from the clock
    bool private_target = false;       // also make the "private target" texture
    bool untagged = false;             // buffers without the sRGB colour space

    // The application's options: `fixed_fps` from "POND_FIXED_FPS",
    // `untagged` from "POND_UNTAGGED" and `stats_every` from
    // "POND_STATS_EVERY", everything else empty.
    static HostOptions from_environment();
};

// Copies `size` pixels at `origin` of `source` to the origin of `buffer`, or
// of the upscale pass's texture when one is given (cut to the destination's
// size), and submits the copy; the upscale pass then draws its texture over
// `buffer`.
void copy_part(const pond_render::gpu::Gpu& gpu, WGPUTexture source, std::pair<std::uint32_t, std::uint32_t> origin,
               Size size, WGPUTexture buffer, const upscale::Upscale* upscale = nullptr);

// Renders one frame of `view` into `target`: `Renderer::prepare`, then the
// submission. A frame the renderer refuses is printed as "render: <error>"
// and submits nothing: false. With a frame-log row, the row takes the
// prepare and submit times in milliseconds.
bool render_frame(pond_render::renderer::Renderer& renderer, const pond_sim::view::SimView& view,
                  WGPUTexture target, double time, double alpha, framelog::FrameRow* row);

// Writes `content` to `root` / `relative` (creating its folders), or
// removes that file when no content is given; prints "test aid: edited
// <path>" or "test aid: <path>: <error>". Written in place, so a library
// watcher sees it like any other edit.
void edit_library(const std::filesystem::path& root, const std::filesystem::path& relative,
                  const std::optional<std::string>& content);

// One further display of a spanning pond.
struct Output {
    linux::layer::LayerOutput layer;
    std::size_t part = 0; // index of its rectangle in the span's parts
    bool seen = true;     // the display shows the pond
    // When `seen` last went from set to cleared; none while seen.
    std::optional<std::chrono::steady_clock::time_point> seen_changed_at;
    std::optional<Size> drawable;
    bool shown_once = false; // it has had its first frame
    // Its window, whose size is its backing size when `drawable` is none;
    // none: headless, one pixel a point.
    std::optional<linux::layer::View> view;
    std::optional<upscale::Upscale> upscale;
};

// A pond across several displays.
struct Span {
    std::vector<Rect> parts; // one per display; part 0 is the main display's
    std::vector<Output> outputs;
    // The "whole pond" texture each frame is rendered into; none until the
    // host's look makes it.
    std::optional<pond_render::gpu::Target> frame;
    bool seen = true; // the main display's
    std::optional<std::chrono::steady_clock::time_point> seen_changed_at;
};

// What `click` did.
enum class ClickResult : std::uint8_t { Called = 0, Fed = 1, Ignored = 2 };

class Host {
public:
    // Builds the pond on `view` (its window; none: headless) at `size`
    // points. Fails with "GPU: no adapter: …", "GPU: no device: …" or the
    // layer output's text.
    [[nodiscard]] static std::expected<std::unique_ptr<Host>, std::string> create(
        std::optional<linux::layer::View> view, Size size, startup::Startup startup, const HostOptions& options);

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host();

    // Takes the pond down before it is released: a running pond's memory is
    // marked seen at the simulation's clock, the memory is saved on this
    // thread, and the frame log, when there is one, is written once
    // ("frame log: written" or "frame log: <error>"). The application calls
    // it when a pond stops and when it quits.
    void shutdown();

    struct Tick {
        bool stop = false;
        std::uint32_t fps = 0;
    };
    // One frame callback at `t` (seconds): steps, hands changed settings to
    // the renderer after a step, draws, queues a new painting's obstacles,
    // picks the next rate.
    Tick tick(double t);

    // A click at pond point (x, y); `option` asks for food.
    ClickResult click(bool option, double x, double y);
    // A click at (x, y) in the view of display `index`, of `width` × `height`
    // points, origin at the top left.
    ClickResult desktop_click_on(std::size_t index, bool option, double x, double y, double width, double height);

    // Draws the current view into the outputs; true when at least one output
    // (or the private target) received a new frame. False before the
    // renderer's pipelines are built.
    bool draw(bool screenshot_due, double alpha);
    // Renders one frame into `target`: false, with the error printed as
    // "render: …", when the renderer refused the frame and submitted
    // nothing.
    bool render_and_save(WGPUTexture target, bool screenshot, double alpha);

    // Recomputes the look from the main display's backing size and the
    // preferences; when it changed, prints its line ("render: scale …"),
    // hands the scale and anti-aliasing to the renderer, resizes the main
    // output's buffers (unless their size is fixed), sets the layer's
    // filter, remakes the upscale pass, the private target and the whole
    // pond, and fits the further outputs. An unchanged look does nothing.
    void apply_look();
    // Sizes every further output of a span to its part in backing pixels at
    // the look's scale, sets its filter and makes or drops its upscale pass.
    // Nothing before the first look or without further outputs.
    void fit_outputs();
    const std::optional<Look>& look() const { return look_; }
    const std::optional<upscale::Upscale>& upscaler() const { return upscale_; }

    // --- Screenshots and further outputs (host_shot.cpp, host_look.cpp) ---

    // Whether a screenshot is due `elapsed` seconds after the first
    // callback: a path is configured, its time has come and the shots are
    // not done.
    bool screenshot_due(double elapsed) const;
    // The screenshot step of a frame just rendered into `target` at
    // simulation time `time`: writes the next file of the shot (or burst)
    // and prints "screenshot: <path> (<W>x<H>, sim time <t>s)" or
    // "screenshot: <error>".
    void take_screenshot(WGPUTexture target, double time);
    // A due screenshot of a frame nothing was drawn for: renders the same
    // frame into a temporary texture of the render size and saves that.
    void screenshot_undrawn(double alpha);
    std::uint32_t shots_taken() const { return shots_taken_; }
    bool shots_done() const { return shots_done_; }

    // Adds the output of display `index` (from 1) of a spanning pond on
    // `view` (none: headless): a 1 × 1 layer output on the host's GPU, seen,
    // for part `index`; then fits the further outputs. Fails with "not one
    // pond across displays", "no display <i> in the pond" or the layer
    // output's text.
    [[nodiscard]] std::expected<void, std::string> add_output(std::size_t index,
                                                               std::optional<linux::layer::View> view);

    // Replaces the GPU's completion queue of the outputs (tests decide when
    // frames finish); `queue` must outlive the host.
    void set_work_queue(linux::layer::WorkQueue& queue) { queue_ = &queue; }

    pond_sim::sim::Sim& sim() { return *sim_; }
    const pond_sim::sim::Sim& sim() const { return *sim_; }
    const pond_render::renderer::Renderer& renderer() const { return renderer_; }
    linux::layer::LayerOutput& output() { return output_; }
    std::optional<Span>& span() { return span_; }
    const FrameClock& clock() const { return clock_; }
    FrameClock& clock() { return clock_; }
    const budget::Budget& frame_budget() const { return budget_; }
    const std::vector<pond_sim::sim::Input>& pending_inputs() const { return pending_; }
    const std::optional<framelog::FrameLog>& frame_log() const { return frame_log_; }
    std::optional<framelog::FrameLog>& frame_log() { return frame_log_; }
    Size pond_size() const { return pond_size_; }
    std::uint32_t seed() const { return seed_; }
    bool drawn_once() const { return drawn_once_; }
    const pond_render::gpu::Gpu& gpu() const { return renderer_.gpu(); }
    const std::optional<pond_render::gpu::Target>& private_target() const { return private_target_; }
    // The scripted actions still to run, latest first.
    const std::vector<std::pair<double, std::uint8_t>>& actions() const { return actions_; }

    // Pause and greeting state, kept by the pause and timer code.
    bool paused() const { return paused_at_.has_value(); }
    void set_paused_at(std::optional<std::chrono::system_clock::time_point> at) { paused_at_ = at; }
    bool greeting_due = false;

    // --- Pause, resume and the host timers (timers.cpp) ---

    // Replaces the clocks and the timer queue (before `bind`).
    void set_clocks(HostClocks clocks) { clocks_ = std::move(clocks); }
    // Takes the weak handle to the host's own cell, which every timer holds;
    // a running pond then arms its greeting check and its slot timer.
    void bind(std::weak_ptr<runner::HostCell> self);
    // Stops the pond where it is: shows its last frame, voids the greeting
    // and day timers, saves the memory unless nothing changed within 300 s.
    // While paused only `fading_out` changes.
    void pause();
    // Plays again: the simulation skips the time spent away, the next frame
    // advances nothing, a greeting check follows 1 s later and a missed
    // slot's theme is switched to at once. While running only `fading_out`
    // changes.
    void resume();
    // While paused: applies the pending inputs at once, lets the looks reach
    // their target and shows the frame. A frame that cannot be drawn yet (the
    // pipelines are still being built, or the last frame is still in flight)
    // is drawn by the re-show once it can. Does nothing while running.
    void show_still();
    // The palette preview: every koi wears palette `family` of the scene's
    // palettes (none: the usual assignment), from the next frame drawn on.
    // Nothing before the renderer holds settings.
    void preview_koi_family(std::optional<std::size_t> family) { renderer_.preview_koi_family(family); }
    // The user's rain: Rain 1.0 when on or when the grade in force rains,
    // else 0.0; then the still frame.
    void set_rain(bool on);
    // Saves the pond memory: at once on this thread when `final`, else on a
    // writer thread. Prints "memory: saved (<n> change(s) so far)" or
    // "memory: <error>".
    void save_memory(bool final);
    // Arms the greeting check 1 s from now; only the latest armed acts.
    void schedule_greeting();
    // Arms the day timer `delay_ms` milliseconds from now (negative and NaN
    // count as 0); only the latest armed acts.
    void arm_day(double delay_ms);
    bool rain() const { return rain_; }
    std::optional<std::uint32_t> fixed_fps() const { return options_.fixed_fps; }
    const memory::MemoryStore& memory_store() const { return memory_; }
    bool fading_out() const { return clock_.fading_out; }
    void set_fading_out(bool on) { clock_.fading_out = on; }

    // --- Time of day (time_of_day.cpp) ---

    // The slot the clock calls for: only for a scene with times while the
    // preference theme is "auto".
    std::optional<std::string> clock_slot() const;
    // Arms the slot timer for one second after the next slot start, unless
    // there is no slot or the minute is fixed; voids any armed one.
    void arm_slot();
    // Switches to the clock's slot theme when it differs from the theme in
    // force (over 240 s when `gradual`), then re-arms the slot timer.
    void follow_clock(bool gradual);
    // Composes the scene in force with theme `name` and queues the change
    // (blended over `seconds` when `gradual`); the composition's error
    // changes nothing.
    [[nodiscard]] std::expected<void, std::string> switch_theme(std::string_view name, bool gradual, double seconds);
    // Steps to the next themed slot of the scene over 4 s: the new theme's
    // name, or "an art theme has no times of day".
    [[nodiscard]] std::expected<std::string, std::string> next_theme();
    const std::string& theme() const { return composed_.theme; }
    const std::string& scene() const { return composed_.scene; }

    // --- Preferences, reloads and actions (host_reload.cpp, host_actions.cpp) ---

    // Takes a host preference record (the optional blend time in seconds is
    // for a theme change): a record equal to the one in force, field by
    // field, is dropped without a trace; any other is reloaded with.
    void apply_prefs(const pond_settings::prefs::Prefs& record, std::optional<double> blend);
    // Reloads with the record in force, or with "prefs.json" of the user
    // library folder when the start-up paths ask for that; an unreadable
    // file prints "reload: <error>; keeping the last good settings".
    void reload();
    // Composes the scene for `record` and hands what changed to the pond,
    // printing "reload: …" lines; a composition error prints
    // "reload: <error>; keeping the last good settings" and changes nothing
    // but the library's plant amount and layout.
    void reload_with(pond_settings::prefs::Prefs record, std::optional<double> blend);
    // Performs host action `code` at pond point `point` (none: the pond's
    // centre): 0 call, 1 feed, 2 ball, 3 goose, 4 frog, 5 visitors leave,
    // 6 every koi hungry, 7 scatter, 8 flip the koi mood ("mood: <mood>"),
    // 9 the next theme ("theme: <theme or why not>"), 10 to 13 edit the user library (test aids: "prefs.json", the scene's
    // overrides file with six koi and no visitors, a half-written one, and
    // its removal). Visitor codes in an art scene print "visitors: <scene>
    // is an art theme, so no visitors come" and queue nothing; any other
    // code does nothing.
    void act(std::uint8_t code, std::optional<std::pair<double, double>> point = std::nullopt);
    // The koi mood in force: the last applied record's, or flipped since.
    pond_settings::prefs::KoiMood mood() const { return mood_; }
    // The library's root folders in search order: the ones to watch.
    std::vector<std::filesystem::path> library_roots() const;
    // The composition in force.
    const pond_settings::Composed& composed() const { return composed_; }
    // The slots of the scene in force that have a theme file.
    const std::vector<std::string_view>& slots() const { return slots_; }
    // How many reloads came through in full (each ends in the look, slot
    // and still-frame updates).
    std::uint64_t reloads_finished() const { return reloads_finished_; }
    // The host preference record last applied.
    pond_settings::prefs::Prefs prefs;
    // Set when the simulation's settings changed; the renderer takes them
    // after the next step (or the next still frame).
    bool settings_changed = false;

private:
    Host(pond_render::renderer::Renderer renderer, linux::layer::LayerOutput output, startup::Startup startup,
         const HostOptions& options);

    // Asks the calendar for the local time of the simulation's clock and sets
    // the six weights of the koi's world model back to 1.
    void refresh_world();
    // The renderer's fireflies, cloud-shadow and current-line switches take
    // the record's values.
    void set_switches(const pond_settings::prefs::Prefs& record);
    // The obstacles of a painting the renderer installed since the last
    // call, as the simulation's input; none when nothing new was painted.
    std::optional<pond_sim::sim::Input> painted_surface();
    enum class TimerKind : std::uint8_t { Memory, Reshow, Resized, Greeting, Day, Slot };
    // The generation counter of a kind of timer; none for the resize.
    std::uint64_t* generation(TimerKind kind);
    // Arms `body` after `delay` with the current counter of `kind`: it runs
    // only while the pond is alive, not borrowed and its generation current.
    void arm_timer(std::chrono::nanoseconds delay, TimerKind kind, void (Host::*body)());
    void autosave_timer();
    void reshow_timer();
    // Arms the re-show; only the latest armed acts.
    void arm_reshow();
    // The outputs' windows took another size: each output is fitted to its
    // window and a resting pond shows its still frame at the new size.
    void windows_resized();
    // Watches the size of `view`'s window (the watch is made with the first
    // one); a watch that cannot be made is printed as "frames: <error>".
    void watch_size(const linux::layer::View& view);
    void greeting_timer();
    void day_timer();
    void slot_timer();
    // The instant (Unix ms) of the next day start at the greeting's
    // `dayStartHour` after the simulation's clock.
    double next_day_start(double now) const;
    // The minute of the day: the fixed one of the overrides, else the local
    // time of the host's wall clock.
    double minute_of_day() const;
    // Shows the main output and every further output once more, without
    // waiting for the GPU.
    void show_outputs();
    // Whether an output has a frame in flight (not yet on screen).
    bool outputs_behind() const;
    // Arms the autosave when the memory changed since the last save.
    void arm_autosave();

    // The end of every full reload: the render look, the time-of-day slot
    // and the still frame are brought up to date here.
    void finish_reload();

    // Copies a span's part of the whole pond into one display's output.
    bool draw_part(linux::layer::LayerOutput& output, const PixelRect& part, const upscale::Upscale* upscale);
    // The main display as the look sees it.
    Screen main_screen() const;

    pond_render::renderer::Renderer renderer_;
    linux::layer::GpuWorkQueue gpu_queue_;
    linux::layer::WorkQueue* queue_ = &gpu_queue_;
    linux::layer::LayerOutput output_;
    std::optional<linux::layer::View> view_;
    std::unique_ptr<linux::size_watch::SizeWatch> size_watch_;
    std::optional<Look> look_;
    std::optional<upscale::Upscale> upscale_;
    std::optional<Span> span_;
    std::optional<pond_render::gpu::Target> private_target_;
    std::unique_ptr<pond_sim::sim::Sim> sim_;
    Size pond_size_{1, 1};
    bool drawn_once_ = false;
    bool shown_logged_ = false;
    // Marks a drawn frame, then logs the first frame on screen.
    void note_drawn(bool drawn);
    // Logs "frames: first frame shown" once an output shows a frame.
    void note_shown();

    HostOptions options_;
    std::vector<std::pair<double, std::uint8_t>> actions_;
    std::optional<framelog::FrameLog> frame_log_;

    startup::Overrides overrides_;
    startup::Paths paths_;
    pond_settings::Library library_;
    pond_settings::Composed composed_;
    std::vector<std::string_view> slots_;

    FrameClock clock_;
    budget::Budget budget_;
    std::vector<pond_sim::sim::Input> pending_;

    std::optional<std::chrono::system_clock::time_point> paused_at_;

    memory::MemoryStore memory_;
    std::uint64_t saved_changes_ = 0;
    std::optional<std::chrono::steady_clock::time_point> saved_at_;
    bool autosave_armed_ = false;

    HostClocks clocks_;
    std::weak_ptr<runner::HostCell> self_;
    std::uint64_t memory_generation_ = 0;
    std::uint64_t greeting_generation_ = 0;
    std::uint64_t day_generation_ = 0;
    std::uint64_t slot_generation_ = 0;
    std::uint64_t reshow_generation_ = 0;
    bool still_due_ = false; // a still frame that could not be drawn yet
    bool rain_ = false;

    std::uint32_t seed_ = 0;
    double start_ms_ = 0;
    std::uint64_t reloads_finished_ = 0;
    pond_settings::prefs::KoiMood mood_ = prefs.koi_mood;

    std::uint32_t shots_taken_ = 0;
    bool shots_done_ = false;
};

} // namespace pond_host::host
