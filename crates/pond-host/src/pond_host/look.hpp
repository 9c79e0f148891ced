#pragma once
// How many pixels a pond point gets and how the rendered image reaches the
// screen: the render scale, the size of an output's buffers, whether an
// upscale pass enlarges the image on the GPU, the filter the layer scales
// with, and whether multisampling or FXAA runs.
//
// Plain values and pure functions; the host applies the result on its main
// thread.

#include "pond_host/frame_clock.hpp"
#include "pond_host/upscale.hpp"

#include "pond_settings/prefs.hpp"

#include <optional>
#include <string>

namespace pond_host::host {

// The host's current look.
struct Look {
    double scale = 1;  // pixels per pond point, at least 1
    Size render{1, 1}; // the rendered pond image: pond size × scale
    Size output{1, 1}; // the main output's buffers
    Size source{1, 1}; // what the main output takes: the render size, or part 0 of it
    std::optional<upscale::UpscaleMode> mode; // none: no upscale pass
    bool smooth = false;                      // the layer scales with the linear filter
    bool msaa = false;
    bool fxaa = false;

    bool operator==(const Look&) const = default;
    // "render: scale 2.00 (3024x1964) into 3024x1964, upscale None, smooth
    // true, msaa false, fxaa false".
    std::string line() const;
};

// One output as the look sees it: its size in pond points and its drawable
// size in pixels, fixed or its view's backing size.
struct Screen {
    double width = 1;  // points
    double height = 1; // points
    Size drawable{1, 1};
    bool fixed = false; // the drawable size is fixed, not the view's
};

// Pixels per point of a screen: the smaller of its two ratios (the height's
// when the width's is not a number).
double backing_scale(const Screen& screen);

// Output size, upscale mode and layer filter of one output.
struct Fit {
    Size output{1, 1};
    std::optional<upscale::UpscaleMode> mode;
    bool smooth = false;
};

// The output of `screen` showing `source` pixels of an image drawn at
// `scale`: its buffers are the source size when the layer's filter can do
// the enlargement, the drawable size with an upscale pass when that size is
// fixed, or whole multiples of the points for even pixels on a fractional
// display. A display of a span (`span`) smooths only when it does not show
// each rendered pixel as a whole number of screen pixels.
Fit fit_screen(const Screen& screen, double scale, Size source, bool even_pixels, bool span);

// The look of a pond of `pond` points whose main output is `main`: the pond
// itself, or part 0 (`part0`) of a span. The scale is automatic (a share of
// the display's resolution, at most four million rendered pixels) when
// `fitDisplay` is above 0, else `renderScale` held to 1..6; a span snaps it
// so that its display shows whole screen pixels per rendered pixel.
Look choose_look(Size pond, const Screen& main, const std::optional<Rect>& part0,
                 const pond_settings::prefs::Prefs& prefs);

} // namespace pond_host::host
