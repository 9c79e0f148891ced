#pragma once
// The pond, display and help commands of the pages: what the pages send and
// see of the ponds and the displays, and the command bodies that act on them.
//
// "pond_visitor" hands a host action code to the ponds (2 bring the ball,
// 3 bring the goose, 5 send the visitors away); "pond_preview_family" shows a
// koi palette family on every pond, paused ones included; "set_pond_rain"
// changes the preference `rain` by the change rule; "set_theme_sync" follows
// the system or the clock; "get_displays" lists the displays; the help
// commands start the screensaver, open the desktop's screen saver settings,
// the support page and the welcome window. Every body replies null once its
// arguments are read, except "get_displays": what goes wrong after that (no
// pond, a declined visitor, a link nobody opens) is not the page's concern.
//
// Does not: pick the pond a visitor goes to, or draw anything itself; the
// ponds' side of these requests is the pond bridge's (`Ponds`).
//
// Threads: the bodies run where the command table puts them: "get_displays"
// on a pool thread, which it blocks until the main thread has listed the
// screens; every other body on the main thread.

#include "quorel_desktop_lib/commands.hpp"
#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/screens.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::bridge {

using Json = nlohmann::ordered_json;

// A visitor the pages can ask for: the JSON strings "ball" and "goose".
enum class Visitor : std::uint8_t { Ball, Goose };

// The argument `action` of "pond_visitor": an object tagged by its member
// "action", {"action": "spawn", "kind": <visitor>} or {"action": "clear"};
// further members are ignored.
struct PondAction {
    enum class Kind : std::uint8_t { Spawn, Clear };
    Kind action = Kind::Clear;
    Visitor kind = Visitor::Ball; // for a spawn

    bool operator==(const PondAction&) const = default;
};

// Reads a `PondAction`; the failure is the reader's message ("missing field
// `kind`", "unknown variant `x`, expected `spawn` or `clear`", …).
[[nodiscard]] std::expected<PondAction, std::string> read_pond_action(const Json& value);

// The host action code of an action: spawn ball 2, spawn goose 3, clear 5.
[[nodiscard]] std::uint8_t action_code(const PondAction& action);

// Reads the palette family index of "pond_preview_family": null is no
// preview; a non-negative integer that fits 32 bits is the family; anything
// else (-1, 2.0, 1.5, a text) is the reader's message.
[[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> read_family(const Json& value);

// One display as the pages see it. `y` grows downward: the frame's top edge
// with the sign flipped, −(frame y + frame height).
struct Display {
    std::string id;
    std::string name;
    bool main = false;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Display&) const = default;
};

// The displays of `screens`, in their order.
[[nodiscard]] std::vector<Display> displays_of(const std::vector<platform::linux::screens::Screen>& screens);

// A JSON array of objects with the keys "id", "name", "main", "x", "y",
// "width", "height", in this order.
[[nodiscard]] Json displays_to_json(const std::vector<Display>& displays);

// The sending end of the display list's one-shot channel: dropping it
// without a send closes the channel.
class DisplaysSender {
public:
    struct Shared;
    explicit DisplaysSender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    DisplaysSender(DisplaysSender&& other) noexcept = default;
    DisplaysSender& operator=(DisplaysSender&&) = delete;
    DisplaysSender(const DisplaysSender&) = delete;
    DisplaysSender& operator=(const DisplaysSender&) = delete;
    ~DisplaysSender();
    // Hands the list over; a receiver that has gone away is passed over.
    void send(std::vector<Display> displays);

private:
    std::shared_ptr<Shared> shared_;
};

// What the bodies reach of the rest of the program. The program's are made
// by `reach_of`; tests bring their own. A member that is missing does
// nothing (the body still replies null), except `run_on_main_thread`, whose
// absence fails "get_displays" like a refused hand-over.
struct Reach {
    // Runs `work` on the main thread (at once when already there); false
    // when it could not be handed over.
    std::function<bool(framework::Work)> run_on_main_thread;
    // The connected displays, in the system's order (main thread).
    std::function<std::vector<platform::linux::screens::Screen>()> screens;
    // The pond bridge: a host action code for the ponds, and the previewed
    // koi family of every pond (none ends the preview) with a still frame.
    std::function<void(std::uint8_t code)> act;
    std::function<void(std::optional<std::uint32_t> family)> show_still;
    // `tray::set_sync` with "system" or "auto".
    std::function<void(std::string_view sync, bool on)> set_sync;
    std::function<void()> start_screensaver;
    // Opens a URL with the desktop's handler.
    std::function<void(std::string_view url)> open_link;
    // Opens the desktop's screen saver settings, when it has known ones.
    std::function<void()> open_screensaver_settings;
    // Opens the welcome (onboarding) window or brings it forward.
    std::function<void()> open_onboarding;
    // The support page's address, its path "/support".
    std::string support_address;
};

// `get_displays_main`: lists the screens (main thread) and sends them.
void get_displays_main(const std::function<std::vector<platform::linux::screens::Screen>()>& screens,
                       DisplaysSender sender);

// "get_displays": hands `get_displays_main` to the main thread and waits for
// its list. Fails with "the event loop is gone" when the hand-over fails and
// with "receiving on a closed channel" when the step ends without a list.
[[nodiscard]] std::expected<std::vector<Display>, std::string> get_displays(const Reach& reach);

// The support page of this build (its path "/support").
[[nodiscard]] std::string_view support_address();

// The support page, or its FAQ section ("<address>#faq").
[[nodiscard]] std::string support_link(std::string_view address, bool faq);

// Puts the bodies of "pond_visitor", "pond_preview_family", "set_pond_rain",
// "set_theme_sync", "get_displays", "start_screensaver",
// "open_screensaver_settings", "open_support" and "show_welcome" into
// `services` ("set_pond_rain" uses its preferences, file and reaction).
void add_bodies(commands::Services& services, Reach reach);

// The pond bridge's side of "pond_visitor" and "pond_preview_family", as
// managed state that the start-up registers; until then those two commands
// reach no pond.
struct Ponds {
    std::function<void(std::uint8_t code)> act;
    std::function<void(std::optional<std::uint32_t> family)> show_still;
};

// The program's reach: its main thread, screens, tray, screensaver, links,
// windows, the managed `Ponds`, and the build's support address.
[[nodiscard]] Reach reach_of(const framework::AppHandle& app);

} // namespace quorel_desktop_lib::bridge
