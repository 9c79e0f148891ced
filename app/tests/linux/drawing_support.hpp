#pragma once
// What a program draws into one of its windows, seen through the X Damage
// extension on a connection of the test's own.

#include "support.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace quorel_desktop_lib::testing {

class Drawing {
public:
    static std::expected<std::unique_ptr<Drawing>, std::string> watch(const std::string& display, XWindow window);
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;
    ~Drawing();

    // Whether the window is drawn into after this call, within the patience.
    bool draws();
    // Whether, within the patience, `quiet` passes with nothing drawn.
    bool rests(std::chrono::milliseconds quiet = std::chrono::milliseconds(2500));

private:
    Drawing(_XDisplay* display, unsigned long damage, int event) : display_(display), damage_(damage), event_(event) {}
    // Reads the events that come within `limit`: whether one told of drawing.
    bool take(std::chrono::milliseconds limit);

    _XDisplay* display_;
    unsigned long damage_;
    int event_;
};

} // namespace quorel_desktop_lib::testing
