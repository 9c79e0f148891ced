#include "quorel_desktop_lib/scene.hpp"

namespace quorel_desktop_lib::scene {

namespace {

bool pause_mode_rests(const std::string& mode, const system::Conditions& conditions) {
    if (mode == "always-on") return false;
    if (mode == "screensaver-only") return true;
    if (mode == "desktop-front") return conditions.other_app_in_front;
    return conditions.covered;
}

} // namespace

Scene decide(const prefs::Prefs& prefs, const system::Conditions& conditions) {
    Scene scene{
        .theme = prefs.theme,
        .frame_rate = prefs.frame_rate,
        .koi_mood = prefs.koi_mood,
    };
    if (scene.theme == "system") scene.theme = conditions.dark_appearance ? "night" : "day";

    if (conditions.displays_asleep || conditions.screen_locked || conditions.session_inactive ||
        conditions.system_screensaver) {
        scene.paused = true;
        scene.screensaver = conditions.screensaver_showing;
    } else if (conditions.screensaver_showing) {
        scene.paused = false;
        scene.screensaver = true;
    } else {
        scene.paused = pause_mode_rests(prefs.pause_mode, conditions) || prefs.paused ||
                       (prefs.pause_on_battery && conditions.on_battery);
        scene.screensaver = false;
    }
    return scene;
}

} // namespace quorel_desktop_lib::scene
