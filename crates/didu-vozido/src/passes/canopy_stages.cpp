// The canopy painter's stages 3 … 18 as steps that paint nothing yet (see
// canopy_stages.hpp): the frame around them runs in full.

#include "passes/canopy_stages.hpp"

namespace pond_render::passes::canopy_bake {

void floor_colour_and_depth(Painter&) {}
void stone_clusters(Painter&, Placed&) {}
void shallows_around_clusters(Painter&, const Placed&) {}
void pebbles(Painter&) {}
void tint_floor(Painter&) {}
void water_weeds(Painter&) {}
void place_rocks(Painter&, Placed&) {}
void boulders(Painter&, const Placed&) {}
void floating_leaves(Painter&, Placed&) {}
void place_raised_leaves(Painter&, Placed&, std::size_t) {}
void specks(Painter&) {}
void draw_items(Painter&, Placed&) {}
void flowers_on_leaves(Painter&, Placed&, std::size_t) {}
void buds(Painter&, Placed&) {}
void raised_leaves(Painter&, const Placed&) {}
void free_flowers(Painter&) {}

} // namespace pond_render::passes::canopy_bake
