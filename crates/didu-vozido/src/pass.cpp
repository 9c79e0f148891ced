/*
 * Orders a frame's draw items and decides which passes a render mode prepares. sort_draw_items
 * sorts in place with draws_before as its rule, while prepares is a separate lookup; neither keeps
 * state between calls.
 */
#include "pond_render/pass.hpp"

#include <algorithm>

namespace pond_render::pass {

bool draws_before(const DrawItem& a, const DrawItem& b) {
    if (a.layer != b.layer) return a.layer < b.layer;
    if (a.transparent != b.transparent) return a.transparent < b.transparent;
    if (a.order != b.order) return a.order < b.order;
    // Transparent items blend in the order of their third key alone.
    if (a.transparent == 0 && a.key2 != b.key2) return a.key2 < b.key2;
    if (a.key3 != b.key3) return a.key3 < b.key3;
    // The last tie-break: std::sort does not keep the order of equal items, so without it two
    // items alike in the other keys could swap places.
    return a.payload < b.payload;
}

void sort_draw_items(std::vector<DrawItem>& items) {
    if (items.size() < 2) return;
    std::sort(items.begin(), items.end(), draws_before);
}

bool prepares(RenderMode mode, PassId pass) {
    switch (mode) {
    case RenderMode::Full: return true;
    case RenderMode::Surface: return false;
    case RenderMode::Koi: return pass == PassId::Koi;
    case RenderMode::TinyFish: return pass == PassId::TinyFish;
    // Lotus is one of two modes, with Visitors, that prepare two passes.
    case RenderMode::Lotus: return pass == PassId::Lotus || pass == PassId::Canopy;
    case RenderMode::Duckweed: return pass == PassId::Duckweed;
    case RenderMode::Food: return pass == PassId::Food;
    case RenderMode::Butterfly: return pass == PassId::Butterfly;
    case RenderMode::Frog: return pass == PassId::Frog;
    case RenderMode::Visitors: return pass == PassId::Ball || pass == PassId::Goose;
    }
    // Reached for a mode value outside the cases above.
    return false;
}

} // namespace pond_render::pass
