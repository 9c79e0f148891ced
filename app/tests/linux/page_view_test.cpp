// The pages' bridge in real web views on a private X server: pages of the
// embedded test set call commands, get their replies and events, and pages
// that are not ours (a foreign page on a local server, in the view or in a
// frame, or a view of another window) reach nothing.

#include "quorel_desktop_lib/commands.hpp"
#include "quorel_desktop_lib/page_bridge.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/run.hpp"

#include "linux/support.hpp"
#include "linux/web_support.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace quorel_desktop_lib_tests {
const quorel_desktop_lib::assets::Assets& bridge();
} // namespace quorel_desktop_lib_tests

// The web views run in this test process: the desktop and web libraries'
// process-long memory is not the program's (as in tests/lsan.supp, which the
// tests' children are given).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libgobject-2.0.so\nleak:libglib-2.0.so\nleak:libgio-2.0.so\n"
           "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libX11.so\nleak:libatk\n"
           "leak:libgdk_pixbuf\nleak:libjavascriptcoregtk\nleak:libwebkit2gtk\nleak:libsoup\nleak:libharfbuzz\n"
           "leak:libepoxy\nleak:libgstreamer\n";
}

namespace {

using namespace quorel_desktop_lib;
namespace support = quorel_desktop_lib::testing;
using Json = nlohmann::ordered_json;
using support::evaluate;
using support::evaluate_json;
using support::spin_until;
using support::wait_loaded;

// A local HTTP server of one foreign page that tries every way to call.
class ForeignServer {
public:
    ForeignServer() {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(
            server_, "/",
            [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
                static constexpr const char* PAGE = R"(<!doctype html><html><head><title>foreign</title></head><body><script>
const call = JSON.stringify({cmd: "update_prefs", args: {changes: {paused: true}}, id: "foreign"});
document.dispatchEvent(new CustomEvent("quorel:invoke", {detail: call}));
try { window.webkit.messageHandlers.quorel.postMessage(call); } catch (e) {}
try { parent.document.dispatchEvent(new CustomEvent("quorel:invoke", {detail: call})); } catch (e) {}
try { parent.call("update_prefs", {changes: {paused: true}}, "foreign"); } catch (e) {}
document.title = "posted";
if (parent !== window) parent.postMessage("posted", "*");
</script></body></html>)";
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, PAGE, std::strlen(PAGE));
            },
            nullptr, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            ADD_FAILURE() << error->message;
            g_clear_error(&error);
            return;
        }
        GSList* uris = soup_server_get_uris(server_);
        if (uris != nullptr) {
            gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
            origin_ = text;
            g_free(text);
            if (!origin_.empty() && origin_.back() == '/') origin_.pop_back();
        }
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~ForeignServer() { g_object_unref(server_); }
    ForeignServer(const ForeignServer&) = delete;
    ForeignServer& operator=(const ForeignServer&) = delete;

    const std::string& origin() const { return origin_; } // "http://127.0.0.1:<port>"

private:
    SoupServer* server_ = nullptr;
    std::string origin_;
};

class PageView : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DISPLAY", support::shared_server().name().c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    void TearDown() override {
        for (GtkWidget* window : windows_) gtk_widget_destroy(window);
        windows_.clear();
        bridge_.reset();
    }

    page_bridge::Options options() {
        page_bridge::Options made;
        made.assets = quorel_desktop_lib_tests::bridge();
        made.security_policy = run::generated_context({}).security_policy;
        made.version = "1.1.1";
        made.labels = {"settings", "onboarding"};
        made.dispatch = [this](framework::Invoke& call) {
            calls_.push_back(call.command + " " + std::get<Json>(call.arguments).dump());
            if (dispatch_) return dispatch_(call);
            return false;
        };
        made.open_uri = [this](const std::string& uri) { opened_.push_back(uri); };
        return made;
    }

    void start(page_bridge::Options made) { bridge_ = page_bridge::Bridge::create(std::move(made)); }

    // A shown window labelled `label` with a view of `page`, loaded.
    void* open(const std::string& label, const std::string& page = "/bridge.html") {
        std::expected<void*, std::string> view = bridge_->make_view(label, page);
        if (!view) {
            ADD_FAILURE() << view.error();
            return nullptr;
        }
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_container_add(GTK_CONTAINER(window), static_cast<GtkWidget*>(*view));
        gtk_widget_show_all(window);
        windows_.push_back(window);
        EXPECT_TRUE(wait_loaded(*view, std::string(page_bridge::ORIGIN) + page)) << "the page did not load";
        EXPECT_EQ(evaluate_json(*view, "typeof window.call"), Json("function"));
        return *view;
    }

    // Waits for the page to hold `count` messages and gives them.
    Json received(void* view, std::size_t count) {
        Json messages;
        spin_until([&] {
            messages = evaluate_json(view, "window.received");
            return messages.is_array() && messages.size() >= count;
        });
        return messages;
    }

    std::shared_ptr<page_bridge::Bridge> bridge_;
    std::vector<GtkWidget*> windows_;
    std::vector<std::string> calls_;
    std::vector<std::string> opened_;
    std::function<bool(framework::Invoke&)> dispatch_;
};

// Answers "echo" with its `text` and "fail" with its `text` as the error.
bool echo(framework::Invoke& call) {
    const Json& args = std::get<Json>(call.arguments);
    if (call.command == "echo") call.reply(args.at("text"));
    else if (call.command == "fail") call.reply(std::unexpected(args.at("text").get<std::string>()));
    else return false;
    return true;
}

TEST_F(PageView, GetPrefsRepliesTheCompactObject) {
    prefs::PrefsState state;
    commands::Services services;
    services.prefs = &state;
    dispatch_ = [&](framework::Invoke& call) { return commands::invoke(services, call); };
    start(options());
    void* view = open("settings");
    evaluate(view, "window.call('get_prefs', {}, 1)");
    const Json messages = received(view, 1);
    ASSERT_EQ(messages.size(), 1u);
    const Json& reply = messages[0];
    EXPECT_EQ(reply["kind"], "reply");
    EXPECT_EQ(reply["id"], 1);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["value"].size(), 26u);
    EXPECT_EQ(reply["value"], Json::parse(state.get().serialize(prefs::Form::Compact)));
}

TEST_F(PageView, PayloadsAndErrorTextsArriveIntact) {
    dispatch_ = echo;
    start(options());
    void* view = open("settings");
    const std::vector<std::string> texts{"quote \" here", "back \\ slash", "line\nfeed", "sep\u2028arator",
                                         "</script><script>window.hacked = 1</script>", "'); window.hacked = 2; ('"};
    for (std::size_t index = 0; index < texts.size(); ++index) {
        const Json args{{"text", texts[index]}};
        evaluate(view, "window.call('echo', " + args.dump() + ", " + std::to_string(index) + ")");
        evaluate(view, "window.call('fail', " + args.dump() + ", 'f" + std::to_string(index) + "')");
    }
    for (const std::string& text : texts) bridge_->send("update-ready", Json(text), std::nullopt);
    const Json messages = received(view, texts.size() * 3);
    ASSERT_EQ(messages.size(), texts.size() * 3);
    std::vector<Json> values;
    std::vector<Json> errors;
    std::vector<Json> payloads;
    for (const Json& message : messages) {
        if (message["kind"] == "event") payloads.push_back(message["payload"]);
        else if (message["ok"] == true) values.push_back(message["value"]);
        else errors.push_back(message["error"]);
    }
    const std::vector<Json> expected(texts.begin(), texts.end());
    EXPECT_EQ(values, expected);
    EXPECT_EQ(errors, expected);
    EXPECT_EQ(payloads, expected);
    EXPECT_EQ(evaluate_json(view, "window.hacked === undefined"), Json(true));
}

TEST_F(PageView, MalformedCallsRunNothingAndAreAnsweredInvalidMessage) {
    dispatch_ = echo;
    start(options());
    void* view = open("settings");
    const std::vector<std::string> scripts{
        "window.post('['.repeat(100000) + ']'.repeat(100000))",
        "window.post('{\"cmd\":\"echo\",\"args\":' + '['.repeat(128) + ']'.repeat(128) + ',\"id\":1}')",
        "window.post('{\"cmd\":\"echo\",\"args\":{\"text\":\"' + 'x'.repeat(16 * 1024 * 1024) + '\"},\"id\":2}')",
        "window.post('{\"cmd\":\"echo\",\"id\":3}')",
        "window.post('{\"cmd\":7,\"args\":{},\"id\":4}')",
        "window.post('{\"cmd\":\"echo\",\"args\":{},\"id\":5,\"more\":1}')",
        "window.post('[1, 2]')",
        "window.post('{\"cmd\":')",
        "document.dispatchEvent(new CustomEvent('quorel:invoke', {detail: {cmd: 'echo', args: {}, id: 6}}))",
    };
    for (const std::string& script : scripts) evaluate(view, script);
    const Json messages = received(view, scripts.size());
    ASSERT_EQ(messages.size(), scripts.size());
    const std::vector<Json> ids{nullptr, nullptr, nullptr, 3, 4, 5, nullptr, nullptr, nullptr};
    for (std::size_t index = 0; index < scripts.size(); ++index) {
        EXPECT_EQ(messages[index]["ok"], false) << index;
        EXPECT_EQ(messages[index]["error"], "invalid message") << index;
        EXPECT_EQ(messages[index]["id"], ids[index]) << index;
    }
    EXPECT_TRUE(calls_.empty());
}

TEST_F(PageView, ACallNestedToTheLimitRuns) {
    dispatch_ = echo;
    start(options());
    void* view = open("settings");
    // 126 arrays inside the call's object and its arguments: 128 levels in all.
    evaluate(view, "window.post('{\"cmd\":\"echo\",\"args\":{\"text\":' + '['.repeat(126) + ']'.repeat(126) + "
                   "'},\"id\":1}')");
    const Json messages = received(view, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["ok"], true);
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(PageView, FrameworkCallsAndUnknownCommands) {
    start(options());
    void* view = open("settings");
    evaluate(view, "window.call('framework:version', {}, 1)");
    evaluate(view, "window.call('no_such_command', {}, 2)");
    const Json messages = received(view, 2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], Json::parse(R"({"kind":"reply","id":1,"ok":true,"value":"1.1.1"})"));
    EXPECT_EQ(messages[1],
              Json::parse(R"({"kind":"reply","id":2,"ok":false,"error":"unknown command no_such_command"})"));

    evaluate(view, "window.call('framework:close', {}, 3)");
    EXPECT_TRUE(spin_until([&] { return bridge_->view("settings") == nullptr; }));
    windows_.clear(); // gone with its view
}

TEST_F(PageView, EventsGoToTheWindowTheyAreFor) {
    start(options());
    void* settings = open("settings");
    void* onboarding = open("onboarding");
    bridge_->send("settings-navigate", Json("about"), "settings");
    bridge_->send("prefs-changed", Json{{"paused", true}}, std::nullopt);
    const Json to_settings = received(settings, 2);
    const Json to_onboarding = received(onboarding, 1);
    EXPECT_EQ(to_settings, Json::parse(R"([{"kind":"event","event":"settings-navigate","payload":"about"},
        {"kind":"event","event":"prefs-changed","payload":{"paused":true}}])"));
    EXPECT_EQ(to_onboarding, Json::parse(R"([{"kind":"event","event":"prefs-changed","payload":{"paused":true}}])"));
}

// A control call from our page, answered: calls made before it from the
// same view have been decided by then.
void control_call(void* view, std::size_t already) {
    evaluate(view, "window.call('echo', {text: 'control'}, 'control')");
    Json messages;
    spin_until([&] {
        messages = evaluate_json(view, "window.received");
        return messages.is_array() && messages.size() > already;
    });
    ASSERT_TRUE(messages.is_array() && messages.size() == already + 1) << messages.dump();
    EXPECT_EQ(messages.back()["id"], "control");
}

TEST_F(PageView, AForeignPageInTheViewReachesNothing) {
    ForeignServer server;
    dispatch_ = echo;
    page_bridge::Options made = options();
    made.foreign_prefix = server.origin() + "/";
    start(std::move(made));
    void* view = open("settings");
    const std::string foreign = server.origin() + "/foreign.html";
    bridge_->load_foreign("settings", foreign);
    // Asked only once the page has loaded: while the view moves to another
    // site, a script may go to the page being left, which never answers.
    ASSERT_TRUE(wait_loaded(view, foreign));
    EXPECT_EQ(evaluate_json(view, "document.title"), Json("posted"));
    // Back to our page, which then calls.
    const std::string ours = std::string(page_bridge::ORIGIN) + "/bridge.html";
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ours.c_str());
    ASSERT_TRUE(wait_loaded(view, ours));
    control_call(view, 0);
    EXPECT_EQ(calls_, std::vector<std::string>{"echo {\"text\":\"control\"}"});
}

TEST_F(PageView, AForeignFrameInOurPageReachesNothing) {
    ForeignServer server;
    dispatch_ = echo;
    page_bridge::Options made = options();
    made.foreign_prefix = server.origin() + "/";
    // The frame is let in for the test; the pages' own policy has none.
    const std::string none = "frame-src 'none'";
    const std::size_t at = made.security_policy.find(none);
    ASSERT_NE(at, std::string::npos);
    made.security_policy.replace(at, none.size(), "frame-src " + server.origin());
    start(std::move(made));
    void* view = open("settings");
    evaluate(view, "window.frame('" + server.origin() + "/framed.html')");
    EXPECT_TRUE(spin_until([&] { return evaluate_json(view, "window.notes") == Json::parse(R"(["posted"])"); }));
    control_call(view, 0);
    EXPECT_EQ(calls_, std::vector<std::string>{"echo {\"text\":\"control\"}"});
}

// The frame policy, opened for a test to frames of `sources`.
std::string framing(std::string policy, const std::string& sources) {
    const std::string none = "frame-src 'none'";
    const std::size_t at = policy.find(none);
    if (at == std::string::npos) ADD_FAILURE() << "the policy has no " << none;
    else policy.replace(at, none.size(), "frame-src " + sources);
    return policy;
}

// A frame of our own page inside our page (same origin, so the frame's page
// is trusted code too): its own calls reach nothing, for only the top frame
// has the forwarder.
TEST_F(PageView, AFrameOfOurOwnPageInOurPageReachesNothing) {
    dispatch_ = echo;
    page_bridge::Options made = options();
    made.security_policy = framing(made.security_policy, "quorel:");
    start(std::move(made));
    void* view = open("settings");
    evaluate(view, "window.frame('/bridge.html')");
    ASSERT_TRUE(spin_until([&] {
        return evaluate_json(view, "typeof document.querySelector('iframe')?.contentWindow?.call") == Json("function");
    }));
    evaluate(view, "document.querySelector('iframe').contentWindow.call('echo', {text: 'framed'}, 'framed')");
    control_call(view, 0);
    EXPECT_EQ(calls_, std::vector<std::string>{"echo {\"text\":\"control\"}"});
}

// A forwarder without its own checks (in place of the built-in one): what
// still holds is where the view puts it, the top frame of our pages only.
// It marks the page's title when asked, so that where it is can be seen.
constexpr const char* BARE_FORWARDER = R"js((() => {
  const handler = window.webkit.messageHandlers.quorel;
  document.addEventListener("quorel:probe", () => { document.title += "+forwarder"; });
  document.addEventListener("quorel:invoke", (event) => {
    handler.postMessage(typeof event.detail === "string" ? event.detail : null);
  });
})();)js";

TEST_F(PageView, TheForwarderGoesOnlyIntoTheTopFrameOfOurPages) {
    ForeignServer server;
    dispatch_ = echo;
    page_bridge::Options made = options();
    made.forwarder = BARE_FORWARDER;
    made.foreign_prefix = server.origin() + "/";
    made.security_policy = framing(made.security_policy, "quorel:");
    start(std::move(made));
    void* view = open("settings");
    const std::string probe =
        "(() => { document.dispatchEvent(new CustomEvent('quorel:probe')); return document.title; })()";
    EXPECT_EQ(evaluate_json(view, probe), Json("bridge+forwarder"));

    // A frame of our own page: no forwarder there, so its call goes nowhere,
    // although the view shows our page in a granted window.
    evaluate(view, "window.frame('/bridge.html')");
    ASSERT_TRUE(spin_until([&] {
        return evaluate_json(view, "typeof document.querySelector('iframe')?.contentWindow?.call") == Json("function");
    }));
    EXPECT_EQ(evaluate_json(view, "(() => { const d = document.querySelector('iframe').contentDocument; "
                                  "d.dispatchEvent(new CustomEvent('quorel:probe')); return d.title; })()"),
              Json("bridge"));
    evaluate(view, "document.querySelector('iframe').contentWindow.call('echo', {text: 'framed'}, 'framed')");
    control_call(view, 0);
    EXPECT_EQ(calls_, std::vector<std::string>{"echo {\"text\":\"control\"}"});

    // A foreign page in the view: no forwarder there either.
    const std::string foreign = server.origin() + "/foreign.html";
    bridge_->load_foreign("settings", foreign);
    ASSERT_TRUE(wait_loaded(view, foreign));
    EXPECT_EQ(evaluate_json(view, probe), Json("posted"));
}

// Our own page's scripts reach the application only through the forwarder:
// the message handler lives in the forwarder's script world, not in the
// page's, although the view shows our page in a granted window.
TEST_F(PageView, OurPageReachesTheHandlerOnlyThroughTheForwarder) {
    dispatch_ = echo;
    start(options());
    void* view = open("settings");
    EXPECT_EQ(evaluate_json(view, "typeof window.webkit?.messageHandlers?.quorel"), Json("undefined"));
    evaluate(view, "try { window.webkit.messageHandlers.quorel.postMessage("
                   "JSON.stringify({cmd: 'echo', args: {text: 'direct'}, id: 'direct'})); } catch (e) {}");
    control_call(view, 0);
    EXPECT_EQ(calls_, std::vector<std::string>{"echo {\"text\":\"control\"}"});
}

// The forwarder's own checks, alone: given to every frame of every page (as
// the view never gives it), it forwards only from the top frame of a page
// of our scheme.
struct ForwarderAlone {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    void* view = nullptr;
    std::vector<std::string> posted;

    ForwarderAlone() {
        webkit_web_context_register_uri_scheme(
            context, "quorel",
            [](WebKitURISchemeRequest* request, gpointer) {
                const std::string path = webkit_uri_scheme_request_get_path(request);
                const std::string page =
                    path == "/inner.html"
                        ? "<!doctype html><title>inner</title>"
                        : "<!doctype html><title>outer</title><iframe src=\"quorel://localhost/inner.html\"></iframe>";
                GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(page.c_str()),
                                                                           static_cast<gssize>(page.size()), g_free);
                webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
                g_object_unref(stream);
            },
            nullptr, nullptr);
        // As the bridge registers its scheme: pages of one host are one origin.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "quorel");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorel");
        WebKitUserScript* script =
            webkit_user_script_new_for_world(std::string(page_bridge::FORWARDER).c_str(),
                                             WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "alone", nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler_in_world(content, "quorel", "alone");
        g_signal_connect(content, "script-message-received::quorel",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                             JSCValue* value = webkit_javascript_result_get_js_value(result);
                             gchar* text = jsc_value_to_string(value);
                             static_cast<ForwarderAlone*>(data)->posted.emplace_back(text);
                             g_free(text);
                         }),
                         this);
        GtkWidget* widget = GTK_WIDGET(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        gtk_container_add(GTK_CONTAINER(window), widget);
        gtk_widget_show_all(window);
        view = widget;
    }
    ~ForwarderAlone() {
        gtk_widget_destroy(window);
        g_object_unref(content);
        g_object_unref(context);
    }
    ForwarderAlone(const ForwarderAlone&) = delete;
    ForwarderAlone& operator=(const ForwarderAlone&) = delete;

    void load(const std::string& uri) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
        EXPECT_TRUE(wait_loaded(view, uri));
    }
    // Posts `id` from the document that `where` names, then once more from
    // the top frame, and gives what arrived once the second is in.
    std::vector<std::string> post_from(const std::string& where, const std::string& id) {
        const auto post = [&](const std::string& document, const std::string& text) {
            evaluate(view, document + ".dispatchEvent(new CustomEvent('quorel:invoke', {detail: '" + text + "'}))");
        };
        posted.clear();
        post(where, id);
        post("document", "top");
        spin_until([&] { return !posted.empty() && posted.back() == "top"; });
        return posted;
    }
};

TEST_F(PageView, TheForwarderTakesOnlyTheTopFrameOfAPageOfOurScheme) {
    ForwarderAlone alone;
    alone.load("quorel://localhost/outer.html");
    ASSERT_TRUE(spin_until([&] {
        return evaluate_json(alone.view, "document.querySelector('iframe')?.contentDocument?.title") == Json("inner");
    }));
    EXPECT_EQ(alone.post_from("document.querySelector('iframe').contentDocument", "framed"),
              std::vector<std::string>{"top"});

    // A foreign page, top frame and all: nothing of it is forwarded (it
    // dispatches its own call as it loads, and one more here). What it
    // posted would have arrived before the next page's call.
    ForeignServer server;
    const std::string foreign = server.origin() + "/foreign.html";
    alone.posted.clear();
    alone.load(foreign);
    evaluate(alone.view, "document.dispatchEvent(new CustomEvent('quorel:invoke', {detail: 'foreign'}))");
    alone.load("quorel://localhost/outer.html");
    evaluate(alone.view, "document.dispatchEvent(new CustomEvent('quorel:invoke', {detail: 'top'}))");
    ASSERT_TRUE(spin_until([&] { return !alone.posted.empty(); }));
    EXPECT_EQ(alone.posted, std::vector<std::string>{"top"});
}

TEST_F(PageView, OurPageInAWindowWithAnotherLabelReachesNothing) {
    dispatch_ = echo;
    start(options());
    void* other = open("preview");
    void* settings = open("settings");
    evaluate(other, "window.call('update_prefs', {changes: {paused: true}}, 'other')");
    evaluate(other, "window.call('framework:close', {}, 'other-close')");
    // The same from a granted window, which runs; the other's has been
    // decided by then (both went through the one web process, in order).
    control_call(settings, 0);
    EXPECT_EQ(calls_, std::vector<std::string>{"echo {\"text\":\"control\"}"});
    EXPECT_EQ(evaluate_json(other, "window.received"), Json::array());
    EXPECT_NE(bridge_->view("preview"), nullptr);
}

TEST_F(PageView, LinksGoToTheOpenerOrNowhereAndTheViewStays) {
    start(options());
    void* view = open("settings");
    for (const char* link : {"file", "http", "https", "blank", "mailto"})
        evaluate(view, std::string("document.getElementById('") + link + "').click()");
    EXPECT_TRUE(spin_until([&] { return opened_.size() >= 3; }));
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.com/page?x=1", "https://example.com/blank",
                                                 "mailto:koi@example.com"}));
    EXPECT_EQ(evaluate_json(view, "location.href"), Json("quorel://localhost/bridge.html"));
}

TEST_F(PageView, LocalStorageOutlivesTheWindow) {
    support::TempFolder data;
    support::TempFolder cache;
    page_bridge::Options made = options();
    made.data_folder = data.path();
    made.cache_folder = cache.path();
    start(std::move(made));
    void* view = open("settings");
    evaluate(view, "localStorage.setItem('kept', 'koi')");
    gtk_widget_destroy(windows_.back());
    windows_.pop_back();
    view = open("settings");
    EXPECT_EQ(evaluate_json(view, "localStorage.getItem('kept')"), Json("koi"));
}

TEST_F(PageView, TheSchemeServesTheEmbeddedFilesWithThePolicy) {
    start(options());
    void* view = open("settings");
    const Json missing = evaluate_json(view, "fetch('/missing.js').then((r) => r.status)");
    EXPECT_EQ(missing, Json(404));
    const Json policy = evaluate_json(view, "fetch('/bridge.js').then((r) => r.headers.get('Content-Security-Policy'))");
    EXPECT_EQ(policy, Json(run::generated_context({}).security_policy));
}

} // namespace
