/*
 * Converts between slash-separated pointer text, typed paths and dotted labels, and finds the
 * value a pointer names inside a JSON document. parse_pointer is lenient: it accepts any text and
 * decides key or index from the piece alone. resolve_pointer is strict: it lets the value reached
 * at each step decide how the next token is read, and gives null at the first token that does not
 * fit.
 */
#include "pond_settings/path.hpp"

#include "json_access.hpp"
#include "unicode_text.hpp"

#include <charconv>
#include <optional>

namespace pond_settings {

namespace {

// True for an empty text as well, so decimal tests for emptiness itself.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A non-empty run of ASCII digits that fits in 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || !all_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports a run above 18446744073709551615 as out of range; parse_pointer then
    // keeps such a piece as a key.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Each "~1" becomes "/", then each "~0" becomes "~" (so "~01" is "~1").
std::string unescape_loose(std::string_view piece) {
    // Two passes keep the order of the replacements: with "~0" first, "~01" would become "~1" and
    // then "/". A "~" that starts no escape is copied as it stands.
    std::string slashes;
    slashes.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] == '~' && i + 1 < piece.size() && piece[i + 1] == '1') {
            slashes += '/';
            ++i;
        } else {
            slashes += piece[i];
        }
    }
    std::string key;
    key.reserve(slashes.size());
    for (std::size_t i = 0; i < slashes.size(); ++i) {
        if (slashes[i] == '~' && i + 1 < slashes.size() && slashes[i + 1] == '0') {
            key += '~';
            ++i;
        } else {
            key += slashes[i];
        }
    }
    return key;
}

// RFC 6901 unescaping, which refuses a "~" that starts no escape.
std::optional<std::string> unescape_strict(std::string_view token) {
    std::string key;
    key.reserve(token.size());
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '~') {
            key += token[i];
            continue;
        }
        if (i + 1 == token.size()) return std::nullopt;
        char next = token[++i];
        if (next == '0') key += '~';
        else if (next == '1') key += '/';
        else return std::nullopt;
    }
    return key;
}

} // namespace

// Text before the first slash is ignored, and text without a slash gives the empty path.
// "/a/07/b~1c" gives key "a", index 7 and key "b/c"; a trailing slash adds an empty key.
Path parse_pointer(std::string_view text) {
    Path path;
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return path;
    std::string_view rest = text.substr(slash + 1);
    for (;;) {
        std::size_t end = rest.find('/');
        std::string_view piece = rest.substr(0, end);
        if (auto index = decimal(piece)) {
            path.emplace_back(*index);
        } else {
            path.emplace_back(unescape_loose(piece));
        }
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    return path;
}

// Key "koi", index 2 and key "size" give "koi.2.size". Dots inside a key are not escaped, so a
// label is for reading and cannot be parsed back.
std::string label(std::span<const Seg> path) {
    if (path.empty()) return "settings";
    std::string text;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) text += '.';
        if (const auto* key = path[i].as_key()) text += unicode::shortened(*key);
        else text += std::to_string(*path[i].as_index());
    }
    return text;
}

// The result points into `root` and lives no longer than it does. "/" is not the root but the
// member with the empty key.
const Json* resolve_pointer(const Json& root, std::string_view pointer) {
    if (pointer.empty()) return &root;
    if (pointer[0] != '/') return nullptr;
    const Json* at = &root;
    std::string_view rest = pointer.substr(1);
    for (;;) {
        std::size_t end = rest.find('/');
        std::string_view token = rest.substr(0, end);
        // In an object even digits are a key, so "/3" finds the member "3".
        if (at->is_object()) {
            auto key = unescape_strict(token);
            if (!key) return nullptr;
            at = json_access::find(*at, *key);
            if (!at) return nullptr;
        } else if (at->is_array()) {
            // "0" or digits without a leading zero, within the list.
            if (token.size() > 1 && token[0] == '0') return nullptr;
            auto index = decimal(token);
            const auto& items = at->get_ref<const Json::array_t&>();
            if (!index || *index >= items.size()) return nullptr;
            at = &items[static_cast<std::size_t>(*index)];
        } else {
            // A scalar has nothing beneath it, so a pointer with tokens left over fails here.
            return nullptr;
        }
        if (end == std::string_view::npos) return at;
        rest = rest.substr(end + 1);
    }
}

} // namespace pond_settings
