#pragma once
// The painting kit the scene painters share: the seeded generator, the grid
// that ties pond points to pixels, the fine pixel canvas with its shape
// rasteriser and coverage reduction, the blending rule, and the painters'
// output record.
//
// Everything here is a pure function of its arguments or a plain value: the
// painters run on the main thread and, at the same time, on the renderer's
// "scene paint" thread, and share no mutable data. Numbers are fixed to the
// last bit: the same seed, cover, size and detail give the same bytes on
// every run and every thread.

#include "pond_sim/surface.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace pond_render::passes::fine {

// The painters' seeded generator (mulberry32). All state arithmetic wraps at
// 32 bits. The order of draws binds: each painter lists its draws, and every
// listed draw is taken even where its value goes unused.
struct Rng {
    std::uint32_t state = 0;

    // The hashed start (s × 0x9E3779B1) XOR 0x9E3779B9. Painters choose
    // their own start for seed 0.
    static Rng seeded(std::uint32_t seed) { return Rng{(seed * 0x9E3779B1u) ^ 0x9E3779B9u}; }

    // One draw in [0, 1).
    double next() {
        state += 0x6D2B79F5u;
        std::uint32_t t = state;
        t = (t ^ (t >> 15)) * (t | 1u);
        t ^= t + (t ^ (t >> 7)) * (t | 61u);
        return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
    }

    // One draw scaled to lo … hi: draw × (hi − lo) + lo.
    double range(double lo, double hi) { return next() * (hi - lo) + lo; }
};

// The offset painters add to their noise coordinates: (seed mod 997) × 41.
inline double noise_offset(std::uint32_t seed) { return static_cast<double>(seed % 997u) * 41.0; }

// A float rounded half away from zero and held to 0 … 255 (NaN gives 0): how
// every colour channel and alpha reaches a byte. Inline: the composition
// makes millions of these; equal to std::round then saturation.
inline std::uint8_t channel(double value) {
    if (!(value > 0.0)) return 0; // negative, zero or NaN
    if (value >= 254.5) return 255;
    const auto whole = static_cast<std::uint8_t>(value); // toward zero
    return static_cast<std::uint8_t>(whole + (value - whole >= 0.5 ? 1 : 0));
}

// std::fmax and std::fmin (a NaN operand is ignored, the other one
// returned), inline: the library calls cost more than the work in the
// painters' per-cell loops.
inline double fmax(double x, double y) { return x >= y || y != y ? x : y; }
inline double fmin(double x, double y) { return x <= y || y != y ? x : y; }

// A few threads for the steps of one painting whose rows do not depend on
// each other (no random draws): `rows` splits the rows into bands and runs
// them on the caller and the crew's helpers, so the result does not depend on
// how the rows were split or which thread ran a band. Helpers start at the
// first job large enough to pay for them and stop when the crew goes. For
// one caller at a time; each painting makes its own.
class Crew {
public:
    Crew();
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Runs band(first, end) over the rows 0 … rows − 1 and returns when every
    // band is done; on the caller alone when rows × cells_per_row is small.
    void rows(std::size_t rows, std::size_t cells_per_row, const std::function<void(std::size_t, std::size_t)>& band);

    // How many threads a large job runs on, the caller's included: the
    // processors this thread may use, at most 8.
    std::size_t size() const { return size_; }

private:
    struct Job;
    void help();
    void run_bands(std::unique_lock<std::mutex>& lock);

    std::size_t size_ = 1;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Job* job_ = nullptr;
    bool stop_ = false;
    std::vector<std::thread> helpers_;
};

// Memory for the painters' big grids and images. A block of 4 MiB or more
// is aligned to 2 MiB and offered to the kernel for huge pages: a painting
// at 1920 × 1080 touches a few hundred MiB of fresh memory, and faulting it
// in page by page would cost more than painting it.
void* allocate_big(std::size_t bytes);
void release_big(void* block, std::size_t bytes) noexcept;

// The allocator of those grids and images: memory from allocate_big, and a
// new element left uninitialised (a plain `resize` writes nothing), so that
// a grid is first written, and its memory first touched, by the rows of a
// Crew in parallel rather than zero-filled on one thread. A value given
// explicitly (`resize(n, v)`, `assign`) is written as usual.
template <class T>
struct Uninitialised {
    using value_type = T;

    Uninitialised() = default;
    template <class U>
    Uninitialised(const Uninitialised<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_big(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept { release_big(block, n * sizeof(T)); }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const Uninitialised<U>&) const noexcept {
        return true;
    }
};
// One f64 per logical cell, row by row.
using Field = std::vector<double, Uninitialised<double>>;
// RGBA8 pixels, rows from the top, no padding between rows.
using Image = std::vector<std::uint8_t, Uninitialised<std::uint8_t>>;
// R, G, B on 0 … 255 per logical cell, row by row.
using Colours = std::vector<std::array<double, 3>, Uninitialised<std::array<double, 3>>>;

// Painters lay out their scenes in a design frame of 480 × 300 pond points
// and scale to the real pond. (The floating plants of the other scenes use a
// 480 × 270 design frame: a different constant.)
inline constexpr double frame_width = 480.0;
inline constexpr double frame_height = 300.0;

// The sizes of one painting.
struct FrameSizes {
    std::size_t w = 1;  // logical cells across: max(width, 1), one per pond point
    std::size_t h = 1;  // and down
    double width = 1.0; // w and h as floats
    double height = 1.0;
    double sx0 = 1.0;   // width / 480
    double sy0 = 1.0;   // height / 300
    double scale = 1.0; // sqrt(sx0 × sy0): design radii are multiplied by it
    // max(width × height / 144000, the painter's least): counts per design
    // pond are multiplied by it.
    double area = 0.1;

    static FrameSizes of(std::uint32_t width, std::uint32_t height, double least_area);
};

// Counts from floats: rounded half away from zero, or truncated toward zero;
// either way negative values and NaN give 0 and values beyond the range the
// largest count.
std::size_t round_count(double value);
std::size_t trunc_count(double value);

// Logical cell i spans the fine pixels cell_edge(i, s) … cell_edge(i + 1, s) − 1
// (s pixels per pond point): ceil(i × s − 0.5), saturating, NaN giving 0.
std::size_t cell_edge(double i, double s);

// The pond coordinate of fine pixel p's centre: (p + 0.5) / s − 0.5.
inline double pixel_centre(std::size_t p, double s) { return (static_cast<double>(p) + 0.5) / s - 0.5; }

// The grid of one painting: one logical cell per pond point, `pw` × `ph` fine
// pixels.
struct Grid {
    std::size_t w = 1;
    std::size_t h = 1;
    std::size_t pw = 1;
    std::size_t ph = 1;
    double sx = 1.0; // fine pixels per pond point across, pw / w
    double sy = 1.0; // and down, ph / h

    // The grid of a w × h pond (both at least 1) painted at `detail` pixels
    // per pond point: the detail is held to 1 … 8 (a non-finite one counts
    // as 1); pw = max(round(detail × w), w), ph likewise.
    static Grid with_detail(std::size_t w, std::size_t h, double detail);

    // The coverage of each logical cell, row by row, from the alphas of a
    // pw × ph RGBA8 layer: alpha / 255 when the grid has the logical size,
    // otherwise the mean alpha of the cell's pixels / 255 (0 for a cell that
    // maps to no pixel).
    std::vector<double> coarse(std::span<const std::uint8_t> pixels) const;
    // The same for the one cell (i, j).
    double coverage(std::span<const std::uint8_t> pixels, std::size_t i, std::size_t j) const {
        if (w == pw && h == ph) return pixels[4 * (j * w + i) + 3] / 255.0;
        return mean_coverage(pixels, i, j);
    }

private:
    double mean_coverage(std::span<const std::uint8_t> pixels, std::size_t i, std::size_t j) const;
};

// What a shape function gives for a point inside its shape.
struct Sample {
    std::array<double, 3> colour{}; // R, G, B on 0 … 255
    double coverage = 0.0;          // 0 … 1
};

// A shape function: the shape's parameters, a test-only flag and a point
// relative to the shape's centre in pond points; no sample outside the shape.
// With the flag set it only answers inside or outside (an inside answer may
// carry a zero colour).
template <class Shape>
using ShapeFn = std::optional<Sample> (*)(const Shape& shape, bool test_only, double dx, double dy);

// Blends a sample into one RGBA8 pixel: each of R, G, B becomes
// old + (colour − old) × coverage, alpha max(old / 255, coverage) × 255, each
// rounded and held to 0 … 255. Alpha never decreases.
inline void blend(std::span<std::uint8_t, 4> pixel, const Sample& sample) {
    for (std::size_t k = 0; k < 3; ++k) {
        const double old = pixel[k];
        pixel[k] = channel(old + (sample.colour[k] - old) * sample.coverage);
    }
    pixel[3] = channel(fmax(pixel[3] / 255.0, sample.coverage) * 255.0);
}

// A fine canvas: pw × ph RGBA8 pixels, rows from the top, no padding; the
// pixel of column c and row r starts at byte 4 × (r × pw + c). Fresh layers
// are transparent black.
struct Layer {
    Image pixels;

    Layer() = default;
    explicit Layer(const Grid& grid) : pixels(grid.pw * grid.ph * 4, 0) {}
    // The same, zero-filled by the crew's rows.
    Layer(const Grid& grid, Crew& crew);

    std::span<std::uint8_t, 4> pixel(const Grid& grid, std::size_t column, std::size_t row) {
        return std::span<std::uint8_t, 4>(pixels.data() + 4 * (row * grid.pw + column), 4);
    }

    // Paints one shape centred at (cx, cy) whose points all lie within
    // `reach` pond points of the centre: a contact shadow one pond point down
    // and right of the outline onto what is already painted (only when
    // `shadow` is below 1; the factor darkens R, G, B), then the fill. Only
    // the pixels of the cells from floor(c − reach − 2) to ceil(c + reach + 2)
    // are visited; the rest of the shape is clipped away.
    template <class Shape>
    void shape(const Grid& grid, const Shape& params, ShapeFn<Shape> fn, double cx, double cy, double reach,
               double shadow) {
        shape_rows(grid, params, fn, cx, cy, reach, shadow, 0, grid.ph);
    }

    // The same, writing only the pixel rows first … end − 1: painting a list
    // of shapes in order band by band, on several threads, gives each pixel
    // the same steps in the same order as painting them whole.
    template <class Shape>
    void shape_rows(const Grid& grid, const Shape& params, ShapeFn<Shape> fn, double cx, double cy, double reach,
                    double shadow, std::size_t first, std::size_t end);

private:
    struct Window {
        std::size_t c0, c1, r0, r1; // columns c0 … c1 − 1, rows r0 … r1 − 1
    };
    static Window window(const Grid& grid, double cx, double cy, double reach);
    void darken(const Grid& grid, std::size_t column, std::size_t row, double factor);
};

// The output of the canopy and sky-pool painters: bed and shade of `size`,
// surface of `surface_size`, all RGBA8, rows from the top; and the scene's
// obstacle circles.
struct Baked {
    Image bed;
    Image shade;
    Image surface;
    std::array<std::uint32_t, 2> size{};         // width, height of bed and shade
    std::array<std::uint32_t, 2> surface_size{}; // width, height of the surface
    pond_sim::surface::SceneSurface scene;
};

template <class Shape>
void Layer::shape_rows(const Grid& grid, const Shape& params, ShapeFn<Shape> fn, double cx, double cy, double reach,
                       double shadow, std::size_t first, std::size_t end) {
    Window box = window(grid, cx, cy, reach);
    end = std::min(end, grid.ph);
    if (shadow < 1.0) {
        // The contact shadow: a pixel whose centre lies inside while the point
        // one pond point further right and down lies outside darkens the pixel
        // one pond point (kx, ky pixels) further right and down. Targets are
        // distinct, so the visiting order does not matter.
        const std::size_t kx = std::max<std::size_t>(1, round_count(grid.sx));
        const std::size_t ky = std::max<std::size_t>(1, round_count(grid.sy));
        // Source rows whose target row r + ky lies in first … end − 1.
        const std::size_t from = std::max(box.r0 > ky ? box.r0 - ky : 0, first > ky ? first - ky : 0);
        const std::size_t to = std::min(box.r1, end > ky ? end - ky : 0);
        for (std::size_t r = from; r < to; ++r) {
            const double v = pixel_centre(r, grid.sy);
            for (std::size_t c = box.c0 > kx ? box.c0 - kx : 0; c < box.c1; ++c) {
                const double u = pixel_centre(c, grid.sx);
                if (!fn(params, true, u - cx, v - cy)) continue;
                if (fn(params, true, u + 1.0 - cx, v + 1.0 - cy)) continue;
                if (c + kx < grid.pw && r + ky < grid.ph) darken(grid, c + kx, r + ky, shadow);
            }
        }
    }
    box.r0 = std::max(box.r0, first);
    box.r1 = std::min(box.r1, end);
    for (std::size_t r = box.r0; r < box.r1; ++r) {
        const double v = pixel_centre(r, grid.sy);
        for (std::size_t c = box.c0; c < box.c1; ++c) {
            if (const std::optional<Sample> sample = fn(params, false, pixel_centre(c, grid.sx) - cx, v - cy)) {
                blend(pixel(grid, c, r), *sample);
            }
        }
    }
}

} // namespace pond_render::passes::fine
