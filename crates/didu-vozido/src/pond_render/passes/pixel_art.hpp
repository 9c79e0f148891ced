#pragma once
// Pixel art of the visitors (ball, goose, frog): a creature rasterised into a
// grid of classes, one cell a device pixel, whose rows become rectangles:
// one per run of equal classes for the creature, one per run of filled cells
// for its shadow. Merging a row's equal cells keeps the vertex count near the
// outline's length rather than the area's.
//
// Inline and allocation-free: every frame of a visitor walks its whole grid.

#include "pond_render/batch.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pond_render::passes::pixel_art {

using Rgb = std::array<double, 3>;

// The rectangle from (x0, y0) to (x1, y1) as two triangles:
// (x0, y0), (x1, y0), (x1, y1) and (x0, y0), (x1, y1), (x0, y1).
inline void rectangle(batch::Batch& batch, double x0, double y0, double x1, double y1, const Rgb& color) {
    batch.point_alpha(color, x0, y0, 1.0);
    batch.point_alpha(color, x1, y0, 1.0);
    batch.point_alpha(color, x1, y1, 1.0);
    batch.point_alpha(color, x0, y0, 1.0);
    batch.point_alpha(color, x1, y1, 1.0);
    batch.point_alpha(color, x0, y1, 1.0);
}

// Calls `run(first, last, class)` for each maximal run of equal non-zero
// classes in `row`, from the left (indices within `row`, both inclusive).
template <class Run>
void equal_runs(std::span<const std::uint8_t> row, Run&& run) {
    std::size_t j = 0;
    while (j < row.size()) {
        const std::uint8_t c = row[j];
        std::size_t end = j + 1;
        while (end < row.size() && row[end] == c) ++end;
        if (c != 0) run(j, end - 1, c);
        j = end;
    }
}

// Calls `run(first, last)` for each maximal run of non-zero cells in `row`,
// whatever their classes.
template <class Run>
void filled_runs(std::span<const std::uint8_t> row, Run&& run) {
    std::size_t j = 0;
    while (j < row.size()) {
        if (row[j] == 0) {
            ++j;
            continue;
        }
        std::size_t end = j + 1;
        while (end < row.size() && row[end] != 0) ++end;
        run(j, end - 1);
        j = end;
    }
}

} // namespace pond_render::passes::pixel_art
