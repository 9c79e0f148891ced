// The versions of releases and of the running program, read from their text.
// Apart from the rest of the context so that the readers of outside input
// (the release feed) need nothing else of it.

#include "quorel_desktop_lib/context.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <system_error>

namespace quorel_desktop_lib::framework {

std::optional<Version> parse_version(std::string_view text) {
    std::array<unsigned, 3> parts{};
    std::size_t at = 0;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        const std::string_view digits = text.substr(start, at - start);
        if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[index]);
        if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    return Version{parts[0], parts[1], parts[2]};
}

} // namespace quorel_desktop_lib::framework
