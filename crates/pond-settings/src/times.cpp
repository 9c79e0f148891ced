/*
 * Turns a JSON object of clock texts into day slots sorted by start minute, and tells which slot a
 * given minute falls in. Entries that cannot be read add a warning and are dropped, and when none
 * is left the default times take over. The lookup relies on the ascending order that parsing and
 * the defaults both leave behind.
 */
#include "pond_settings/times.hpp"

#include "pond_settings/stop.hpp"

#include "json_access.hpp"
#include "unicode_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace pond_settings::times {

namespace {

// Minutes after midnight, paired by index with slot_names: 330 is 05:30 and 1170 is 19:30. They
// must stay ascending, because default_ does not sort them.
constexpr std::array<std::uint32_t, 5> default_starts = {330, 450, 990, 1080, 1170};

// An unsigned decimal number: an optional single "+", then one or more ASCII
// digits, within 32 bits.
std::optional<std::uint32_t> read_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// "H:MM" and its relatives as a minute of the day.
std::optional<std::uint32_t> read_clock(std::string_view text) {
    // trim needs valid UTF-8, so this check has to come first.
    if (unicode::invalid_utf8_at(text)) return std::nullopt;
    text = unicode::trim(text);
    const std::size_t colon = text.find(':');
    if (colon == text.npos) return std::nullopt;
    auto hour = read_unsigned(text.substr(0, colon));
    auto minute = read_unsigned(text.substr(colon + 1));
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    // "18:30" gives 18 * 60 + 30 = 1110. One-digit parts pass too: "5:7" gives 307.
    return *hour * 60 + *minute;
}

} // namespace

Times Times::default_() {
    Times times;
    for (std::size_t i = 0; i < slot_names.size(); ++i)
        times.entries.emplace_back(std::string(slot_names[i]), default_starts[i]);
    return times;
}

Times Times::parse(const Json* times, std::vector<std::string>& warnings) {
    if (times == nullptr) return default_();
    if (!times->is_object()) {
        warnings.emplace_back(
            "times: expected an object like { \"dawn\": \"05:30\", \u2026 }; using the default times");
        return default_();
    }
    Times read;
    for (const auto& [key, value] : times->items()) {
        // Keys that begin with "$" are skipped without a warning.
        if (!key.empty() && key.front() == '$') continue;
        if (std::find(slot_names.begin(), slot_names.end(), key) == slot_names.end()) {
            warnings.push_back("times." + unicode::shortened(key) +
                               ": not a time of day (use dawn, day, golden-hour, dusk, night)");
            continue;
        }
        std::optional<std::uint32_t> start;
        if (value.is_string()) start = read_clock(value.get_ref<const std::string&>());
        if (!start) {
            warnings.push_back("times." + key + ": " + json_access::compact(value) + " is not a time like \"18:30\"");
            continue;
        }
        read.entries.emplace_back(key, *start);
    }
    // An empty object ends here as well, without a warning.
    if (read.entries.empty()) return default_();
    // slot_at searches from the back and needs ascending starts. Slots with equal starts keep
    // their order, so the later one wins there.
    std::stable_sort(read.entries.begin(), read.entries.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return read;
}

std::vector<std::string_view> Times::slots() const {
    std::vector<std::string_view> names;
    for (std::string_view name : slot_names)
        if (std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == name; }))
            names.push_back(name);
    return names;
}

std::string_view Times::slot_at(double minute) const {
    if (entries.empty()) stop("slot_at on times without entries");
    double m = std::fmod(minute, 1440.0);
    // fmod keeps the sign of its argument: -30 stays -30 and becomes 1410, which is 23:30.
    if (m < 0) m += 1440.0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (static_cast<double>(it->second) <= m) return it->first;
    // Before the first start, or not a number: the last slot runs on past
    // midnight.
    return entries.back().first;
}

} // namespace pond_settings::times
