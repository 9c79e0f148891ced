/*
 * Turns the pages' calls about the pond, displays, screensaver, theme and support into calls on
 * the desktop. add_bodies registers one function per command name; these check the arguments and
 * then go through a Reach, a set of replaceable callbacks that reach_of fills from the running
 * application. A callback that is not set is mostly skipped and the page still gets null. The
 * display list is different: it is made on the main thread and comes back over a channel for a
 * single value, on which the calling thread waits.
 */
#include "quorel_desktop_lib/bridge.hpp"

#include "quorel_desktop_lib/desktop.hpp"
#include "quorel_desktop_lib/screensaver.hpp"
#include "quorel_desktop_lib/screensaver_settings.hpp"
#include "quorel_desktop_lib/settings_window.hpp"
#include "quorel_desktop_lib/tray.hpp"

#include "pond_settings/messages.hpp"
#include "pond_settings/try.hpp"

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

namespace quorel_desktop_lib::bridge {

namespace messages = pond_settings::messages;
using platform::linux::screens::Screen;
using commands::Result;

namespace {

constexpr std::array<std::string_view, 2> ACTIONS{"spawn", "clear"};
constexpr std::array<std::string_view, 2> VISITORS{"ball", "goose"};

// Text that names no visitor and a value that is not text give different errors; the first lists
// the accepted names.
std::expected<Visitor, std::string> read_visitor(const Json& value) {
    if (!value.is_string()) return std::unexpected(messages::invalid_type(value, "string or map"));
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "ball") return Visitor::Ball;
    if (text == "goose") return Visitor::Goose;
    return std::unexpected(messages::unknown_variant(text, VISITORS));
}

} // namespace

// Reads an object tagged by "action". The kind is looked at for "spawn" only, so a "clear" with a
// meaningless kind still passes, while a "spawn" without one is an error.
std::expected<PondAction, std::string> read_pond_action(const Json& value) {
    if (!value.is_object()) return std::unexpected(messages::invalid_type(value, "internally tagged enum PondAction"));
    const auto tag = value.find("action");
    if (tag == value.end()) return std::unexpected(messages::missing_field("action"));
    if (!tag->is_string()) return std::unexpected(messages::invalid_type(*tag, "variant identifier"));
    const std::string& name = tag->get_ref<const std::string&>();
    if (name == "clear") return PondAction{.action = PondAction::Kind::Clear};
    if (name != "spawn") return std::unexpected(messages::unknown_variant(name, ACTIONS));
    const auto kind = value.find("kind");
    if (kind == value.end()) return std::unexpected(messages::missing_field("kind"));
    const Visitor visitor = POND_TRY(read_visitor(*kind));
    return PondAction{.action = PondAction::Kind::Spawn, .kind = visitor};
}

// Clear gives 5, a ball 2, and any other spawn 3. A spawn must carry its kind, as read_pond_action
// sees to.
std::uint8_t action_code(const PondAction& action) {
    if (action.action == PondAction::Kind::Clear) return 5;
    return action.kind == Visitor::Ball ? 2 : 3;
}

// Accepts null, meaning no family, or a whole number that fits 32 bits. 4294967296 and -1 are
// reported as invalid values, 1.5 and text as invalid types.
std::expected<std::optional<std::uint32_t>, std::string> read_family(const Json& value) {
    if (value.is_null()) return std::optional<std::uint32_t>();
    // The JSON parser stores non-negative whole numbers as unsigned, so what is left for the
    // integer test further down is the negative ones.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(messages::invalid_value(value, "u32"));
        }
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(number));
    }
    if (value.is_number_integer()) return std::unexpected(messages::invalid_value(value, "u32"));
    return std::unexpected(messages::invalid_type(value, "u32"));
}

std::vector<Display> displays_of(const std::vector<Screen>& screens) {
    std::vector<Display> displays;
    displays.reserve(screens.size());
    for (const Screen& screen : screens) {
        // The vertical axis is turned over: the frame's edge at y + height, negated, becomes the
        // display's y. A frame at 0 with height 1080 gives -1080, and one at 1080 with height 900
        // gives -1980.
        displays.push_back(Display{.id = screen.id,
                                   .name = screen.name,
                                   .main = screen.main,
                                   .x = screen.frame.x,
                                   .y = -(screen.frame.y + screen.frame.height),
                                   .width = screen.frame.width,
                                   .height = screen.frame.height});
    }
    return displays;
}

Json displays_to_json(const std::vector<Display>& displays) {
    Json list = Json::array();
    for (const Display& display : displays) {
        list.push_back(Json{
            {"id", display.id},
            {"name", display.name},
            {"main", display.main},
            {"x", display.x},
            {"y", display.y},
            {"width", display.width},
            {"height", display.height},
        });
    }
    return list;
}

// The state shared by the waiting thread and the sender. The mutex guards both list and closed,
// and changed is notified after either has been set.
struct DisplaysSender::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::vector<Display>> list;
    bool closed = false;
};

// Closing wakes the waiter even when the task was dropped without running; without this
// get_displays would sleep for good. After a successful send it does no harm, since the waiter
// checks the list first.
DisplaysSender::~DisplaysSender() {
    if (shared_ == nullptr) return;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->changed.notify_all();
}

void DisplaysSender::send(std::vector<Display> displays) {
    if (shared_ == nullptr) return;
    {
        const std::lock_guard lock(shared_->mutex);
        // The first list sent is kept and later ones are dropped.
        if (!shared_->list) shared_->list = std::move(displays);
    }
    shared_->changed.notify_all();
}

// Without a source of screens an empty list is sent, which the waiter takes as an answer and not
// as a failure.
void get_displays_main(const std::function<std::vector<Screen>()>& screens, DisplaysSender sender) {
    sender.send(displays_of(screens ? screens() : std::vector<Screen>()));
}

// Blocks the calling thread until the main thread has sent the list or the sender is gone. It must
// not be called on the main thread where run_on_main_thread merely queues the work: the thread
// would wait for a task that only it can run.
std::expected<std::vector<Display>, std::string> get_displays(const Reach& reach) {
    auto shared = std::make_shared<DisplaysSender::Shared>();
    const bool handed =
        reach.run_on_main_thread &&
        reach.run_on_main_thread([screens = reach.screens, sender = DisplaysSender(shared)]() mutable {
            get_displays_main(screens, std::move(sender));
        });
    if (!handed) return std::unexpected(std::string("the event loop is gone"));
    std::unique_lock lock(shared->mutex);
    // The condition is tested before sleeping, so a list sent before this line is not missed, and
    // tested again after each wake, so a spurious one does no harm.
    shared->changed.wait(lock, [&] { return shared->list.has_value() || shared->closed; });
    if (!shared->list) return std::unexpected(std::string("receiving on a closed channel"));
    return std::move(*shared->list);
}

std::string_view support_address() { return QUOREL_SUPPORT_ADDRESS; }

std::string support_link(std::string_view address, bool faq) {
    return std::string(address) + (faq ? "#faq" : "");
}

// Expects services to hold its preferences, their file and the reaction already: set_pond_rain
// copies them here, and values set afterwards would not reach it.
void add_bodies(commands::Services& services, Reach given) {
    // The bodies share one constant Reach, which lives as long as any of them, also in copies of
    // services or in a task still running.
    const auto reach = std::make_shared<const Reach>(std::move(given));
    services.bodies["pond_visitor"] = [reach](const framework::Invoke& call) -> Result {
        const Json value = POND_TRY(commands::value_argument(call, "action"));
        const std::expected<PondAction, std::string> action = read_pond_action(value);
        if (!action) return std::unexpected(commands::argument_error(call.command, "action", action.error()));
        if (reach->act) reach->act(action_code(*action));
        return Json(nullptr);
    };
    services.bodies["pond_preview_family"] = [reach](const framework::Invoke& call) -> Result {
        // An absent index is no preview, as null is.
        std::optional<std::uint32_t> family;
        const auto* arguments = std::get_if<Json>(&call.arguments);
        // Only an object without the key skips the reading. A bytes payload or a value that is no
        // object goes on to value_argument, which turns it into an error.
        if (arguments == nullptr || !arguments->is_object() || arguments->contains("index")) {
            const Json value = POND_TRY(commands::value_argument(call, "index"));
            const std::expected<std::optional<std::uint32_t>, std::string> read = read_family(value);
            if (!read) return std::unexpected(commands::argument_error(call.command, "index", read.error()));
            family = *read;
        }
        if (reach->show_still) reach->show_still(family);
        return Json(nullptr);
    };
    services.bodies["set_pond_rain"] = [prefs = services.prefs, file = services.prefs_file,
                                        react = services.prefs_changed](const framework::Invoke& call) -> Result {
        const bool on = POND_TRY(commands::bool_argument(call, "on"));
        // Without a preferences record the call still succeeds and changes nothing.
        if (prefs == nullptr) return Json(nullptr);
        (void)prefs::change(*prefs, file, [on](prefs::Prefs& record) { record.rain = on; },
                            react ? react : prefs::Reaction([](const prefs::Prefs&, const prefs::Prefs&) {}));
        return Json(nullptr);
    };
    services.bodies["set_theme_sync"] = [reach](const framework::Invoke& call) -> Result {
        const std::string sync = POND_TRY(commands::text_argument(call, "sync"));
        const bool on = POND_TRY(commands::bool_argument(call, "on"));
        // Both arguments are checked first; a well-formed call with another sync name is then
        // ignored and answered with null.
        if ((sync == "system" || sync == "auto") && reach->set_sync) reach->set_sync(sync, on);
        return Json(nullptr);
    };
    services.bodies["get_displays"] = [reach](const framework::Invoke&) -> Result {
        const std::vector<Display> displays = POND_TRY(get_displays(*reach));
        return displays_to_json(displays);
    };
    services.bodies["start_screensaver"] = [reach](const framework::Invoke&) -> Result {
        if (reach->start_screensaver) reach->start_screensaver();
        return Json(nullptr);
    };
    services.bodies["open_screensaver_settings"] = [reach](const framework::Invoke&) -> Result {
        if (reach->open_screensaver_settings) reach->open_screensaver_settings();
        return Json(nullptr);
    };
    services.bodies["open_support"] = [reach](const framework::Invoke& call) -> Result {
        const bool faq = POND_TRY(commands::bool_argument(call, "faq"));
        if (reach->open_link) reach->open_link(support_link(reach->support_address, faq));
        return Json(nullptr);
    };
    services.bodies["show_welcome"] = [reach](const framework::Invoke&) -> Result {
        if (reach->open_onboarding) reach->open_onboarding();
        return Json(nullptr);
    };
}

// Each callback that needs the application holds its own handle, so the Reach may outlive the
// caller's. Ponds is looked up at the time of each call, and while it is not registered the call
// does nothing.
Reach reach_of(const framework::AppHandle& app) {
    Reach reach;
    reach.run_on_main_thread = [app](framework::Work work) { return app.run_on_main_thread(std::move(work)); };
    reach.screens = [] { return platform::linux::screens::screens(); };
    reach.act = [app](std::uint8_t code) {
        if (const Ponds* ponds = app.try_state<Ponds>(); ponds != nullptr && ponds->act) ponds->act(code);
    };
    reach.show_still = [app](std::optional<std::uint32_t> family) {
        if (const Ponds* ponds = app.try_state<Ponds>(); ponds != nullptr && ponds->show_still) {
            ponds->show_still(family);
        }
    };
    reach.set_sync = [app](std::string_view sync, bool on) { tray::set_sync(app, sync, on); };
    reach.start_screensaver = [app] { screensaver::start(app); };
    reach.open_link = [](std::string_view url) { platform::linux::desktop::open_link(url); };
    reach.open_screensaver_settings = [] {
        // Nothing to open is not the page's concern.
        (void)platform::linux::screensaver_settings::open([](const char* name) { return std::getenv(name); });
    };
    // A body may run on a pool thread, so opening the window is passed to the main thread. The
    // page gets its reply whether or not the work was accepted.
    reach.open_onboarding = [app] {
        (void)app.run_on_main_thread([app] { settings_window::open_onboarding(app); });
    };
    reach.support_address = std::string(support_address());
    return reach;
}

} // namespace quorel_desktop_lib::bridge
