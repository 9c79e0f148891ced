#pragma once
// The pond laid over one or more displays.
//
// One pond may span several displays. The Area holds their rectangles in one
// frame (shifted so that the smallest x and y are 0; the first rectangle is
// the home display), the pond's total size, and for every display the open
// stretches of its edges where a neighbouring display touches it and the
// water goes on instead of ending at a shore. Creatures are pushed from
// shores but may cross open stretches; the renderer's bowl mask darkens the
// water toward shores only. With a single display the area is one rectangle
// with no open stretches.
//
// Every query finds the point's display first: the first rectangle holding
// it (edges included), else the nearest one (ties to the first).
//
// A plain value; queries are pure and never fail (construction guarantees
// at least one rectangle).

#include "pond_sim/math.hpp"
#include "pond_sim/surface.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace pond_settings::types {
struct Settings;
}

namespace pond_sim::area {

// A display rectangle in pond points, y down.
struct Rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    // Whether (px, py) lies inside, edges included; NaN never does.
    constexpr bool contains(double px, double py) const {
        return x <= px && px <= x + width && y <= py && py <= y + height;
    }

    bool operator==(const Rect&) const = default;
};

// An open stretch of an edge: y bounds on left and right edges, x bounds on
// top and bottom edges (both ends included).
struct Span {
    double low = 0.0;
    double high = 0.0;

    bool operator==(const Span&) const = default;
};

// The open stretches of one display's four edges. Top is the edge at the
// rectangle's smallest y.
struct EdgeSpans {
    std::vector<Span> left;
    std::vector<Span> right;
    std::vector<Span> top;
    std::vector<Span> bottom;

    bool operator==(const EdgeSpans&) const = default;
};

struct Area {
    std::vector<Rect> rects;
    // One entry per rectangle.
    std::vector<EdgeSpans> spans;
    // Circles creatures must stay out of; empty when built (the school's
    // copy takes the scene surface's rocks).
    std::vector<surface::Circle> rocks;
    math::Size size;

    // Lays the displays out in one frame. No displays means the single
    // design-sized rectangle (0, 0, 480, 270). Edges of two displays within
    // half a point of each other join where they overlap; displays that
    // merely share a corner do not.
    explicit Area(std::vector<Rect> displays = {});

    // Index of the display a point belongs to.
    std::size_t display_of(double x, double y) const;

    // Push away from the closed edges of the point's display: growing
    // linearly from 0 at `margin` inside the edge to 1 at the edge, and on
    // beyond it; open stretches push nothing.
    math::Vec2 edge_force(double x, double y, double margin) const;

    // The point clamped into its display, `margin` inside every closed edge
    // and up to the edge itself along open stretches. A margin wider than
    // half the display pins the point to the low bound.
    math::Vec2 clamp_inside(double x, double y, double margin) const;

    // The point pushed out of the rock circles grown by `radius`, rock after
    // rock, kept inside the area; nothing when no rock moved it.
    std::optional<math::Vec2> out_of_rocks(double x, double y, double radius) const;

    // The two shore factors of the renderer's bowl mask at a point, each 0
    // in open water and rising to 1 toward a shore; (1, 1) outside every
    // display. Open stretches of an edge keep the water open across them.
    math::Vec2 bowl(double x, double y) const;

    // The scene repeated once per display: a new settings value whose
    // lotus leaves and flowers, duckweed patches, tiny-fish schools and
    // butterfly spawns cover the whole area (again in a 480 × 270 design
    // space, now of the area), each display's copy fitted into its
    // rectangle, mirrored so that the heavy side of the scene stays away
    // from open seams, and thinned where an item would sit on a seam; the
    // visible counts follow the lists, and the koi count grows with the
    // extra water (at most 48). Everything else is copied. Meant for areas
    // of several displays.
    pond_settings::types::Settings lay_out(const pond_settings::types::Settings& settings) const;

    bool operator==(const Area&) const = default;
};

} // namespace pond_sim::area
