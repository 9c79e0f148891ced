/*
 * Works out what a reload would change without applying it. `plan` composes the scene again,
 * compares the result with the `Previous` state and returns the new composition with a verdict on
 * how far it differs, plus any change of frame budget or mood. The remaining functions build the
 * text lines that report such a plan or its failure; they return the text and print nothing.
 */
#include "pond_host/reload.hpp"

#include "pond_settings/path.hpp"

namespace pond_host::reload {

bool same_grade(const pond_settings::types::Grade& a, const pond_settings::types::Grade& b) { return a == b; }

bool budget_differs(const pond_settings::prefs::FrameBudget& a, const pond_settings::prefs::FrameBudget& b) {
    return a.calm_fps != b.calm_fps || a.lively_fps != b.lively_fps || a.cap != b.cap;
}

std::expected<Plan, std::string> plan(const pond_settings::Library& library, const Previous& previous,
                                      const pond_settings::prefs::Prefs& old_prefs,
                                      const pond_settings::prefs::Prefs& new_prefs) {
    // A scene or theme counts from the preferences only if the preference itself changed.
    // Otherwise the previous one stays, even where it differs from the preference text.
    const std::string& scene = new_prefs.scene == old_prefs.scene ? previous.scene : new_prefs.scene;
    const std::string& theme = new_prefs.theme == old_prefs.theme ? previous.theme : new_prefs.theme;
    auto composed = library.compose(scene, theme);
    if (!composed) return std::unexpected(std::move(composed.error()));

    // Stands in for a missing value on either side, so that `diff` gets something to compare. It
    // is static, so one null serves every call.
    static const pond_settings::Json null_value;
    auto changes = pond_settings::effects::diff(library.schema, previous.value ? *previous.value : null_value,
                                                composed->value ? *composed->value : null_value);

    PlanKind kind;
    // The order of the tests matters: a new theme name with the same grade and no differing
    // setting is still `Unchanged`. A new scene ends up as `Changed` even when the theme differs
    // too.
    if (same_grade(composed->grade, previous.grade) && changes.changes.empty()) {
        kind = Unchanged{};
    } else if (composed->theme != previous.theme && composed->scene == previous.scene) {
        kind = ThemeOnly{};
    } else {
        kind = Changed{std::move(changes)};
    }

    // The composition is moved out only here, because the tests above still read its grade, theme
    // and scene.
    Plan out{.composed = std::move(*composed),
             .kind = std::move(kind),
             .budget_changed = budget_differs(old_prefs.frame_budget, new_prefs.frame_budget),
             .mood = std::nullopt};
    if (new_prefs.koi_mood != old_prefs.koi_mood) out.mood = new_prefs.koi_mood;
    return out;
}

std::string changes_line(const pond_settings::effects::Changes& changes) {
    std::string line = "reload: " + std::to_string(changes.changes.size()) + " change(s): ";
    // At most six paths are named, while the count gives the full number: 8 changes print "8
    // change(s)" and the first six labels.
    const std::size_t shown = std::min<std::size_t>(changes.changes.size(), 6);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) line += ", ";
        line += pond_settings::label(changes.changes[i].path);
    }
    return line;
}

std::string mood_line(pond_settings::prefs::KoiMood mood) {
    return std::string("reload: mood ") + (mood == pond_settings::prefs::KoiMood::Calm ? "Calm" : "Playful");
}

std::string budget_line(std::uint32_t calm, std::uint32_t lively) {
    return "reload: frame budget (" + std::to_string(calm) + ", " + std::to_string(lively) + ")";
}

std::string failure_line(const std::string& error) { return "reload: " + error + "; keeping the last good settings"; }

} // namespace pond_host::reload
