#pragma once
// Helpers of the renderer's frame tests: the scene editor's default settings,
// looks chosen so that a frame can be computed by hand, a scene pass that
// records what the renderer asks of it, and a CPU reckoning of the bed, the
// water and the grade.

#include "pond_render/pass.hpp"
#include "pond_render/renderer.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/view.hpp"

#include "fixture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pond_render::testing {

inline const pond_settings::types::Settings& default_settings() {
    static const pond_settings::types::Settings settings = [] {
        auto read = pond_settings::types::read_settings(pond_settings::test_support::load_fixture());
        if (!read) throw std::runtime_error(read.error());
        return *read;
    }();
    return settings;
}

// The default settings with nothing in the pond that the settings alone
// would draw (no duckweed patch, lotus pad or flower): a frame of an empty
// view is the bed, the water and the grade.
inline const pond_settings::types::Settings& bare_settings() {
    static const pond_settings::types::Settings settings = [] {
        auto bare = default_settings();
        bare.duckweed_patches.clear();
        bare.lotus.visible_leaf_count = 0.0;
        bare.lotus.visible_flower_count = 0.0;
        return bare;
    }();
    return settings;
}

// Looks without specks or clouds, every grade step at work.
inline pond_sim::looks::LookValues plain_looks() {
    pond_sim::looks::LookValues looks{};
    looks.surface_light_color = {1.0, 1.0, 1.0};
    looks.koi_light_tint = {1.0, 1.0, 1.0};
    looks.deep_bed_color = {0.10, 0.25, 0.30};
    looks.shallow_bed_color = {0.45, 0.55, 0.35};
    looks.speck_color = {0.0, 0.0, 0.0};
    looks.vertical_tone = 0.8;
    looks.grain_scale = 1.0;
    looks.edge_darkening = 0.4;
    looks.water_color_tint = {0.9, 1.0, 0.95};
    looks.clarity = 0.5;
    looks.grade_tint = {1.0, 0.95, 0.9};
    looks.brightness = 1.1;
    looks.contrast = 1.2;
    looks.saturation = 0.8;
    looks.vignette = 0.3;
    looks.light_direction = {-0.6, 0.8};
    looks.light_color = {1.0, 0.9, 0.7};
    looks.light_strength = 0.05;
    looks.grade_cloud_strength = 0.5;
    looks.cloud_shadow_strength = 0.0;
    return looks;
}

// A pond of `width` × `height` points with no creature in it.
inline pond_sim::view::SimView empty_pond(double width, double height,
                                          const pond_sim::looks::LookValues& looks = plain_looks()) {
    pond_sim::view::SimView view;
    view.size = {width, height};
    view.looks = looks;
    return view;
}

// What the renderer asked of the recording passes, in order.
struct PassLog {
    std::vector<std::string> lines;
};

// A scene pass that pushes the items it is given and writes down every call;
// `renderer`, when set, names the render pass each draw lands in.
class RecordingPass : public pass::Pass {
public:
    RecordingPass(pass::PassId id, PassLog& log, std::vector<pass::DrawItem> items = {},
                  const renderer::Renderer* renderer = nullptr)
        : id_(static_cast<int>(id)), log_(log), items_(std::move(items)), renderer_(renderer) {}

    void configure(const gpu::Gpu&, const pond_settings::types::Settings&) override {
        log_.lines.push_back("configure " + std::to_string(id_));
    }
    void prepare(pass::FrameInputs& frame) override {
        log_.lines.push_back("prepare " + std::to_string(id_));
        frame.items.insert(frame.items.end(), items_.begin(), items_.end());
        last_width = frame.width;
        last_height = frame.height;
        last_scale = frame.scale;
        last_spines = frame.spines.size();
    }
    void draw(std::uint32_t payload, WGPURenderPassEncoder, const gpu::Shared&, const gpu::Upload&) override {
        std::string line = "draw " + std::to_string(id_) + ":" + std::to_string(payload);
        if (renderer_ != nullptr && !renderer_->encoded_passes().empty()) {
            line += " in " + std::string(renderer_->encoded_passes().back());
        }
        log_.lines.push_back(line);
    }

    double last_width = 0.0;
    double last_height = 0.0;
    double last_scale = 0.0;
    std::size_t last_spines = 0;

private:
    int id_;
    PassLog& log_;
    std::vector<pass::DrawItem> items_;
    const renderer::Renderer* renderer_;
};

// --- the frame reckoned on the CPU ------------------------------------------------

using Color = std::array<double, 3>;

inline double smoothstep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// What an 8-bit unorm target keeps of a value.
inline double stored(double v) { return std::round(std::clamp(v, 0.0, 1.0) * 255.0) / 255.0; }
inline Color stored(const Color& c) { return {stored(c[0]), stored(c[1]), stored(c[2])}; }

// The bed at its own uv (v = 1 at the pond's bottom), without specks.
inline Color bed_at(const pond_sim::looks::LookValues& looks, double u, double v, bool bowl = false) {
    const double t = smoothstep(0.0, 1.0, v) * looks.vertical_tone;
    const double e = smoothstep(0.48, 0.82, std::hypot(u - 0.5, (v - 0.5) * 1.25));
    const double edge = bowl ? 0.0 : looks.edge_darkening;
    Color color;
    for (int i = 0; i < 3; ++i) {
        color[i] = (looks.deep_bed_color[i] + (looks.shallow_bed_color[i] - looks.deep_bed_color[i]) * t) *
                   (1.0 - e * edge);
    }
    return color;
}

// The grade of `color` at the scene targets' uv (v = 0 at the pond's bottom),
// without clouds.
inline Color graded(const pond_sim::looks::LookValues& looks, Color color, double u, double v, double time,
                    bool bowl = false) {
    const double wave = (std::sin(u * 5.2 + v * 2.1 + time * 0.035) + std::sin(u * 2.3 - v * 4.7 - time * 0.022) +
                         std::sin((u + v) * 8.1 + time * 0.016)) /
                            6.0 +
                        0.5;
    for (double& c : color) c *= 1.0 - looks.grade_cloud_strength * (0.055 + wave * 0.075);
    for (int i = 0; i < 3; ++i) color[i] *= looks.grade_tint[i] * looks.brightness;
    const double luminance = 0.2126 * color[0] + 0.7152 * color[1] + 0.0722 * color[2];
    for (double& c : color) c = luminance + (c - luminance) * looks.saturation;
    for (double& c : color) c = (c - 0.5) * looks.contrast + 0.5;
    const double cx = u - 0.5;
    const double cy = v - 0.5;
    const double reach = std::hypot(looks.light_direction.x, looks.light_direction.y);
    if (reach > 0.0) {
        const double d =
            smoothstep(0.05, 0.95, (cx * looks.light_direction.x + cy * looks.light_direction.y) / reach + 0.5);
        for (int i = 0; i < 3; ++i) color[i] += looks.light_color[i] * d * looks.light_strength;
    }
    const double e = smoothstep(0.36, 0.76, std::hypot(cx, cy * 1.3));
    const double vignette = bowl ? 0.0 : looks.vignette;
    for (double& c : color) c = std::max(c * (1.0 - e * vignette), 0.0);
    return color;
}

// The underwater image as the water samples it at pixel (x, row) of a
// width × height pond at render scale 1 (rows from the pond's top), with the
// water's constant wobble at `time` and no other displacement: `image(x, row)`
// gives the stored texel, and the linear sampler blends the four around the
// wobbled point, clamped to the edge.
template <class Image>
Color wobbled(const Image& image, std::uint32_t x, std::uint32_t row, std::uint32_t width, std::uint32_t height,
              double time) {
    const double px = x + 0.5;
    const double py = row + 0.5;
    const double u = px / width;
    const double v = 1.0 - py / height; // up, as the scene targets' uv
    // The wobble: its first part moves u, its second v, each divided by the
    // pond's size along its own axis.
    const double su = std::clamp(u + (std::sin(py * 0.051 + time * 0.31) + std::sin(py * 0.017 - time * 0.19)) *
                                         0.13 / width,
                                 0.002, 0.998);
    const double sv = std::clamp(v + (std::cos(px * 0.043 - time * 0.23) + std::sin(px * 0.014 + time * 0.16)) *
                                         0.13 / height,
                                 0.002, 0.998);
    const double tx = su * width - 0.5;
    const double ty = (1.0 - sv) * height - 0.5; // rows from the top
    const auto x0 = static_cast<int>(std::floor(tx));
    const auto y0 = static_cast<int>(std::floor(ty));
    const double fx = tx - x0;
    const double fy = ty - y0;
    const auto texel = [&](int i, int j) {
        i = std::clamp(i, 0, static_cast<int>(width) - 1);
        j = std::clamp(j, 0, static_cast<int>(height) - 1);
        return image(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
    };
    const Color a = texel(x0, y0);
    const Color b = texel(x0 + 1, y0);
    const Color c = texel(x0, y0 + 1);
    const Color d = texel(x0 + 1, y0 + 1);
    Color out;
    for (std::size_t i = 0; i < 3; ++i) {
        const double top = a[i] + (b[i] - a[i]) * fx;
        const double bottom = c[i] + (d[i] - c[i]) * fx;
        out[i] = top + (bottom - top) * fy;
    }
    return out;
}

// Pixel (x, row) of a frame drawn into a surface (row 0 the pond's top) of
// width × height pixels at render scale 1, with no ripple, no wind and no
// current lines.
inline Color final_pixel(const pond_sim::looks::LookValues& looks, std::uint32_t x, std::uint32_t row,
                         std::uint32_t width, std::uint32_t height, double time) {
    const auto underwater = [&](std::uint32_t i, std::uint32_t j) {
        return stored(bed_at(looks, (i + 0.5) / width, (j + 0.5) / height));
    };
    const Color bed = wobbled(underwater, x, row, width, height, time);
    Color water;
    for (int i = 0; i < 3; ++i) water[i] = bed[i] * looks.water_color_tint[i];
    return stored(graded(looks, stored(water), (x + 0.5) / width, 1.0 - (row + 0.5) / height, time));
}

} // namespace pond_render::testing
