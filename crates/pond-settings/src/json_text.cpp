#include "json_text.hpp"

#include "pond_settings/files.hpp"

#include "json_access.hpp"
#include "unicode_text.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace pond_settings::json_text {

namespace {

using files::max_nesting;

// "line L, column C" of a byte offset, both counted from 1; a column counts
// bytes, as the parser's own places do.
std::string line_and_column(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// What one pass over the text outside its strings finds. The text need not
// be valid JSON.
struct Outside {
    // Where containers first nest deeper than max_nesting.
    std::optional<std::size_t> too_deep;
    // The first NUL byte, when nothing nests too deep.
    std::optional<std::size_t> nul;
};

Outside outside_strings(std::string_view text) {
    Outside found;
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_nesting) {
                found.too_deep = i;
                return found;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == '\0' && !found.nul) {
            found.nul = i;
        }
    }
    return found;
}

// The parser takes a NUL byte outside a string for the end of the text, so
// that "1", NUL, "x" would read as 1. It is given a copy with another
// control character in that NUL's place, which it refuses there as it must
// refuse the NUL; the excerpts in its messages are rebuilt from the original
// text, so they show the NUL. (Inside a string the parser refuses a NUL by
// itself.)
constexpr char nul_stand_in = '\x01';

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The parser's excerpts show a control character as "<U+XXXX>", eight
// characters, and any other byte as itself.
bool is_control(char byte) {
    return static_cast<unsigned char>(byte) < 0x20;
}

constexpr std::size_t control_width = 8;

std::string shown(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (!is_control(c)) {
            out += c;
            continue;
        }
        const auto code = static_cast<unsigned char>(c);
        out += "<U+00";
        out += hex[code >> 4];
        out += hex[code & 0xF];
        out += '>';
    }
    return out;
}

// The parser's excerpt `token` of what it read, which ends at byte `end`
// of the text, as a message quotes it. The parser's own excerpt stops after
// the byte where it stopped, which may be the first of a character's bytes;
// this one ends with that whole character, and keeps only the last
// characters, behind an ellipsis, when it would show more than
// unicode::quoted_characters of them. `parsed` is the text as the parser was
// given it, `original` the text as it was read.
std::string excerpt(std::string_view original, std::string_view parsed, std::size_t end, std::string_view token) {
    std::size_t begin = end, width = 0;
    while (width < token.size() && begin > 0) width += is_control(parsed[--begin]) ? control_width : 1;
    // The parser's excerpt is always the text just before where it stopped;
    // should it not be, the excerpt is left out rather than shown broken.
    if (shown(parsed.substr(begin, end - begin)) != token) return "\u2026";

    while (end < original.size() && is_continuation(original[end])) ++end;
    std::size_t from = end;
    width = 0;
    while (from > begin) {
        std::size_t start = from - 1;
        while (start > begin && is_continuation(original[start])) --start;
        const std::size_t more = is_control(original[start]) ? control_width : 1;
        if (width + more > unicode::quoted_characters) break;
        width += more;
        from = start;
    }
    std::string out = from > begin ? "\u2026" : "";
    out += shown(original.substr(from, end - from));
    return out;
}

// Builds the document from the parser's events. A member is appended to its
// object's list directly, and a repeated key found through the object's
// MemberIndex: the ordered map's own insert looks for the key first, which
// made an object of n members take n² steps.
class Builder {
public:
    Builder(std::string_view original, std::string_view parsed) : original_(original), parsed_(parsed) {}

    Json document;
    // The reason the text is no JSON document, once the parser said so.
    std::string failure;

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add(Json(value)); }
    bool string(Json::string_t& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) {
        Json* object = place(Json::object());
        open_.push_back({object, json_access::MemberIndex(*object)});
        return true;
    }

    // A repeated key takes its first member again, whose value the next
    // value then replaces, as the parser's own reading does.
    bool key(Json::string_t& key) {
        Frame& frame = open_.back();
        if (Json* existing = frame.members->find(key)) {
            member_ = existing;
            return true;
        }
        json_access::Members& members = json_access::members_of(*frame.value);
        members.emplace_back(std::move(key), nullptr);
        frame.members->appended();
        member_ = &members.back().second;
        return true;
    }

    bool end_object() {
        open_.pop_back();
        return true;
    }

    bool start_array(std::size_t) {
        open_.push_back({place(Json::array()), std::nullopt});
        return true;
    }

    bool end_array() {
        open_.pop_back();
        return true;
    }

    // `position` is the number of bytes the parser read, `token` its
    // excerpt of them as its message quotes it.
    bool parse_error(std::size_t position, const std::string& token, const Json::exception& error) {
        // The parser's texts begin with its own tag, "[json.exception.…] ".
        std::string_view reason = error.what();
        if (auto close = reason.find("] "); !reason.empty() && reason.front() == '[' && close != reason.npos)
            reason.remove_prefix(close + 2);
        failure = reason;
        for (std::string_view before : {"; last read: '", "number overflow parsing '"}) {
            const std::string quoted = std::string(before) + token + "'";
            if (auto at = failure.find(quoted); at != failure.npos) {
                const std::size_t end = std::min(position, parsed_.size());
                failure.replace(at + before.size(), token.size(), excerpt(original_, parsed_, end, token));
                break;
            }
        }
        return false;
    }

private:
    struct Frame {
        Json* value;
        // Only for an object.
        std::optional<json_access::MemberIndex> members;
    };

    // Puts a value where the next one belongs: the document itself, the end
    // of the open list, or the member of the open object whose key came
    // last. Nothing is added to a container while a value inside it is
    // open, so the places handed out stay valid.
    Json* place(Json value) {
        if (open_.empty()) {
            document = std::move(value);
            return &document;
        }
        Json& container = *open_.back().value;
        if (container.is_array()) {
            auto& items = container.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool add(Json value) {
        place(std::move(value));
        return true;
    }

    std::string_view original_;
    std::string_view parsed_;
    std::vector<Frame> open_;
    Json* member_ = nullptr;
};

} // namespace

std::expected<Json, std::string> parse(std::string_view text) {
    if (auto at = unicode::invalid_utf8_at(text))
        return std::unexpected("invalid UTF-8 at byte " + std::to_string(*at) + " (" + line_and_column(text, *at) +
                               ")");
    const Outside outside = outside_strings(text);
    if (outside.too_deep)
        return std::unexpected("nested more than " + std::to_string(max_nesting) + " deep at " +
                               line_and_column(text, *outside.too_deep));

    std::string copy;
    std::string_view parsed = text;
    if (outside.nul) {
        copy = text;
        copy[*outside.nul] = nul_stand_in;
        parsed = copy;
    }
    Builder builder(text, parsed);
    if (!Json::sax_parse(parsed.data(), parsed.data() + parsed.size(), &builder))
        return std::unexpected(std::move(builder.failure));
    return std::move(builder.document);
}

} // namespace pond_settings::json_text

namespace pond_settings::files {

std::optional<std::size_t> too_deep_at(std::string_view text) { return json_text::outside_strings(text).too_deep; }

} // namespace pond_settings::files
