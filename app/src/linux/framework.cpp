// The framework on GTK 3: a GtkApplication for the single instance and the
// start-up notification, the GLib main loop for the event loop, the main
// context's idle sources for the work queued from other threads, GLib's
// signal sources for SIGTERM, SIGINT and SIGHUP, and an Xlib I/O error
// handler for a lost display.
//
// GtkApplication opens the display while it registers, and GTK's own start-up
// ends the process when that fails. Registration comes before the log, and a
// failure must reach the log as a build error, so the application class here
// opens the display itself and only records a failure; the build reports it.

#include "quorel_desktop_lib/framework.hpp"

#include "quorel_desktop_lib/events.hpp"
#include "quorel_desktop_lib/page_bridge.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace quorel_desktop_lib::framework {

namespace detail {

// Shared by the Window handles, the core's map and the destroy watch, so a handle kept after the
// window is gone still finds valid memory and sees a null `window`.
struct WindowState {
    GtkWidget* window = nullptr; // null once destroyed
    WindowEventHandler handler;
};

// What claim() learns before a Core exists. Empty error strings mean success; they are kept here
// because the failure is reported later, by Builder::build.
struct Registration {
    GtkApplication* application = nullptr;
    // False when there is no session bus, as another start could then not be found.
    bool single = true;
    std::string own_startup_id;      // this start's DESKTOP_STARTUP_ID
    std::string forwarded_startup_id; // of the start being forwarded here
    std::string display_error;
    std::string register_error;
};

// Has to be owned by a shared_ptr, since handle() and window() use shared_from_this(). GLib
// callbacks mostly hold a weak_ptr to it; on_activate gets a bare pointer, which App keeps alive
// while the loop runs.
struct Core : std::enable_shared_from_this<Core> {
    std::thread::id main_thread;
    std::unique_ptr<Registration> registration;
    Context context;
    folders::Folders folders;
    InvokeHandler invoke_handler;
    Setup setup;
    SecondStartHandler second_start;
    RunEventHandler run_events;

    // Work queued for the main thread from other threads.
    std::mutex queue_mutex;
    // queue_mutex guards the queue and the two flags below it. `drain_scheduled` is true while an
    // idle source is waiting, so a burst of work adds one source; once `gone` is set, nothing more
    // is accepted.
    std::deque<Work> queue;
    bool drain_scheduled = false;
    bool gone = false; // the event loop has ended

    std::mutex state_mutex;
    // One value for each type. shared_ptr<void> remembers how to destroy the real type, so the map
    // need not know it.
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;

    // Main thread only.
    std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;
    int exit_status = 0;
    // Tells this start's own activation, which runs the setup, from the later ones, which other
    // starts forward.
    bool ready = false;
    bool display_lost = false;
    std::string activation_id; // while a forwarded start is handled
    ActivationPolicy policy = ActivationPolicy::Accessory;
    std::shared_ptr<page_bridge::Bridge> bridge; // made with the first page window

    AppHandle handle();
    Window window(const std::string& label, std::shared_ptr<WindowState> state) {
        return Window(label, std::move(state), shared_from_this());
    }
    void deliver(const RunEvent& event);
    void request_exit(int status);
    // Marks the loop gone and drops the work still queued.
    void end_queue();
    [[noreturn]] void finish();
};

} // namespace detail

namespace {

using detail::Core;
using detail::Registration;

// One application per process: the class overrides and the X error handler
// find it here.
Registration* the_registration = nullptr;
// Neither global owns anything. The objects behind them sit on the heap, so moving the unique_ptr
// or shared_ptr that holds them leaves these addresses valid.
Core* the_core = nullptr;

} // namespace

} // namespace quorel_desktop_lib::framework

// The application class: GtkApplication with its own start-up (see the top of
// this file) and a record of the startup-notification id of every start that
// is forwarded to this instance.
extern "C" {
// GObject casts between the instance and its parent type, so the parent has to be the first
// member; the same goes for the class below.
struct QuorelApplication {
    GtkApplication parent_instance;
};
struct QuorelApplicationClass {
    GtkApplicationClass parent_class;
};
}

// Defines quorel_application_get_type() and quorel_application_parent_class, which the overrides
// below use, and expects the init and class_init functions under exactly these names.
G_DEFINE_TYPE(QuorelApplication, quorel_application, GTK_TYPE_APPLICATION)

namespace {

// An empty DISPLAY counts as not set. Otherwise the message quotes the name that was tried.
std::string display_error() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') return "cannot open the display: DISPLAY is not set";
    return std::string("cannot open the display \"") + name + "\"";
}

// Runs inside g_application_register() when this process is the primary instance. The backend has
// to be limited to X11 before gtk_init_check opens the display, as the rest of the code talks to
// Xlib.
void quorel_application_startup(GApplication* application) {
    gdk_set_allowed_backends("x11");
    if (gtk_init_check(nullptr, nullptr)) {
        // GDK names the window class after the program, capitalised, when
        // it opens the display; the class is the application id as it is.
        gdk_set_program_class(g_application_get_application_id(application));
        // The display is open by now, so GTK's start-up finds it and does not end the process.
        G_APPLICATION_CLASS(quorel_application_parent_class)->startup(application);
        return;
    }
    quorel_desktop_lib::framework::the_registration->display_error = display_error();
    // The plain application's start-up; GTK's would end the process.
    G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION))->startup(application);
}

// Runs before a forwarded activation is emitted, so on_activate finds the matching id. A start
// without an id stores an empty string, which keeps the id of an earlier start from being used
// again.
void quorel_application_before_emit(GApplication* application, GVariant* platform_data) {
    G_APPLICATION_CLASS(quorel_application_parent_class)->before_emit(application, platform_data);
    const char* id = nullptr;
    quorel_desktop_lib::framework::the_registration->forwarded_startup_id =
        g_variant_lookup(platform_data, "desktop-startup-id", "&s", &id) ? id : "";
}

} // namespace

static void quorel_application_init(QuorelApplication*) {}

// Replaces the two virtual functions for this class; the overrides themselves chain up to the
// parent's.
static void quorel_application_class_init(QuorelApplicationClass* klass) {
    GApplicationClass* application = G_APPLICATION_CLASS(klass);
    application->startup = quorel_application_startup;
    application->before_emit = quorel_application_before_emit;
}

namespace quorel_desktop_lib::framework {

namespace {

// Runs what other threads have queued. The whole queue is swapped out under the lock and run after
// it is released, so other threads can queue more meanwhile and the work itself may take the
// mutex.
gboolean drain(gpointer data) {
    const std::shared_ptr<Core> core = static_cast<std::weak_ptr<Core>*>(data)->lock();
    if (core == nullptr) return G_SOURCE_REMOVE;
    std::deque<Work> batch;
    {
        const std::lock_guard lock(core->queue_mutex);
        batch.swap(core->queue);
        // Cleared in the same locked step as the swap: work pushed after it schedules a new
        // source, and work pushed before it is in this batch.
        core->drain_scheduled = false;
    }
    for (Work& work : batch) work();
    return G_SOURCE_REMOVE;
}

void free_weak_core(gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); }

// GLib calls this from the main loop and not inside the signal handler, so ordinary code may run
// here. The source stays installed, so a second signal is handled too.
gboolean on_signal(gpointer data) {
    const std::shared_ptr<Core> core = static_cast<std::weak_ptr<Core>*>(data)->lock();
    if (core != nullptr) core->handle().exit(0);
    return G_SOURCE_CONTINUE;
}

// The first activation runs the setup and delivers Ready; each later one is handed to the
// second-start handler.
void on_activate(GApplication*, gpointer data) {
    Core& core = *static_cast<Core*>(data);
    if (!core.ready) {
        // This start's own activation: the loop is about to run.
        core.ready = true;
        // `ready` is already set, so an activation that arrives while the setup runs is taken as a
        // second start. A failed setup goes to stop() with its error, before Ready would be
        // delivered.
        if (core.setup) {
            const std::expected<void, std::string> done = core.setup(core.handle());
            if (!done) pond_settings::stop(done.error());
        }
        core.deliver(Ready{});
        // Nothing opened on the way: the desktop's busy cursor ends here.
        const std::string& own = core.registration->own_startup_id;
        if (!own.empty()) {
            gdk_notify_startup_complete_with_id(own.c_str());
            // The notice is flushed at once, since nothing else may be sent to the display for a
            // while.
            gdk_display_flush(gdk_display_get_default());
        }
        return;
    }
    // The id is set just for the duration of the handler. Window::present reads it, so a window
    // raised there answers the user's start, and a later present does not reuse it.
    core.activation_id = core.registration->forwarded_startup_id;
    if (core.second_start) core.second_start(core.handle());
    core.activation_id.clear();
}

// Xlib calls this when the connection to the display breaks, and ends the
// process when it returns: the ponds are released first.
int on_lost_display(Display*) {
    static bool handling = false;
    // Releasing things may touch the broken connection and lead here again; the second entry ends
    // the process at once.
    if (handling) _exit(1);
    handling = true;
    std::fputs("app: lost the connection to the X display\n", stderr);
    if (the_core != nullptr) {
        // The flag comes first, so that code run by the Exit event gets an error from present()
        // and build() instead of using the display. Queued work is dropped before the event, as
        // the loop will not run again.
        the_core->display_lost = true;
        the_core->end_queue();
        the_core->exit_status = 1;
        the_core->deliver(Exit{1});
    }
    // _exit skips the exit handlers and static destructors, which might use the lost display, but
    // it also skips the flushing of stdio, so that is done by hand.
    std::fflush(nullptr);
    _exit(1);
}

// Owned by the signal connection and freed by free_destroy_watch. The core is held weakly, while
// the state is held fast so that it can be cleared whichever handles still exist.
struct DestroyWatch {
    std::weak_ptr<Core> core;
    std::string label;
    std::shared_ptr<detail::WindowState> state;
};

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* watch = static_cast<DestroyWatch*>(data);
    // Cleared first, so the Window given to the handler already reports itself as closed.
    watch->state->window = nullptr;
    if (const std::shared_ptr<Core> core = watch->core.lock()) {
        const auto it = core->windows.find(watch->label);
        // The label alone is not enough: the entry is removed if it still belongs to this very
        // window.
        if (it != core->windows.end() && it->second == watch->state) core->windows.erase(it);
        // The copy keeps the function alive while it runs. The map entry is already gone, so the
        // handler can build a new window under the same label.
        const WindowEventHandler handler = watch->state->handler;
        if (handler) handler(core->window(watch->label, watch->state), WindowEvent::Destroyed);
    }
}

// The pages' bridge of the application, made when the first page window is.
page_bridge::Bridge& bridge_of(const std::shared_ptr<Core>& core) {
    if (core->bridge == nullptr) {
        // The core owns the bridge, so a strong reference in the dispatch function would form a
        // cycle and keep both alive. When the core is gone, a call is answered with false.
        const std::weak_ptr<Core> weak = core;
        const Context& context = core->context;
        core->bridge = page_bridge::Bridge::create(page_bridge::Options{
            .assets = context.assets,
            .security_policy = context.security_policy,
            .data_folder = core->folders.data,
            .cache_folder = core->folders.cache,
            .version = context.identity.version,
            .labels = context.grant.windows,
            .dispatch = [weak](Invoke& call) {
                const std::shared_ptr<Core> alive = weak.lock();
                return alive != nullptr && alive->handle().dispatch(call);
            },
            .open_uri = {},
            .foreign_prefix = {},
            .forwarder = {},
        });
    }
    return *core->bridge;
}

// Puts the window buttons in a transparent header bar over `content`.
GtkWidget* with_overlay_title_bar(GtkWindow* window, GtkWidget* content, bool minimizable, bool maximizable) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    // In GTK's layout string the part before the colon is the left side, so all buttons go to the
    // right. Minimizable but not maximizable gives ":minimize,close".
    std::string layout = ":";
    if (minimizable) layout += "minimize,";
    if (maximizable) layout += "maximize,";
    layout += "close";
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), layout.c_str());
    // Only the buttons' corner: the rest of the top stays the page's.
    gtk_widget_set_halign(bar, GTK_ALIGN_END);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "headerbar { background: transparent; border: none; box-shadow: none; }",
                                     -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so this one can be dropped.
    g_object_unref(css);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
    // A title bar that is never shown: the window draws its own frame and
    // no title bar of the window manager's.
    GtkWidget* none = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // A show_all on the window would otherwise make the empty title bar visible.
    gtk_widget_set_no_show_all(none, TRUE);
    gtk_window_set_titlebar(window, none);
    return overlay;
}

// A window that draws its own frame counts the frame in its size hints;
// once the frame is known the hints are widened by it, so that they hold for
// the content, as they do for a window the window manager frames.
struct ContentHints {
    GdkGeometry geometry;
    GdkWindowHints hints;
};

// The frame is the difference between the surface and the content. With a content of 800 by 600 on
// a surface of 852 by 652 it is 52 each way, and a minimum width of 400 becomes 452.
void on_realize_hints(GtkWidget* widget, gpointer data) {
    const auto* wanted = static_cast<const ContentHints*>(data);
    int content_width = 0;
    int content_height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &content_width, &content_height);
    GdkWindow* surface = gtk_widget_get_window(widget);
    const int frame_width = std::max(0, gdk_window_get_width(surface) - content_width);
    const int frame_height = std::max(0, gdk_window_get_height(surface) - content_height);
    if (frame_width == 0 && frame_height == 0) return;
    // Works on a copy, since the stored hints have to stay those of the content in case the window
    // is realized again. Fields whose flag is not in `hints` grow as well, but GTK does not read
    // them.
    GdkGeometry geometry = wanted->geometry;
    geometry.min_width += frame_width;
    geometry.min_height += frame_height;
    geometry.max_width += frame_width;
    geometry.max_height += frame_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &geometry, wanted->hints);
}

// What the window manager offers for a window without minimize or maximize.
void on_realize_functions(GtkWidget* widget, gpointer data) {
    const auto functions = static_cast<GdkWMFunction>(GPOINTER_TO_INT(data));
    gdk_window_set_functions(gtk_widget_get_window(widget), functions);
}

void free_destroy_watch(gpointer data, GClosure*) { delete static_cast<DestroyWatch*>(data); }

} // namespace

namespace detail {

AppHandle Core::handle() { return AppHandle(shared_from_this()); }

// Without a handler the event is dropped; that holds for anything delivered before App::run sets
// one.
void Core::deliver(const RunEvent& event) {
    if (run_events) run_events(handle(), event);
}

// The event goes out before the loop is asked to stop, so its handler still finds everything
// running. After the quit, g_application_run returns and App::run goes on to finish().
void Core::request_exit(int status) {
    deliver(ExitRequested{status});
    exit_status = status;
    g_application_quit(G_APPLICATION(registration->application));
}

void Core::end_queue() {
    // Declared outside the locked block, so the dropped work is destroyed after the mutex is
    // released. What it captured may run destructors that take the same mutex.
    std::deque<Work> dropped;
    {
        const std::lock_guard lock(queue_mutex);
        gone = true;
        dropped.swap(queue);
    }
}

// The orderly end: no new work, then the Exit event while the windows still exist, then the
// windows themselves. It ends the process and does not return.
void Core::finish() {
    end_queue();
    deliver(Exit{exit_status});
    // Destroying a window erases it from `windows` through on_window_destroyed, which would break
    // a loop over the map itself, so the states are copied first.
    std::vector<std::shared_ptr<WindowState>> open;
    for (const auto& [label, state] : windows) open.push_back(state);
    for (const std::shared_ptr<WindowState>& state : open) {
        // Closing what is left at the end is no close by the user: the
        // windows' handlers hear nothing of it.
        state->handler = nullptr;
        // Destroying one window can take another with it, so each pointer is checked just before
        // use.
        if (state->window != nullptr) gtk_widget_destroy(state->window);
    }
    std::fflush(nullptr);
    std::exit(exit_status);
}

} // namespace detail

// Window

bool Window::is_open() const { return state_ != nullptr && state_->window != nullptr; }

// Null both for a handle without state and for a destroyed window; callers have to check it.
void* Window::native() const { return state_ != nullptr ? state_->window : nullptr; }

// While a forwarded start is being handled, its startup id goes to the window first. The window
// manager can then see that the user asked for it and give it the focus.
std::expected<void, std::string> Window::present() const {
    if (!is_open()) return std::unexpected("window " + label_ + " is closed");
    if (core_->display_lost) return std::unexpected(std::string("the display is gone"));
    GtkWindow* window = GTK_WINDOW(state_->window);
    if (!core_->activation_id.empty()) gtk_window_set_startup_id(window, core_->activation_id.c_str());
    gtk_window_present(window);
    return {};
}

std::expected<void, std::string> Window::unminimize() const {
    if (!is_open()) return std::unexpected("window " + label_ + " is closed");
    gtk_window_deiconify(GTK_WINDOW(state_->window));
    return {};
}

std::expected<void, std::string> Window::show() const {
    if (!is_open()) return std::unexpected("window " + label_ + " is closed");
    gtk_widget_show(state_->window);
    return {};
}

std::expected<void, std::string> Window::set_focus() const { return present(); }

// Replaces an earlier handler, so each window has one. It is stored in the shared state and
// therefore applies to every handle of this window.
std::expected<void, std::string> Window::on_event(WindowEventHandler handler) const {
    if (!is_open()) return std::unexpected("window " + label_ + " is closed");
    state_->handler = std::move(handler);
    return {};
}

// The window is destroyed before this returns, and its handler has heard Destroyed by then. The
// lock is held just for the test, as that handler may queue work or build a window, which takes
// the same mutex.
std::expected<void, std::string> Window::close() const {
    if (!is_open()) return std::unexpected("window " + label_ + " is closed");
    {
        const std::lock_guard lock(core_->queue_mutex);
        if (core_->gone) return std::unexpected(std::string("the event loop is gone"));
    }
    gtk_widget_destroy(state_->window);
    return {};
}

// WindowBuilder

WindowBuilder::WindowBuilder(const AppHandle& app, std::string label) : core_(app.core_), label_(std::move(label)) {}

// The setters just record their values and return the builder for chaining; nothing reaches GTK
// before build().
WindowBuilder& WindowBuilder::title(std::string text) {
    title_ = std::move(text);
    return *this;
}
WindowBuilder& WindowBuilder::inner_size(int width, int height) {
    size_ = {width, height};
    return *this;
}
// The minimum and maximum size are independent: build() sets a hint flag just for the one that was
// given.
WindowBuilder& WindowBuilder::min_inner_size(int width, int height) {
    min_size_ = {width, height};
    return *this;
}
WindowBuilder& WindowBuilder::max_inner_size(int width, int height) {
    max_size_ = {width, height};
    return *this;
}
WindowBuilder& WindowBuilder::resizable(bool on) {
    resizable_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::decorations(bool on) {
    decorations_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::focused(bool on) {
    focused_ = on;
    return *this;
}
// A builder without a page makes an empty window, and overlay_title_bar then adds no header bar.
WindowBuilder& WindowBuilder::page(std::string path) {
    page_ = std::move(path);
    return *this;
}
WindowBuilder& WindowBuilder::overlay_title_bar(bool on) {
    overlay_title_bar_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::minimizable(bool on) {
    minimizable_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::maximizable(bool on) {
    maximizable_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::centered(bool on) {
    centered_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::icon_name(std::string name) {
    icon_name_ = std::move(name);
    return *this;
}

// Makes the window and registers it, but does not show it; that is left to show() or present().
// The tests come before any widget is made, so a refusal leaves nothing behind.
std::expected<Window, std::string> WindowBuilder::build() {
    if (!core_->handle().on_main_thread()) pond_settings::stop("windows are made on the main thread");
    {
        const std::lock_guard lock(core_->queue_mutex);
        if (core_->gone) return std::unexpected(std::string("the event loop is gone"));
    }
    if (core_->display_lost) return std::unexpected(std::string("the display is gone"));
    // Labels are unique among the open windows. A label is free again as soon as its window is
    // destroyed.
    if (core_->windows.contains(label_)) return std::unexpected("a window labelled " + label_ + " exists");

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, title_.c_str());
    if (size_) gtk_window_set_default_size(window, size_->first, size_->second);
    GdkGeometry geometry{};
    int hints = 0;
    if (min_size_) {
        geometry.min_width = min_size_->first;
        geometry.min_height = min_size_->second;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (max_size_) {
        geometry.max_width = max_size_->first;
        geometry.max_height = max_size_->second;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    // Just the windows with the overlay bar draw their own frame, so just they need their hints
    // widened on realize. The data belongs to the connection and is deleted with it.
    if (hints != 0 && overlay_title_bar_) {
        g_signal_connect_data(widget, "realize", G_CALLBACK(on_realize_hints),
                              new ContentHints{geometry, static_cast<GdkWindowHints>(hints)},
                              [](gpointer data, GClosure*) { delete static_cast<ContentHints*>(data); },
                              GConnectFlags{});
    }
    gtk_window_set_resizable(window, resizable_ ? TRUE : FALSE);
    gtk_window_set_decorated(window, decorations_ ? TRUE : FALSE);
    gtk_window_set_focus_on_map(window, focused_ ? TRUE : FALSE);
    if (centered_) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (!icon_name_.empty()) gtk_window_set_icon_name(window, icon_name_.c_str());
    // Needed just when a button is to be missing. For a resizable window that cannot be maximized,
    // the mask holds move, close, resize and minimize.
    if (!minimizable_ || !maximizable_) {
        int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
        if (resizable_) functions |= GDK_FUNC_RESIZE;
        if (minimizable_) functions |= GDK_FUNC_MINIMIZE;
        if (maximizable_) functions |= GDK_FUNC_MAXIMIZE;
        g_signal_connect(widget, "realize", G_CALLBACK(on_realize_functions), GINT_TO_POINTER(functions));
    }
    if (page_) {
        std::expected<void*, std::string> view = bridge_of(core_).make_view(label_, *page_);
        if (!view) {
            // The destroy handler is not connected and the label not registered yet, so a failed
            // view leaves no entry and sends no Destroyed event.
            gtk_widget_destroy(widget);
            return std::unexpected(view.error());
        }
        GtkWidget* content = static_cast<GtkWidget*>(*view);
        if (overlay_title_bar_) content = with_overlay_title_bar(window, content, minimizable_, maximizable_);
        gtk_container_add(GTK_CONTAINER(window), content);
        // Shows the contents and not the toplevel, so the window appears complete when it is shown
        // later.
        gtk_widget_show_all(content);
        // The focus goes to the page's view itself, not to the overlay that may have been put
        // around it.
        if (focused_) gtk_widget_grab_focus(static_cast<GtkWidget*>(*view));
    }

    auto state = std::make_shared<detail::WindowState>();
    state->window = widget;
    // Registered at the end, when nothing can fail any more. From here the map, the destroy watch
    // and the returned handle share one state.
    core_->windows.emplace(label_, state);
    g_signal_connect_data(widget, "destroy", G_CALLBACK(on_window_destroyed),
                          new DestroyWatch{core_, label_, state}, free_destroy_watch, GConnectFlags{});
    return Window(label_, std::move(state), core_);
}

// AppHandle

bool AppHandle::on_main_thread() const { return std::this_thread::get_id() == core_->main_thread; }

// On the main thread the work runs at once, ahead of anything queued and before the call returns.
// From another thread, true means that it was queued; if the loop ends first, end_queue() drops it
// unrun.
bool AppHandle::run_on_main_thread(Work work) const {
    if (on_main_thread()) {
        work();
        return true;
    }
    std::unique_lock lock(core_->queue_mutex);
    if (core_->gone) {
        lock.unlock();
        return false; // `work` goes with this frame, unrun
    }
    core_->queue.push_back(std::move(work));
    if (!core_->drain_scheduled) {
        core_->drain_scheduled = true;
        // The source gets a higher priority than GLib's default for idle sources, so the work is
        // not held back by redrawing. It holds the core weakly, and drain does nothing when the
        // core is gone.
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::weak_ptr<Core>(core_), free_weak_core);
    }
    return true;
}

// Can be called from any thread. The work holds the core until it has run or been dropped; once
// the loop has ended, a call from another thread has no effect.
void AppHandle::exit(int status) const {
    run_on_main_thread([core = core_, status] { core->request_exit(status); });
}

// The first value of a type stays: a second one is discarded, and the result is false.
bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    const std::lock_guard lock(core_->state_mutex);
    return core_->states.emplace(type, std::move(value)).second;
}

// Null when no value of that type was managed. The pointer is used after the lock is released,
// which works because manage_erased does not replace an entry; access to the value itself is not
// guarded here.
void* AppHandle::state_erased(std::type_index type) const {
    const std::lock_guard lock(core_->state_mutex);
    const auto it = core_->states.find(type);
    return it == core_->states.end() ? nullptr : it->second.get();
}

// Reads the map without a lock, so it belongs on the main thread like the map itself.
std::optional<Window> AppHandle::get_window(std::string_view label) const {
    const auto it = core_->windows.find(label);
    if (it == core_->windows.end()) return std::nullopt;
    return Window(it->first, it->second, core_);
}

std::optional<Area> AppHandle::work_area() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || core_->display_lost) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display need not have a primary monitor; the first one stands in for it.
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return Area{area.x, area.y, area.width, area.height};
}

void AppHandle::set_activation_policy(ActivationPolicy policy) const { core_->policy = policy; }

ActivationPolicy AppHandle::activation_policy() const { return core_->policy; }

const folders::Folders& AppHandle::folders() const { return core_->folders; }

const Context& AppHandle::context() const { return core_->context; }

// False when there is no handler, or when the handler returns false.
bool AppHandle::dispatch(Invoke& call) const {
    return core_->invoke_handler && core_->invoke_handler(*this, call);
}

// Instance

Instance::Instance(std::unique_ptr<detail::Registration> registration) : registration_(std::move(registration)) {}
Instance::Instance(Instance&&) noexcept = default;
Instance& Instance::operator=(Instance&&) noexcept = default;
Instance::~Instance() {
    // A moved-from Instance holds no registration, and Builder::build takes it out as well, so in
    // both cases there is nothing to release here.
    if (registration_ != nullptr && registration_->application != nullptr) {
        g_object_unref(registration_->application);
    }
}

bool Instance::single() const { return registration_->single; }

// Registers the application id on the session bus. The first start gets an Instance back; a later
// one hands its activation to the running process and ends inside this function. Failures are
// recorded and not returned.
Instance Instance::claim(std::string_view identifier) {
    auto registration = std::make_unique<Registration>();
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) registration->own_startup_id = id;
    // Has to be set before the registration below, because the start-up override runs inside it
    // and writes its display error through this pointer.
    the_registration = registration.get();

    const std::string id(identifier);
    // The X window class and the name GLib reports are the application id.
    g_set_prgname(id.c_str());

    GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
    GError* error = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
        // The connection was fetched just to see whether there is a bus, so the reference is given
        // back.
        g_object_unref(bus);
    } else {
        g_clear_error(&error);
        registration->single = false;
        // Without a bus no other start can be found, so this one is told not to look for any and
        // runs by itself.
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
    registration->application = GTK_APPLICATION(
        g_object_new(quorel_application_get_type(), "application-id", id.c_str(), "flags", flags, nullptr));
    GApplication* application = G_APPLICATION(registration->application);
    if (!g_application_register(application, nullptr, &error)) {
        // Kept for build() to report, since the log is not open yet at this point.
        registration->register_error = std::string("cannot register ") + id + ": " + error->message;
        g_clear_error(&error);
    } else if (g_application_get_is_remote(application)) {
        // Another start runs: it gets this one's activation, with the
        // startup-notification id, and this process ends.
        const int status = g_application_run(application, 0, nullptr);
        std::fflush(nullptr);
        std::exit(status);
    }
    return Instance(std::move(registration));
}

// Builder

Builder::Builder() = default;

// Plugins are set up by build() in the order in which they are added.
Builder& Builder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}
Builder& Builder::setup(Setup step) {
    setup_ = std::move(step);
    return *this;
}
Builder& Builder::on_second_start(SecondStartHandler handler) {
    second_start_ = std::move(handler);
    return *this;
}

// Errors from claim() are reported first, then the plugins are set up, and the Core is made last.
// A failure on the way returns before any handler or signal source is installed.
std::expected<App, std::string> Builder::build(Instance instance, Context context) {
    std::unique_ptr<Registration> registration = std::move(instance.registration_);
    if (!registration->register_error.empty()) return std::unexpected(registration->register_error);
    if (!registration->display_error.empty()) return std::unexpected(registration->display_error);

    std::set<std::string, std::less<>> names;
    for (Plugin& plugin : plugins_) {
        // The name is entered before the setup runs, so the second plugin of the same name is
        // refused without being set up. Those set up before it are not undone.
        if (!names.insert(plugin.name).second) return std::unexpected("plugin " + plugin.name + " added twice");
        if (!plugin.setup) continue;
        const auto settings = context.plugins.find(plugin.name);
        // A plugin without an entry in the context's plugin settings gets a null pointer and has
        // to cope with it.
        const std::expected<void, std::string> done =
            plugin.setup(settings == context.plugins.end() ? nullptr : &*settings);
        if (!done) return std::unexpected("plugin " + plugin.name + ": " + done.error());
    }

    const Icon& icon = context.default_window_icon;
    if (!icon.rgba.empty()) {
        // Four bytes per pixel, so a 64 by 64 icon must have 16384 bytes. Starting with size_t
        // keeps the product from overflowing in 32 bits; a mismatch would let GTK read past the
        // data.
        if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
            return std::unexpected(std::string("the default window icon is not ") + std::to_string(icon.width) +
                                   "x" + std::to_string(icon.height) + " RGBA pixels");
        }
        // The pixbuf borrows the pixels and does not copy them, so they have to stay valid as long
        // as GTK uses the icon. A row is width * 4 bytes, without padding.
        GdkPixbuf* pixels = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                     static_cast<int>(icon.width * 4), nullptr, nullptr);
        gtk_window_set_default_icon(pixels);
        g_object_unref(pixels);
    }

    auto core = std::make_shared<Core>();
    // The thread that builds becomes the main thread, and App::run has to be called on it, as all
    // window work is checked against this id or assumes it.
    core->main_thread = std::this_thread::get_id();
    core->registration = std::move(registration);
    core->context = std::move(context);
    core->folders = folders::from_process();
    core->invoke_handler = std::move(invoke_handler_);
    core->setup = std::move(setup_);
    core->second_start = std::move(second_start_);
    // Set before the X error handler is installed further down, which reads it.
    the_core = core.get();

    GApplication* application = G_APPLICATION(core->registration->application);
    // No window keeps the program running; it runs until asked to end.
    g_application_hold(application);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), core.get());
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Each source owns a weak_ptr of its own, freed with the source, so none of them keeps the
        // core alive.
        g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, on_signal, new std::weak_ptr<Core>(core),
                               free_weak_core);
    }
    XSetIOErrorHandler(on_lost_display);
    // Events reach the pages through the bridge, on the main thread.
    const std::weak_ptr<Core> weak = core;
    // Makes sending events available as managed state, from any thread. It holds the core weakly,
    // since the core owns this very function and a strong reference would be a cycle.
    core->handle().manage(events::Sender{
        .send = [weak](std::string_view event, const nlohmann::ordered_json& payload,
                       std::optional<std::string_view> window) -> std::expected<void, std::string> {
            const std::shared_ptr<Core> alive = weak.lock();
            if (alive == nullptr) return std::unexpected(std::string("the event loop is gone"));
            std::optional<std::string> target;
            if (window) target = std::string(*window);
            // The function may run after the caller has returned, so it takes copies of the name,
            // the payload and the target instead of the views.
            const bool handed = alive->handle().run_on_main_thread(
                [weak, name = std::string(event), payload, target] {
                    const std::shared_ptr<Core> core = weak.lock();
                    // Before the first page window there is no bridge and no page to receive
                    // anything, so the event is dropped; the sender still gets success.
                    if (core == nullptr || core->bridge == nullptr) return;
                    core->bridge->send(name, payload, target ? std::optional<std::string_view>(*target) : std::nullopt);
                });
            if (!handed) return std::unexpected(std::string("the event loop is gone"));
            return {};
        }});
    return App(std::move(core));
}

// App

void App::run(RunEventHandler handler) {
    core_->run_events = std::move(handler);
    g_application_run(G_APPLICATION(core_->registration->application), 0, nullptr);
    core_->finish();
}

} // namespace quorel_desktop_lib::framework
