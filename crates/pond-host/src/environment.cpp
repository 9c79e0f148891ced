/*
 * Reads the host's switches from environment variables, with numbers passing through one strict
 * decimal parser, and sets a default for the graphics driver.
 */
#include "pond_host/environment.hpp"

#include <cstdlib>
#include <limits>

namespace pond_host::environment {

namespace {

std::optional<std::uint32_t> read(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return parse_unsigned(value);
}

} // namespace

std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
    // One leading plus is accepted; a plus alone leaves nothing and is refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value can't wrap however long the text is.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> fixed_fps() {
    return read("POND_FIXED_FPS");
}

std::optional<std::uint32_t> stats_every() {
    const std::optional<std::uint32_t> seconds = read("POND_STATS_EVERY");
    // Zero counts as unset, so the host keeps its default interval.
    if (seconds == 0u) return std::nullopt;
    return seconds;
}

bool untagged() {
    // Presence alone counts: even an empty value or "0" turns this on.
    return std::getenv("POND_UNTAGGED") != nullptr;
}

std::uint32_t screenshot_burst() {
    return read("POND_SCREENSHOT_BURST").value_or(1);
}

// The final 0 keeps a value already in the environment.
void prefer_driver_submit_thread() { ::setenv("MESA_VK_ENABLE_SUBMIT_THREAD", "1", 0); }

} // namespace pond_host::environment
