/*
 * Builds grids of distances to round obstacles and answers how far a point is from the nearest
 * edge and which way leads away from it. The constructor stamps rocks and islands into `near`,
 * copies that to `full`, adds the pads there and labels the main water from the result. Cell (col,
 * row) stands for the pond point (2 col, 2 row), and stamping and sampling both rely on this.
 * Lookups go through `at`, which blends neighbouring cells. A scene with no obstacles builds no
 * grids.
 */
#include "pond_sim/surface.hpp"

#include "pond_settings/convert.hpp"
#include "pond_sim/math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pond_sim::surface {
namespace {

// Cells per pond point along each axis.
constexpr double cell_scale = 0.5;
// Cells at least this far from every obstacle are open water.
constexpr float open_distance = 20.0f;
// Samples at this distance or more count as far from everything.
constexpr double far_answer = 47.5;
constexpr double float_max = std::numeric_limits<float>::max();

// Whole cells from a cell coordinate: fraction dropped, negative and NaN
// give 0, too large saturates.
std::size_t cell_index(double value) { return pond_settings::convert::saturating_cast<std::size_t>(value); }

// Labels the largest 4-connected region of open cells (the first found on a
// tie) in `mask`. Scans row-major; an explicit stack keeps the fill flat.
void label_main_water(const std::vector<float>& grid, std::size_t gw, std::size_t gh, std::vector<std::uint8_t>& mask) {
    const std::size_t cells = gw * gh;
    std::vector<std::uint32_t> label(cells, 0);
    std::vector<std::size_t> stack;
    std::uint32_t next = 0;
    std::uint32_t best = 0;
    std::size_t best_size = 0;
    for (std::size_t start = 0; start < cells; ++start) {
        if (label[start] != 0 || !(grid[start] >= open_distance)) continue;
        ++next;
        std::size_t size = 0;
        // Cells are labelled when pushed, not when popped, so none is pushed or counted twice.
        label[start] = next;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::size_t cell = stack.back();
            stack.pop_back();
            ++size;
            const std::size_t col = cell % gw;
            const std::size_t row = cell / gw;
            auto visit = [&](std::size_t neighbour) {
                if (label[neighbour] == 0 && grid[neighbour] >= open_distance) {
                    label[neighbour] = next;
                    stack.push_back(neighbour);
                }
            };
            if (col > 0) visit(cell - 1);
            if (col + 1 < gw) visit(cell + 1);
            if (row > 0) visit(cell - gw);
            if (row + 1 < gh) visit(cell + gw);
        }
        if (size > best_size) {
            best_size = size;
            best = next;
        }
    }
    mask.assign(cells, 0);
    // No cell is open, so the mask stays all 0.
    if (best == 0) return;
    for (std::size_t cell = 0; cell < cells; ++cell)
        if (label[cell] == best) mask[cell] = 1;
}

} // namespace

// Lowers cells to their signed distance from the circle's edge, negative inside. The smaller value
// wins, so the order of circles doesn't matter.
void stamp(std::vector<float>& grid, std::size_t gw, std::size_t gh, const Circle& circle) {
    if (gw == 0 || gh == 0) return;
    const double reach = circle.radius + far_distance;
    const std::size_t col0 = cell_index(std::floor((circle.x - reach) * cell_scale));
    // Held to the last column. A circle far off to the right gives col0 above col1, and the loop
    // doesn't run.
    const std::size_t col1 = std::min(cell_index(std::ceil((circle.x + reach) * cell_scale)), gw - 1);
    const std::size_t row0 = cell_index(std::floor((circle.y - reach) * cell_scale));
    const std::size_t row1 = std::min(cell_index(std::ceil((circle.y + reach) * cell_scale)), gh - 1);
    for (std::size_t row = row0; row <= row1; ++row) {
        for (std::size_t col = col0; col <= col1; ++col) {
            // For a circle at (10, 10) with radius 4, cell (8, 5) is the point (16, 10), so d = 6
            // - 4 = 2.
            const double d = math::length(2.0 * static_cast<double>(col) - circle.x,
                                          2.0 * static_cast<double>(row) - circle.y) -
                             circle.radius;
            float& cell = grid[row * gw + col];
            // Clamped first: a double beyond the float range has no float.
            if (d < cell) cell = static_cast<float>(std::clamp(d, -float_max, float_max));
        }
    }
}

SurfaceMap::SurfaceMap(const SceneSurface& surface, double width, double height) {
    if (surface.rocks.empty() && surface.islands.empty() && surface.pads.empty()) return;
    // At least one cell, so that gw - 1 can't wrap around. A width of 401 gives 200.5, rounded up
    // to 201.
    gw = cell_index(std::fmax(std::ceil(width * cell_scale), 1.0));
    gh = cell_index(std::fmax(std::ceil(height * cell_scale), 1.0));

    near.assign(gw * gh, far_distance);
    for (const Circle& c : surface.rocks) stamp(near, gw, gh, c);
    for (const Circle& c : surface.islands) stamp(near, gw, gh, c);
    // Copied before the pads are stamped, so `near` never holds them.
    full = near;
    for (const Circle& c : surface.pads) stamp(full, gw, gh, c);
    label_main_water(full, gw, gh, main_water);
}

double SurfaceMap::sample(const std::vector<float>& grid, double x, double y) const {
    if (grid.empty()) return far_distance;
    const double last_col = static_cast<double>(gw - 1);
    const double last_row = static_cast<double>(gh - 1);
    // Points outside the pond are moved to its edge. At x = 5, fx is 2.5, which blends columns 2
    // and 3 equally.
    const double fx = std::fmin(std::fmax(x * cell_scale, 0.0), last_col);
    const double fy = std::fmin(std::fmax(y * cell_scale, 0.0), last_row);
    const std::size_t c0 = cell_index(fx);
    const std::size_t r0 = cell_index(fy);
    const std::size_t c1 = std::min(c0 + 1, gw - 1);
    const std::size_t r1 = std::min(r0 + 1, gh - 1);
    const double tx = fx - static_cast<double>(c0);
    const double ty = fy - static_cast<double>(r0);
    const double a = grid[r0 * gw + c0];
    const double b = grid[r0 * gw + c1];
    const double c = grid[r1 * gw + c0];
    const double d = grid[r1 * gw + c1];
    const double top = a + (b - a) * tx;
    const double bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

std::optional<Sample> SurfaceMap::at(bool use_full, double x, double y) const {
    if (empty()) return std::nullopt;
    const std::vector<float>& grid = use_full ? full : near;
    const double d = sample(grid, x, y);
    // Far points give no answer, and neither does a NaN distance.
    if (!(d < far_answer)) return std::nullopt;
    // Compares samples one cell to either side. The distance grows away from an obstacle, so the
    // vector points to open water.
    const double gx = sample(grid, x + 2.0, y) - sample(grid, x - 2.0, y);
    const double gy = sample(grid, x, y + 2.0) - sample(grid, x, y - 2.0);
    const double g = math::length(gx, gy);
    if (g > 1e-6) return Sample{d, gx / g, gy / g};
    // Where the distance is flat there is no direction to find, so a fixed unit vector stands in
    // and avoids dividing by almost 0.
    return Sample{d, 1.0, 0.0};
}

} // namespace pond_sim::surface
