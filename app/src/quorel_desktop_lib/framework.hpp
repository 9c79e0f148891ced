#pragma once
// The desktop application framework the program is built on: one application
// per process on the GTK main loop, made in three steps.
//
//   1. `Instance::claim` makes the program the one running instance of its
//      identifier on the session bus. In a second start it forwards the start
//      (with its startup-notification id) to the first and ends the process
//      with status 0; nothing else of the second start runs. Without a session
//      bus the program runs as one instance among others.
//   2. A `Builder` collects the plug-ins, the pages' command handler, the
//      setup step and the handler of forwarded starts; `build` opens the
//      display and makes the application from the built-in `Context`.
//   3. `App::run` hands the main thread to the event loop and reports run
//      events: the setup step runs once when the loop is ready, before the
//      `Ready` event; `ExitRequested` precedes every exit (it cannot be
//      prevented); `Exit` comes once the loop has ended, before the framework
//      closes its windows; then the process ends with the loop's exit status.
//
// The loop also ends, with status 0, on SIGTERM, SIGINT and SIGHUP. When the
// connection to the X display is lost the `Exit` event still comes (with
// status 1, windows no longer reachable) and the process ends with status 1.
//
// `AppHandle` is the shared handle every part of the program keeps: state the
// framework manages (one value per type, registered once, never replaced),
// the run-on-main-thread call, the exit request, windows by label, folders
// and the context.
//
// Threads: `Instance`, `Builder`, `App` and windows on the main thread (the
// process's first thread); `AppHandle` copies may travel to any thread, and
// its state and run-on-main calls are safe from any of them.

#ifdef linux
#error "build in a standard C++ mode (-std=c++23): GNU modes define `linux` as a macro"
#endif

#include "quorel_desktop_lib/context.hpp"
#include "quorel_desktop_lib/folders.hpp"

#include "pond_settings/stop.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <variant>
#include <vector>

namespace quorel_desktop_lib::framework {

namespace detail {
struct Core;
struct Registration;
struct WindowState;
} // namespace detail

using Work = std::move_only_function<void()>;

// Run events.
struct Ready {};
struct ExitRequested {
    int status;
};
struct Exit {
    int status;
};
using RunEvent = std::variant<Ready, ExitRequested, Exit>;

class AppHandle;
struct Invoke;
class Window;

// What happens to a window that its handler hears of.
enum class WindowEvent : std::uint8_t {
    Destroyed,
};
using WindowEventHandler = std::function<void(const Window&, WindowEvent)>;

// Whether the application shows in the taskbar and the window switcher as a
// regular application, or lives in the tray only. Recorded; the windows
// themselves decide what the taskbar shows.
enum class ActivationPolicy : std::uint8_t {
    Accessory,
    Regular,
};

// A rectangle on the screen, in pixels.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A window the framework made, known by its label. Copies name the same
// window; a handle outlives its window (the operations then fail).
class Window {
public:
    [[nodiscard]] const std::string& label() const { return label_; }
    // Whether the window still exists.
    [[nodiscard]] bool is_open() const;
    // The native window (a GtkWindow), or null once it is gone.
    [[nodiscard]] void* native() const;

    // Shows the window and brings it forward. Inside the handling of a
    // forwarded start it carries that start's startup-notification id, so the
    // desktop lets it take the focus and ends the start's notification.
    std::expected<void, std::string> present() const;
    // Destroys the window; its label is free again.
    std::expected<void, std::string> close() const;
    // Restores a minimized window; shows a hidden one; makes the window the
    // one with the keyboard focus (only a shown, restored window takes it).
    std::expected<void, std::string> unminimize() const;
    std::expected<void, std::string> show() const;
    std::expected<void, std::string> set_focus() const;
    // Sets the handler of the window's events (replacing the last one).
    std::expected<void, std::string> on_event(WindowEventHandler handler) const;

private:
    friend class WindowBuilder;
    friend class AppHandle;
    friend struct detail::Core;
    Window(std::string label, std::shared_ptr<detail::WindowState> state, std::shared_ptr<detail::Core> core)
        : label_(std::move(label)), state_(std::move(state)), core_(std::move(core)) {}

    std::string label_;
    std::shared_ptr<detail::WindowState> state_;
    std::shared_ptr<detail::Core> core_;
};

// Makes a top-level window, hidden until it is presented. Main thread only.
class WindowBuilder {
public:
    WindowBuilder(const AppHandle& app, std::string label);

    WindowBuilder& title(std::string text);
    WindowBuilder& inner_size(int width, int height);
    WindowBuilder& min_inner_size(int width, int height);
    WindowBuilder& max_inner_size(int width, int height);
    WindowBuilder& resizable(bool on);
    WindowBuilder& decorations(bool on);
    // Whether the window takes the focus when it is first shown (default on).
    WindowBuilder& focused(bool on);
    // The page the window shows: a path of the embedded pages with its
    // fragment ("/settings.html#general"), in a web view of the pages'
    // bridge that fills the window.
    WindowBuilder& page(std::string path);
    // A transparent header bar over the content that holds only the window
    // buttons; the title stays set but is not drawn.
    WindowBuilder& overlay_title_bar(bool on);
    WindowBuilder& minimizable(bool on);
    WindowBuilder& maximizable(bool on);
    WindowBuilder& centered(bool on);
    // The themed icon the taskbar shows for the window.
    WindowBuilder& icon_name(std::string name);

    // Fails when a window with the label exists or the event loop is gone.
    std::expected<Window, std::string> build();

private:
    std::shared_ptr<detail::Core> core_;
    std::string label_;
    std::string title_;
    std::optional<std::pair<int, int>> size_;
    std::optional<std::pair<int, int>> min_size_;
    std::optional<std::pair<int, int>> max_size_;
    bool resizable_ = true;
    bool decorations_ = true;
    bool focused_ = true;
    std::optional<std::string> page_;
    bool overlay_title_bar_ = false;
    bool minimizable_ = true;
    bool maximizable_ = true;
    bool centered_ = false;
    std::string icon_name_;
};

class AppHandle {
public:
    // Runs `work` on the main thread: at once, inside this call, when the
    // caller is the main thread; otherwise queued to the event loop. Once the
    // loop is gone queued work is dropped unrun, and so is work posted from
    // another thread (then the answer is false).
    bool run_on_main_thread(Work work) const;
    [[nodiscard]] bool on_main_thread() const;

    // Asks the event loop to end with `status` (from any thread; the request
    // itself runs on the main thread).
    void exit(int status) const;

    // Registers `value` as the state of its type; false when that type has a
    // state already (which stays).
    template <class T>
    bool manage(T value) const {
        return manage_erased(typeid(T), std::make_shared<T>(std::move(value)));
    }
    // The state of type T, or null when none is registered.
    template <class T>
    [[nodiscard]] T* try_state() const {
        return static_cast<T*>(state_erased(typeid(T)));
    }
    // The state of type T; stops the program when none is registered.
    template <class T>
    [[nodiscard]] T& state() const {
        T* value = try_state<T>();
        if (value == nullptr) pond_settings::stop(std::string("state not managed: ") + typeid(T).name());
        return *value;
    }

    // The open window with this label. Main thread only.
    [[nodiscard]] std::optional<Window> get_window(std::string_view label) const;

    // The work area (the screen less panels) of the primary monitor. Main
    // thread only.
    [[nodiscard]] std::optional<Area> work_area() const;

    // Records the activation policy (from the start: accessory).
    void set_activation_policy(ActivationPolicy policy) const;
    [[nodiscard]] ActivationPolicy activation_policy() const;

    [[nodiscard]] const folders::Folders& folders() const;
    [[nodiscard]] const Context& context() const;

    // Hands a page's command call to the program's command handler (the
    // pages' bridge calls this for every call its gate lets through); false
    // when the handler did not take it, or there is none.
    bool dispatch(Invoke& call) const;

private:
    friend class App;
    friend class Builder;
    friend class WindowBuilder;
    friend struct detail::Core;
    explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    void* state_erased(std::type_index type) const;

    std::shared_ptr<detail::Core> core_;
};

// One command call of a page: the command's name, its arguments, the label
// of the calling window and the reply channel (used once: a JSON value or an
// error text). The arguments are one JSON object whose members are the
// arguments, in the order the page wrote them, or the raw bytes a page sent
// instead. A command may reply from another thread than the main one.
struct Invoke {
    using Bytes = std::vector<std::uint8_t>;
    std::string command;
    std::variant<nlohmann::ordered_json, Bytes> arguments;
    std::string window;
    std::move_only_function<void(std::expected<nlohmann::ordered_json, std::string>)> reply;
};
// Answers whether it handled the call (then it replies, now or later).
using InvokeHandler = std::function<bool(const AppHandle&, Invoke&)>;
using Setup = std::move_only_function<std::expected<void, std::string>(const AppHandle&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;
// Another start of the program was forwarded here.
using SecondStartHandler = std::function<void(const AppHandle&)>;

// A plug-in: a name and, optionally, a step run when the application is built
// with the plug-in's settings from the context (null when it has none).
struct Plugin {
    std::string name;
    std::move_only_function<std::expected<void, std::string>(const nlohmann::ordered_json* settings)> setup;
};

// The program's claim to be the one running instance (step 1 above).
class Instance {
public:
    // Never returns in a second start. `identifier` is the application id
    // (also the program's X window class).
    static Instance claim(std::string_view identifier);

    // False when there was no session bus: the program runs as one of many.
    [[nodiscard]] bool single() const;

    Instance(Instance&&) noexcept;
    Instance& operator=(Instance&&) noexcept;
    ~Instance();

private:
    friend class Builder;
    explicit Instance(std::unique_ptr<detail::Registration> registration);
    std::unique_ptr<detail::Registration> registration_;
};

// The page bridge's sending side, which `Builder::build` registers as
// managed state (events.hpp sends through it): sends `event` with `payload`
// to the pages of the window labelled `window`, or to every page when there
// is none; the failure's text.
struct PageSender {
    std::function<std::expected<void, std::string>(std::string_view event, const nlohmann::ordered_json& payload,
                                                   std::optional<std::string_view> window)>
        send;
};

class App;

class Builder {
public:
    Builder();
    Builder& plugin(Plugin plugin);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(Setup step);
    Builder& on_second_start(SecondStartHandler handler);

    // Opens the display, sets up the plug-ins and the default window icon.
    // Fails with the reason: the display cannot be opened, the instance could
    // not be registered, a plug-in's name repeats or its set-up fails.
    std::expected<App, std::string> build(Instance instance, Context context);

private:
    std::vector<Plugin> plugins_;
    InvokeHandler invoke_handler_;
    Setup setup_;
    SecondStartHandler second_start_;
};

class App {
public:
    [[nodiscard]] AppHandle handle() const { return AppHandle(core_); }
    // Runs the event loop; the process ends with the loop's exit status.
    [[noreturn]] void run(RunEventHandler handler);

private:
    friend class Builder;
    explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::Core> core_;
};

} // namespace quorel_desktop_lib::framework
