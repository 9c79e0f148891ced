/*
 * Writes one tightly packed RGBA buffer to a file through libpng and returns false if opening,
 * encoding or closing fails.
 */
#pragma once
// Writes 8-bit RGBA rows to a PNG file, for the painters' picture tools.

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace pond_render::tools {

inline bool write_png(const std::filesystem::path& path, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this must precede the writing calls; the
    // file and structs are released in this branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t row = 0; row < height; ++row) {
        // Starting with size_t keeps the row offset from wrapping at 32 bits.
        png_write_row(png, const_cast<png_bytep>(rgba + std::size_t{4} * width * row));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered bytes, so a full disk may show only here.
    return std::fclose(file) == 0;
}

} // namespace pond_render::tools
