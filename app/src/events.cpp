/*
 * Sends named events with a JSON payload to the pages through the Sender registered in the app's
 * state; both public functions end in the local emit and differ only in the window they name.
 */
#include "quorel_desktop_lib/events.hpp"

#include "quorel_desktop_lib/framework.hpp"

namespace quorel_desktop_lib::events {

namespace {

std::expected<void, std::string> emit(const framework::AppHandle& app, std::string_view event,
                                      const nlohmann::ordered_json& payload, std::optional<std::string_view> window) {
    const Sender* sender = app.try_state<Sender>();
    // A missing sender and one without a send function give the same error, so the caller learns
    // that nothing was sent.
    if (sender == nullptr || !sender->send) return std::unexpected(std::string("no page bridge"));
    return sender->send(event, payload, window);
}

} // namespace

std::expected<void, std::string> emit_all(const framework::AppHandle& app, std::string_view event,
                                          const nlohmann::ordered_json& payload) {
    return emit(app, event, payload, std::nullopt);
}

std::expected<void, std::string> emit_to(const framework::AppHandle& app, std::string_view window,
                                         std::string_view event, const nlohmann::ordered_json& payload) {
    return emit(app, event, payload, window);
}

} // namespace quorel_desktop_lib::events
