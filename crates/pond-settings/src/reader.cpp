/*
 * Converts single JSON values to and from the C++ types the settings use. Each read_value overload
 * checks the JSON type first; it sets out and returns true only when the value fits, and otherwise
 * leaves out alone and describes the problem in error. A wrong type and a right type with an
 * unusable value get different messages. The write_value overloads go the other way and have no
 * error to report.
 */
#include "pond_settings/reader.hpp"

namespace pond_settings::reader {

std::string array_of_length(std::size_t n) {
    return "an array of length " + std::to_string(n);
}

// Whole numbers are accepted too, so 3 reads as 3.0; beyond 2^53 the conversion may round.
bool read_value(const Json& value, double& out, std::string& error) {
    switch (value.type()) {
    case Json::value_t::number_float:
        out = value.get_ref<const Json::number_float_t&>();
        return true;
    case Json::value_t::number_unsigned:
        out = static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
        return true;
    case Json::value_t::number_integer:
        out = static_cast<double>(value.get_ref<const Json::number_integer_t&>());
        return true;
    default:
        error = messages::invalid_type(value, "f64");
        return false;
    }
}

bool read_value(const Json& value, bool& out, std::string& error) {
    if (!value.is_boolean()) {
        error = messages::invalid_type(value, "a boolean");
        return false;
    }
    out = value.get_ref<const Json::boolean_t&>();
    return true;
}

bool read_value(const Json& value, color::Color& out, std::string& error) {
    if (!value.is_string()) {
        error = messages::invalid_type(value, "a string");
        return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    // Being a string is not enough: text that does not parse gets its own message, which quotes
    // it.
    auto color = color::Color::parse(text);
    if (!color) {
        error = messages::quoted(text) + " is not a \"#rrggbb\" colour";
        return false;
    }
    out = *color;
    return true;
}

// A number stored as floating point is refused even when it is whole: 3.0 ends in the default case
// as a wrong type.
bool read_value(const Json& value, std::size_t& out, std::string& error) {
    switch (value.type()) {
    case Json::value_t::number_unsigned:
        out = value.get_ref<const Json::number_unsigned_t&>();
        return true;
    case Json::value_t::number_integer: {
        // A value built in code from a signed integer holds the signed form
        // even when it is not negative.
        auto signed_value = value.get_ref<const Json::number_integer_t&>();
        if (signed_value < 0) {
            error = messages::invalid_value(value, "usize");
            return false;
        }
        out = static_cast<std::size_t>(signed_value);
        return true;
    }
    default:
        error = messages::invalid_type(value, "usize");
        return false;
    }
}

// Both integer forms are held to 0 to 4294967295. For 4294967296 or -1 the break leaves the switch
// for the range error at the end, while 1.5 or a string gets the type error.
bool read_value(const Json& value, std::uint32_t& out, std::string& error) {
    constexpr std::uint64_t max = UINT32_MAX;
    switch (value.type()) {
    case Json::value_t::number_unsigned: {
        auto whole = value.get_ref<const Json::number_unsigned_t&>();
        if (whole > max) break;
        out = static_cast<std::uint32_t>(whole);
        return true;
    }
    case Json::value_t::number_integer: {
        auto whole = value.get_ref<const Json::number_integer_t&>();
        if (whole < 0 || static_cast<std::uint64_t>(whole) > max) break;
        out = static_cast<std::uint32_t>(whole);
        return true;
    }
    default:
        error = messages::invalid_type(value, "u32");
        return false;
    }
    // A whole number out of range is the right kind with a wrong value.
    error = messages::invalid_value(value, "u32");
    return false;
}

bool read_value(const Json& value, std::string& out, std::string& error) {
    if (!value.is_string()) {
        error = messages::invalid_type(value, "a string");
        return false;
    }
    out = value.get_ref<const std::string&>();
    return true;
}

// JSON has no NaN or infinity, so those become null, which the double reader above refuses as a
// wrong type.
Json write_value(double value) {
    if (!std::isfinite(value)) return Json();
    return Json(value);
}

Json write_value(bool value) {
    return Json(value);
}

Json write_value(color::Color value) {
    return Json(value.hex());
}

Json write_value(std::size_t value) {
    // The cast picks the library's unsigned form, the one the size_t reader takes without a sign
    // check.
    return Json(static_cast<Json::number_unsigned_t>(value));
}

Json write_value(const std::string& value) {
    return Json(value);
}

} // namespace pond_settings::reader
