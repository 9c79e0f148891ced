#pragma once
// What a pond starts from: its folders, the preferences with the overrides
// of a measurement run laid over them, the opened scene library and the
// scene composed from it.
//
// `Startup::with` opens the library and composes the starting scene; the
// host is then built from the record (host.hpp). Warnings of the
// composition are printed as "settings: <warning>" and never fail.
//
// Main thread; the record is moved into the host.

#include "pond_settings/lib.hpp"
#include "pond_settings/prefs.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace pond_host::startup {

struct Paths {
    std::filesystem::path user_library; // searched first
    std::filesystem::path library;      // the shipped library, searched second
    std::filesystem::path data;         // holds the pond's "pond-memory.json"
    // A read-only folder whose "pond-memory.json" stands in for a missing
    // own file; the application gives none.
    std::optional<std::filesystem::path> shipped_memory;
    // Reloads read "prefs.json" from the user library folder; the
    // application passes false.
    bool prefs_from_file = false;
};

// Start-up overrides of measurement runs; the application passes none.
struct Overrides {
    std::optional<double> minute; // fixed minute of the day, in place of the local time
    std::optional<std::string> scene;
    std::optional<std::string> theme;
    std::optional<pond_settings::prefs::KoiMood> mood;

    // The fixed minute when given; otherwise the local time of the system
    // clock as minutes of the day, 0 to below 1440, with the fraction.
    double minute_of_day() const;
};

struct Startup {
    Overrides overrides;
    pond_settings::Library library;   // opened, with the preferences' plant amount and layout
    pond_settings::prefs::Prefs prefs; // with the overrides applied
    pond_settings::Composed composed;
    Paths paths;

    // Opens the library (the user's folder first, then the shipped one),
    // lays the overrides over `prefs`, picks the theme for the minute of
    // the day and composes the scene. Fails with the library's or the
    // composition's text unchanged.
    [[nodiscard]] static std::expected<Startup, std::string> with(Paths paths, pond_settings::prefs::Prefs prefs,
                                                                  const Overrides& overrides);
};

} // namespace pond_host::startup
