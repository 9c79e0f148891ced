#pragma once
// The few Unicode rules the library needs, over UTF-8 text: validity, White
// Space, the lower-case mapping and cutting a text short between characters.
// Internal to pond-settings; the tables are the system ICU's, so they follow
// the Unicode standard rather than a hand-made subset.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pond_settings::unicode {

// How many characters of a text taken from a file a message quotes at most.
inline constexpr std::size_t quoted_characters = 80;

// The text itself when it holds at most `limit` characters, else its first
// `limit` characters followed by "…". It is cut between characters,
// never inside one; a byte that is not UTF-8 counts as one character.
std::string shortened(std::string_view text, std::size_t limit = quoted_characters);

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
