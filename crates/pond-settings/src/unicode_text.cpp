#include "unicode_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace pond_settings::unicode {

namespace {

// Decodes the character at `i` of well-formed text and moves past it.
UChar32 next(std::string_view text, std::size_t& i) {
    auto length = static_cast<int32_t>(text.size());
    auto at = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(text.data(), at, length, c);
    i = static_cast<std::size_t>(at);
    return c;
}

bool is_white(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

} // namespace

std::string shortened(std::string_view text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A continuation byte belongs to the character before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++characters > limit) return std::string(text.substr(0, i)) + "\u2026";
    }
    return std::string(text);
}

std::optional<std::size_t> invalid_utf8_at(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The ranges of the second byte that keep a sequence well formed
        // (no overlong form, no surrogate, nothing past U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        if (n - i < length) return i;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return i;
        for (std::size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return i;
        i += length;
    }
    return std::nullopt;
}

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!is_white(next(text, i))) return false;
    return true;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = text.size(), end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (is_white(next(text, i))) continue;
        if (begin == text.size()) begin = at;
        end = i;
    }
    if (begin >= end) return {};
    return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
    if (text.empty()) return {};
    // Library texts are at most a few MiB, far below what ICU can index.
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 3)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);

    const auto length = static_cast<int32_t>(text.size());
    // Lower-casing grows a UTF-8 text by at most half again (U+0130 takes
    // two bytes and becomes three); a too-small buffer is retried at the
    // size ICU reports.
    std::string out(text.size() + text.size() / 2 + 4, '\0');
    int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(written), '\0');
        written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), length,
                                       &status);
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

} // namespace pond_settings::unicode
