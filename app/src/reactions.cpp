/*
 * Turns a change of preferences, coverage or scene inputs into the work that follows from it:
 * menu, settings pages, login item, idle timer, displays, ponds and sound. The reactions are free
 * functions written against the Application interface, and Program binds that interface to the
 * running application. A preference change does its own steps and ends in the scene reaction; the
 * scene and coverage reactions share one path, which refreshes the status line, takes a
 * preferences snapshot and hands the pond update to the main thread. Posted work carries its own
 * copy of the application and, for ponds, that snapshot, so it needs nothing of the caller's by
 * the time it runs.
 */
#include "quorel_desktop_lib/reactions.hpp"

#include "quorel_desktop_lib/displays.hpp"
#include "quorel_desktop_lib/events.hpp"
#include "quorel_desktop_lib/idle.hpp"
#include "quorel_desktop_lib/library.hpp"
#include "quorel_desktop_lib/login_item.hpp"
#include "quorel_desktop_lib/tray.hpp"

#include "pond_host/decimal.hpp"

#include <cstdio>
#include <utility>

namespace quorel_desktop_lib {

namespace reactions {

namespace {

// The program's application: its handle, the managed parts, the pond list,
// the framework's main thread and CLOCK_MONOTONIC.
class Program final : public Application {
public:
    explicit Program(framework::AppHandle app) : app_(std::move(app)) {}

    void render_menu(const prefs::Prefs& prefs) const override { tray::render(app_, prefs); }
    void render_status() const override { tray::render_status(app_); }
    std::expected<void, std::string> emit(std::string_view window, std::string_view event,
                                          const nlohmann::ordered_json& payload) const override {
        return events::emit_to(app_, window, event, payload);
    }
    std::expected<bool, std::string> launch_at_login() const override { return login_item::os::is_enabled(); }
    std::expected<void, std::string> set_launch_at_login(bool on) const override {
        return login_item::os::service().set_enabled(on);
    }
    void arm_idle() const override { idle::arm(app_); }
    void reload_scene_file() const override { library::reload(app_); }
    void sync_displays() const override { displays::sync(app_); }
    bool spanning() const override { return displays::SPANNING; }
    // Without registered parts, or with this hook unset, nothing happens; start_span reports the
    // same situation as an error instead.
    void stop_span() const override {
        if (const Parts* parts = found(); parts && parts->stop_span) parts->stop_span();
    }
    std::expected<void, std::string> start_span() const override {
        const Parts* parts = found();
        if (parts == nullptr || !parts->start_span) return std::unexpected(std::string("not supported"));
        return parts->start_span(app_);
    }
    prefs::Prefs preferences() const override { return prefs::get(app_); }
    MainCell<std::vector<native_pond::Pond>>& ponds() const override { return native_pond::PONDS; }
    void apply(native_pond::Pond& pond, const prefs::Prefs& snapshot) const override {
        if (const Parts* parts = found(); parts && parts->apply) parts->apply(pond, app_, snapshot);
    }
    void apply_seen(native_pond::Pond& pond, const prefs::Prefs& snapshot) const override {
        if (const Parts* parts = found(); parts && parts->apply_seen) parts->apply_seen(pond, app_, snapshot);
    }
    void play_sound(const prefs::Prefs& snapshot) const override {
        if (const Parts* parts = found(); parts && parts->play_sound) parts->play_sound(app_, snapshot);
    }
    bool run_on_main_thread(framework::Work work) const override { return app_.run_on_main_thread(std::move(work)); }
    // The monotonic clock does not jump when the wall clock is set, so the difference of two
    // readings is usable as a duration.
    timespec now() const override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now;
    }
    // Work that is posted may run after the caller's reference has ended, so it holds this shared
    // copy instead.
    std::shared_ptr<const Application> copy() const override { return std::make_shared<Program>(app_); }

private:
    // Looked up anew on each call and null while no Parts are managed, so callers test the pointer
    // first and then the hook they want.
    const Parts* found() const { return app_.try_state<Parts>(); }

    framework::AppHandle app_;
};

} // namespace

std::shared_ptr<const Application> of(const framework::AppHandle& app) { return std::make_shared<Program>(app); }

// Subtracts field by field, then borrows a second when the nanoseconds go negative: from 1 s
// 900,000,000 ns to 2 s 100,000,000 ns gives 1 s and -800,000,000 ns, which becomes 0 s
// 200,000,000 ns. An end before the start yields zero, not a negative time.
timespec elapsed(timespec start, timespec end) {
    timespec took{.tv_sec = end.tv_sec - start.tv_sec, .tv_nsec = end.tv_nsec - start.tv_nsec};
    if (took.tv_nsec < 0) {
        took.tv_nsec += 1'000'000'000;
        took.tv_sec -= 1;
    }
    if (took.tv_sec < 0) return timespec{};
    return took;
}

std::optional<std::string> slow_line(std::string_view task, timespec took) {
    // Both fields count: 1 s 2,000,000 ns has few nanoseconds but is slow. Exactly 8 ms is already
    // reported, and 12,500,000 ns reads as 12.5 ms.
    if (took.tv_sec < 1 && took.tv_nsec < 8'000'000) return std::nullopt;
    const double ms = (static_cast<double>(took.tv_sec) + static_cast<double>(took.tv_nsec) / 1e9) * 1000.0;
    return "slow: " + std::string(task) + " took " + pond_host::decimal::fixed(ms, 1) + " ms on the main thread\n";
}

} // namespace reactions

namespace {

// Runs `work` with a copy of `app` on the main thread; a failed post is dropped.
void post(const reactions::Application& app, void (*work)(const reactions::Application&)) {
    (void)app.run_on_main_thread([copy = app.copy(), work] { work(*copy); });
}

// Launch at login brought in step with the preference, unless it is already.
void follow_launch_at_login(const reactions::Application& app, bool on) {
    const std::expected<bool, std::string> state = app.launch_at_login();
    // A state that cannot be read does not end the function: the setting is then written anyway.
    if (state && *state == on) return;
    const std::expected<void, std::string> changed = app.set_launch_at_login(on);
    if (!changed) std::fprintf(stderr, "failed to change launch at login: %s\n", changed.error().c_str());
}

// The steps both condition reactions share: status line, snapshot, the pond
// update on the main thread, and the slow line.
void update_ponds(const reactions::Application& app, std::string_view task,
                  void (*update)(const reactions::Application&, const prefs::Prefs&)) {
    const timespec start = app.now();
    app.render_status();
    // Taken here and not inside the posted work, so the ponds get the preferences as they were
    // when the reaction ran, even if they change before the main thread gets to it.
    prefs::Prefs snapshot = app.preferences();
    (void)app.run_on_main_thread(
        [copy = app.copy(), snapshot = std::move(snapshot), update] { update(*copy, snapshot); });
    // The time covers the status line, the snapshot and the call that posts; the pond update
    // counts only as far as it runs before that call returns.
    const std::optional<std::string> line = reactions::slow_line(task, reactions::elapsed(start, app.now()));
    if (line) std::fputs(line->c_str(), stderr);
}

} // namespace

void prefs_changed(const reactions::Application& app, const prefs::Prefs& old, const prefs::Prefs& new_) {
    app.render_menu(new_);
    (void)emit_prefs_changed(app, "settings", new_);
    (void)emit_prefs_changed(app, "onboarding", new_);
    if (old.launch_at_login != new_.launch_at_login) follow_launch_at_login(app, new_.launch_at_login);
    post(app, arm_idle_on_main);
    if (old.pond_scene != new_.pond_scene) app.reload_scene_file();
    // A display change takes precedence: when the display mode and the pond size change together,
    // the sync is posted and the respan is not.
    if (old.hidden_displays != new_.hidden_displays || old.display_mode != new_.display_mode) {
        post(app, sync_displays_on_main);
    } else if (old.pond_size != new_.pond_size) {
        post(app, respan_on_main);
    }
    // Runs for any preference change, without comparing old and new. It reads the preferences
    // through the application again, so the ponds follow what is stored there and not the new_
    // argument.
    scene_inputs_changed(app);
}

void prefs_changed(const framework::AppHandle& app, const prefs::Prefs& old, const prefs::Prefs& new_) {
    // The temporary application lives until the end of this full expression, which covers the
    // whole call; work posted from inside holds its own copy.
    prefs_changed(*reactions::of(app), old, new_);
}

std::expected<void, std::string> emit_prefs_changed(const reactions::Application& app, std::string_view window,
                                                    const prefs::Prefs& prefs) {
    // The payload goes through the preferences' own serialized text, so pages receive exactly that
    // form. The parse throws on malformed text, so serialize must produce valid JSON.
    return app.emit(window, events::PREFS_CHANGED, nlohmann::ordered_json::parse(prefs.serialize(prefs::Form::Compact)));
}

void arm_idle_on_main(const reactions::Application& app) { app.arm_idle(); }

void sync_displays_on_main(const reactions::Application& app) { app.sync_displays(); }

void respan_on_main(const reactions::Application& app) {
    if (!app.spanning()) return;
    // The running span is ended before a new one is started. If the start fails, the old one is
    // not brought back; the failure is only printed.
    app.stop_span();
    const std::expected<void, std::string> started = app.start_span();
    if (!started) std::fprintf(stderr, "wallpaper: one pond across displays: %s\n", started.error().c_str());
}

void coverage_changed(const reactions::Application& app) {
    update_ponds(app, "coverage update", native_pond::apply_seen_all);
}

void coverage_changed(const framework::AppHandle& app) { coverage_changed(*reactions::of(app)); }

void scene_inputs_changed(const reactions::Application& app) {
    update_ponds(app, "scene update", native_pond::apply_all);
}

void scene_inputs_changed(const framework::AppHandle& app) { scene_inputs_changed(*reactions::of(app)); }

namespace native_pond {

namespace {

// Each pond in list order, borrowed from the list only for its own call.
template <class Each>
void each_pond(const reactions::Application& app, const Each& each) {
    MainCell<std::vector<Pond>>& ponds = app.ponds();
    for (std::size_t index = 0;; ++index) {
        // The borrow is renewed for each pond and ends with the iteration, but is held while the
        // callback runs. Since the size is read again each time, a list that shrank between two
        // calls is not overrun, and an empty one ends the loop at once.
        const auto list = ponds.write();
        if (index >= list->size()) return;
        each((*list)[index]);
    }
}

} // namespace

void apply_seen_all(const reactions::Application& app, const prefs::Prefs& snapshot) {
    each_pond(app, [&](Pond& pond) { app.apply_seen(pond, snapshot); });
}

void apply_all(const reactions::Application& app, const prefs::Prefs& snapshot) {
    each_pond(app, [&](Pond& pond) { app.apply(pond, snapshot); });
    // Once per update, after the last pond, and also when the list is empty. The coverage path has
    // no such step.
    app.play_sound(snapshot);
}

} // namespace native_pond

} // namespace quorel_desktop_lib
