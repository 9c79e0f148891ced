/*
 * Turns "#rrggbb" texts into 24-bit numbers and back; digits of either case are read, lower case
 * is written.
 */
#include "pond_settings/color.hpp"

namespace pond_settings::color {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<Color> Color::parse(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(1)) {
        int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        // Each digit moves the earlier ones up four bits: "#1A2" onwards builds 0x1, 0x1A, 0x1A2.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return Color{value};
}

std::string Color::hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "#000000";
    // Runs from the lowest digit at index 6 to the highest at index 1.
    for (int i = 0; i < 6; ++i)
        text[6 - i] = digits[(value >> (4 * i)) & 0xF];
    return text;
}

} // namespace pond_settings::color
