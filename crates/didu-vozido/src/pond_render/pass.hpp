#pragma once
// The interface of the renderer's eleven scene passes, what a frame hands
// them, and the draw list they fill.
//
// A frame runs in two halves. In `Renderer::prepare` each scene pass the
// render mode allows writes its per-frame data into the frame upload and
// appends draw items; the list is then sorted into drawing order. In
// `Renderer::encode` each item goes back to its pass by id, with nothing but
// its payload: a pass keeps its upload offsets and counts from prepare in
// its own fields. There is no depth buffer: what covers what follows from
// the sorted list alone. Layers 0 to 2 are drawn under the water, 3 and 4 on
// it; a thing on the water has its shadow in layer 3 and itself in layer 4.
//
// A pass creates nothing and compiles nothing in prepare or draw; its
// pipelines and buffers are built once, with the renderer's parts.
// Main thread only.

#include "pond_render/gpu.hpp"
#include "pond_render/spine.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/view.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pond_render::pass {

// The scene passes by id: prepare visits them in this order, encode finds
// an item's pass by it.
enum class PassId : std::uint8_t {
    Koi = 0,
    TinyFish = 1,
    Lotus = 2,
    Duckweed = 3,
    Food = 4,
    Butterfly = 5,
    Frog = 6,
    Ball = 7,
    Goose = 8,
    Sparkles = 9,
    Canopy = 10,
};
inline constexpr std::size_t pass_count = 11;

// One entry of the draw list. The order compares layer, then transparent,
// then order, then key2 and key3 between opaque items but key3 alone
// between transparent ones, then payload; the pass id plays no part.
struct DrawItem {
    std::uint32_t payload = 0;   // the pass's own sub-draw number, handed back to draw
    std::int32_t order = 0;      // within a layer, smaller first
    std::uint32_t key2 = 0;      // compared only between opaque items
    std::uint32_t key3 = 0;      // compared between all items
    std::uint8_t transparent = 0; // 0 or 1: opaque items of a layer come first
    PassId pass = PassId::Koi;
    std::uint8_t layer = 0;      // 0..2 under the water, 3..4 on it; above 4 never drawn

    bool operator==(const DrawItem&) const = default;
};

// Whether `a` is drawn before `b`.
bool draws_before(const DrawItem& a, const DrawItem& b);

// Sorts the list into drawing order. Not stable: no two items that passes
// push compare equal.
void sort_draw_items(std::vector<DrawItem>& items);

// Which scene passes a frame prepares (and so draws). The bed, water and
// weather grade always run; clouds and fireflies only in Full.
enum class RenderMode : std::uint8_t {
    Full = 0,      // every scene pass, in id order
    Surface = 1,   // none
    Koi = 2,       // koi
    TinyFish = 3,  // tiny fish
    Lotus = 4,     // lotus and canopy
    Duckweed = 5,  // duckweed
    Food = 6,      // food
    Butterfly = 7, // butterflies
    Frog = 8,      // frog
    Visitors = 9,  // ball and goose
};

bool prepares(RenderMode mode, PassId pass);

// What a scene pass's prepare gets: built by the renderer for the frame and
// valid only during the call.
struct FrameInputs {
    const pond_sim::view::SimView& view;
    const pond_settings::types::Settings& settings;
    // One per koi of the view, in the view's koi order.
    std::span<const spine::KoiSpine> spines;
    gpu::Upload& upload;
    // The frame's draw list; passes append.
    std::vector<DrawItem>& items;
    double time;   // pond time in seconds
    double alpha;  // interpolation fraction between two steps, 0..1
    double width;  // the view's pond size in points, not rounded
    double height;
    double scale;  // device pixels per pond point
};

class Pass {
public:
    virtual ~Pass() = default;

    // The settings changed (and on the first settings): rebuild what depends
    // on them.
    virtual void configure(const gpu::Gpu& gpu, const pond_settings::types::Settings& settings) = 0;
    // Once per frame when the mode allows the pass: push this frame's data
    // and its draw items.
    virtual void prepare(FrameInputs& frame) = 0;
    // Once per draw item of the pass, inside the render pass of the item's
    // layer; group 0 (the globals) is set.
    virtual void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
                      const gpu::Upload& upload) = 0;

protected:
    Pass() = default;
    Pass(const Pass&) = default;
    Pass& operator=(const Pass&) = default;
};

} // namespace pond_render::pass
