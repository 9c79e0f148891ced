#pragma once
// Flat shapes of the small creatures (tiny fish, food pellets, butterflies):
// triangles and fan discs in one colour per triangle, written into a batch.
//
// A triangle that fits goes in whole, written in place; one that crosses the
// batch's limit goes in vertex by vertex, so that exactly the vertices below
// the limit are kept, as a batch keeps them. A full frame of creatures writes
// tens of thousands of vertices: these are inline and allocate nothing.

#include "pond_render/batch.hpp"
#include "pond_sim/math.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace pond_render::passes::flat_shapes {

using pond_sim::math::Vec2;
using Rgb = std::array<double, 3>;

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, double k) { return {a.x * k, a.y * k}; }

// The white of a batch without colours (its colour is never written).
inline constexpr Rgb white{1.0, 1.0, 1.0};

inline void triangle(batch::Batch& batch, Vec2 p0, Vec2 p1, Vec2 p2, const Rgb& color) {
    const std::size_t at = batch.positions.size();
    if (at + 9 > batch.limit) {
        batch.point_alpha(color, p0.x, p0.y, 1.0);
        batch.point_alpha(color, p1.x, p1.y, 1.0);
        batch.point_alpha(color, p2.x, p2.y, 1.0);
        return;
    }
    // Within the room reserved at the limit: no allocation.
    batch.positions.resize(at + 9);
    float* out = batch.positions.data() + at;
    const std::array<Vec2, 3> p{p0, p1, p2};
    for (std::size_t k = 0; k < 3; ++k) {
        out[k * 3] = static_cast<float>(p[k].x);
        out[k * 3 + 1] = static_cast<float>(p[k].y);
        out[k * 3 + 2] = 0.0F;
    }
    if (!batch.colors) return;
    std::vector<float>& colors = *batch.colors;
    const std::size_t channels = batch.rgba ? 4 : 3;
    const std::size_t from = colors.size();
    colors.resize(from + 3 * channels);
    float* c = colors.data() + from;
    for (std::size_t k = 0; k < 3; ++k) {
        c[k * channels] = static_cast<float>(color[0]);
        c[k * channels + 1] = static_cast<float>(color[1]);
        c[k * channels + 2] = static_cast<float>(color[2]);
        if (channels == 4) c[k * channels + 3] = 1.0F;
    }
}

// (cos θ_i, sin θ_i) with θ_i = i / N × 2π, for i = 0 … N.
template <std::size_t N>
struct UnitCircle {
    std::array<Vec2, N + 1> at{};

    UnitCircle() {
        for (std::size_t i = 0; i <= N; ++i) {
            const double theta = static_cast<double>(i) / static_cast<double>(N) * 2.0 * std::numbers::pi;
            at[i] = {std::cos(theta), std::sin(theta)};
        }
    }
};

// A disc of N triangles around `centre`: triangle i (1 … N) is (centre, the
// rim at θ_{i−1}, the rim at θ_i).
template <std::size_t N>
void fan(batch::Batch& batch, const UnitCircle<N>& circle, Vec2 centre, double radius, const Rgb& color) {
    for (std::size_t i = 1; i <= N; ++i) {
        triangle(batch, centre, centre + circle.at[i - 1] * radius, centre + circle.at[i] * radius, color);
    }
}

} // namespace pond_render::passes::flat_shapes
