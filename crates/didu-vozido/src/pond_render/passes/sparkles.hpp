#pragma once
// The sparkles pass: points of light added to the picture. A fixed field of
// faint stars seen through the water, each pulsing slowly, and a few
// twinkles on the surface, short cross-shaped flashes that turn up at a new
// place every cycle. Both are squares and bars on whole-point positions,
// drawn with additive blending by the basic "sparkles" pipeline.
//
// The star field is placed from `sparkles.starCount` and `seed` when the
// settings change; every frame rebuilds the stars' brightness and the
// twinkles from the time alone (a twinkle's place follows from its cycle
// number, so the same time always gives the same picture). Two batches
// allocated once at their caps (600 stars, 80 twinkles), one upload each; a
// kind with nothing to show pushes nothing and no draw item.
//
// Main thread only.

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_settings/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pond_render::passes::sparkles {

inline constexpr std::size_t max_stars = 600;
inline constexpr std::size_t max_twinkles = 80;
// Position floats: a square of 6 vertices a star; 9 bars of 6 a twinkle.
inline constexpr std::size_t star_limit = max_stars * 6 * 3;
inline constexpr std::size_t twinkle_limit = max_twinkles * 9 * 6 * 3;

// The integer hash of the sparkles, and the same as a value in [0, 1].
constexpr std::uint32_t hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}
constexpr double unit(std::uint32_t x) { return hash(x) / 4294967295.0; }

// `sparkles.seed` clamped to 1 … 4294967295 (NaN as 1), fraction dropped.
std::uint32_t seed_of(double seed);

struct Star {
    double u; // place, 0..1 of the pond's width
    double v; // and of its height
    std::uint32_t size; // side in points, 1 or 2
    double phase;       // radians
    double rate;        // radians per second

    bool operator==(const Star&) const = default;
};

// The star field of the settings: `starCount` (negative as 0, fraction
// dropped) stars, at most 600, placed by the seed.
void place_stars(std::vector<Star>& stars, const pond_settings::types::Sparkles& settings);

// Twinkles shown at once: `twinkleCount` (clamped to the u32 range, NaN as
// 0, fraction dropped), at most 80.
std::uint32_t twinkle_count(const pond_settings::types::Sparkles& settings);

// Twinkle i's cycle in seconds: its own length within `twinkleSeconds`
// (either order), at least 0.1.
double twinkle_period(const pond_settings::types::Sparkles& settings, std::uint32_t i);

// A twinkle at one moment: a plus around the point (x0, y0)–(x0 + 1, y0 + 1),
// arms of `inner` points in `intensity` × the colour, continued by `outer`
// points at 0.45 of it.
struct Twinkle {
    double x0;
    double y0;
    double intensity;
    double inner;
    double outer;

    bool operator==(const Twinkle&) const = default;
};

// Twinkle i at time `t` in a `width` × `height` pond: shown during the first
// 70 % of each cycle while its intensity is at least 0.04, at a place that
// changes with the cycle number only.
std::optional<Twinkle> twinkle_at(const pond_settings::types::Sparkles& settings, std::uint32_t i, double t,
                                  double width, double height);

// The draw items' payloads.
enum class Payload : std::uint32_t { Stars = 0, Twinkles = 1 };

class SparklesPass final : public pass::Pass {
public:
    SparklesPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // Places the star field.
    void configure(const gpu::Gpu& gpu, const pond_settings::types::Settings& settings) override;
    // This frame's stars and twinkles, uploaded, one item for each kind that
    // shows anything.
    void prepare(pass::FrameInputs& frame) override;
    // Payload 0 the stars, 1 the twinkles; any other stops the program.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
              const gpu::Upload& upload) override;

    std::span<const Star> stars() const { return stars_; }
    const batch::Batch& star_batch() const { return star_batch_; }
    const batch::Batch& twinkle_batch() const { return twinkle_batch_; }
    const batch::Committed& committed(Payload payload) const { return committed_[static_cast<std::size_t>(payload)]; }
    std::uint32_t uniform_offset(Payload payload) const { return offsets_[static_cast<std::size_t>(payload)]; }

private:
    std::vector<Star> stars_;
    batch::Batch star_batch_;
    batch::Batch twinkle_batch_;
    gpu::RenderPipeline pipeline_;
    gpu::BindGroup group_;
    std::array<batch::Committed, 2> committed_{};
    std::array<std::uint32_t, 2> offsets_{};
};

} // namespace pond_render::passes::sparkles
