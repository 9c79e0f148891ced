#pragma once
// What a visitor (the goose, the ball) sees of the pond: the interface
// through which it asks for the size of its frame, the lotus pads it keeps
// out of, which sides of its frame are banks, the scene obstacles near a
// point and whether a point lies in the main water, and through which it
// asks for ripples.
//
// Visitors live in the frame of the pond's first display: every coordinate
// given to or returned by an environment is in that frame. The school's
// implementation is `pond_sim::school::PondEnv`.
//
// Single-threaded: an environment is built for one visitor operation on the
// pond's thread and does not outlive it.

#include "pond_sim/surface.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace pond_sim::life_types {

// A lotus pad as the visitors see it: centre and half-axes, pond points.
struct PadEllipse {
    double x = 0;
    double y = 0;
    double rx = 0;
    double ry = 0;

    bool operator==(const PadEllipse&) const = default;
};

// The ripple a visitor asks for.
enum class VisitorRipple : std::uint8_t { Nibble = 0, Goose = 1, Touch = 2, Mouth = 3 };

class VisitorEnvironment {
public:
    virtual ~VisitorEnvironment() = default;

    // The size of the visitor's frame, pond points.
    virtual double width() const = 0;
    virtual double height() const = 0;
    // The lotus pads the visitors keep out of.
    virtual std::span<const PadEllipse> pads() const = 0;
    // Asks for an ambient ripple at (x, y); it may be refused without a word.
    virtual void ripple(VisitorRipple code, double x, double y, double strength) = 0;
    // Left, right, top, bottom: true where that side is a real bank, false
    // where another display continues the pond.
    virtual std::array<bool, 4> walls() const = 0;
    // The distance from (x, y) to the nearest scene obstacle and the unit
    // direction away from it: of rocks and islands (full false) or of all
    // three lists (full true); nothing far from every obstacle or in a pond
    // without scene obstacles.
    virtual std::optional<surface::Sample> surface(bool full, double x, double y) const = 0;
    // Whether (x, y) lies in the pond's main water.
    virtual bool in_main_water(double x, double y) const = 0;

protected:
    VisitorEnvironment() = default;
    VisitorEnvironment(const VisitorEnvironment&) = default;
    VisitorEnvironment& operator=(const VisitorEnvironment&) = default;
};

} // namespace pond_sim::life_types
