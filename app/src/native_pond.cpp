/*
 * Steers the running ponds, which live in the shared PONDS list, and the sound that goes with
 * them. Pond::apply turns the app's preferences into an engine record with pond_prefs and hands it
 * over, then apply_seen works out from the displays whether the pond rests. Calls for many ponds
 * walk the list under its guard, while stopping a pond and passing on a desktop click reach the
 * engine after the guard is gone. Sound keeps its own shared record, apart from the ponds.
 */
#include "quorel_desktop_lib/native_pond.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quorel_desktop_lib::native_pond {

namespace {

using pond_settings::prefs::AntiAliasing;
using pond_settings::prefs::KoiMood;

// An unset variable and one that is not a number both give none, so the caller's default applies.
std::optional<std::uint32_t> rate_from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return parse_rate(value);
}

// Whether display frame `frame` holds point (x, y), its right and top edges
// excluded.
bool contains(const platform::linux::screens::Frame& frame, std::pair<double, double> point) {
    // With the far edges excluded, two displays side by side never both hold a point: if the first
    // spans x 0 to 1920, x = 1920 belongs to the second.
    return frame.x <= point.first && point.first < frame.x + frame.width && frame.y <= point.second &&
           point.second < frame.y + frame.height;
}

} // namespace

// Accepts digits with one optional plus sign: "+60" gives 60, while "", "+", "-1" and "60fps" give
// none.
std::optional<std::uint32_t> parse_rate(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit also keeps the 64-bit sum from overflowing, however long the
        // text: 4294967295 passes and 4294967296 gives none.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

pond_settings::prefs::Prefs pond_prefs(const prefs::Prefs& prefs, const scene::Scene& decision) {
    const std::optional<std::uint32_t> rate = parse_rate(decision.frame_rate);
    const std::optional<std::uint32_t> calm = rate_from_environment("POND_CALM_FPS");
    pond_settings::prefs::Prefs out;
    out.scene = prefs.pond_scene;
    out.theme = decision.theme;
    out.koi_mood = decision.koi_mood == "calm" ? KoiMood::Calm : KoiMood::Playful;
    // With a rate of 60 and no variable set, calm, lively and cap are all 60. POND_CALM_FPS=10
    // lowers only calm to 10. Without either, calm is 20, lively 30, and there is no cap.
    out.frame_budget = {.calm_fps = calm.value_or(rate.value_or(20)), .lively_fps = rate.value_or(30), .cap = rate};
    // The host's own covered gate stays off: the program pauses a pond only
    // through reason 5, from every display's decision.
    out.pause_when_covered = false;
    out.call_on_click = prefs.call_on_click;
    out.feed_on_option_click = prefs.feed_on_option_click;
    out.fireflies = prefs.fireflies;
    out.cloud_shadows = prefs.cloud_shadows;
    out.water_acoustics = prefs.water_acoustics;
    // One detail setting feeds two fields, and at most one of them leaves its default: "2x" gives
    // scale 2 and fit 0, "fit-half" gives scale 1 and fit 0.5, and an unknown text gives 1 and 0.
    out.render_scale = prefs.detail == "2x" ? 2.0 : prefs.detail == "3x" ? 3.0 : 1.0;
    out.fit_display = prefs.detail == "fit-half" ? 0.5 : prefs.detail == "fit-full" ? 1.0 : 0.0;
    out.anti_aliasing = prefs.anti_aliasing == "msaa"   ? AntiAliasing::Msaa
                        : prefs.anti_aliasing == "fxaa" ? AntiAliasing::Fxaa
                                                        : AntiAliasing::Off;
    out.even_pixels = prefs.even_pixels;
    out.plant_layout = prefs.plant_layout;
    out.plant_amount = prefs.plant_amount;
    return out;
}

// An unchanged state returns early, so unseen_since keeps the moment the output was first lost
// from view instead of moving on with each call.
void mark_seen(Engine::OutputSeen state, bool seen, std::chrono::steady_clock::time_point now) {
    if (*state.seen == seen) return;
    *state.unseen_since = seen ? std::nullopt : std::optional(now);
    *state.seen = seen;
}

// A pond rests only when all its displays are paused; one that plays keeps it running. With
// several displays on a spanning engine, each output also gets its own seen flag.
void Pond::apply_seen(const system::Application& app, const prefs::Prefs& prefs) {
    bool all_paused = true;
    // The reason of the first display, or of the first that plays.
    std::string_view why = "no display";
    const bool spanning = displays.size() > 1 && runner->spans();
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const system::Conditions conditions = system::for_display(app, displays[i].first);
        const bool paused = scene::decide(prefs, conditions).paused;
        if (spanning) {
            // The position in displays doubles as the engine's output index, so both must keep the
            // same order.
            if (const std::optional<Engine::OutputSeen> state = runner->seen(i))
                mark_seen(*state, !paused, std::chrono::steady_clock::now());
        }
        // Must run before all_paused is updated. If display 1 is paused and 2 and 3 play, the
        // reason is taken from 1, then from 2, and 3 no longer changes it.
        if (i == 0 || (all_paused && !paused)) why = scene::reason(prefs, conditions);
        all_paused = all_paused && paused;
    }
    runner->report(5, all_paused);
    // The engine is told each time, but the log has a line only on a change. An unset rested
    // counts as playing, so a pond that starts out playing logs nothing.
    if (rested.value_or(false) != all_paused) {
        std::string labels;
        for (const auto& [label, screen] : displays) labels += (labels.empty() ? "" : ",") + label;
        std::fprintf(stderr, "pond %s: %s (%.*s)\n", labels.c_str(), all_paused ? "paused" : "resumed",
                     static_cast<int>(why.size()), why.data());
    }
    rested = all_paused;
}

void Pond::apply(const system::Application& app, const prefs::Prefs& prefs) {
    if (displays.empty()) return;
    // A pond has one scene, so the first display alone decides it; the other displays count only
    // for the pause.
    const scene::Scene decision = scene::decide(prefs, system::for_display(app, displays.front().first));
    // The rain field starts out empty, which differs from both true and false, so the first call
    // always hands the switch over and later calls only a change.
    const std::optional<bool> previous = std::exchange(rain, prefs.rain);
    if (previous != prefs.rain) runner->set_rain(prefs.rain);
    runner->apply_prefs(pond_prefs(prefs, decision));
    apply_seen(app, prefs);
}

void apply_seen_all(const system::Application& app, const prefs::Prefs& prefs) {
    // Needs write access because apply_seen updates each pond's rested field.
    const auto ponds = PONDS.write();
    for (Pond& pond : *ponds) pond.apply_seen(app, prefs);
}

void apply_all(const system::Application& app, const prefs::Prefs& prefs) {
    // Each pond keeps the rain switch it handed over.
    auto ponds = PONDS.write();
    for (Pond& pond : *ponds) pond.apply(app, prefs);
}

void reload_on_main() {
    const auto ponds = PONDS.read();
    for (const Pond& pond : *ponds) pond.runner->reload();
}

void show_still_on_main(std::optional<std::uint32_t> family) {
    const auto ponds = PONDS.read();
    for (const Pond& pond : *ponds) pond.runner->show_still(family);
}

// Code 5 goes to every pond, any other code to just one: the pond under the pointer, else the one
// on the main display, else the first in the list.
void act_on_main(std::uint8_t code, std::optional<std::pair<double, double>> pointer) {
    const auto ponds = PONDS.read();
    if (code == 5) {
        for (const Pond& pond : *ponds) pond.runner->act(code);
        return;
    }
    // The returned pointer leads into the list, so it may be used only while the guard above is
    // held.
    const auto holds = [&](auto&& test) -> const Pond* {
        for (const Pond& pond : *ponds) {
            for (const auto& [label, screen] : pond.displays) {
                if (test(screen)) return &pond;
            }
        }
        return nullptr;
    };
    const Pond* target = nullptr;
    if (pointer) target = holds([&](const Screen& screen) { return contains(screen.frame, *pointer); });
    if (target == nullptr) target = holds([](const Screen& screen) { return screen.main; });
    if (target == nullptr && !ponds->empty()) target = &ponds->front();
    if (target != nullptr) target->runner->act(code);
}

std::optional<sound::Track>& ambient_track(sound::Sound& sound) { return sound.ambient; }
std::optional<sound::Track>& rain_track(sound::Sound& sound) { return sound.rain; }

void play_sound(const system::Conditions& conditions, const prefs::Prefs& prefs, const sound::Post& post,
                std::function<void()> again) {
    const bool allowed =
        prefs.sound && !conditions.displays_asleep && !conditions.screen_locked && !conditions.session_inactive;
    auto record = sound::SOUND.write();
    if (!record->has_value()) {
        record->emplace();
        return;
    }
    sound::Sound& tracks = **record;
    if (tracks.waiting) {
        // The first switch on has the loops loaded; until then nothing of
        // the audio system runs. Once they are there, the switch is made
        // again as things are then.
        if (!allowed || tracks.loading) return;
        // Set under the write guard, so a second call during loading returns above instead of
        // starting another load.
        tracks.loading = true;
        // This fallback repeats the call with the conditions and preferences captured now; the
        // overload below passes one that reads both again.
        if (!again) again = [conditions, prefs, post] { play_sound(conditions, prefs, post); };
        sound::load_later(post, std::move(again));
        return;
    }
    if (tracks.ambient) sound::switch_(post, *tracks.ambient, allowed, ambient_track);
    // The rain loop also plays under the "rain" theme with the rain switch off.
    if (tracks.rain) sound::switch_(post, *tracks.rain, allowed && (prefs.rain || prefs.theme == "rain"), rain_track);
}

void play_sound(const framework::AppHandle& app, const prefs::Prefs& prefs) {
    play_sound(
        system::get(app), prefs, [app](framework::Work work) { return app.run_on_main_thread(std::move(work)); },
        [app] { play_sound(app, prefs::get(app)); });
}

// Removes the whole pond that shows this label, even if it covers other displays too. An unknown
// label does nothing.
void stop(std::string_view label) {
    std::optional<Pond> found;
    {
        auto ponds = PONDS.write();
        for (auto it = ponds->begin(); it != ponds->end(); ++it) {
            const bool shows = std::ranges::any_of(it->displays, [&](const auto& entry) { return entry.first == label; });
            if (shows) {
                // Moved out first, so that shutdown below runs after the guard is released.
                found = std::move(*it);
                ponds->erase(it);
                break;
            }
        }
    }
    if (found && found->runner != nullptr) found->runner->shutdown();
}

void release() {
    std::vector<Pond> ponds = PONDS.take();
    for (Pond& pond : ponds) {
        if (pond.runner != nullptr) pond.runner->shutdown();
    }
}

// Finds the display under a click and makes the point relative to it, with y counted from the
// bottom edge. On a 1920x1080 display at (1920, 0), a click at (2000, 100) gives x = 80 and y =
// 980.
std::optional<ClickAim> aim_click(const std::vector<Pond>& ponds, double x, double y) {
    for (std::size_t pond = 0; pond < ponds.size(); ++pond) {
        const auto& displays = ponds[pond].displays;
        for (std::size_t display = 0; display < displays.size(); ++display) {
            const platform::linux::screens::Frame& f = displays[display].second.frame;
            if (f.x <= x && x < f.x + f.width && f.y <= y && y < f.y + f.height) {
                return ClickAim{.pond = pond, .display = display, .x = x - f.x, .y = (f.y + f.height) - y,
                                .width = f.width, .height = f.height};
            }
        }
    }
    return std::nullopt;
}

void desktop_click_on_main(double x, double y, bool option) {
    std::shared_ptr<Engine> engine;
    ClickAim aim;
    {
        const auto ponds = PONDS.read();
        const std::optional<ClickAim> found = aim_click(*ponds, x, y);
        if (!found) return;
        aim = *found;
        // The shared pointer copied here keeps the engine alive once the guard is gone, even if
        // the pond leaves the list in the meantime.
        engine = (*ponds)[aim.pond].runner;
    }
    if (engine != nullptr) engine->desktop_click_on(aim.display, option, aim.x, aim.y, aim.width, aim.height);
}

} // namespace quorel_desktop_lib::native_pond
