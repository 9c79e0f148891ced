#pragma once
// Numbers in log lines and files, written the same whatever locale the
// process runs in (GTK sets the user's, where "%.2f" may print "1,64"): a
// full stop before the decimals, no grouping.

#include <charconv>
#include <string>

namespace pond_host::decimal {

// `value` with exactly `decimals` decimals (at most a few), rounded as
// printf's "%.Nf" rounds in the "C" locale; "nan", "inf" and "-inf" as
// printf writes them.
inline std::string fixed(double value, int decimals) {
    char digits[400]; // the longest double has 309 digits before the point
    const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    return std::string(digits, written.ptr);
}

} // namespace pond_host::decimal
