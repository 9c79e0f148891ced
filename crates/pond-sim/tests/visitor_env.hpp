#pragma once
// A pond as a visitor sees it, for tests: a frame of a given size with
// banks, pads, obstacles and water as the test sets them, which records the
// ripples asked for instead of making them.

#include "pond_sim/life_types.hpp"
#include "pond_sim/surface.hpp"

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace pond_sim::test {

struct AskedRipple {
    life_types::VisitorRipple code;
    double x;
    double y;
    double strength;
};

class FakeEnv final : public life_types::VisitorEnvironment {
public:
    FakeEnv(double w, double h) : frame_width(w), frame_height(h) {}

    double width() const override { return frame_width; }
    double height() const override { return frame_height; }
    std::span<const life_types::PadEllipse> pads() const override { return pad_list; }
    void ripple(life_types::VisitorRipple code, double x, double y, double strength) override {
        ripples.push_back({code, x, y, strength});
    }
    std::array<bool, 4> walls() const override { return banks; }
    std::optional<surface::Sample> surface(bool full, double x, double y) const override {
        return obstacles ? obstacles(full, x, y) : std::nullopt;
    }
    bool in_main_water(double x, double y) const override { return water ? water(x, y) : true; }

    double frame_width;
    double frame_height;
    std::vector<life_types::PadEllipse> pad_list;
    std::array<bool, 4> banks{true, true, true, true};
    // Nothing near anywhere, and water everywhere, unless set.
    std::function<std::optional<surface::Sample>(bool, double, double)> obstacles;
    std::function<bool(double, double)> water;
    std::vector<AskedRipple> ripples;
};

} // namespace pond_sim::test
