/*
 * Looks up files embedded in the program by their exact path and unpacks them on request. The
 * entries hold Brotli data together with the unpacked size, which sets the buffer's length and
 * then serves to check the result. The content type is worked out from the path's extension and is
 * not stored with the entry.
 */
#include "quorel_desktop_lib/assets.hpp"

#include "pond_settings/stop.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace quorel_desktop_lib::assets {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> TYPES{{
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"wasm", "application/wasm"},
}};

} // namespace

// Looks for the dot in the last path component only, so "v1.2/readme" gets the general binary type
// instead of one for "2/readme". "img/Logo.PNG" is lowered to "png" and gives image/png.
std::string_view content_type(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension(name.substr(dot + 1));
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char outside ASCII may have.
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : TYPES) {
        if (known == extension) return type;
    }
    return "application/octet-stream";
}

const EmbeddedFile* Assets::find(std::string_view path) const {
    const auto it = std::ranges::find(files_, path, &EmbeddedFile::path);
    return it == files_.end() ? nullptr : &*it;
}

bool Assets::contains(std::string_view path) const { return find(path) != nullptr; }

// Nothing means that the path is unknown. Each call unpacks anew into a buffer the caller owns.
std::optional<Asset> Assets::get(std::string_view path) const {
    const EmbeddedFile* file = find(path);
    if (file == nullptr) return std::nullopt;
    Asset asset{.bytes = std::vector<std::uint8_t>(file->size), .content_type = content_type(path)};
    // Goes in as the buffer's capacity and comes back as the number of bytes written. Data that is
    // too long fails in the decoder; data that is too short is caught by the comparison below.
    std::size_t decoded = file->size;
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        file->compressed.size(), reinterpret_cast<const std::uint8_t*>(file->compressed.data()), &decoded,
        asset.bytes.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file->size) {
        pond_settings::stop("embedded asset " + std::string(path) + " is damaged");
    }
    return asset;
}

std::vector<std::string_view> Assets::paths() const {
    std::vector<std::string_view> result;
    result.reserve(files_.size());
    for (const EmbeddedFile& file : files_) result.push_back(file.path);
    return result;
}

} // namespace quorel_desktop_lib::assets
