// The parts of the pages' bridge that are plain JSON: reading a page's call
// and writing what the page's receiver gets.

#include "quorel_desktop_lib/page_bridge.hpp"

#include <algorithm>

namespace quorel_desktop_lib::page_bridge {

std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
            if (depth > deepest) deepest = depth;
            if (deepest > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::expected<Message, Json> read_message(std::string_view text) {
    // Both limits are checked on the text, before anything is built from it:
    // the reader and the values it makes must not meet unbounded input.
    if (text.size() > MAX_MESSAGE_BYTES || nesting_depth(text, MAX_MESSAGE_DEPTH) > MAX_MESSAGE_DEPTH)
        return std::unexpected(Json(nullptr));
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::unexpected(Json(nullptr));
    Json id = nullptr;
    if (const auto found = value.find("id"); found != value.end()) {
        if (!found->is_number() && !found->is_string() && !found->is_null()) return std::unexpected(Json(nullptr));
        id = *found;
    }
    const auto cmd = value.find("cmd");
    const auto args = value.find("args");
    const std::size_t known = 2 + (value.contains("id") ? 1 : 0);
    if (cmd == value.end() || !cmd->is_string() || args == value.end() || value.size() != known)
        return std::unexpected(std::move(id));
    return Message{.cmd = cmd->get<std::string>(), .args = std::move(*args), .id = std::move(id)};
}

bool accepts_call(std::string_view view_uri, std::string_view label, const std::vector<std::string>& labels) {
    const bool ours = view_uri.starts_with(ORIGIN) && view_uri.substr(ORIGIN.size()).starts_with('/');
    return ours && std::ranges::find(labels, label) != labels.end();
}

namespace {

std::string dump(const Json& value) {
    // A text that is not UTF-8 cannot reach the page as it is; its bad bytes
    // become U+FFFD rather than failing the whole answer.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

std::string reply_text(const Json& id, const std::expected<Json, std::string>& result) {
    Json message = Json::object();
    message["kind"] = "reply";
    message["id"] = id;
    message["ok"] = result.has_value();
    if (result) message["value"] = *result;
    else message["error"] = result.error();
    return dump(message);
}

std::string event_text(std::string_view event, const Json& payload) {
    Json message = Json::object();
    message["kind"] = "event";
    message["event"] = event;
    message["payload"] = payload;
    return dump(message);
}

} // namespace quorel_desktop_lib::page_bridge
