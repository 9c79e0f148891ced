#include "quorel_desktop_lib/native_pond_host.hpp"

#include "quorel_desktop_lib/desktop.hpp"
#include "quorel_desktop_lib/library.hpp"
#include "quorel_desktop_lib/scene.hpp"
#include "quorel_desktop_lib/system.hpp"

#include "pond_host/startup.hpp"

#include <utility>

namespace quorel_desktop_lib::native_pond {

namespace host = pond_host::host;

void HostEngine::shutdown() { runner_.inner().host()->borrow()->save_memory(true); }

void HostEngine::desktop_click_on(std::size_t index, bool option, double x, double y, double width,
                                  double height) {
    (void)runner_.inner().host()->borrow()->desktop_click_on(index, option, x, y, width, height);
}

void HostEngine::set_rain(bool on) { runner_.inner().host()->borrow()->set_rain(on); }

void HostEngine::apply_prefs(const pond_settings::prefs::Prefs& prefs) {
    {
        const auto pond = runner_.inner().host()->borrow();
        // An equal record is dropped by the host itself.
        pond->apply_prefs(prefs, std::nullopt);
    }
    runner_.inner().set_gate(prefs.pause_when_covered);
    runner_.inner().reevaluate();
}

void HostEngine::reload() { runner_.inner().reload(); }

void HostEngine::act(std::uint8_t code) { runner_.inner().host()->borrow()->act(code); }

void HostEngine::show_still(std::optional<std::uint32_t> /*family*/) {
    runner_.inner().host()->borrow()->show_still();
}

bool HostEngine::spans() const { return runner_.inner().host()->borrow()->span().has_value(); }

std::optional<Engine::OutputSeen> HostEngine::seen(std::size_t index) {
    const auto pond = runner_.inner().host()->borrow();
    std::optional<host::Span>& span = pond->span();
    if (!span) return std::nullopt;
    // The host outlives the borrow: the flags stay where they are.
    if (index == 0) return OutputSeen{.seen = &span->seen, .unseen_since = &span->seen_changed_at};
    if (index - 1 >= span->outputs.size()) return std::nullopt;
    host::Output& output = span->outputs[index - 1];
    return OutputSeen{.seen = &output.seen, .unseen_since = &output.seen_changed_at};
}

std::expected<void, std::string> start(const framework::AppHandle& app, const displays::PondStart& start,
                                       bool headless) {
    const prefs::Prefs user = prefs::get(app);
    const scene::Scene decision = scene::decide(user, system::for_display(app, start.label));
    pond_host::startup::Paths paths{.user_library = library::user_root(app).value_or(""),
                                    .library = start.bundled_library,
                                    .data = start.memory_folder,
                                    .shipped_memory = std::nullopt,
                                    .prefs_from_file = false};
    auto begun = pond_host::startup::Startup::with(std::move(paths), pond_prefs(user, decision), {});
    if (!begun) return std::unexpected(std::move(begun.error()));

    std::optional<pond_host::linux::layer::View> view;
    if (!headless) {
        const std::optional<platform::linux::desktop::View> window = platform::linux::desktop::view(start.window);
        if (!window) return std::unexpected("window " + start.label + " has no X window");
        view = pond_host::linux::layer::View{.display = window->display, .window = window->window};
    }
    auto made = host::Host::create(view, {start.size.first, start.size.second}, std::move(*begun),
                                   host::HostOptions::from_environment());
    if (!made) return std::unexpected(std::move(made.error()));

    pond_host::runner::Runner runner = pond_host::runner::Runner::create(std::move(*made), !headless);
    // Edits of the scene library reach the pond.
    if (!headless) runner.watch_files();
    auto engine = std::make_shared<HostEngine>(std::move(runner));
    std::shared_ptr<const system::Application> system = system::of(app);
    auto ponds = PONDS.write();
    ponds->push_back(Pond{.runner = std::move(engine), .rain = std::nullopt, .displays = {{start.label, start.screen}}});
    ponds->back().apply(*system, user);
    return {};
}

reactions::Parts parts() {
    reactions::Parts parts;
    parts.apply = [](Pond& pond, const framework::AppHandle& app, const prefs::Prefs& prefs) {
        pond.apply(*system::of(app), prefs);
    };
    parts.apply_seen = [](Pond& pond, const framework::AppHandle& app, const prefs::Prefs& prefs) {
        pond.apply_seen(*system::of(app), prefs);
    };
    parts.play_sound = [](const framework::AppHandle& app, const prefs::Prefs& prefs) { play_sound(app, prefs); };
    return parts;
}

} // namespace quorel_desktop_lib::native_pond
