// A page's "get_prefs" call in a real web view of the pages' bridge: the page
// sends the call, the application answers it with the preferences, the page
// gets the reply. Each iteration is started and awaited from the application
// side, which adds one hop of its own; `PageHop` measures that hop alone, so
// the round trip is the difference of the two.
//
// Needs an X display (DISPLAY; on a machine without one run under xvfb-run).

#include "run_status.hpp"

#include "quorel_desktop_lib/commands.hpp"
#include "quorel_desktop_lib/page_bridge.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/run.hpp"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>

namespace quorel_bench {
const quorel_desktop_lib::assets::Assets& bridge_pages();
} // namespace quorel_bench

namespace {

using namespace quorel_desktop_lib;
using Clock = std::chrono::steady_clock;

struct Page {
    prefs::PrefsState prefs;
    commands::Services services;
    std::shared_ptr<page_bridge::Bridge> bridge;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// Runs `body` (an async function body) in the page and waits for it; false
// when it failed or took over 10 s.
bool run_in_page(WebKitWebView* view, const char* body) {
    struct Outcome {
        bool done = false;
        bool ok = false;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            out->ok = value != nullptr && jsc_value_to_boolean(value);
            if (value != nullptr) g_object_unref(value);
            g_clear_error(&error);
            out->done = true;
        },
        &outcome);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    // Wakes the waiting loop now and then, so that the deadline is seen.
    const guint tick = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!outcome.done && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return outcome.done && outcome.ok;
}

// The page, loaded; null when there is no display or it does not load.
Page* page() {
    static Page* made = [] () -> Page* {
        if (!gtk_init_check(nullptr, nullptr)) return nullptr;
        auto* page = new Page;
        page->services.prefs = &page->prefs;
        page->bridge = page_bridge::Bridge::create(page_bridge::Options{
            .assets = quorel_bench::bridge_pages(),
            .security_policy = run::generated_context({}).security_policy,
            .data_folder = {},
            .cache_folder = {},
            .version = "1.1.1",
            .labels = {"settings"},
            .dispatch = [page](framework::Invoke& call) { return commands::invoke(page->services, call); },
            .open_uri = [](const std::string&) {},
            .foreign_prefix = {},
            .forwarder = {},
        });
        std::expected<void*, std::string> view = page->bridge->make_view("settings", "/bridge.html");
        if (!view) return nullptr;
        page->view = WEBKIT_WEB_VIEW(*view);
        page->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(page->window), GTK_WIDGET(page->view));
        gtk_widget_show_all(page->window);
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            if (run_in_page(page->view, "return typeof window.roundTrip === 'function';")) return page;
        }
        return nullptr;
    }();
    return made;
}

void PageHop(benchmark::State& state) {
    Page* loaded = page();
    if (loaded == nullptr) {
        state.SkipWithError("no display, or the page did not load");
        quorel_bench::fail_run("page bridge: no display, or the page did not load");
        return;
    }
    for (auto _ : state) {
        if (!run_in_page(loaded->view, "return true;")) {
            state.SkipWithError("the page did not answer");
            return;
        }
    }
}
BENCHMARK(PageHop)->Unit(benchmark::kMillisecond)->UseRealTime();

void GetPrefsRoundTrip(benchmark::State& state) {
    Page* loaded = page();
    if (loaded == nullptr) {
        state.SkipWithError("no display, or the page did not load");
        quorel_bench::fail_run("page bridge: no display, or the page did not load");
        return;
    }
    for (auto _ : state) {
        if (!run_in_page(loaded->view, "const reply = await window.roundTrip(); return reply.ok === true;")) {
            state.SkipWithError("no reply");
            return;
        }
    }
}
BENCHMARK(GetPrefsRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
