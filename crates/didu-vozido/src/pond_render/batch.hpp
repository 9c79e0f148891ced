#pragma once
// CPU vertex lists of the basic-material pipelines, refilled every frame, and
// their uploaded form.
//
// A batch is allocated once at its limit; a vertex that would pass the limit is
// dropped without a word (a limit that is a multiple of 9 floats keeps whole
// triangles). Single-threaded, like the rest of the renderer.

#include "pond_render/gpu.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pond_render::batch {

// A batch after upload: byte ranges in the frame upload.
struct Committed {
    std::uint64_t position_start = 0;
    std::uint64_t position_end = 0;
    std::uint64_t color_start = 0; // both 0 when the batch has no colours
    std::uint64_t color_end = 0;
    std::uint32_t vertex_count = 0;

    // Binds slot 0 to the positions (and slot 1 to the colours, when there are
    // any) and draws the vertices; nothing at all when there are none. The
    // caller has set the pipeline and bind groups.
    void draw(WGPURenderPassEncoder pass, WGPUBuffer upload_buffer) const;
    // Sets `pipeline`, binds `group` at group 1 with the list's dynamic
    // uniform `offset`, then draws as above.
    void draw_with(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, WGPUBindGroup group, std::uint32_t offset,
                   WGPUBuffer upload_buffer) const;
};

enum class Colors : std::uint8_t { None, Rgb, Rgba };

struct Batch {
    std::vector<float> positions;              // x, y, z per vertex
    std::optional<std::vector<float>> colors;  // r, g, b (and a when rgba) per vertex
    std::size_t limit;                         // most position floats the batch holds
    bool rgba;

    // Allocates the position list at `limit` floats and the colour list at the
    // matching size (four thirds of it for RGBA).
    Batch(std::size_t limit, Colors colors);

    // Empties both lists; their capacity stays.
    void clear();
    // A plain vertex (x, y, 0): white, alpha 1, when the batch has colours.
    void point(double x, double y) { point_alpha({1.0, 1.0, 1.0}, x, y, 1.0); }
    // A vertex (x, y, 0) of `color` (linear r, g, b) and `alpha`. Defined here,
    // to be inlined: a full frame makes a hundred thousand of these calls.
    void point_alpha(const std::array<double, 3>& color, double x, double y, double alpha) {
        if (positions.size() + 3 > limit) return;
        // Float by float into the room reserved at the limit: never an
        // allocation, and none of the per-vertex call a ranged insert makes.
        positions.push_back(static_cast<float>(x));
        positions.push_back(static_cast<float>(y));
        positions.push_back(0.0F);
        if (colors) {
            colors->push_back(static_cast<float>(color[0]));
            colors->push_back(static_cast<float>(color[1]));
            colors->push_back(static_cast<float>(color[2]));
            if (rgba) colors->push_back(static_cast<float>(alpha));
        }
    }
    // Pushes the positions, then the colours, each at 16-byte alignment.
    Committed commit(gpu::Upload& upload) const;

    std::uint32_t vertex_count() const { return static_cast<std::uint32_t>(positions.size() / 3); }
};

} // namespace pond_render::batch
