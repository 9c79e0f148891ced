#pragma once
// Numbers in the host's texts (the budget report), written
// the same way whatever locale the process runs in: a full stop before the
// decimals, no grouping. Internal to pond-host.

#include <charconv>
#include <string>

namespace pond_host::decimal {

// Appends `value` with exactly `decimals` decimals, rounded as printf's
// "%.Nf" rounds in the "C" locale ("nan", "inf" and "-inf" as printf writes
// them).
inline void append_fixed(std::string& text, double value, int decimals) {
    char digits[400]; // the longest double, 309 digits, and the decimals asked for here
    const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    text.append(digits, written.ptr);
}

inline std::string fixed(double value, int decimals) {
    std::string text;
    append_fixed(text, value, decimals);
    return text;
}

} // namespace pond_host::decimal
