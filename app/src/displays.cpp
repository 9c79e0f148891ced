/*
 * Keeps the wallpaper windows in step with the connected screens and the display preferences. sync
 * is the centre: it ends the records that no longer fit, opens a window for each shown display
 * without one, starts the spanning pond when that is due and sends the display list to the
 * settings page. Records live in the shared WALLPAPERS list, and ponds, scenes and the screensaver
 * are reached through callbacks that set_neighbours has to install beforehand. Screen changes seen
 * by watch_screens lead back into sync.
 */
#include "quorel_desktop_lib/displays.hpp"

#include "quorel_desktop_lib/bridge.hpp"
#include "quorel_desktop_lib/desktop.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorel_desktop_lib::displays {

namespace desktop = platform::linux::desktop;
namespace screens = platform::linux::screens;

namespace {

// Empty until set_neighbours runs, so each use tests its callback first and then skips the step,
// takes a default or returns an error.
Neighbours neighbours;

void log_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
}

// An unknown appearance is not reported at all, rather than passed on as light.
void report_theme(const framework::AppHandle& app) {
    if (!neighbours.report_dark) return;
    if (const std::optional<bool> dark = desktop::dark_appearance()) neighbours.report_dark(app, *dark);
}

void stop_span() {
    if (neighbours.stop_span) neighbours.stop_span();
}

// *Ending a record*: its window's pond, conditions and window go.
void end_record(const framework::AppHandle& app, Wallpaper& record) {
    // Copied out first, because the steps below still need the label after the window is closed. A
    // record without a window gives an empty label.
    const std::string label = record.window ? record.window->label() : std::string();
    log_line("wallpaper: display " + record.screen.id + " closed (" + label + ")");
    // The watch goes before the pond and the window it was made for.
    record.occlusion.reset();
    if (neighbours.stop_pond) neighbours.stop_pond(label);
    // The order of the tests matters: forget_display runs even when nobody listens for scene
    // changes, and its result decides whether a change is announced.
    if (neighbours.forget_display && neighbours.forget_display(app, label) && neighbours.scene_inputs_changed) {
        neighbours.scene_inputs_changed(app);
    }
    if (record.window) {
        // A failed close is only logged; the record is cleared all the same and sync goes on with
        // the next one.
        if (const std::expected<void, std::string> closed = record.window->close(); !closed) {
            log_line("wallpaper: closing " + label + ": " + closed.error());
        }
    }
    record = Wallpaper{};
}

// May return null, and HOME wins even when it is empty; home_relative accepts both.
const char* home_folder() {
    if (const char* home = std::getenv("HOME")) return home;
    return std::getenv("USERPROFILE");
}

// The measurement and placement switches, in their order; a variable counts
// as set when it is present, also empty.
void apply_placement(const framework::Window& window) {
    if (std::getenv("POND_BELOW_MENU_BAR") != nullptr) desktop::below_menu_bar(window, 1.0);
    if (std::getenv("POND_UNSCALED") != nullptr) desktop::unscaled(window);
    if (std::getenv("POND_NORMAL_LEVEL") != nullptr) desktop::normal_level(window);
    // Applied last, so with POND_BELOW_MENU_BAR also set the fraction is applied after the full
    // height of 1.0.
    if (const std::optional<double> fraction = height_fraction(std::getenv("POND_HEIGHT_FRACTION"))) {
        desktop::below_menu_bar(window, *fraction);
    }
}

// Steps 2 to 16 of opening a window; the error of the step that failed.
std::expected<void, std::string> open_window(const framework::AppHandle& app, const Screen& screen, bool span,
                                             const std::string& label, std::optional<framework::Window>& built) {
    std::expected<framework::Window, std::string> window = framework::WindowBuilder(app, label)
                                                               .title("Quorel")
                                                               .decorations(false)
                                                               .resizable(false)
                                                               .focused(false)
                                                               .build();
    if (!window) return std::unexpected(window.error());
    // Handed out at once, so that open_on can close the window when a later step fails; no record
    // holds it yet.
    built = *window;
    report_theme(app);
    if (auto placed = desktop::attach_to_screen(*window, screen.frame); !placed) return placed;
    if (auto attached = desktop::attach_to_desktop(*window); !attached) return attached;
    // A window opened during the screensaver joins it. If that fails, the window carries on as a
    // plain wallpaper.
    if (neighbours.screensaver_showing && neighbours.screensaver_showing(app) && neighbours.enter_screensaver) {
        if (auto entered = neighbours.enter_screensaver(app, *window); !entered) {
            log_line("wallpaper: screensaver on " + label + ": " + entered.error());
        }
    }
    if (auto shown = window->present(); !shown) return shown;
    desktop::stack_below_foreign(*window, screen.id);

    const std::optional<std::filesystem::path>& state = app.folders().state;
    if (!state) return std::unexpected(std::string("no state folder (neither XDG_STATE_HOME nor HOME is set)"));
    // Only one record may use the state folder itself. The read access ends with this block, well
    // before the write access further down.
    bool taken = false;
    {
        const auto records = WALLPAPERS.read();
        taken = std::ranges::any_of(*records, [](const Wallpaper& record) { return record.data_folder; });
    }
    const std::expected<MemoryFolder, std::string> memory = memory_folder(*state, screen, taken);
    if (!memory) return std::unexpected(memory.error());
    const std::optional<std::filesystem::path> bundled =
        neighbours.bundled_root ? neighbours.bundled_root(app) : std::nullopt;
    if (!bundled) return std::unexpected(std::string("no bundled library"));

    // In a span the windows get no pond of their own: sync starts one for all of them once they
    // are open.
    if (!span) {
        apply_placement(*window);
        // Asked after the placement switches, so that the pond's size follows the window as they
        // left it.
        const auto inner = desktop::inner_size(*window);
        if (!inner) return std::unexpected(inner.error());
        if (!neighbours.start_pond) return std::unexpected(std::string("no pond host"));
        const PondStart start{.label = label,
                              .window = *window,
                              .screen = screen,
                              .memory_folder = memory->path,
                              .bundled_library = *bundled,
                              .size = pond_size(inner->first, inner->second)};
        if (auto started = neighbours.start_pond(app, start); !started) return started;
    }
    log_line(opened_line(screen, label, home_relative(memory->path, home_folder())));

    std::unique_ptr<WindowWatch> watch =
        neighbours.watch_occlusion ? neighbours.watch_occlusion(app, *window, label) : nullptr;
    report_theme(app);
    // The record is stored only when every step has succeeded. After a failure the display
    // therefore still counts as having no window, and the next sync tries it again.
    WALLPAPERS.write()->push_back(Wallpaper{
        .occlusion = std::move(watch), .window = *window, .screen = screen, .data_folder = memory->data_folder});
    if (neighbours.scene_inputs_changed) neighbours.scene_inputs_changed(app);
    return {};
}

void send_display_list(const framework::AppHandle& app) {
    // Passes on the unfiltered screens, hidden ones included.
    const nlohmann::ordered_json list = displays_json(screens::screens());
    if (neighbours.emit) neighbours.emit(app, "settings", "displays-changed", list);
}

} // namespace

// Collects copies under the read access, so the caller uses the windows without holding it.
std::vector<framework::Window> windows() {
    std::vector<framework::Window> open;
    const auto records = WALLPAPERS.read();
    for (const Wallpaper& record : *records) {
        if (record.window) open.push_back(*record.window);
    }
    return open;
}

// Drops the records without end_record: no callbacks, no explicit close and no log lines, only
// what the destructors do.
void end_all() {
    std::vector<Wallpaper> ended = WALLPAPERS.take();
    // In list order: a vector destroys its elements in unspecified order.
    for (Wallpaper& wallpaper : ended) wallpaper = Wallpaper{};
}

void set_neighbours(Neighbours installed) { neighbours = std::move(installed); }

// Takes the first match in list order. Unlike shown_screens it has no fallback: with every screen
// hidden the result is empty.
std::optional<Screen> next_shown_screen(const std::vector<Screen>& screens, const std::vector<std::string>& hidden) {
    for (const Screen& screen : screens) {
        if (std::ranges::find(hidden, screen.id) == hidden.end()) return screen;
    }
    return std::nullopt;
}

// Keeps the order of the screens. With A and B connected, hiding A gives B, and hiding both gives
// A and B, so the result is empty only when no screen is connected.
std::vector<Screen> shown_screens(const std::vector<Screen>& screens, const std::vector<std::string>& hidden) {
    std::vector<Screen> shown;
    for (const Screen& screen : screens) {
        if (std::ranges::find(hidden, screen.id) == hidden.end()) shown.push_back(screen);
    }
    // A list that hides every connected display is ignored.
    if (shown.empty()) shown = screens;
    return shown;
}

void sync(const framework::AppHandle& app) {
    const DisplayPrefs prefs = neighbours.prefs ? neighbours.prefs(app) : DisplayPrefs{};
    const std::vector<Screen> shown = shown_screens(screens::screens(), prefs.hidden_displays);
    // A span needs two shown displays; with one, the "span" mode runs as an ordinary single
    // wallpaper.
    const bool span = prefs.display_mode == "span" && shown.size() >= 2;
    // Switching between a span and separate ponds ends every record, as does having no screen. In
    // the latter case the exchange is skipped, so SPANNING keeps its value for the comparison when
    // screens return.
    const bool rebuild = shown.empty() || std::exchange(SPANNING, span) != span;

    // Filled under the lock but ended after it, because end_record calls out to callbacks that may
    // want the list themselves.
    std::vector<Wallpaper> ended;
    {
        auto records = WALLPAPERS.write();
        std::vector<Wallpaper> all = std::exchange(*records, {});
        for (Wallpaper& record : all) {
            // Both id and frame must match. A display that moves from 0,0 to 1920,0 loses its
            // window here and gets a new one below.
            const bool stays = !rebuild && std::ranges::any_of(shown, [&](const Screen& screen) {
                return screen.id == record.screen.id && screen.frame == record.screen.frame;
            });
            (stays ? *records : ended).push_back(std::move(record));
        }
    }
    for (Wallpaper& record : ended) end_record(app, record);
    // The spanning pond was laid out for the old set of displays. If one of three is unplugged,
    // two records stay, but the pond stops and is started anew below.
    if (!ended.empty() && span) stop_span();
    bool changed = !ended.empty();

    for (const Screen& screen : shown) {
        bool has_window = false;
        {
            // Looked up afresh for each screen, with the access released before open_on, which
            // writes to the list. The id is enough, since records with an outdated frame are gone
            // by now.
            const auto records = WALLPAPERS.read();
            has_window = std::ranges::any_of(
                *records, [&](const Wallpaper& record) { return record.screen.id == screen.id; });
        }
        if (has_window) continue;
        // A display joining a span also invalidates the running pond, even when no record was
        // ended.
        if (span) stop_span();
        open_on(app, screen, span);
        changed = true;
    }

    // Runs after the loop because the pond needs all its windows. Without any change it still
    // starts when no pond is running, so an earlier failed start is tried again.
    if (span && (changed || !(neighbours.ponds_running && neighbours.ponds_running()))) {
        const std::expected<void, std::string> started =
            neighbours.start_span ? neighbours.start_span(app) : std::unexpected(std::string("not supported"));
        if (!started) log_line("wallpaper: one pond across displays: " + started.error());
    }
    send_display_list(app);
}

void open_on(const framework::AppHandle& app, const Screen& screen, bool span) {
    // The number is used up even when opening fails, so a later window does not get the label of a
    // failed one until the counter wraps.
    const std::string label = "wallpaper-" + std::to_string(NEXT_LABEL);
    NEXT_LABEL += 1; // wraps at 2^32
    std::optional<framework::Window> built;
    if (const std::expected<void, std::string> opened = open_window(app, screen, span, label, built); !opened) {
        log_line("wallpaper on display " + screen.id + ": " + opened.error());
        // Reached when a step after the window's creation failed. The result of the close is
        // dropped, as the cause is already logged.
        if (built) (void)built->close();
    }
}

void watch_screens(const framework::AppHandle& app) {
    desktop::watch(desktop::Watch{
        .screens_changed = [app] { on_screens_changed(app); },
        .clients_changed =
            [] {
                // Windows and ids are copied first, so that restacking runs without the list
                // locked.
                std::vector<std::pair<framework::Window, std::string>> windows;
                {
                    const auto records = WALLPAPERS.read();
                    for (const Wallpaper& record : *records) {
                        if (record.window) windows.emplace_back(*record.window, record.screen.id);
                    }
                }
                for (const auto& [window, id] : windows) desktop::stack_below_foreign(window, id);
            },
        .theme_changed =
            [app](bool dark) {
                // A window's theme event: with no window there is none.
                if (WALLPAPERS.read()->empty() || !neighbours.report_dark) return;
                neighbours.report_dark(app, dark);
            },
    });
}

void on_screens_changed(const framework::AppHandle& app) {
    sync(app);
    // A second pass catches screen data that settles late. It costs little when nothing moved,
    // since sync keeps the records that match.
    desktop::run_later(1000, [app] { sync(app); });
}

std::pair<std::uint32_t, std::uint32_t> pond_size(std::uint32_t width, std::uint32_t height) {
    // A zero side would make k zero and the divisions below meaningless.
    if (width == 0 || height == 0) return {480, 270};
    const double w = width;
    const double h = height;
    const double k = std::fmin(w / 480.0, h / 270.0);
    using pond_settings::convert::saturating_cast;
    // Extreme shapes can exceed 32 bits: 4294967295 x 1 gives k = 1/270 and a width beyond the
    // range, which saturates.
    return {saturating_cast<std::uint32_t>(std::round(w / k)), saturating_cast<std::uint32_t>(std::round(h / k))};
}

// Makes one path component from a display id, with '_' for each character outside the kept set:
// "DP-1/é" becomes "DP-1__".
std::expected<std::string, std::string> folder_name(std::string_view id) {
    // Dots are kept below, so "." and ".." would pass unchanged and lead to the parent folders.
    if (id.empty() || id == "." || id == "..") {
        return std::unexpected("the display id \"" + std::string(id) + "\" cannot name a folder");
    }
    std::string name;
    for (std::size_t at = 0; at < id.size();) {
        // Unsigned, because a plain char may be negative for bytes from 0x80 and would fail the
        // range tests.
        const auto byte = static_cast<unsigned char>(id[at]);
        if (byte < 0x80) {
            const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                              byte == '-' || byte == '.' || byte == '_';
            name += kept ? static_cast<char>(byte) : '_';
            ++at;
            continue;
        }
        // One character of several bytes: its lead byte says how many; a
        // byte that starts none counts as a character of its own.
        std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        std::size_t taken = 1;
        // Stops at the end of the id and at a byte that continues nothing, so a cut-off sequence
        // swallows no neighbour: 0xE2 followed by 'a' gives "_a".
        while (taken < length && at + taken < id.size() &&
               (static_cast<unsigned char>(id[at + taken]) & 0xC0) == 0x80) {
            ++taken;
        }
        name += '_';
        at += taken;
    }
    return name;
}

// The main display uses the state folder itself unless another record already does; otherwise a
// display gets its own, such as displays/HDMI-1, so that two ponds do not share the state folder.
std::expected<MemoryFolder, std::string> memory_folder(const std::filesystem::path& state, const Screen& screen,
                                                       bool taken) {
    if (screen.main && !taken) return MemoryFolder{.path = state, .data_folder = true};
    const std::expected<std::string, std::string> name = folder_name(screen.id);
    if (!name) return std::unexpected(name.error());
    return MemoryFolder{.path = state / "displays" / *name, .data_folder = false};
}

std::string home_relative(const std::filesystem::path& path, const char* home) {
    const std::string text = path.string();
    if (home == nullptr || home[0] == '\0') return text;
    std::string prefix = home;
    // The closing slash keeps the match to whole components: with home /home/a, /home/a/x becomes
    // ~/x while /home/ab/x stays as it is.
    if (!prefix.ends_with('/')) prefix += '/';
    if (text + "/" == prefix) return "~/";
    if (text.starts_with(prefix)) return "~/" + text.substr(prefix.size());
    return text;
}

// Without a precision, to_chars writes the shortest text that reads back as the same value,
// whatever the locale: 1920 for 1920.0, 1.5 for 1.5.
std::string number_text(double value) {
    char buffer[64];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

std::string opened_line(const Screen& screen, std::string_view label, std::string_view folder) {
    return "wallpaper: display " + screen.id + " " + number_text(screen.frame.width) + "x" +
           number_text(screen.frame.height) + " at " + number_text(screen.frame.x) + "," +
           number_text(screen.frame.y) + " (" + std::string(label) + ", memory in " + std::string(folder) + ")";
}

nlohmann::ordered_json displays_json(const std::vector<Screen>& screens) {
    return bridge::displays_to_json(bridge::displays_of(screens));
}

// The whole text must be one finite number, but its range is not checked here: "0.5" and "2" are
// read, "0.5x" and an empty text are not.
std::optional<double> height_fraction(const char* text) {
    if (text == nullptr) return std::nullopt;
    std::string_view digits(text);
    // from_chars takes no leading plus, so one is removed. "+-1" keeps its plus and is refused.
    if (digits.starts_with('+') && !digits.starts_with("+-")) digits.remove_prefix(1);
    double value = 0;
    const std::from_chars_result read = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || read.ec != std::errc() || read.ptr != digits.data() + digits.size()) return std::nullopt;
    // from_chars also reads "inf" and "nan".
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace quorel_desktop_lib::displays
