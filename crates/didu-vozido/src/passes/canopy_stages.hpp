#pragma once
// The painting stages 3 … 18 of the canopy painter, in the order `bake` runs
// them: the pond floor (3 … 8, 10), the placement and painting of rocks and
// floating leaves (9, 11 … 14), flowers, buds and raised leaves (15 … 18).
// Each takes its draws from the painter's generator after those of the stage
// before it. Stages without draws spread their rows over the painting's crew.

#include "pond_render/passes/canopy_bake.hpp"

#include <cstddef>
#include <vector>

namespace pond_render::passes::canopy_bake {

void floor_colour_and_depth(Painter& painter, fine::Crew& crew);                  // 3
void stone_clusters(Painter& painter, Placed& placed, fine::Crew& crew);          // 4
void shallows_around_clusters(Painter& painter, const Placed& placed, fine::Crew& crew); // 5
void pebbles(Painter& painter, fine::Crew& crew);                                 // 6
void tint_floor(Painter& painter, fine::Crew& crew);                              // 7
void water_weeds(Painter& painter);                                               // 8
void place_rocks(Painter& painter, Placed& placed);                               // 9
void boulders(Painter& painter, const Placed& placed, fine::Crew& crew);          // 10
void floating_leaves(Painter& painter, Placed& placed);                           // 11
void place_raised_leaves(Painter& painter, Placed& placed, std::size_t count);    // 12
void specks(Painter& painter, fine::Crew& crew);                                  // 13
void draw_items(Painter& painter, Placed& placed, fine::Crew& crew);              // 14
void flowers_on_leaves(Painter& painter, Placed& placed, std::size_t count);      // 15
void buds(Painter& painter, Placed& placed);                                      // 16
void raised_leaves(Painter& painter, const Placed& placed, fine::Crew& crew);     // 17
void free_flowers(Painter& painter);                                              // 18

// Circles bucketed by position, for the question whether any of them lies
// near a point: the same answers as asking every circle in turn, from the
// few buckets that can hold such a circle. Circles may lie outside the
// pond; they share the edge buckets.
class Neighbours {
public:
    // For circles around a pond of width × height pond points.
    Neighbours(double width, double height);

    void add(double x, double y, double size);

    // Whether a circle lies closer to (x, y) than (its size + size) × factor
    // (`strictly`), or at most that far (otherwise).
    bool any_within(double x, double y, double size, double factor, bool strictly) const;

private:
    struct Entry {
        double x, y, size;
    };
    std::size_t bucket(double v, std::size_t n) const;

    static constexpr double side = 32.0; // pond points a bucket spans
    static constexpr double margin = 64.0;
    std::size_t nx_ = 1;
    std::size_t ny_ = 1;
    double largest_ = 0.0;
    std::vector<std::vector<Entry>> buckets_;
};

} // namespace pond_render::passes::canopy_bake
