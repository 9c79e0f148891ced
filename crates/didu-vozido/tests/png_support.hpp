#pragma once
// PNG files of the renderer tests: golden images kept in the tree and the
// actual images a failing comparison leaves for review.

#include "gpu_support.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace pond_render::testing {

// An RGBA PNG (8 bits a channel) in the file's own row order, top row first.
[[nodiscard]] std::expected<Pixels, std::string> read_png(const std::filesystem::path& path);
// Writes `pixels` as an RGBA PNG, row 0 first; creates the folder.
[[nodiscard]] std::expected<void, std::string> write_png(const std::filesystem::path& path, const Pixels& pixels);

// The same pixels with row 0 at the bottom: a scene target (row 0 the pond's
// bottom) the right way up.
Pixels upright(const Pixels& pixels);

// Expected, actual and their difference (eight times stronger) side by side.
Pixels comparison(const Pixels& expected, const Pixels& actual);

// How far a picture may stray from its golden image: every channel of every
// pixel within `channel`, except at most `pixels` pixels anywhere.
struct Tolerance {
    int channel;
    std::size_t pixels;
};

// Compares `actual` with the golden image `name`.png of the tests' golden
// folder. On a mismatch (or a missing golden image) it writes `name`.png and
// `name`.compare.png into the folder of actual images for review.
::testing::AssertionResult matches_golden(const std::string& name, const Pixels& actual, Tolerance tolerance);

} // namespace pond_render::testing
