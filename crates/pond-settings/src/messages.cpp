#include "pond_settings/messages.hpp"

#include "json_access.hpp"
#include "unicode_text.hpp"

#include <nlohmann/json.hpp>

namespace pond_settings::messages {

namespace {

// Keys and texts come from files and may be long; a message quotes at most
// their first characters (unicode::shortened).
std::string backquoted(std::string_view text) {
    std::string out = "`";
    out += unicode::shortened(text);
    out += '`';
    return out;
}

// Values built in code may hold bytes that are not UTF-8; a message must
// still be produced, so such bytes are replaced rather than thrown on. Long
// values are cut as backquoted cuts them.
using json_access::compact;

} // namespace

std::string found(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean " + backquoted(value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer " + backquoted(compact(value));
    case Json::value_t::number_float:
        // The shortest text that reads back to the same float, with ".0"
        // on whole numbers, as the JSON writer prints it.
        return "floating point " + backquoted(compact(value));
    case Json::value_t::string:
        return "string " + compact(value);
    case Json::value_t::array:
    case Json::value_t::binary:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::discarded:
        break;
    }
    return "unit value";
}

std::string quoted(std::string_view text) {
    return compact(Json(std::string(text)));
}

std::string one_of(std::span<const std::string_view> names) {
    if (names.size() == 1) return backquoted(names[0]);
    if (names.size() == 2) return backquoted(names[0]) + " or " + backquoted(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += backquoted(names[i]);
    }
    return out;
}

std::string struct_named(std::string_view name) {
    return "struct " + std::string(name);
}

std::string struct_with(std::string_view name, std::size_t count) {
    return struct_named(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + found(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + found(value) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string too_long(std::size_t length) {
    return invalid_length(length, "fewer elements in array");
}

std::string missing_field(std::string_view key) {
    return "missing field " + backquoted(key);
}

std::string duplicate_field(std::string_view key) {
    return "duplicate field " + backquoted(key);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    if (expected.empty()) return "unknown field " + backquoted(key) + ", there are no fields";
    return "unknown field " + backquoted(key) + ", expected " + one_of(expected);
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
    if (expected.empty()) return "unknown variant " + backquoted(text) + ", there are no variants";
    return "unknown variant " + backquoted(text) + ", expected " + one_of(expected);
}

} // namespace pond_settings::messages
