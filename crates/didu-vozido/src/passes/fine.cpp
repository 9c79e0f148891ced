#include "pond_render/passes/fine.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <system_error>
#include <thread>

namespace pond_render::passes::fine {

using pond_settings::convert::saturating_cast;

std::uint8_t channel(double value) { return saturating_cast<std::uint8_t>(std::round(value)); }

std::size_t round_count(double value) { return saturating_cast<std::size_t>(std::round(value)); }

std::size_t trunc_count(double value) { return saturating_cast<std::size_t>(value); }

std::size_t cell_edge(double i, double s) { return saturating_cast<std::size_t>(std::ceil(i * s - 0.5)); }

Grid Grid::with_detail(std::size_t w, std::size_t h, double detail) {
    const double d = std::isfinite(detail) ? std::clamp(detail, 1.0, 8.0) : 1.0;
    const double W = static_cast<double>(w);
    const double H = static_cast<double>(h);
    Grid grid;
    grid.w = w;
    grid.h = h;
    grid.pw = std::max(round_count(d * W), w);
    grid.ph = std::max(round_count(d * H), h);
    grid.sx = static_cast<double>(grid.pw) / W;
    grid.sy = static_cast<double>(grid.ph) / H;
    return grid;
}

std::vector<double> Grid::coarse(std::span<const std::uint8_t> pixels) const {
    std::vector<double> out(w * h, 0.0);
    if (w == pw && h == ph) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = pixels[4 * i + 3] / 255.0;
        return out;
    }
    // The pixel span of every column of cells, worked out once.
    std::vector<std::size_t> x0(w), x1(w);
    for (std::size_t i = 0; i < w; ++i) {
        x0[i] = std::min(cell_edge(static_cast<double>(i), sx), pw);
        x1[i] = std::min(cell_edge(static_cast<double>(i + 1), sx), pw);
    }
    for_row_bands(h, pw * (ph / h + 1), [&](std::size_t first, std::size_t end) {
        for (std::size_t j = first; j < end; ++j) {
            const std::size_t y0 = std::min(cell_edge(static_cast<double>(j), sy), ph);
            const std::size_t y1 = std::min(cell_edge(static_cast<double>(j + 1), sy), ph);
            for (std::size_t i = 0; i < w; ++i) {
                if (x0[i] >= x1[i] || y0 >= y1) continue;
                double sum = 0.0;
                for (std::size_t y = y0; y < y1; ++y) {
                    for (std::size_t x = x0[i]; x < x1[i]; ++x) sum += pixels[4 * (y * pw + x) + 3];
                }
                const double count = static_cast<double>((x1[i] - x0[i]) * (y1 - y0));
                out[j * w + i] = sum / count / 255.0;
            }
        }
    });
    return out;
}

void blend(std::span<std::uint8_t, 4> pixel, const Sample& sample) {
    for (std::size_t k = 0; k < 3; ++k) {
        const double old = pixel[k];
        pixel[k] = channel(old + (sample.colour[k] - old) * sample.coverage);
    }
    pixel[3] = channel(std::fmax(pixel[3] / 255.0, sample.coverage) * 255.0);
}

Layer::Window Layer::window(const Grid& grid, double cx, double cy, double reach) {
    Window box{};
    box.c0 = cell_edge(std::floor(cx - reach - 2.0), grid.sx);
    box.c1 = std::min(grid.pw, cell_edge(std::ceil(cx + reach + 2.0) + 1.0, grid.sx));
    box.r0 = cell_edge(std::floor(cy - reach - 2.0), grid.sy);
    box.r1 = std::min(grid.ph, cell_edge(std::ceil(cy + reach + 2.0) + 1.0, grid.sy));
    return box;
}

void Layer::darken(const Grid& grid, std::size_t column, std::size_t row, double factor) {
    const std::span<std::uint8_t, 4> px = pixel(grid, column, row);
    if (px[3] == 0) return; // a shadow needs something to fall on
    for (std::size_t k = 0; k < 3; ++k) px[k] = channel(px[k] * factor);
}

void for_row_bands(std::size_t rows, std::size_t cells_per_row,
                   const std::function<void(std::size_t, std::size_t)>& band) {
    // Below this a thread costs more than it saves.
    constexpr std::size_t min_cells_per_band = 1 << 16;
    const std::size_t hardware = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t cells = rows * std::max<std::size_t>(cells_per_row, 1);
    const std::size_t bands = std::min({hardware, rows, std::max<std::size_t>(cells / min_cells_per_band, 1)});
    if (bands <= 1) {
        band(0, rows);
        return;
    }
    std::vector<std::thread> helpers;
    helpers.reserve(bands - 1);
    const auto bounds = [&](std::size_t k) { return rows * k / bands; };
    for (std::size_t k = 1; k < bands; ++k) {
        try {
            helpers.emplace_back(std::cref(band), bounds(k), bounds(k + 1));
        } catch (const std::system_error&) {
            band(bounds(k), bounds(k + 1)); // no thread to be had: this one does the band
        }
    }
    band(bounds(0), bounds(1));
    for (std::thread& helper : helpers) helper.join();
}

} // namespace pond_render::passes::fine
