/*
 * Runs a single pond across several displays. start_span collects folders, preferences and
 * wallpaper records from a Span, turns the screen frames into pond rectangles, has the registered
 * SpanParts compose and build an engine, adds the further displays as outputs and puts the
 * finished pond in the shared list. ProgramSpan supplies all this from the running program, and
 * the overloads taking an AppHandle create one for each call. The wallpaper windows must be
 * recorded before a start, since a span without records is an error.
 */
#include "quorel_desktop_lib/displays_span.hpp"

#include "quorel_desktop_lib/displays.hpp"
#include "quorel_desktop_lib/library.hpp"
#include "quorel_desktop_lib/reactions.hpp"
#include "quorel_desktop_lib/system.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorel_desktop_lib::displays {

// Puts the main display first and leaves the others in their order. start_span relies on this: the
// front record decides the scene and the start size, and the rest become outputs 1 and up.
std::vector<SpanDisplay> span_order(std::vector<SpanDisplay> records) {
    std::ranges::stable_sort(records, [](const SpanDisplay& a, const SpanDisplay& b) {
        return a.screen.main && !b.screen.main;
    });
    return records;
}

// Screen points per pond unit; any value but "large" means 4. A width of 1920 is 480 units at 4
// and 384 at 5.
double span_scale(std::string_view pond_size) { return pond_size == "large" ? 5.0 : 4.0; }

// Divides by the scale and turns the y axis upwards, so y is the negated bottom edge. At scale 4 a
// 1920 x 1080 frame at 0,0 gives y -270 and 480 x 270; the same frame below it, at 0,1080, gives y
// -540.
std::vector<SpanRect> span_rects(const std::vector<SpanDisplay>& records, double scale) {
    const double r = 1.0 / scale;
    std::vector<SpanRect> rects;
    rects.reserve(records.size());
    for (const SpanDisplay& record : records) {
        const Frame& f = record.screen.frame;
        rects.push_back(SpanRect{.x = f.x * r, .y = -(f.y + f.height) * r, .width = f.width * r, .height = f.height * r});
    }
    return rects;
}

// Sized by one screen alone, not by the whole span: 2560 x 1440 at scale 5 gives 512 x 288.
std::pair<std::uint32_t, std::uint32_t> span_start_size(const Screen& screen, double scale) {
    const double r = 1.0 / scale;
    // fmax passes over a NaN: such a side is 1.
    const auto side = [](double points) {
        return pond_settings::convert::saturating_cast<std::uint32_t>(std::fmax(std::round(points), 1.0));
    };
    return {side(screen.frame.width * r), side(screen.frame.height * r)};
}

std::string span_number(double value) {
    char buffer[64];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, written.ptr);
    // Whole numbers get a decimal part, so 480 reads "480.0". Text with an exponent, "inf" and
    // "nan" contain an 'e' or 'n' and stay as they are.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::string span_line(const std::vector<SpanRect>& rects) {
    std::string line = "wallpaper: one pond across " + std::to_string(rects.size()) + " displays, [";
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const SpanRect& rect = rects[i];
        if (i > 0) line += ", ";
        line += "[" + span_number(rect.x) + ", " + span_number(rect.y) + ", " + span_number(rect.width) + ", " +
                span_number(rect.height) + "]";
    }
    return line + "]";
}

// Each failure returns before the pond reaches the shared list, so a failed start leaves no entry
// behind.
std::expected<void, std::string> start_span(const Span& span) {
    std::vector<SpanDisplay> records = span_order(span.wallpapers());
    const std::expected<std::filesystem::path, std::string> data = span.data_folder();
    if (!data) return std::unexpected(data.error());
    const std::expected<std::filesystem::path, std::string> state = span.state_folder();
    if (!state) return std::unexpected(state.error());
    const std::optional<std::filesystem::path> bundled = span.bundled_root();
    if (!bundled) return std::unexpected(std::string("no bundled library"));
    prefs::Prefs prefs = span.preferences();
    if (records.empty()) return std::unexpected(std::string("no displays"));

    const SpanParts& parts = span.parts();
    if (!parts.compose || !parts.build) return std::unexpected(std::string("not supported"));
    SpanStart start;
    start.scene = span.decide(records.front().label, prefs);
    start.user_library = *data / "library";
    start.bundled_library = *bundled;
    start.memory_folder = *state;
    start.prefs = prefs;
    const double scale = span_scale(prefs.pond_size);
    start.rects = span_rects(records, scale);
    start.size = span_start_size(records.front().screen, scale);
    // Moved only now, because the scene, the rectangles and the start size above are read from the
    // records.
    start.displays = std::move(records);
    std::expected<std::unique_ptr<Composed>, std::string> composed = parts.compose(start);
    if (!composed) return std::unexpected(composed.error());

    span.log(span_line(start.rects));

    std::expected<std::shared_ptr<native_pond::Engine>, std::string> built = parts.build(start, std::move(*composed));
    if (!built) return std::unexpected(built.error());
    // Dropping the engine on a failure below releases the host and its pacing.
    std::shared_ptr<native_pond::Engine> engine = std::move(*built);
    // Starts at 1 because the build already covers the front display. With a single display a
    // missing add_output is therefore no error.
    for (std::size_t i = 1; i < start.displays.size(); ++i) {
        if (!parts.add_output) return std::unexpected(std::string("not one pond across displays"));
        if (std::expected<void, std::string> added = parts.add_output(*engine, i, start.displays[i]); !added) {
            return std::unexpected(added.error());
        }
    }
    // Runs only after every output has been added.
    if (parts.run) parts.run(*engine, start.scene.paused);

    native_pond::Pond pond;
    // One entry carries the labels of all its displays, so the pond can be found from each of
    // them.
    for (const SpanDisplay& display : start.displays) pond.displays.emplace_back(display.label, display.screen);
    // Shares ownership, which keeps the engine alive after this function's own pointer goes.
    pond.runner = engine;
    pond.rain = prefs.rain;
    if (parts.set_rain) parts.set_rain(*engine, prefs.rain);
    if (parts.apply) parts.apply(pond, prefs);
    span.ponds().write()->push_back(std::move(pond));
    if (parts.play_sound) parts.play_sound(prefs);
    // Announced once the pond is in the list, so that whoever reacts can find it there.
    span.scene_inputs_changed();
    return {};
}

// Stops by label, one call for each wallpaper record. Records already taken off the list are not
// reached; in sync, end_record has dealt with those.
void stop_span(const Span& span) {
    std::vector<std::string> labels;
    for (const SpanDisplay& record : span.wallpapers()) labels.push_back(record.label);
    const SpanParts& parts = span.parts();
    if (!parts.stop) return;
    for (const std::string& label : labels) parts.stop(label);
}

namespace {

class ProgramSpan final : public Span {
public:
    explicit ProgramSpan(framework::AppHandle app) : app_(std::move(app)) {
        // Copied once at construction. With no registered parts the default ones stay, and a start
        // without compose or build ends in "not supported".
        if (const SpanParts* registered = app_.try_state<SpanParts>()) parts_ = *registered;
    }

    std::vector<SpanDisplay> wallpapers() const override {
        std::vector<SpanDisplay> records;
        // The access lasts only while the copies are made, so start_span works on a snapshot.
        const auto wallpapers = WALLPAPERS.read();
        for (const Wallpaper& wallpaper : *wallpapers) {
            records.push_back(SpanDisplay{.label = wallpaper.window ? wallpaper.window->label() : std::string(),
                                          .window = wallpaper.window,
                                          .screen = wallpaper.screen});
        }
        return records;
    }
    std::expected<std::filesystem::path, std::string> state_folder() const override {
        if (const auto& state = app_.folders().state) return *state;
        return std::unexpected(std::string("no state folder (neither XDG_STATE_HOME nor HOME is set)"));
    }
    std::expected<std::filesystem::path, std::string> data_folder() const override {
        if (const auto& data = app_.folders().data) return *data;
        return std::unexpected(std::string("no data folder (neither XDG_DATA_HOME nor HOME is set)"));
    }
    std::optional<std::filesystem::path> bundled_root() const override { return library::bundled_root(); }
    prefs::Prefs preferences() const override { return prefs::get(app_); }
    scene::Scene decide(std::string_view label, const prefs::Prefs& prefs) const override {
        return scene::decide(prefs, system::for_display(app_, label));
    }
    const SpanParts& parts() const override { return parts_; }
    // A reference to the program's own list, not a copy, so the pond pushed by start_span stays.
    MainCell<std::vector<native_pond::Pond>>& ponds() const override { return native_pond::PONDS; }
    void scene_inputs_changed() const override { quorel_desktop_lib::scene_inputs_changed(app_); }
    void log(const std::string& line) const override { std::fputs((line + "\n").c_str(), stderr); }

private:
    framework::AppHandle app_;
    SpanParts parts_;
};

} // namespace

std::unique_ptr<Span> span_of(const framework::AppHandle& app) { return std::make_unique<ProgramSpan>(app); }

// The temporary Span lives until the end of the full expression, so it outlasts the call.
std::expected<void, std::string> start_span(const framework::AppHandle& app) { return start_span(*span_of(app)); }

void stop_span(const framework::AppHandle& app) { stop_span(*span_of(app)); }

} // namespace quorel_desktop_lib::displays
