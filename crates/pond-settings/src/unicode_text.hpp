#pragma once
// The few Unicode rules the library needs, over UTF-8 text: validity, White
// Space and the lower-case mapping. Internal to pond-settings; the tables are
// the system ICU's, so they follow the Unicode standard rather than a
// hand-made subset.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pond_settings::unicode {

// The offset of the first byte that does not begin a well-formed UTF-8
// sequence (overlong forms, surrogates and values past U+10FFFF are not),
// or nothing when the whole text is well formed.
std::optional<std::size_t> invalid_utf8_at(std::string_view text);

// Whether the text holds no character other than Unicode White Space; true
// for the empty text. The text must be valid UTF-8.
bool is_blank(std::string_view text);

// The text without Unicode White Space at either end. The text must be
// valid UTF-8.
std::string_view trim(std::string_view text);

// The Unicode lower-case mapping of the whole text (full mappings, with the
// final-sigma context), independent of any locale. The text must be valid
// UTF-8.
std::string to_lower(std::string_view text);

} // namespace pond_settings::unicode
