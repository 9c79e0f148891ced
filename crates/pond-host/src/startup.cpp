/*
 * Builds the `Startup` record in a fixed order: open the library, lay the overrides over the
 * preferences, choose the theme, compose. Each step reads what the one before it settled. If
 * composing fails, a second attempt leaves out the user's overrides, so only a library that does
 * not open or a failure of both attempts is returned as an error.
 */
#include "pond_host/startup.hpp"

#include "diagnostics.hpp"
#include "pond_host/calendar.hpp"

#include <chrono>
#include <utility>

namespace pond_host::startup {

double Overrides::minute_of_day() const {
    if (minute) return *minute;
    return calendar::minute_of_day(std::chrono::system_clock::now());
}

std::expected<Startup, std::string> Startup::with(Paths paths, pond_settings::prefs::Prefs prefs,
                                                  const Overrides& overrides) {
    // An empty user folder is none: the shipped library alone.
    std::optional<std::filesystem::path> user;
    if (!paths.user_library.empty()) user = paths.user_library;
    auto library = pond_settings::Library::open(user, paths.library);
    if (!library) return std::unexpected(std::move(library.error()));

    if (overrides.scene) prefs.scene = *overrides.scene;
    if (overrides.theme) prefs.theme = *overrides.theme;
    if (overrides.mood) prefs.koi_mood = *overrides.mood;

    // Set before either `compose` call, and kept in the library that the record carries on.
    library->plants.amount = prefs.plant_amount;
    library->plants.layout = prefs.plant_layout;

    // Uses the scene and theme after the overrides, so a measurement run's scene decides which
    // theme fits the minute.
    const std::string theme = library->theme_at(prefs.scene, prefs.theme, overrides.minute_of_day());
    auto composed = library->compose(prefs.scene, theme);
    if (!composed) {
        // The user's overrides (a hand edit gone wrong, a file cut short)
        // never keep the pond from starting: without them it composes.
        auto plain = library->compose(prefs.scene, theme, pond_settings::Library::UserOverrides::Leave);
        // When both attempts fail, the first error is returned, not that of the fallback.
        if (!plain) return std::unexpected(std::move(composed.error()));
        // Printed before the next line replaces `composed`, which still holds the error text.
        diagnostics::print("settings: " + composed.error() + "; starting without overrides/" + plain->scene + ".json");
        composed = std::move(plain);
    }
    // After a fallback these are the warnings of the plain composition.
    for (const std::string& warning : composed->warnings) diagnostics::print("settings: " + warning);

    return Startup{.overrides = overrides,
                   .library = std::move(*library),
                   .prefs = std::move(prefs),
                   .composed = std::move(*composed),
                   .paths = std::move(paths)};
}

} // namespace pond_host::startup
