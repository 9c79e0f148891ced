/*
 * Reads and writes 8-bit RGBA PNGs through libpng's simplified API and judges rendered pictures
 * against golden images. A comparison loads the golden image, checks the sizes, then counts the
 * pixels outside the tolerance; each failure leaves the actual picture and a three-panel
 * comparison on disk and adds their folder to the message. File errors travel as strings in
 * std::expected, so no function here throws for a bad PNG.
 */
#include "png_support.hpp"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace pond_render::testing {

std::expected<Pixels, std::string> read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return std::unexpected(path.string() + ": " + image.message);
    }
    // Beginning the read fills in the size from the header. The format is set afterwards to ask
    // libpng for RGBA whatever the file holds, and before PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGBA;
    Pixels pixels{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    // A row stride of 0 means tightly packed rows, the layout Pixels uses.
    if (png_image_finish_read(&image, nullptr, pixels.bytes.data(), 0, nullptr) == 0) {
        // The message lives inside the image struct, so it is copied out before the struct is
        // freed.
        std::string message = path.string() + ": " + image.message;
        png_image_free(&image);
        return std::unexpected(message);
    }
    return pixels;
}

std::expected<void, std::string> write_png(const std::filesystem::path& path, const Pixels& pixels) {
    std::error_code error;
    // An existing folder is no error here, so the error code is tested and not the return value.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(path.parent_path().string() + ": " + error.message());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = pixels.width;
    image.height = pixels.height;
    image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&image, path.c_str(), 0, pixels.bytes.data(), 0, nullptr) == 0) {
        return std::unexpected(path.string() + ": " + image.message);
    }
    return {};
}

Pixels upright(const Pixels& pixels) {
    Pixels flipped{pixels.width, pixels.height, std::vector<std::uint8_t>(pixels.bytes.size())};
    const std::size_t row = std::size_t{pixels.width} * 4;
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        // With three rows, row 0 goes to row 2 and row 1 stays; flipping twice gives the original
        // back.
        std::copy_n(pixels.bytes.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                    flipped.bytes.begin() + static_cast<std::ptrdiff_t>((pixels.height - 1 - y) * row));
    }
    return flipped;
}

Pixels comparison(const Pixels& expected, const Pixels& actual) {
    const std::uint32_t width = std::max(expected.width, actual.width);
    const std::uint32_t height = std::max(expected.height, actual.height);
    Pixels out{width * 3, height, std::vector<std::uint8_t>(std::size_t{width} * 3 * height * 4, 0)};
    const auto put = [&](std::uint32_t panel, std::uint32_t x, std::uint32_t y, Rgba c) {
        // With panels 4 wide the output is 12 wide, so panel 2, x 1, y 1 starts at byte (12 + 8 +
        // 1) × 4 = 84.
        std::copy(c.begin(), c.end(),
                  out.bytes.begin() +
                      static_cast<std::ptrdiff_t>((std::size_t{y} * out.width + panel * width + x) * 4));
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool in_expected = x < expected.width && y < expected.height;
            const bool in_actual = x < actual.width && y < actual.height;
            // The panels take the larger width and height, so a smaller picture is padded with
            // opaque black.
            const Rgba e = in_expected ? expected.at(x, y) : Rgba{0, 0, 0, 255};
            const Rgba a = in_actual ? actual.at(x, y) : Rgba{0, 0, 0, 255};
            put(0, x, y, e);
            put(1, x, y, a);
            Rgba d{0, 0, 0, 255};
            for (std::size_t c = 0; c < 3; ++c) {
                // A difference of 10 shows as 80, and from 32 on it is capped at 255. Alpha is
                // left out, so a pixel differing only in alpha looks black here.
                d[c] = static_cast<std::uint8_t>(std::min(std::abs(int{e[c]} - int{a[c]}) * 8, 255));
            }
            // Magenta marks pixels that only one picture has; those in neither stay black.
            if (in_expected != in_actual) d = {255, 0, 255, 255};
            put(2, x, y, d);
        }
    }
    return out;
}

::testing::AssertionResult matches_golden(const std::string& name, const Pixels& actual, Tolerance tolerance) {
    const std::filesystem::path golden = std::filesystem::path(QUOREL_GOLDEN_DIR) / (name + ".png");
    const std::filesystem::path out = std::filesystem::path(QUOREL_GOLDEN_ACTUAL_DIR);
    // A failed write is only appended to the note, so it can't hide the mismatch being reported.
    auto leave_for_review = [&](const Pixels& expected) {
        std::ostringstream note;
        if (auto written = write_png(out / (name + ".png"), actual); !written) note << "; " << written.error();
        if (auto written = write_png(out / (name + ".compare.png"), comparison(expected, actual)); !written) {
            note << "; " << written.error();
        }
        note << "; the actual image and a comparison (expected | actual | difference × 8) are in " << out.string()
             << "; review and replace with crates/didu-vozido/tests/golden/review";
        return note.str();
    };

    const auto expected = read_png(golden);
    if (!expected) {
        return ::testing::AssertionFailure()
               << "no golden image: " << expected.error() << leave_for_review(Pixels{0, 0, {}});
    }
    // Equal sizes are needed before the loop below, which indexes both byte arrays with the same
    // offset.
    if (expected->width != actual.width || expected->height != actual.height) {
        return ::testing::AssertionFailure()
               << "golden " << golden.filename().string() << " is " << expected->width << " × " << expected->height
               << ", the picture " << actual.width << " × " << actual.height << leave_for_review(*expected);
    }
    std::size_t off = 0;
    int worst = 0;
    for (std::size_t i = 0; i < actual.bytes.size(); i += 4) {
        int pixel_worst = 0;
        for (std::size_t c = 0; c < 4; ++c) {
            // A pixel is judged by its worst channel, alpha included, so it counts once however
            // many channels are off.
            pixel_worst = std::max(pixel_worst, std::abs(int{actual.bytes[i + c]} - int{expected->bytes[i + c]}));
        }
        worst = std::max(worst, pixel_worst);
        if (pixel_worst > tolerance.channel) ++off;
    }
    // With channel 2 and pixels 5, a pixel off by 3 and 9 counts once; five such pixels pass and a
    // sixth fails.
    if (off > tolerance.pixels) {
        return ::testing::AssertionFailure()
               << off << " pixels differ from " << golden.filename().string() << " by more than " << tolerance.channel
               << " (at most " << tolerance.pixels << " may; the largest difference is " << worst << ")"
               << leave_for_review(*expected);
    }
    return ::testing::AssertionSuccess();
}

} // namespace pond_render::testing
