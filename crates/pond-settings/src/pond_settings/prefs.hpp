#pragma once
// The host's preference record: the few preferences a pond's engine host
// needs (scene and theme, koi mood, frame budget, switches, render options).
//
// The application builds it field by field from its own, larger preferences;
// Prefs::load reads it straight from "prefs.json" in a data folder, taking
// only the keys below and ignoring every other key the application writes.
// Missing keys, and a missing file, give the defaults. Numbers pass through
// unchanged: nothing is clamped or range-checked here.
//
// Plain values; load keeps no state and may run on any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace pond_settings::prefs {

enum class KoiMood : std::uint8_t {
    Playful = 0, // "playful"
    Calm = 1,    // "calm"
};

enum class AntiAliasing : std::uint8_t {
    Off = 0,  // "off"
    Msaa = 1, // "msaa"
    Fxaa = 2, // "fxaa"
};

// X(type, member, "jsonKey", default), in declaration order, which is also
// the order of the array form.
#define POND_FRAME_BUDGET_FIELDS(X)                    \
    X(std::uint32_t, calm_fps, "calmFps", 20)          \
    X(std::uint32_t, lively_fps, "livelyFps", 30)      \
    X(std::optional<std::uint32_t>, cap, "cap", std::nullopt)

#define POND_PREFS_MEMBER(type, member, key, initial) type member = initial;

// Frame rates of the host: calm and lively, and an optional cap.
struct FrameBudget {
    POND_FRAME_BUDGET_FIELDS(POND_PREFS_MEMBER)
    bool operator==(const FrameBudget&) const = default;
};

// "pondScene" is read as a second name of "scene".
#define POND_PREFS_FIELDS(X)                                          \
    X(std::string, scene, "scene", "koi-pond")                        \
    X(std::string, theme, "theme", "auto")                            \
    X(KoiMood, koi_mood, "koiMood", KoiMood::Playful)                 \
    X(FrameBudget, frame_budget, "frameBudget", FrameBudget{})        \
    X(bool, pause_when_covered, "pauseWhenCovered", true)             \
    X(bool, call_on_click, "callOnClick", true)                       \
    X(bool, feed_on_option_click, "feedOnOptionClick", true)          \
    X(bool, fireflies, "fireflies", true)                             \
    X(bool, cloud_shadows, "cloudShadows", true)                      \
    X(bool, water_acoustics, "waterAcoustics", true)                  \
    X(double, render_scale, "renderScale", 1.0)                       \
    X(double, fit_display, "fitDisplay", 0.0)                         \
    X(AntiAliasing, anti_aliasing, "antiAliasing", AntiAliasing::Off) \
    X(bool, even_pixels, "evenPixels", false)                         \
    X(std::uint32_t, plant_layout, "plantLayout", 0)                  \
    X(double, plant_amount, "plantAmount", 0.5)

// A default-constructed Prefs holds every default.
struct Prefs {
    POND_PREFS_FIELDS(POND_PREFS_MEMBER)
#undef POND_PREFS_MEMBER

    // Reads "prefs.json" in dir. A path that is not an existing regular
    // file gives the defaults; every error begins with "prefs.json: " and
    // names the first problem in key (or element) order.
    [[nodiscard]] static std::expected<Prefs, std::string> load(const std::filesystem::path& dir);

    bool operator==(const Prefs&) const = default;
};

} // namespace pond_settings::prefs
