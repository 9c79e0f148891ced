#include "pond_settings/lib.hpp"

#include "pond_settings/color.hpp"

#include "json_access.hpp"

namespace pond_settings {

namespace {

bool is_triplet(const Json& value) {
    if (!value.is_array() || value.size() != 3) return false;
    for (const Json& element : value.get_ref<const Json::array_t&>())
        if (!element.is_number()) return false;
    return true;
}

} // namespace

Json hex_colors(const Json& value, const Json& reference) {
    if (value.is_string() && is_triplet(reference)) {
        auto parsed = color::Color::parse(value.get_ref<const std::string&>());
        if (!parsed) return value;
        Json out = Json::array();
        for (std::uint8_t byte : {parsed->red(), parsed->green(), parsed->blue()}) out.push_back(byte / 255.0);
        return out;
    }
    if (value.is_object() && reference.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            const Json* counterpart = json_access::find(reference, key);
            json_access::append(out, key, counterpart ? hex_colors(member, *counterpart) : member);
        }
        return out;
    }
    return value;
}

} // namespace pond_settings
