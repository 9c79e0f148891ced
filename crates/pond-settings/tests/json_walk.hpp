#pragma once
// JSON transformations the settings tests share: the array form of a value,
// its members in reverse order, every leaf of it, and a changed leaf.

#include "pond_settings/color.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace pond_settings::test_support {

using Json = nlohmann::ordered_json;

// The same value with every object, at any depth, written as the array of
// its member values: the array form all the way down (the fixtures write
// their keys in declaration order).
inline Json array_form(const Json& value) {
    if (!value.is_structured()) return value;
    Json out = Json::array();
    for (const auto& item : value) out.push_back(array_form(item));
    return out;
}

// Every object with its members in reverse order.
inline Json reversed_keys(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        const auto& members = value.get_ref<const Json::object_t&>();
        for (auto it = members.rbegin(); it != members.rend(); ++it) out[it->first] = reversed_keys(it->second);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(reversed_keys(item));
        return out;
    }
    return value;
}

// Calls `visit` with the JSON pointer of every leaf below `value`; a pair or
// an RGB triple counts as one leaf per number.
inline void each_leaf(const Json& value, const Json::json_pointer& at,
                      const std::function<void(const Json::json_pointer&)>& visit) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) each_leaf(member, at / key, visit);
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) each_leaf(value[i], at / i, visit);
    } else {
        visit(at);
    }
}

// Another value of the same JSON kind and form, valid wherever the old one
// was: an unsigned integer stays an unsigned integer, a colour a colour, a
// patch colour the other patch colour.
inline Json changed_leaf(const Json& leaf) {
    switch (leaf.type()) {
    case Json::value_t::boolean:
        return !leaf.get<bool>();
    case Json::value_t::number_unsigned:
        return leaf.get<std::uint64_t>() + 1;
    case Json::value_t::number_integer:
        return leaf.get<std::int64_t>() - 1;
    case Json::value_t::number_float:
        return leaf.get<double>() + 0.5;
    case Json::value_t::string: {
        std::string text = leaf.get<std::string>();
        if (text == "accent") return "marking";
        if (text == "marking") return "accent";
        if (auto colour = color::Color::parse(text)) return color::Color{colour->value ^ 0x010101}.hex();
        return text + "?";
    }
    default:
        return leaf;
    }
}

} // namespace pond_settings::test_support
