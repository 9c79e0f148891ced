// The pages' bridge on WebKitGTK: one web context (the scheme, the website
// data and cache folders), one user content manager per view (so a call names
// its view), and the forwarding listener in a script world of its own.

#include "quorel_desktop_lib/page_bridge.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <utility>

namespace quorel_desktop_lib::page_bridge {

namespace {

// The script world the forwarding listener runs in; pages cannot reach it.
constexpr const char* WORLD = "quorel";
// The signal detail in make_view, "script-message-received::quorel", spells this name out, so the
// two have to change together.
constexpr const char* HANDLER = "quorel";

// Calls the page's receiver with the message, a JSON text handed over as an
// argument, so that nothing of it is ever read as script.
constexpr const char* RECEIVE = R"js(const receive = window.__quorel_receive;
if (typeof receive === "function") receive(JSON.parse(message));)js";

// A text shorter than the prefix compares unequal, because substr stops at its end. An empty
// prefix matches every text, which is why on_decide tests foreign_prefix for emptiness first.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string page_prefix() { return std::string(ORIGIN) + "/"; }

void open_with_desktop(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        g_printerr("failed to open %s: %s\n", uri.c_str(), error->message);
        g_clear_error(&error);
    }
}

} // namespace

// The map in Bridge::State holds the lasting reference to a view. Signal handlers and pending
// answers hold weak ones and lock them for each use, so a late event or reply finds nothing
// instead of a dead view.
struct View {
    // Weak, because the bridge owns its views through the state and a strong pointer back would
    // keep both alive for good.
    std::weak_ptr<Bridge> bridge;
    // Points into the bridge that owns this view, so the destroy handler locks the bridge before
    // it touches the map through here.
    Bridge::State* state = nullptr;
    std::string label;
    WebKitWebView* web_view = nullptr; // null once destroyed
    // Not owned after make_view: the web view holds the only reference kept from there on.
    WebKitUserContentManager* content = nullptr;
    std::string permitted; // a foreign page a test loads, once
    // The last pointer press, for "framework:start_dragging".
    bool pressed = false;
    // These four are what gtk_window_begin_move_drag asks for: the button, the pointer in root
    // window coordinates and the event's time. They mean something only while pressed is true.
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
};

struct Bridge::State {
    Options options;
    WebKitWebContext* context = nullptr;
    // The transparent std::less<> lets view and load_foreign look up a string_view without
    // building a string.
    std::map<std::string, std::shared_ptr<View>, std::less<>> views;
};

namespace {

// The address is null until something has been loaded, which counts as not ours.
bool shows_our_page(const View& view) {
    if (view.web_view == nullptr) return false;
    const char* uri = webkit_web_view_get_uri(view.web_view);
    return uri != nullptr && starts_with(uri, page_prefix());
}

// Messages are dropped, not queued, when the view is gone or shows a foreign page, so replies and
// events reach our own pages only. It touches the web view and so belongs on the main thread.
void deliver(View& view, const std::string& message) {
    if (!shows_our_page(view)) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The key becomes the name of the variable that RECEIVE reads, so both must say "message".
    g_variant_dict_insert_value(&arguments, "message", g_variant_new_string(message.c_str()));
    // The length -1 means the script ends at its null byte. The null world name selects the page's
    // own world, where its receiver lives, and with no callback the outcome is not waited for.
    webkit_web_view_call_async_javascript_function(view.web_view, RECEIVE, -1, g_variant_dict_end(&arguments),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The answer to a call, from any thread: delivered on the main loop.
void answer(const std::weak_ptr<View>& target, std::string message) {
    struct Pending {
        std::weak_ptr<View> view;
        std::string message;
    };
    // A null context is the default one. On the thread that runs it the function is called at
    // once, before answer returns; from another thread it is queued. The last argument frees the
    // Pending after either path.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* pending = static_cast<Pending*>(data);
            // Locked only here, on the main loop, so an answer to a view closed in the meantime is
            // simply dropped.
            if (const std::shared_ptr<View> view = pending->view.lock()) deliver(*view, pending->message);
            return G_SOURCE_REMOVE;
        },
        new Pending{target, std::move(message)}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

// The framework's own calls; none when `cmd` is not one.
std::optional<std::expected<Json, std::string>> framework_call(Bridge::State& state, View& view,
                                                               const std::string& cmd) {
    if (cmd == "framework:version") return Json(state.options.version);
    if (cmd == "framework:close") {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view.web_view));
        // gtk_widget_get_toplevel gives back the topmost widget even when that is no window, so
        // the type has to be checked.
        if (GTK_IS_WINDOW(top)) {
            // After the answer has been handed over: the view goes with it.
            g_object_ref(top);
            // The reference taken above keeps the window valid until the idle call has run, and
            // g_object_unref then gives it back.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    gtk_widget_destroy(GTK_WIDGET(data));
                    return G_SOURCE_REMOVE;
                },
                top, g_object_unref);
        }
        // A JSON null is still an answer, unlike std::nullopt, so on_message replies and does not
        // go on to dispatch.
        return Json(nullptr);
    }
    if (cmd == "framework:start_dragging") {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view.web_view));
        // The press has to come from on_press and not yet be ended by on_release, since the window
        // manager continues the drag from that very press.
        if (!view.pressed || !GTK_IS_WINDOW(top)) return std::unexpected(std::string("no pointer button is held down"));
        gtk_window_begin_move_drag(GTK_WINDOW(top), static_cast<gint>(view.button), view.root_x, view.root_y,
                                   view.time);
        return Json(nullptr);
    }
    return std::nullopt;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const std::shared_ptr<View> view = static_cast<std::weak_ptr<View>*>(data)->lock();
    if (view == nullptr || view->web_view == nullptr) return;
    Bridge::State& state = *view->state;
    // The sender check: the world's listener exists only in the top frame of
    // our pages, and the page must still be ours and its window granted.
    const char* uri = webkit_web_view_get_uri(view->web_view);
    // A missing address is passed as an empty text. A refused call gets no answer at all, not even
    // an error.
    if (!accepts_call(uri != nullptr ? uri : "", view->label, state.options.labels)) return;

    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Starts out as a failure with a null id, so a body that is not a string takes the same
    // "invalid message" path as one that read_message rejects. The error side carries the id to
    // answer with.
    std::expected<Message, Json> message = std::unexpected(Json(nullptr));
    if (jsc_value_is_string(value)) {
        // The text is a copy that belongs to the caller, hence the g_free once it has been read.
        gchar* text = jsc_value_to_string(value);
        message = read_message(text);
        g_free(text);
    }
    // The reply may be kept long after this handler returns, so it must not keep the view alive.
    const std::weak_ptr<View> target = view;
    if (!message) {
        answer(target, reply_text(message.error(), std::unexpected(std::string("invalid message"))));
        return;
    }
    // Tried before dispatch, so the application cannot take over a command the framework answers
    // itself.
    if (auto done = framework_call(state, *view, message->cmd)) {
        answer(target, reply_text(message->id, *done));
        return;
    }
    // The arguments are moved out, but the command and id are copied, because the unknown-command
    // answer below still needs them. The reply may be called from any thread, since answer moves
    // the work to the main loop.
    framework::Invoke call{
        .command = message->cmd,
        .arguments = std::move(message->args),
        .window = view->label,
        .reply = [target, id = message->id](std::expected<Json, std::string> result) {
            answer(target, reply_text(id, result));
        },
    };
    // A false result means nobody took the call, and the error is sent here. A dispatch that
    // returns false must therefore not have used the reply too, or the page would get two answers
    // for one id.
    if (!state.options.dispatch || !state.options.dispatch(call))
        answer(target, reply_text(message->id, std::unexpected("unknown command " + message->cmd)));
}

// Each connection owns a weak_ptr of its own on the heap, and GLib calls this when the closure
// goes, so none may be shared between two signals.
void free_weak_view(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<View>*>(data); }

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (const std::shared_ptr<View> view = static_cast<std::weak_ptr<View>*>(data)->lock()) {
        view->pressed = true;
        view->button = event->button;
        // Root coordinates arrive as doubles and lose their fraction: 412.8 becomes 412.
        view->root_x = static_cast<gint>(event->x_root);
        view->root_y = static_cast<gint>(event->y_root);
        view->time = event->time;
    }
    // FALSE lets the event go on to WebKit, so the page still sees its clicks.
    return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
    if (const std::shared_ptr<View> view = static_cast<std::weak_ptr<View>*>(data)->lock()) view->pressed = false;
    return FALSE;
}

// TRUE tells WebKit that the decision was made here; FALSE leaves it to the default handling, as
// for response decisions.
gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    const std::shared_ptr<View> view = static_cast<std::weak_ptr<View>*>(data)->lock();
    if (view == nullptr) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const Options& options = view->state->options;
    // Only a navigation in place can be allowed. A request for a new window always falls through
    // to the refusal below, even for one of our own pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        const bool permitted = !view->permitted.empty() && uri == view->permitted;
        // Cleared on its first match, so a second navigation to the same address needs the foreign
        // prefix to pass.
        if (permitted) view->permitted.clear();
        if (starts_with(uri, page_prefix()) || permitted ||
            (!options.foreign_prefix.empty() && starts_with(uri, options.foreign_prefix))) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    webkit_policy_decision_ignore(decision);
    // Reached only for refused addresses. From our page, an https: link opens outside the view,
    // while an http: link just does nothing. A foreign page cannot open anything outside.
    if (shows_our_page(*view) && (starts_with(uri, "https:") || starts_with(uri, "mailto:"))) {
        if (options.open_uri) options.open_uri(uri);
        else open_with_desktop(uri);
    }
    return TRUE;
}

// Asks made to the scheme: the embedded file at the path, with the policy.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const Bridge::State& state = *static_cast<Bridge::State*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<assets::Asset> asset;
    // Anything outside our origin leaves the asset empty and ends as the same 404 as an unknown
    // path.
    if (starts_with(uri, page_prefix()) && path != nullptr) asset = state.options.assets.get(path);

    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (asset) {
        // Read before the next line moves the bytes out and leaves the vector without them.
        length = static_cast<gint64>(asset->bytes.size());
        // The vector goes to the heap so that GBytes can point into it without a copy. It is
        // deleted when the last reference to the bytes goes, which may be after this function has
        // returned.
        auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
        GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                  [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); },
                                                  bytes);
        stream = g_memory_input_stream_new_from_bytes(body);
        g_bytes_unref(body);
    } else {
        stream = g_memory_input_stream_new();
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    // The asset still counts as present: only its bytes were moved away, and the content type is
    // intact.
    if (asset) {
        const std::string type(asset->content_type);
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
    } else {
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
        webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    }
    // Set on the 404 as well, so each response carries the policy.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", state.options.security_policy.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(ORIGIN).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

} // namespace

Bridge::Bridge(Options options) : state_(std::make_unique<State>()) { state_->options = std::move(options); }

Bridge::~Bridge() {
    if (state_->context != nullptr) g_object_unref(state_->context);
}

std::shared_ptr<Bridge> Bridge::create(Options options) {
    // Held by a shared_ptr from the start, because make_view calls weak_from_this.
    std::shared_ptr<Bridge> bridge(new Bridge(std::move(options)));
    State& state = *bridge->state_;
    const std::string data = state.options.data_folder ? state.options.data_folder->string() : std::string();
    const std::string cache = state.options.cache_folder ? state.options.cache_folder->string() : std::string();
    // With neither folder given, nothing is kept on disk. With just one, the other is passed as
    // null, which leaves it to WebKit's default; a null value does not end the property list, only
    // the null in the place of a name does.
    WebKitWebsiteDataManager* manager =
        state.options.data_folder || state.options.cache_folder
            ? webkit_website_data_manager_new("base-data-directory", data.empty() ? nullptr : data.c_str(),
                                              "base-cache-directory", cache.empty() ? nullptr : cache.c_str(),
                                              nullptr)
            : webkit_website_data_manager_new_ephemeral();
    state.context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    const std::string scheme(SCHEME);
    // The handler gets the bare state. Its address is stable because the state sits behind a
    // unique_ptr, however the Bridge itself is held.
    webkit_web_context_register_uri_scheme(state.context, scheme.c_str(), on_scheme_request, &state, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.context);
    // Secure makes WebKit treat the pages like https ones; CORS-enabled lets cross-origin requests
    // to the scheme be made, which on_scheme_request answers with its allow header.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return bridge;
}

// The order matters: script and message handler go on the content manager first, then the widget
// is made with it, the signals are connected, the view enters the map, and only then does the page
// load.
std::expected<void*, std::string> Bridge::make_view(const std::string& label, std::string_view page) {
    State& state = *state_;
    // A label can be used again once its earlier view has been destroyed.
    if (const auto it = state.views.find(label); it != state.views.end() && it->second->web_view != nullptr)
        return std::unexpected("a page view for " + label + " exists");

    auto view = std::make_shared<View>();
    view->bridge = weak_from_this();
    view->state = &state;
    view->label = label;
    view->content = webkit_user_content_manager_new();
    const std::string allowed = page_prefix() + "*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    const std::string script = state.options.forwarder.empty() ? std::string(FORWARDER) : state.options.forwarder;
    // Injected at document start, so the listener is in place before the page's own scripts run,
    // and only in pages that match the allow list.
    WebKitUserScript* forwarder =
        webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, WORLD, allow_list, nullptr);
    webkit_user_content_manager_add_script(view->content, forwarder);
    webkit_user_script_unref(forwarder);
    webkit_user_content_manager_register_script_message_handler_in_world(view->content, HANDLER, WORLD);
    g_signal_connect_data(view->content, "script-message-received::quorel", G_CALLBACK(on_message),
                          new std::weak_ptr<View>(view), free_weak_view, GConnectFlags{});

    // The web context can be set only while the view is being constructed, hence g_object_new with
    // properties.
    auto* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context, "user-content-manager",
                                           view->content, nullptr));
    g_object_unref(view->content); // the view holds it
    view->web_view = WEBKIT_WEB_VIEW(widget);
    WebKitSettings* settings = webkit_web_view_get_settings(view->web_view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect_data(widget, "decide-policy", G_CALLBACK(on_decide), new std::weak_ptr<View>(view),
                          free_weak_view, GConnectFlags{});
    // GTK delivers button events only to widgets that ask for them, and on_press and on_release
    // depend on these.
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect_data(widget, "button-press-event", G_CALLBACK(on_press), new std::weak_ptr<View>(view),
                          free_weak_view, GConnectFlags{});
    g_signal_connect_data(widget, "button-release-event", G_CALLBACK(on_release), new std::weak_ptr<View>(view),
                          free_weak_view, GConnectFlags{});
    g_signal_connect_data(
        widget, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer data) {
            if (const std::shared_ptr<View> gone = static_cast<std::weak_ptr<View>*>(data)->lock()) {
                // Cleared before anything else, so whoever still holds the view sees that its
                // widget is gone.
                gone->web_view = nullptr;
                if (const std::shared_ptr<Bridge> bridge = gone->bridge.lock()) {
                    auto& views = gone->state->views;
                    // The label may already belong to a newer view, so the entry is erased only if
                    // it is this very one.
                    if (const auto it = views.find(gone->label); it != views.end() && it->second == gone)
                        views.erase(it);
                }
            }
        }),
        new std::weak_ptr<View>(view), free_weak_view, GConnectFlags{});
    // Has to come before the load: the handlers hold weak references, and without this entry
    // on_decide would find no view and refuse the first page.
    state.views[label] = view;
    // No slash is added between origin and page, so the page should bring its own, as in
    // "/index.html".
    webkit_web_view_load_uri(view->web_view, (std::string(ORIGIN) + std::string(page)).c_str());
    // A new GTK widget has a floating reference, which the container it is put into takes over.
    return static_cast<void*>(widget);
}

// Null for a label without a view.
void* Bridge::view(std::string_view label) const {
    const auto it = state_->views.find(label);
    return it == state_->views.end() ? nullptr : it->second->web_view;
}

// Without a window the event goes to each view; a label that matches none sends nothing. Unlike
// answer, this does not move to the main loop, so it has to be called there.
void Bridge::send(std::string_view event, const Json& payload, std::optional<std::string_view> window) {
    const std::string message = event_text(event, payload);
    for (auto& [label, view] : state_->views) {
        if (!window || *window == label) deliver(*view, message);
    }
}

void Bridge::load_foreign(std::string_view label, const std::string& uri) {
    const auto it = state_->views.find(label);
    if (it == state_->views.end() || it->second->web_view == nullptr) return;
    // Set before the load, because on_decide looks for it when the navigation comes in. The
    // comparison is exact, so the address must be spelt as WebKit reports it.
    it->second->permitted = uri;
    webkit_web_view_load_uri(it->second->web_view, uri.c_str());
}

} // namespace quorel_desktop_lib::page_bridge
