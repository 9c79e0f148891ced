#pragma once
// The engine of a running pond: the pond host's runner, driven by the pond
// bridge. `start` builds the pond of one wallpaper window (its host drawing
// into that window, paced by a frame pacer on the main loop) and adds it to
// `PONDS`; `parts` gives the reactions what they do to one pond.
//
// Threads: the main thread only.

#include "quorel_desktop_lib/displays.hpp"
#include "quorel_desktop_lib/displays_span.hpp"
#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/native_pond.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/reactions.hpp"

#include "pond_host/host.hpp"
#include "pond_host/runner.hpp"

#include <expected>
#include <memory>
#include <string>

namespace quorel_desktop_lib::native_pond {

// A host's runner behind the bridge's engine calls. Each call borrows the
// host for its own work only.
class HostEngine final : public Engine {
public:
    explicit HostEngine(pond_host::runner::Runner runner) : runner_(std::move(runner)) {}

    // The host's shutdown: the final save of the pond memory, on this
    // thread, and the frame log when there is one.
    void shutdown() override;
    void desktop_click_on(std::size_t index, bool option, double x, double y, double width,
                          double height) override;
    void report(std::uint8_t reason, bool on) override { runner_.report(reason, on); }
    void set_rain(bool on) override;
    // The host recomposes when the record differs from its own; the covered
    // gate follows the record at once.
    void apply_prefs(const pond_settings::prefs::Prefs& prefs) override;
    // Reloads the scene files and decides the pause again.
    void reload() override;
    void act(std::uint8_t code) override;
    void show_still(std::optional<std::uint32_t> family) override;
    [[nodiscard]] bool spans() const override;
    [[nodiscard]] std::optional<OutputSeen> seen(std::size_t index) override;

    const pond_host::runner::Runner& runner() const { return runner_; }

private:
    pond_host::runner::Runner runner_;
};

// Builds the host of `start` from the user's preferences and the window's
// decision, with the options of the environment, paced on the main loop;
// adds it to `PONDS` with the window's display and applies the preferences
// once; the shared library watcher reloads it on edits of the library. A
// pond without a window to draw into (`headless`, tests) is paced and
// watched by nobody. Fails with the host's or the start-up's text.
[[nodiscard]] std::expected<void, std::string> start(const framework::AppHandle& app,
                                                     const displays::PondStart& start, bool headless = false);

// The spanning pond's parts on the pond host: the starting scene, the host
// on display 0's window with every display's rectangle and its runner paced
// by that window, each further display's output, and the pond bridge's
// updates. The application is bound into the updates and the sound.
[[nodiscard]] displays::SpanParts span_parts(const framework::AppHandle& app);

// The reactions' operations on one pond (`Pond::apply`, `Pond::apply_seen`)
// and the sound switch (`play_sound`), for the start-up to manage.
[[nodiscard]] reactions::Parts parts();

} // namespace quorel_desktop_lib::native_pond
