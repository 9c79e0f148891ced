#pragma once
// The painting stages 3 … 18 of the canopy painter, in the order `bake` runs
// them: the pond floor (3 … 8, 10), the placement and painting of rocks and
// floating leaves (9, 11 … 14), flowers, buds and raised leaves (15 … 18).
// Each takes its draws from the painter's generator after those of the stage
// before it.
//
// The stages are not painted yet: each one leaves the painter and the placed
// lists as they are, so a painting has its layout, water field and
// composition, an empty floor (transparent black bed), empty layers and no
// circles.

#include "pond_render/passes/canopy_bake.hpp"

#include <cstddef>

namespace pond_render::passes::canopy_bake {

void floor_colour_and_depth(Painter& painter);                                   // 3
void stone_clusters(Painter& painter, Placed& placed);                           // 4
void shallows_around_clusters(Painter& painter, const Placed& placed);           // 5
void pebbles(Painter& painter);                                                  // 6
void tint_floor(Painter& painter);                                               // 7
void water_weeds(Painter& painter);                                              // 8
void place_rocks(Painter& painter, Placed& placed);                              // 9
void boulders(Painter& painter, const Placed& placed);                           // 10
void floating_leaves(Painter& painter, Placed& placed);                          // 11
void place_raised_leaves(Painter& painter, Placed& placed, std::size_t count);   // 12
void specks(Painter& painter);                                                   // 13
void draw_items(Painter& painter, Placed& placed);                               // 14
void flowers_on_leaves(Painter& painter, Placed& placed, std::size_t count);     // 15
void buds(Painter& painter, Placed& placed);                                     // 16
void raised_leaves(Painter& painter, const Placed& placed);                      // 17
void free_flowers(Painter& painter);                                             // 18

} // namespace pond_render::passes::canopy_bake
