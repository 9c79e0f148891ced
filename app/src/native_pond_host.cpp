/*
 * Puts the pond host behind the Engine interface and builds ponds on it. HostEngine passes calls
 * on to the host inside its runner, borrowing it for each call. A pond for one display is made by
 * start in one go: scene, host, runner, then its place in PONDS and its first settings. A pond
 * across several displays is made in steps, through the callbacks of span_parts, and the callbacks
 * of parts let later changes reach existing ponds.
 */
#include "quorel_desktop_lib/native_pond_host.hpp"

#include "quorel_desktop_lib/desktop.hpp"
#include "quorel_desktop_lib/library.hpp"
#include "quorel_desktop_lib/scene.hpp"
#include "quorel_desktop_lib/system.hpp"

#include "pond_host/startup.hpp"

#include <cstdio>
#include <utility>

namespace quorel_desktop_lib::native_pond {

namespace host = pond_host::host;

void HostEngine::shutdown() { runner_.inner().host()->borrow()->shutdown(); }

void HostEngine::desktop_click_on(std::size_t index, bool option, double x, double y, double width,
                                  double height) {
    (void)runner_.inner().host()->borrow()->desktop_click_on(index, option, x, y, width, height);
}

void HostEngine::set_rain(bool on) { runner_.inner().host()->borrow()->set_rain(on); }

void HostEngine::apply_prefs(const pond_settings::prefs::Prefs& prefs) {
    {
        // The borrow ends with this block, so it is no longer held when the runner is called
        // below.
        const auto pond = runner_.inner().host()->borrow();
        // An equal record is dropped by the host itself.
        pond->apply_prefs(prefs, std::nullopt);
    }
    // The gate is set before reevaluate so that the new value counts at once. Records made by
    // pond_prefs always carry false here.
    runner_.inner().set_gate(prefs.pause_when_covered);
    runner_.inner().reevaluate();
}

void HostEngine::reload() { runner_.inner().reload(); }

void HostEngine::act(std::uint8_t code) { runner_.inner().host()->borrow()->act(code); }

// The family is set first, so that the still frame already shows it; none is passed on as none.
void HostEngine::show_still(std::optional<std::uint32_t> family) {
    const auto pond = runner_.inner().host()->borrow();
    pond->preview_koi_family(family ? std::optional<std::size_t>(*family) : std::nullopt);
    // A paused pond shows the change in a still frame; a running one with its
    // next frame.
    pond->show_still();
}

bool HostEngine::spans() const { return runner_.inner().host()->borrow()->span().has_value(); }

// Index 0 is the span's own output and the others follow in outputs, so index 2 means outputs[1].
// A host without a span, or an index past the end, gives none, and apply_seen then leaves that
// display unmarked.
std::optional<Engine::OutputSeen> HostEngine::seen(std::size_t index) {
    const auto pond = runner_.inner().host()->borrow();
    std::optional<host::Span>& span = pond->span();
    if (!span) return std::nullopt;
    // The host outlives the borrow: the flags stay where they are.
    if (index == 0) return OutputSeen{.seen = &span->seen, .unseen_since = &span->seen_changed_at};
    // Index 0 has returned above, so the subtraction cannot wrap around.
    if (index - 1 >= span->outputs.size()) return std::nullopt;
    host::Output& output = span->outputs[index - 1];
    return OutputSeen{.seen = &output.seen, .unseen_since = &output.seen_changed_at};
}

// Each step that can fail comes before the pond enters the list, so an error leaves PONDS as it
// was.
std::expected<void, std::string> start(const framework::AppHandle& app, const displays::PondStart& start,
                                       bool headless) {
    const prefs::Prefs user = prefs::get(app);
    const scene::Scene decision = scene::decide(user, system::for_display(app, start.label));
    // The preferences are not read from a file, because pond_prefs hands them over directly below.
    pond_host::startup::Paths paths{.user_library = library::user_root(app).value_or(""),
                                    .library = start.bundled_library,
                                    .data = start.memory_folder,
                                    .shipped_memory = std::nullopt,
                                    .prefs_from_file = false};
    auto begun = pond_host::startup::Startup::with(std::move(paths), pond_prefs(user, decision), {});
    if (!begun) return std::unexpected(std::move(begun.error()));

    // Stays empty for a headless pond, which needs no X window; otherwise a window without an X
    // view is an error.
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
    // Fetched before the list is locked; the shared pointer keeps the record alive until apply is
    // done.
    std::shared_ptr<const system::Application> system = system::of(app);
    auto ponds = PONDS.write();
    // The empty rain field makes the first apply send the rain switch, whichever way it is set.
    ponds->push_back(Pond{.runner = std::move(engine), .rain = std::nullopt, .displays = {{start.label, start.screen}}});
    // Applied while the write guard is still held, so others who go through the list do not meet a
    // pond without its settings.
    ponds->back().apply(*system, user);
    return {};
}

namespace {

// The composed starting scene of a spanning pond, until its host is built.
class ComposedStart final : public displays::Composed {
public:
    explicit ComposedStart(pond_host::startup::Startup startup) : startup(std::move(startup)) {}
    // Moved out by the build step, so one composed start serves for one host.
    pond_host::startup::Startup startup;
};

// Gives none both for a missing window and for one without an X view; the callers report the two
// alike.
std::optional<pond_host::linux::layer::View> layer_view(const std::optional<framework::Window>& window) {
    if (!window) return std::nullopt;
    const std::optional<platform::linux::desktop::View> view = platform::linux::desktop::view(*window);
    if (!view) return std::nullopt;
    return pond_host::linux::layer::View{.display = view->display, .window = view->window};
}

// The reference cast throws std::bad_cast for any other kind of engine, so the span callbacks must
// get the engine that build made.
HostEngine& host_engine(Engine& engine) { return dynamic_cast<HostEngine&>(engine); }

} // namespace

// The callbacks share no state of their own: what one step makes, the caller passes to the next.
// Composed scene goes into build, and the engine from build goes into add_output and run.
displays::SpanParts span_parts(const framework::AppHandle& app) {
    displays::SpanParts parts;
    parts.compose = [](const displays::SpanStart& start)
        -> std::expected<std::unique_ptr<displays::Composed>, std::string> {
        pond_host::startup::Paths paths{.user_library = start.user_library,
                                        .library = start.bundled_library,
                                        .data = start.memory_folder,
                                        .shipped_memory = std::nullopt,
                                        .prefs_from_file = false};
        // Uses the preferences and scene stored in the start record, not the app's current ones,
        // so composing needs no app handle.
        auto begun = pond_host::startup::Startup::with(std::move(paths), pond_prefs(start.prefs, start.scene), {});
        if (!begun) return std::unexpected(std::move(begun.error()));
        return std::make_unique<ComposedStart>(std::move(*begun));
    };
    parts.build = [](const displays::SpanStart& start, std::unique_ptr<displays::Composed> composed)
        -> std::expected<std::shared_ptr<Engine>, std::string> {
        // The pointer form of the cast gives null for a foreign or missing start, which becomes an
        // error here instead of an exception.
        auto* begun = dynamic_cast<ComposedStart*>(composed.get());
        if (begun == nullptr || start.displays.empty()) return std::unexpected(std::string("not supported"));
        const displays::SpanDisplay& first = start.displays.front();
        // The host is created on the first display's window only; windows of further displays come
        // in through add_output.
        const std::optional<pond_host::linux::layer::View> view = layer_view(first.window);
        if (!view) return std::unexpected("window " + first.label + " has no X window");
        host::HostOptions options = host::HostOptions::from_environment();
        // The rectangles must be in the options before the host is created, as create receives
        // them there.
        for (const displays::SpanRect& rect : start.rects)
            options.span_rects.push_back(host::Rect{.x = rect.x, .y = rect.y, .width = rect.width, .height = rect.height});
        auto made = host::Host::create(view, {start.size.first, start.size.second}, std::move(begun->startup), options);
        if (!made) return std::unexpected(std::move(made.error()));
        return std::make_shared<HostEngine>(pond_host::runner::Runner::create(std::move(*made), true));
    };
    parts.add_output = [](Engine& engine, std::size_t index,
                          const displays::SpanDisplay& display) -> std::expected<void, std::string> {
        const std::optional<pond_host::linux::layer::View> view = layer_view(display.window);
        if (!view) return std::unexpected("window " + display.label + " has no X window");
        return host_engine(engine).runner().inner().host()->borrow()->add_output(index, view);
    };
    // Reports under reason 5, the same one apply_seen uses, so a later apply_seen can lift a pause
    // set here.
    parts.run = [](Engine& engine, bool paused) {
        host_engine(engine).runner().watch_files();
        engine.report(5, paused);
    };
    parts.set_rain = [](Engine& engine, bool on) { engine.set_rain(on); };
    // The system record is looked up when the callback runs, not when it is made, so each call
    // works with the conditions of that moment.
    parts.apply = [app](Pond& pond, const prefs::Prefs& prefs) { pond.apply(*system::of(app), prefs); };
    parts.play_sound = [app](const prefs::Prefs& prefs) { play_sound(app, prefs); };
    parts.stop = [](std::string_view label) { stop(label); };
    return parts;
}

// These callbacks take no guard on PONDS themselves: they work on the pond the caller passes in,
// and apply and apply_seen change its fields, so the caller needs write access to it.
reactions::Parts parts() {
    reactions::Parts parts;
    parts.apply = [](Pond& pond, const framework::AppHandle& app, const prefs::Prefs& prefs) {
        pond.apply(*system::of(app), prefs);
    };
    parts.apply_seen = [](Pond& pond, const framework::AppHandle& app, const prefs::Prefs& prefs) {
        pond.apply_seen(*system::of(app), prefs);
    };
    // Picks the overload that takes the app handle, which reads the conditions itself and can
    // repeat the switch once the loops are loaded.
    parts.play_sound = [](const framework::AppHandle& app, const prefs::Prefs& prefs) { play_sound(app, prefs); };
    return parts;
}

} // namespace quorel_desktop_lib::native_pond
