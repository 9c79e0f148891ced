#pragma once
// The input record of the sky-pool scene painter, whose output is the kit's
// fine::Baked.

#include <cstdint>

namespace pond_render::passes::skypool_bake {

struct Params {
    std::uint32_t seed = 0;
    double cover = 0.0;
    double absorption = 0.0;
    std::uint32_t width = 1; // pond size in pond points
    std::uint32_t height = 1;
    double detail = 1.0; // fine pixels per pond point
};

} // namespace pond_render::passes::skypool_bake
