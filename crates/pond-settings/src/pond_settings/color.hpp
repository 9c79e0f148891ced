#pragma once
// A settings colour: written "#rrggbb" in the library's files, held as the
// 32-bit word 0xRRGGBB (bits 24-31 zero). It carries no alpha; where a section
// has an opacity, that is a number of its own.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pond_settings::color {

struct Color {
    std::uint32_t value = 0;

    constexpr std::uint8_t red() const { return static_cast<std::uint8_t>(value >> 16); }
    constexpr std::uint8_t green() const { return static_cast<std::uint8_t>(value >> 8); }
    constexpr std::uint8_t blue() const { return static_cast<std::uint8_t>(value); }

    // Exactly a hash sign and six hexadecimal digits, either case; anything
    // else (three digits, no hash, a blank) gives nothing.
    static std::optional<Color> parse(std::string_view text);

    // "#rrggbb" in lower case.
    std::string hex() const;

    bool operator==(const Color&) const = default;
};

} // namespace pond_settings::color
