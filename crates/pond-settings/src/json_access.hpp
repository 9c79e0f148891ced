#pragma once
// Non-throwing reads of JSON values shared by the library modules. Sources
// only: pulls in the JSON library. nlohmann's at(), operator[] on a const
// value and its json_pointer throw or assert on user data; these never do.

#include "pond_settings/json.hpp"

#include "unicode_text.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <string_view>

namespace pond_settings::json_access {

// The member of that key, or null when the value is no object or lacks it.
inline const Json* find(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>())
        if (name == key) return &member;
    return nullptr;
}

inline Json* find(Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    for (auto& [name, member] : value.get_ref<Json::object_t&>())
        if (name == key) return &member;
    return nullptr;
}

// Adds a member at the end; the key must be new.
inline void append(Json& object, const std::string& key, Json value) {
    object.get_ref<Json::object_t&>().emplace(key, std::move(value));
}

// A number's value as a double, whatever form it was read or made in.
inline std::optional<double> number_value(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_float:
        return value.get_ref<const Json::number_float_t&>();
    case Json::value_t::number_unsigned:
        return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
    case Json::value_t::number_integer:
        return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
    default:
        return std::nullopt;
    }
}

// Compact JSON text for messages; bytes that are not UTF-8 are replaced
// rather than thrown on. A long text keeps its first characters and its
// closing quote, a long list or object its first characters, as
// unicode::shortened cuts them.
inline std::string compact(const Json& value) {
    auto dumped = [](const Json& shown) { return shown.dump(-1, ' ', false, Json::error_handler_t::replace); };
    if (value.is_string()) return dumped(Json(unicode::shortened(value.get_ref<const std::string&>())));
    return unicode::shortened(dumped(value));
}

} // namespace pond_settings::json_access
