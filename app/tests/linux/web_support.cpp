/*
 * Drives a web view from a test by turning the default main loop, so it must be called on the
 * thread that runs that loop. A call first hooks a callback that will set a flag, then spin_until
 * iterates the loop until the flag is set or the deadline passes. Both waits on a view keep their
 * flag in shared ownership with the callback, so an early return leaves no dangling pointer.
 */
#include "web_support.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace quorel_desktop_lib::testing {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    // Wakes the loop now and then, so that the deadline is seen.
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Tested once before the loop, so a condition that already holds succeeds even with a limit of
    // zero.
    bool held = done();
    while (!held && Clock::now() < deadline) {
        // Blocks until some source is ready. With the 20 ms timer attached, an otherwise idle loop
        // passes the deadline by about one tick at most.
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

std::optional<std::string> evaluate(void* view, const std::string& script, std::chrono::milliseconds limit) {
    struct Outcome {
        bool done = false;
        std::optional<std::string> text;
    };
    // Shared with the callback: a page that answers after the deadline
    // writes to an outcome nobody reads any more.
    auto outcome = std::make_shared<Outcome>();
    // As a text made in the page: the page's own order of members.
    const std::string body = "return JSON.stringify(await (" + script + "));";
    // The script lands inside parentheses, so it must be an expression, not statements. The null
    // world name selects the page's own world.
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(view), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the heap-allocated pointer made for this call, so it is freed on both the
            // success and the error path.
            std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
            Outcome& out = **held;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr) {
                if (jsc_value_is_string(value)) {
                    gchar* json = jsc_value_to_string(value);
                    out.text = json;
                    g_free(json);
                } else {
                    // JSON.stringify gives undefined, not a string, for a value such as undefined
                    // or a function. That counts as an answer and becomes JSON null.
                    out.text = "null";
                }
                g_object_unref(value);
            } else {
                g_clear_error(&error);
            }
            out.done = true;
        },
        new std::shared_ptr<Outcome>(outcome));
    if (!spin_until([&] { return outcome->done; }, limit)) return std::nullopt;
    // Still none when the script failed: the callback then sets done without a text.
    return outcome->text;
}

nlohmann::ordered_json evaluate_json(void* view, const std::string& script, std::chrono::milliseconds limit) {
    const std::optional<std::string> text = evaluate(view, script, limit);
    if (!text) return nlohmann::ordered_json("<no result>");
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    return nlohmann::ordered_json::parse(*text, nullptr, false);
}

bool wait_loaded(void* view, const std::string& uri, std::chrono::milliseconds limit) {
    struct Watch {
        std::string uri;
        bool finished = false;
    };
    auto watch = std::make_shared<Watch>(Watch{.uri = uri});
    const gulong handler = g_signal_connect_data(
        view, "load-changed",
        G_CALLBACK(+[](WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
            auto& seen = **static_cast<std::shared_ptr<Watch>*>(data);
            const char* now = webkit_web_view_get_uri(web_view);
            // The address is compared character by character, so the caller must pass it in the
            // form the view reports.
            if (event == WEBKIT_LOAD_FINISHED && now != nullptr && seen.uri == now) seen.finished = true;
        }),
        new std::shared_ptr<Watch>(watch),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Watch>*>(data); }, GConnectFlags{});
    const bool loaded = spin_until([&] { return watch->finished; }, limit);
    // Disconnecting also releases the closure, whose notify function deletes the handler's own
    // pointer to the watch.
    g_signal_handler_disconnect(view, handler);
    return loaded;
}

} // namespace quorel_desktop_lib::testing
