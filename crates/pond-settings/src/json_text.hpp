#pragma once
// Reading one JSON document from text, strictly: every JSON file the library
// reads (library files, the preference file, the names of listed files)
// comes through here. Internal to pond-settings.
//
// The rules: the text is UTF-8 throughout; nothing but white space follows
// the value, and a NUL byte is no end of the text but a character like any
// other (outside a text a syntax error, inside one a control character that
// must be escaped); containers nest at most files::max_nesting deep; numbers
// keep their form (unsigned integer, negative integer or 64-bit float); a
// key repeated in one object keeps the place where it first stood and takes
// the later value. The time taken grows with the length of the text, also
// for an object of many members.
//
// A fault is one text without the file's name, which the caller puts in
// front: "invalid UTF-8 at byte B (line L, column C)", "nested more than 128
// deep at line L, column C" or the JSON parser's own description with its
// place. Where that description quotes the text it read, it quotes whole
// characters, at most about eighty of them.

#include "pond_settings/json.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace pond_settings::json_text {

[[nodiscard]] std::expected<Json, std::string> parse(std::string_view text);

} // namespace pond_settings::json_text
