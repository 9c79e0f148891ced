#pragma once
// What one recomposition of a running pond changes, and the lines a reload
// prints about it.
//
// `plan` composes the scene a new preference record asks for and compares
// the composition with the one in force: nothing changed, only the theme
// changed (its settings and grade go to the simulation as a stage input), or
// settings changed (the simulation applies them with the list of changes).
// It also says whether the koi mood or the frame budget changed. The host
// (host.hpp) carries the plan out.
//
// Does not: change the host, the simulation or the library; print.
// Main thread; the library reads its files on every composition.
#include "pond_settings/effects.hpp"
#include "pond_settings/lib.hpp"
#include "pond_settings/prefs.hpp"
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pond_host::reload {

// The composition in force, as a plan compares with it.
struct Previous {
    std::string scene;
    std::string theme;
    std::shared_ptr<const pond_settings::Json> value;
    pond_settings::types::Grade grade;
};

struct Unchanged {};
struct ThemeOnly {};
struct Changed {
    pond_settings::effects::Changes changes;
};
using PlanKind = std::variant<Unchanged, ThemeOnly, Changed>;

struct Plan {
    pond_settings::Composed composed;
    PlanKind kind;
    bool budget_changed = false;
    // The new koi mood when it differs from the old one.
    std::optional<pond_settings::prefs::KoiMood> mood;
};

// Composes for `new_prefs` (its theme already resolved) against `old_prefs`
// (as in force) and the previous composition. Fails with the composition's
// text.
[[nodiscard]] std::expected<Plan, std::string> plan(const pond_settings::Library& library, const Previous& previous,
                                                    const pond_settings::prefs::Prefs& old_prefs,
                                                    const pond_settings::prefs::Prefs& new_prefs);

// Whether two grades hold the same 15 numbers (a NaN differs from all).
bool same_grade(const pond_settings::types::Grade& a, const pond_settings::types::Grade& b);

// Whether two frame budget records differ in a rate or in the cap.
bool budget_differs(const pond_settings::prefs::FrameBudget& a, const pond_settings::prefs::FrameBudget& b);

// "reload: <n> change(s): <label>, …" with the labels of the first six.
std::string changes_line(const pond_settings::effects::Changes& changes);

// "reload: mood Playful" or "reload: mood Calm".
std::string mood_line(pond_settings::prefs::KoiMood mood);

// "reload: frame budget (<calm>, <lively>)".
std::string budget_line(std::uint32_t calm, std::uint32_t lively);

// "reload: <error>; keeping the last good settings".
std::string failure_line(const std::string& error);

} // namespace pond_host::reload
