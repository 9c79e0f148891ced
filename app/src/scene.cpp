#include "quorel_desktop_lib/scene.hpp"

namespace quorel_desktop_lib::scene {

namespace {

// The rule that settles a pond: its name, and whether it rests the pond.
struct Rule {
    std::string_view name;
    bool rests;
};

// The pause mode's own reason to rest; empty when it has none.
std::string_view pause_mode_reason(const std::string& mode, const system::Conditions& conditions) {
    if (mode == "always-on") return {};
    if (mode == "screensaver-only") return "screensaver-only mode";
    if (mode == "desktop-front") return conditions.other_app_in_front ? "other app in front" : "";
    return conditions.covered ? "covered" : "";
}

Rule rule(const prefs::Prefs& prefs, const system::Conditions& conditions) {
    if (conditions.displays_asleep) return {"displays asleep", true};
    if (conditions.screen_locked) return {"screen locked", true};
    if (conditions.session_inactive) return {"session inactive", true};
    if (conditions.system_screensaver) return {"system screensaver", true};
    if (conditions.screensaver_showing) return {"screensaver", false};
    if (const std::string_view mode = pause_mode_reason(prefs.pause_mode, conditions); !mode.empty()) {
        return {mode, true};
    }
    if (prefs.paused) return {"paused by the user", true};
    if (prefs.pause_on_battery && conditions.on_battery) return {"on battery", true};
    return {"nothing pauses it", false};
}

} // namespace

std::string_view reason(const prefs::Prefs& prefs, const system::Conditions& conditions) {
    return rule(prefs, conditions).name;
}

Scene decide(const prefs::Prefs& prefs, const system::Conditions& conditions) {
    Scene scene{
        .theme = prefs.theme,
        .frame_rate = prefs.frame_rate,
        .koi_mood = prefs.koi_mood,
    };
    if (scene.theme == "system") scene.theme = conditions.dark_appearance ? "night" : "day";
    scene.paused = rule(prefs, conditions).rests;
    // While a display sleeps, the screen is locked, the session is inactive
    // or the system's screensaver runs, ours still counts as showing.
    scene.screensaver = conditions.screensaver_showing;
    return scene;
}

} // namespace quorel_desktop_lib::scene
