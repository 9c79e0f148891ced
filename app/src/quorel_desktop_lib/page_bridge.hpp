#pragma once
// The pages' bridge: the web views of the settings and onboarding windows,
// the scheme that serves them the embedded pages, and the channel between a
// page and the application (calls with one reply each, and events).
//
// The pages are served from `ORIGIN` ("quorel://localhost/<path>"), a secure,
// CORS-enabled scheme; every response carries the security policy as its
// "Content-Security-Policy" header. Website data (local storage) lives in the
// data folder, the cache in the cache folder.
//
// What a page sees:
//
//   call    document.dispatchEvent(new CustomEvent("quorel:invoke",
//               {detail: JSON.stringify({cmd: "get_prefs", args: {}, id: 1})}))
//           `cmd` a text, `args` any JSON value (commands read members of an
//           object), `id` an optional number, text or null echoed in the
//           reply;
//           no other member.
//   answer  the application calls `window.__quorel_receive(message)` with a
//           parsed JSON value (the script is fixed; values are never spliced
//           into it):
//             {"kind": "reply", "id": 1, "ok": true, "value": <JSON>}
//             {"kind": "reply", "id": 1, "ok": false, "error": "<text>"}
//             {"kind": "event", "event": "<name>", "payload": <JSON>}
//   framework calls, on the same channel: "framework:version" (the version
//   text), "framework:close" (null, then the window closes),
//   "framework:start_dragging" (null; moves the window with the pointer
//   button that is held down).
//
// The sender check: only the top frame of a page of `ORIGIN` in a window
// whose label the grant names can call. The listener that forwards calls
// lives in a script world of its own that only such a frame gets, because
// the web view tells the application nothing about which frame posted. A
// call from anywhere else runs nothing and gets no answer.
//
// A call whose JSON text is over `MAX_MESSAGE_BYTES`, nests deeper than
// `MAX_MESSAGE_DEPTH` or is not of that shape runs nothing and gets the
// error "invalid message" (id null when the id could not be read). A name
// that no handler takes gets "unknown command <name>".
//
// Navigation anywhere but `ORIGIN` is refused and the view stays; "https:"
// and "mailto:" links go to the desktop's opener, anything else nowhere.
//
// Does not: create or place windows (the framework does), decide anything
// about the commands (the program's handler does).
//
// Threads: the main thread, except the reply channel of a call, which may
// be used from any thread (the answer is handed to the main loop).

#include "quorel_desktop_lib/assets.hpp"
#include "quorel_desktop_lib/framework.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel_desktop_lib::page_bridge {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view SCHEME = "quorel";
inline constexpr std::string_view ORIGIN = "quorel://localhost";
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{16} << 20;
// As deep as a library file may nest (pond_settings::files::max_nesting).
inline constexpr std::size_t MAX_MESSAGE_DEPTH = 128;

// The listener that forwards calls, given to the top frame of our own pages
// only, in the script world of its own (see `Bridge::make_view`): forwards
// the text of every "quorel:invoke" event on the document to the
// application, and does nothing in a frame that is not the top one or in a
// page that is not of our scheme.
inline constexpr std::string_view FORWARDER = R"js((() => {
  if (location.protocol !== "quorel:" || window.top !== window) return;
  const handler = window.webkit.messageHandlers.quorel;
  document.addEventListener("quorel:invoke", (event) => {
    const detail = event.detail;
    handler.postMessage(typeof detail === "string" ? detail : null);
  });
})();)js";

// The sender check made when a call arrives, whatever posted it: the view
// shows a page of `ORIGIN` (its address is `ORIGIN` and a path) and its
// window's label is one of `labels`.
[[nodiscard]] bool accepts_call(std::string_view view_uri, std::string_view label,
                                const std::vector<std::string>& labels);

// One call read from a page.
struct Message {
    std::string cmd;
    Json args;
    Json id; // null when the page gave none
};

// Reads a call's JSON text; on failure, the id to answer "invalid message"
// with (null when it could not be read).
[[nodiscard]] std::expected<Message, Json> read_message(std::string_view text);

// How deeply `text` nests arrays and objects (JSON text, strings skipped);
// stops counting once past `limit`.
[[nodiscard]] std::size_t nesting_depth(std::string_view text, std::size_t limit);

// The JSON texts the page's receiver gets.
[[nodiscard]] std::string reply_text(const Json& id, const std::expected<Json, std::string>& result);
[[nodiscard]] std::string event_text(std::string_view event, const Json& payload);

struct Options {
    assets::Assets assets;
    std::string security_policy;
    std::optional<std::filesystem::path> data_folder;
    std::optional<std::filesystem::path> cache_folder;
    // The version text "framework:version" answers.
    std::string version;
    // Labels of the windows whose pages may call.
    std::vector<std::string> labels;
    // The program's command handler: whether it took the call.
    std::function<bool(framework::Invoke& call)> dispatch;
    // Hands an "https:" or "mailto:" address to the desktop (default: GIO's
    // opener of the default application).
    std::function<void(const std::string& uri)> open_uri;
    // Only for tests: pages under this prefix may also be loaded (into
    // frames, or by `load_foreign`).
    std::string foreign_prefix;
    // Only for tests: a script in place of `FORWARDER`, given to the same
    // frames in the same way, so that each of the other checks can be shown
    // to hold on its own.
    std::string forwarder;
};

class Bridge : public std::enable_shared_from_this<Bridge> {
public:
    // Registers the scheme with the bridge's own web context.
    static std::shared_ptr<Bridge> create(Options options);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // A web view (a GtkWidget, floating) for the window labelled `label`,
    // showing `page` ("/settings.html#general") of `ORIGIN`. Fails when a
    // view for the label exists.
    std::expected<void*, std::string> make_view(const std::string& label, std::string_view page);
    // The view of the window `label`, or null.
    [[nodiscard]] void* view(std::string_view label) const;

    // Sends `event` to the page of window `window`, or to every page.
    // Events for a window without a view, or whose view does not show one of
    // our pages, are dropped.
    void send(std::string_view event, const Json& payload, std::optional<std::string_view> window);

    // Only for tests: loads `uri` (under `foreign_prefix`) in the view of
    // `label`, past the navigation rule.
    void load_foreign(std::string_view label, const std::string& uri);

    struct State;

private:
    explicit Bridge(Options options);
    std::unique_ptr<State> state_;
};

} // namespace quorel_desktop_lib::page_bridge
