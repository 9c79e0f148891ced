#pragma once
// Plant layout: arranges the lotus leaves, the flowers on them and the
// duckweed patches of a composed dynamic scene from the user's plant amount
// and layout number, or hands both to the enabled painted scene as its cover
// and seed.
//
// Positions are in the 480 x 270 design frame. Every call seeds its own
// generator, so the result depends only on the plant settings and the value;
// the order of the random draws is part of the result. Nothing here keeps
// state or fails: whatever cannot be read leaves the value as it was.

#include "pond_settings/json.hpp"
#include "pond_settings/types_world.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pond_settings::plants {

// xorshift64*.
struct Rng {
    std::uint64_t state = 1;

    std::uint64_t next();
    double unit();                      // [0, 1)
    double range(double lo, double hi); // lo + (hi - lo) * unit
    std::size_t pick(std::size_t n);    // an index into a list of n >= 1
    bool coin();                        // a palette coin: unit < 0.5

    static Rng for_layout(std::uint32_t layout);
    static Rng for_scene(); // growing a scene's own arrangement
};

struct Layout {
    std::vector<types::LotusLeaf> leaves;
    std::vector<types::LotusFlower> flowers;
    std::vector<types::DuckweedPatch> patches;
};

// The edge of the design frame nearest to a point: the point projected onto
// it and the edge's inward direction (a, b). Ties go to the earlier edge of
// x = 0, x = 480, y = 0, y = 270.
struct Edge {
    double x = 0, y = 0;
    double a = 0, b = 0;
};
Edge nearest_edge(double x, double y);

// A leaf may carry a generated flower when its centre lies strictly inside
// 12 < x < 468, 10 < y < 260.
bool keep_inside(const types::LotusLeaf& leaf);

// Tries to grow one leaf beside `parent`, tested against every leaf of
// `leaves`; (a, b) is the inward direction of the parent's edge.
std::optional<types::LotusLeaf> child(Rng& rng, const types::LotusLeaf& parent,
                                      std::span<const types::LotusLeaf> leaves, double a, double b);

// One duckweed patch just inside the edge nearest to `leaf`.
types::DuckweedPatch patch(Rng& rng, const types::LotusLeaf& leaf);

// The generated arrangement of a layout number (not 0): at most 45 leaves,
// at most 7 flowers, exactly 24 patches.
Layout generate(std::uint32_t layout);

struct Plants {
    double amount = 0.5;      // 0.5 is the scene's own amount
    std::uint32_t layout = 0; // 0 keeps the scene's own arrangement

    void apply(Json& value) const;
};

} // namespace pond_settings::plants
