#pragma once
// Setting paths: the steps from the root of a settings tree (whose members
// are the settings sections) down to one value, each step a member key or a
// list index. Warnings name settings by their dotted label
// ("koi-palettes.2.body"); the schema names other settings by JSON Pointer
// text ("/lotus/visibleLeafCount"), which parse_pointer turns into a path.
//
// Also here: resolve_pointer, the one JSON Pointer lookup of the library. It
// never throws, whatever the pointer or the value holds.
//
// Plain functions without state; any thread may call them.

#include "pond_settings/json.hpp"

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pond_settings {

// One step of a setting path: an object member's key (any text, the empty
// one included) or a list index counted from 0.
class Seg {
public:
    Seg(std::string key) : step_(std::move(key)) {}
    Seg(const char* key) : step_(std::string(key)) {}
    Seg(std::string_view key) : step_(std::string(key)) {}
    // An index; it must not be negative.
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Seg(I index) : step_(static_cast<std::uint64_t>(index)) {}

    bool is_key() const { return step_.index() == 0; }
    bool is_index() const { return step_.index() == 1; }
    // The key or the index, or null for a step of the other kind.
    const std::string* as_key() const { return std::get_if<std::string>(&step_); }
    const std::uint64_t* as_index() const { return std::get_if<std::uint64_t>(&step_); }

    bool operator==(const Seg&) const = default;

private:
    std::variant<std::string, std::uint64_t> step_;
};

// The step nearest the root first; the empty path is the root itself.
using Path = std::vector<Seg>;

// Reads JSON Pointer text as a path; never fails. The text before the first
// "/" is dropped ("" and "a" give the root, "/" one empty key). A step of
// decimal digits only whose value fits in 64 bits is an index (leading zeros
// allowed: "007" is 7); any other step is a key, with "~1" turned into "/"
// and then "~0" into "~".
Path parse_pointer(std::string_view text);

// The dotted text of a path for messages: keys as they are, indexes in
// decimal, joined by "."; the empty path is "settings". Nothing is escaped,
// so different paths may share a label. A key of more than 80 characters
// shows its first 80 and "…".
std::string label(std::span<const Seg> path);

// The value that a JSON Pointer (RFC 6901) names inside root, or null when it
// names nothing: a text that is neither empty nor begins with "/", a "~" not
// followed by "0" or "1", a missing member, a list step that is not a decimal
// index without leading zeros or lies past the end ("-" included), a step
// below a value that is neither an object nor a list.
const Json* resolve_pointer(const Json& root, std::string_view pointer);

} // namespace pond_settings
