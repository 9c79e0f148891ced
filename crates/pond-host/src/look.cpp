/*
 * Chooses the size a pond is rendered at and how that image reaches a display, from the display's
 * pixels per point and the user's preferences. choose_look settles the scale first, since the
 * render size, the source size, the anti-aliasing flags and the call to fit_screen all depend on
 * its final value. fit_screen then picks the output size, the upscale mode and the smooth flag.
 * Everything is computed from the arguments, with no state kept between calls.
 */
#include "pond_host/look.hpp"

#include "pond_host/decimal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace pond_host::host {

namespace {

// v rounded half away from zero, held to the unsigned 32-bit range.
std::uint32_t rounded(double v) {
    const double r = std::round(v);
    // Written as a negation so that NaN also gives 0; the cast below is undefined for NaN and
    // out-of-range values.
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

bool fractional(double g) { return g > 1 && std::abs(g - std::round(g)) > 0.01; }

// Whether a display at `g` pixels a point does not show each pixel of an
// image drawn at `scale` as a whole number of screen pixels.
bool uneven(double g, double scale) {
    // Below two screen pixels per image pixel counts as uneven, even an exact 1: g 3 at scale 1.5
    // gives 2, even; g 2 at scale 2 gives 1, uneven.
    const double q = g / scale;
    return q < 1.99 || std::abs(q - std::round(q)) > 0.01;
}

const char* flag(bool on) { return on ? "true" : "false"; }

} // namespace

std::string Look::line() const {
    const std::string upscale = mode ? "Some(" + std::string(upscale::name(*mode)) + ")" : std::string("None");
    // The scale is written with a full stop whatever locale the desktop set.
    return "render: scale " + decimal::fixed(scale, 2) + " (" + std::to_string(render.width) + "x" +
           std::to_string(render.height) + ") into " + std::to_string(output.width) + "x" +
           std::to_string(output.height) + ", upscale " + upscale + ", smooth " + flag(smooth) + ", msaa " +
           flag(msaa) + ", fxaa " + flag(fxaa);
}

double backing_scale(const Screen& screen) {
    const double x = static_cast<double>(screen.drawable.width) / screen.width;
    const double y = static_cast<double>(screen.drawable.height) / screen.height;
    // 0/0 on one axis leaves the other to decide; a NaN y needs no test, because std::min then
    // returns x.
    if (std::isnan(x)) return y;
    return std::min(x, y);
}

Fit fit_screen(const Screen& screen, double scale, Size source, bool even_pixels, bool span) {
    using upscale::UpscaleMode;
    const double g = backing_scale(screen);
    // Above scale 1 even_pixels has no say; at 1 or below, span has none.
    if (scale > 1) {
        if (span) {
            if (screen.fixed)
                return {screen.drawable, uneven(g, scale) ? UpscaleMode::Smooth : UpscaleMode::Nearest, false};
            return {source, std::nullopt, uneven(g, scale)};
        }
        if (screen.fixed) return {screen.drawable, UpscaleMode::Smooth, false};
        return {source, std::nullopt, true};
    }
    if (even_pixels) {
        if (screen.fixed) return {screen.drawable, fractional(g) ? UpscaleMode::Sharp : UpscaleMode::Nearest, false};
        if (fractional(g)) {
            // Whole pixels per point, rounded down: 1000x800 points at g 2.5 give an output of
            // 2000x1600.
            const std::uint32_t k = static_cast<std::uint32_t>(std::max(std::floor(g), 1.0));
            return {{std::max(rounded(screen.width), 1u) * k, std::max(rounded(screen.height), 1u) * k},
                    UpscaleMode::Nearest,
                    true};
        }
        return {source, std::nullopt, false};
    }
    if (screen.fixed) return {screen.drawable, UpscaleMode::Nearest, false};
    return {source, std::nullopt, false};
}

Look choose_look(Size pond, const Screen& main, const std::optional<Rect>& part0,
                 const pond_settings::prefs::Prefs& prefs) {
    const double g = backing_scale(main);
    const double pw = pond.width;
    const double ph = pond.height;

    double s = 1;
    // The 4,000,000-pixel cap can win: a 2000x1000 pond at g 2 and fit 1 gets sqrt(2), about 1.41,
    // not 2.
    if (prefs.fit_display > 0) {
        // fmin and fmax take the other bound when one is not a number.
        s = std::fmax(1.0, std::fmin(g, std::fmin(prefs.fit_display * g, std::sqrt(4'000'000.0 / (pw * ph)))));
    } else {
        s = std::isfinite(prefs.render_scale) ? std::clamp(prefs.render_scale, 1.0, 6.0) : 1.0;
    }
    if (part0 && s > 1) {
        const double q = g / s;
        // Moves s so that g / s is whole: g 4 and s 2.5 give 1.6, rounded up to 2, so s becomes 2.
        // The 0.01 keeps a ratio of 2.005 from going to 3.
        if (q >= 1.5) s = std::max(g / std::ceil(q - 0.01), 1.0);
    }

    Look look;
    look.scale = s;
    look.render = {std::max(rounded(pw * s), 1u), std::max(rounded(ph * s), 1u)};
    if (part0) {
        const PixelRect rect = part_pixels(*part0, look.render, pond);
        look.source = {rect.width, rect.height};
    } else {
        look.source = look.render;
    }
    const Fit fit = fit_screen(main, s, look.source, prefs.even_pixels, part0.has_value());
    look.output = fit.output;
    look.mode = fit.mode;
    look.smooth = fit.smooth;
    // Tests the adjusted scale, so a part that brought s down to 1 also turns off both kinds of
    // anti-aliasing.
    look.msaa = prefs.anti_aliasing == pond_settings::prefs::AntiAliasing::Msaa && s > 1;
    look.fxaa = prefs.anti_aliasing == pond_settings::prefs::AntiAliasing::Fxaa && s > 1;
    return look;
}

} // namespace pond_host::host
