#include "png_support.hpp"

#include <png.h>

namespace pond_render::testing {

// libpng's simplified interface: whole images, no error jumps.

std::expected<void, std::string> write_png(const std::filesystem::path& path, const Image& image) {
    if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return std::unexpected(path.string() + ": the pixels do not fill the image");
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) == 0) {
        return std::unexpected(path.string() + ": " + png.message);
    }
    return {};
}

std::expected<Image, std::string> read_png(const std::filesystem::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        return std::unexpected(path.string() + ": " + png.message);
    }
    png.format = PNG_FORMAT_RGBA;
    Image image{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
    if (png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) == 0) {
        const std::string message = png.message;
        png_image_free(&png);
        return std::unexpected(path.string() + ": " + message);
    }
    return image;
}

} // namespace pond_render::testing
