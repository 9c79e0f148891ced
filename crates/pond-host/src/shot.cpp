#include "pond_host/shot.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace pond_host::shot {

namespace {

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

} // namespace

std::filesystem::path burst_file(const std::filesystem::path& path, std::uint32_t burst, std::uint32_t taken) {
    if (burst <= 1) return path;
    const std::string name = path.filename().native();
    const bool named = !name.empty() && name != "." && name != "..";
    std::string stem = named ? path.filename().stem().native() : std::string();
    if (stem.empty() || !is_utf8(stem)) stem = "shot";

    char number[16];
    std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(taken));
    const std::string file = stem + "-" + number + ".png";
    return named ? std::filesystem::path(path).replace_filename(file) : path / file;
}

} // namespace pond_host::shot
