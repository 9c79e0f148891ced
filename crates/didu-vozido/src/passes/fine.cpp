/*
 * Lays a fine pixel grid over a coarse one and supplies what drawing on it needs: RGBA storage,
 * cell-to-pixel bounds, averages back to coarse cells and a small thread crew. A Grid fixes both
 * sizes and their ratios, and cell_edge turns coarse positions into fine indices for the averaging
 * and the drawing windows alike. Layer clears its pixels through Crew::rows, which splits rows
 * into bands that the caller and its helpers claim under one mutex. Helper threads start at the
 * first large job and stay until the Crew is destroyed.
 */
#include "pond_render/passes/fine.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sched.h>
#include <sys/mman.h>
#endif

namespace pond_render::passes::fine {

using pond_settings::convert::saturating_cast;

std::size_t round_count(double value) { return saturating_cast<std::size_t>(std::round(value)); }

std::size_t trunc_count(double value) { return saturating_cast<std::size_t>(value); }

// The first fine pixel whose centre lies at or after coarse position i. With s = 1.5, cells 0, 1
// and 2 start at 0, 1 and 3, so neighbouring cells share an edge and no pixel falls in two of
// them.
std::size_t cell_edge(double i, double s) { return saturating_cast<std::size_t>(std::ceil(i * s - 0.5)); }

// Both w and h have to be at least 1, since the ratios divide by them.
Grid Grid::with_detail(std::size_t w, std::size_t h, double detail) {
    // The finite test comes first because clamp would let a NaN through.
    const double d = std::isfinite(detail) ? std::clamp(detail, 1.0, 8.0) : 1.0;
    const double W = static_cast<double>(w);
    const double H = static_cast<double>(h);
    Grid grid;
    grid.w = w;
    grid.h = h;
    grid.pw = std::max(round_count(d * W), w);
    grid.ph = std::max(round_count(d * H), h);
    // The ratio is taken from the rounded size, not from d, so the last cell ends exactly at pw.
    // For w = 101 and d = 1.5, pw is 152 and sx about 1.505.
    grid.sx = static_cast<double>(grid.pw) / W;
    grid.sy = static_cast<double>(grid.ph) / H;
    return grid;
}

std::vector<double> Grid::coarse(std::span<const std::uint8_t> pixels) const {
    std::vector<double> out(w * h);
    for (std::size_t j = 0; j < h; ++j) {
        for (std::size_t i = 0; i < w; ++i) out[j * w + i] = coverage(pixels, i, j);
    }
    return out;
}

// Averages the alpha bytes of the fine pixels in coarse cell (i, j) and scales to 0..1. Two pixels
// of 255 among four give 510 / 4 / 255 = 0.5. A cell without pixels counts as 0, which also avoids
// a division by zero.
double Grid::mean_coverage(std::span<const std::uint8_t> pixels, std::size_t i, std::size_t j) const {
    const std::size_t x0 = std::min(cell_edge(static_cast<double>(i), sx), pw);
    const std::size_t x1 = std::min(cell_edge(static_cast<double>(i + 1), sx), pw);
    const std::size_t y0 = std::min(cell_edge(static_cast<double>(j), sy), ph);
    const std::size_t y1 = std::min(cell_edge(static_cast<double>(j + 1), sy), ph);
    if (x0 >= x1 || y0 >= y1) return 0.0;
    double sum = 0.0;
    for (std::size_t y = y0; y < y1; ++y) {
        for (std::size_t x = x0; x < x1; ++x) sum += pixels[4 * (y * pw + x) + 3];
    }
    return sum / static_cast<double>((x1 - x0) * (y1 - y0)) / 255.0;
}

Layer::Layer(const Grid& grid, Crew& crew) {
    pixels.resize(grid.pw * grid.ph * 4);
    const std::size_t row = grid.pw * 4;
    // Bands are separate row ranges, so the threads fill one buffer without a lock.
    crew.rows(grid.ph, grid.pw, [&](std::size_t first, std::size_t end) {
        std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(first * row),
                  pixels.begin() + static_cast<std::ptrdiff_t>(end * row), std::uint8_t{0});
    });
}

// The centre and reach are in coarse cells, the result in fine pixels with exclusive ends. Two
// cells of margin are added: cx = 10, reach = 3 and sx = 2 give columns 10 to 31. The starts are
// not capped, so beyond the far edge c0 can exceed c1; loops have to test c0 < c1.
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

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t big_block = std::size_t{4} << 20;

} // namespace

void* allocate_big(std::size_t bytes) {
    // Small blocks take the plain operator new. A block of 5 MiB is rounded up to 6 MiB, three
    // huge pages.
    if (bytes < big_block) return ::operator new(bytes);
    // Whole huge pages, so that the tail of the block is no exception.
    const std::size_t whole = (bytes + huge_page - 1) / huge_page * huge_page;
    void* block = ::operator new(whole, std::align_val_t{huge_page});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only a hint: without transparent huge pages the block works as it is.
    (void)madvise(block, whole, MADV_HUGEPAGE);
#endif
    return block;
}

// Needs the same byte count as allocate_big was given: the size alone tells which form of delete
// matches the allocation.
void release_big(void* block, std::size_t bytes) noexcept {
    if (bytes < big_block) {
        ::operator delete(block);
    } else {
        ::operator delete(block, std::align_val_t{huge_page});
    }
}

namespace {

// The affinity mask counts the processors this process may run on, which can be fewer than the
// machine has. The fallback may return 0, which the Crew constructor raises to 1.
std::size_t usable_processors() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

} // namespace

// One call of Crew::rows, kept on that caller's stack. Once published through job_, its counters
// change only under the crew's mutex.
struct Crew::Job {
    const std::function<void(std::size_t, std::size_t)>* band;
    std::size_t rows;
    std::size_t bands;
    std::size_t next = 0;       // the next band to claim
    std::size_t unfinished = 0; // bands not yet done
};

Crew::Crew() : size_(std::clamp<std::size_t>(usable_processors(), 1, 8)) {}

Crew::~Crew() {
    {
        // Setting stop_ under the mutex keeps a helper from missing the wake-up between testing
        // its condition and going to sleep.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

// Returns when every band is done. There is one job_ slot, so calls must not overlap or nest. The
// band function runs on several threads at once and has to accept an empty range, as zero rows
// give band(0, 0).
void Crew::rows(std::size_t rows, std::size_t cells_per_row,
                const std::function<void(std::size_t, std::size_t)>& band) {
    // Below this much work a band is not worth a thread.
    constexpr std::size_t min_cells_per_band = std::size_t{1} << 15;
    const std::size_t cells = rows * std::max<std::size_t>(cells_per_row, 1);
    // 200 rows of 300 cells make 60000 / 32768 = 1, so they run right here; 1080 rows of 1920
    // allow 63 threads, cut to size_.
    const std::size_t threads = std::min({size_, rows, std::max<std::size_t>(cells / min_cells_per_band, 1)});
    if (threads <= 1) {
        band(0, rows);
        return;
    }
    while (helpers_.size() + 1 < size_) {
        try {
            helpers_.emplace_back([this] { help(); });
        } catch (const std::system_error&) {
            break; // no more threads to be had: work with those there are
        }
    }
    // Many more bands than threads, so that a thread held up by the rest of
    // the machine leaves its share to the others and holds up the end of the
    // job by one small band at most.
    Job job{&band, rows, std::min(rows, 16 * threads)};
    job.unfinished = job.bands;
    std::unique_lock lock(mutex_);
    job_ = &job;
    wake_.notify_all();
    run_bands(lock);
    // Helpers may still be inside a band when none is left to claim. The job and the band function
    // must outlive them, so the wait comes before the return.
    done_.wait(lock, [&] { return job.unfinished == 0; });
    job_ = nullptr;
}

// Enters and leaves with the lock held, and releases it only while a band runs. Integer division
// makes the bands meet exactly: 10 rows in 4 bands give 0-2, 2-5, 5-7 and 7-10, ends exclusive.
void Crew::run_bands(std::unique_lock<std::mutex>& lock) {
    while (job_ != nullptr && job_->next < job_->bands) {
        Job& job = *job_;
        const std::size_t k = job.next++;
        lock.unlock();
        (*job.band)(job.rows * k / job.bands, job.rows * (k + 1) / job.bands);
        lock.lock();
        if (--job.unfinished == 0) done_.notify_all();
    }
}

void Crew::help() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Tests for an unclaimed band, not just for a job; otherwise a helper would spin while
        // others finish the last bands.
        wake_.wait(lock, [&] { return stop_ || (job_ != nullptr && job_->next < job_->bands); });
        if (stop_) return;
        run_bands(lock);
    }
}

// Zero sizes become 1. The scale is the geometric mean of both axis ratios, so a frame twice as
// wide and twice as high as the reference has scale 2 and area 4, the area being held at
// least_area or more.
FrameSizes FrameSizes::of(std::uint32_t width, std::uint32_t height, double least_area) {
    FrameSizes s;
    s.w = std::max<std::size_t>(width, 1);
    s.h = std::max<std::size_t>(height, 1);
    s.width = static_cast<double>(s.w);
    s.height = static_cast<double>(s.h);
    s.sx0 = s.width / frame_width;
    s.sy0 = s.height / frame_height;
    s.scale = std::sqrt(s.sx0 * s.sy0);
    s.area = fmax(s.width * s.height / (frame_width * frame_height), least_area);
    return s;
}

} // namespace pond_render::passes::fine
