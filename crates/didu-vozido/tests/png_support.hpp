#pragma once
// PNG files of the renderer tests: golden images kept in the tree and the
// frames written beside them to be looked at.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace pond_render::testing {

// An 8-bit RGBA image, rows from the top, unpadded.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Writes `image` as an 8-bit RGBA PNG; an error text names the file.
[[nodiscard]] std::expected<void, std::string> write_png(const std::filesystem::path& path, const Image& image);

// Reads any PNG as 8-bit RGBA; an error text names the file.
[[nodiscard]] std::expected<Image, std::string> read_png(const std::filesystem::path& path);

} // namespace pond_render::testing
