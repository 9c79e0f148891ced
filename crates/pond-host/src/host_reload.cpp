// Preference application and reload on a running pond.
#include "pond_host/host.hpp"

#include "diagnostics.hpp"
#include "pond_host/budget.hpp"
#include "pond_host/reload.hpp"

#include <memory>
#include <utility>

namespace pond_host::host {

void Host::apply_prefs(const pond_settings::prefs::Prefs& record, std::optional<double> blend) {
    // Field by field: texts by bytes, numbers by value, so a record with a
    // NaN never equals the one in force and always reloads.
    if (record == prefs) return;
    reload_with(record, blend);
}

void Host::reload() {
    if (paths_.prefs_from_file) {
        auto loaded = pond_settings::prefs::Prefs::load(paths_.user_library);
        if (!loaded) {
            diagnostics::print(reload::failure_line(loaded.error()));
            return;
        }
        reload_with(std::move(*loaded), std::nullopt);
        return;
    }
    reload_with(prefs, std::nullopt);
}

void Host::reload_with(pond_settings::prefs::Prefs record, std::optional<double> blend) {
    using pond_sim::sim::Input;
    if (overrides_.scene) record.scene = *overrides_.scene;
    if (overrides_.theme) record.theme = *overrides_.theme;
    if (overrides_.mood) record.koi_mood = *overrides_.mood;

    library_.plants.amount = record.plant_amount;
    library_.plants.layout = record.plant_layout;

    const reload::Previous previous{
        .scene = composed_.scene, .theme = composed_.theme, .value = composed_.value, .grade = composed_.grade};

    pond_settings::prefs::Prefs old_record = prefs;
    if (old_record.theme == "auto") old_record.theme = composed_.theme;
    pond_settings::prefs::Prefs new_record = record;
    new_record.theme = library_.theme_at(record.scene, record.theme, minute_of_day());
    // A new scene keeps a theme name that happens to be the old one's:
    // the plan must compose the new scene with it, not with the theme in
    // force.
    if (new_record.scene != old_record.scene && new_record.theme == old_record.theme) old_record.theme.clear();

    auto made = reload::plan(library_, previous, old_record, new_record);
    if (!made) {
        diagnostics::print(reload::failure_line(made.error()));
        return;
    }
    reload::Plan& plan = *made;

    if (plan.composed.warnings != composed_.warnings) {
        for (const std::string& warning : plan.composed.warnings) diagnostics::print("settings: " + warning);
    }

    if (std::holds_alternative<reload::ThemeOnly>(plan.kind)) {
        diagnostics::print("reload: theme " + plan.composed.theme);
        pending_.push_back(Input::Stage{std::make_shared<const pond_sim::sim::StageChange>(
            pond_sim::sim::StageChange{blend, plan.composed.settings, plan.composed.grade})});
        if (rain_) pending_.push_back(Input::Rain{1.0});
        settings_changed = true;
    } else if (auto* changed = std::get_if<reload::Changed>(&plan.kind)) {
        diagnostics::print(reload::changes_line(changed->changes));
        sim_->apply({plan.composed.settings, plan.composed.grade, changed->changes});
        if (rain_) pending_.push_back(Input::Rain{1.0});
        settings_changed = true;
    }

    if (plan.composed.kind == pond_settings::SceneKind::Art && composed_.kind == pond_settings::SceneKind::Dynamic)
        pending_.push_back(Input::VisitorsLeave{});

    if (plan.mood) {
        diagnostics::print(reload::mood_line(*plan.mood));
        mood_ = *plan.mood;
        pending_.push_back(Input::Mood{*plan.mood});
    }

    if (plan.budget_changed) {
        budget_.rates = budget::Rates::from(record.frame_budget);
        diagnostics::print(reload::budget_line(budget_.rates.calm, budget_.rates.lively));
    }

    slots_ = library_.slots(plan.composed.scene);
    composed_ = std::move(plan.composed);

    sim_->school.world.world.weights.fill(1.0);
    set_switches(record);

    prefs = std::move(record);
    finish_reload();
}

void Host::finish_reload() {
    ++reloads_finished_;
    // The render scale and anti-aliasing follow the new record. The scene's
    // times may have changed: the slot timer follows the new ones. A paused
    // pond shows the new settings at once.
    apply_look();
    arm_slot();
    show_still();
}

std::vector<std::filesystem::path> Host::library_roots() const { return library_.files.roots; }

} // namespace pond_host::host
