#pragma once
// The message builder of every strict reader: the settings records, the koi
// records and the host preference record all word their errors here, so one
// text never comes in two spellings.
//
// Messages carry no key path, list index, line or column: a bad number
// anywhere reads "invalid type: string \"x\", expected f64".
//
// A text, key or value quoted from a file shows at most its first 80
// characters, cut between characters and followed by "…", so that a
// message stays short whatever the file holds.

#include "pond_settings/json.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace pond_settings::messages {

// The found value as the messages describe it: "null", "boolean `true`",
// "integer `-1`", "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string found(const Json& value);

// A text in double quotes with JSON's backslash escapes.
std::string quoted(std::string_view text);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// "struct <name>" and "struct <name> with <n> elements" (singular for 1).
std::string struct_named(std::string_view name);
std::string struct_with(std::string_view name, std::size_t count);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// "invalid length <n>, expected fewer elements in array"
std::string too_long(std::size_t length);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected);

} // namespace pond_settings::messages
