// The host's look: render scale, buffer sizes, upscale passes and layer
// filters of its outputs.

#include "pond_host/host.hpp"

#include "diagnostics.hpp"
#include "linux/present.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

namespace pond_host::host {

namespace layer = linux::layer;

namespace {

// The drawable size of an output: fixed, or its window's size in pixels, or
// one pixel a point without a window.
Screen screen_of(double width, double height, const std::optional<Size>& fixed,
                 const std::optional<layer::View>& view) {
    // A fixed size wins over a window, and each branch below keeps both sides at one pixel or
    // more, because textures and surfaces cannot have a zero side.
    Screen screen{.width = width, .height = height};
    if (fixed) {
        screen.drawable = *fixed;
        screen.fixed = true;
    } else if (view) {
        const Size size = layer::window_size(*view);
        screen.drawable = {std::max(size.width, 1u), std::max(size.height, 1u)};
    } else {
        // Negative sizes become 0 before the conversion, as they would otherwise wrap to huge
        // unsigned values. So 799.6 gives 800, while 0.3 and -5 both give 1.
        screen.drawable = {std::max(static_cast<std::uint32_t>(std::lround(std::max(width, 0.0))), 1u),
                           std::max(static_cast<std::uint32_t>(std::lround(std::max(height, 0.0))), 1u)};
    }
    return screen;
}

layer::Filter filter(bool smooth) { return smooth ? layer::Filter::Linear : layer::Filter::Nearest; }

} // namespace

// With a pond spanning displays, the main output shows part 0, so its size comes from that part
// and not from the whole pond. `parts` must not be empty, or `at` throws.
Screen Host::main_screen() const {
    if (span_) {
        const Rect& part = span_->parts.at(0);
        return screen_of(part.width, part.height, options_.drawable_size, view_);
    }
    return screen_of(pond_size_.width, pond_size_.height, options_.drawable_size, view_);
}

// Chooses the look afresh from the pond's size, the main screen and `prefs`, and rebuilds what
// depends on it. An equal look returns early and leaves every GPU resource alone, so calling this
// repeatedly is cheap.
void Host::apply_look() {
    const std::optional<Rect> part0 = span_ ? std::optional<Rect>(span_->parts.at(0)) : std::nullopt;
    const Look next = choose_look(pond_size_, main_screen(), part0, prefs);
    if (look_ && *look_ == next) return;
    // Worked out before `look_` is overwritten, since it compares the old output size with the new
    // one. The first look always counts as a resize.
    const bool resize = !look_ || look_->output != next.output;
    look_ = next;
    diagnostics::print(next.line());

    // The finite test comes first because `clamp` would pass a NaN through. A scale of 0.5 becomes
    // 1, and 8 becomes 6.
    renderer_.render_scale = std::isfinite(next.scale) ? std::clamp(next.scale, 1.0, 6.0) : 1.0;
    renderer_.set_msaa(next.msaa);
    renderer_.fxaa = next.fxaa;

    const WGPUDevice device = gpu().device();
    // An output with a fixed drawable size is never resized here. A failed resize is printed and
    // the rest of the look still applies.
    if (!options_.drawable_size && resize) {
        if (auto resized = output_.resize(gpu(), next.output); !resized) {
            diagnostics::print("frames: " + resized.error());
        }
    }
    output_.set_filter(filter(next.smooth));
    // The pass is built for the source size, so it is made anew with each changed look, and
    // dropped when the look needs none.
    if (next.mode) {
        upscale_.emplace(device, next.source.width, next.source.height, WGPUTextureFormat_BGRA8Unorm, *next.mode);
    } else {
        upscale_.reset();
    }
    // Replaced only if one already exists; this never creates the first.
    if (private_target_) {
        private_target_.emplace(device, "private target", next.output.width, next.output.height,
                                WGPUTextureFormat_BGRA8Unorm);
    }
    // The spanning pond is drawn whole into this frame at render size, and `fit_outputs` measures
    // each display's part in the same pixels.
    if (span_) {
        span_->frame.emplace(device, "whole pond", std::max(next.render.width, 1u), std::max(next.render.height, 1u),
                             WGPUTextureFormat_BGRA8Unorm);
    }
    // Must follow the assignment of `look_`, whose render size and scale it reads.
    fit_outputs();
}

// Adds a further display's output for part `index` of a spanning pond. Every failure returns
// before the list is touched, so the existing outputs stay as they were.
std::expected<void, std::string> Host::add_output(std::size_t index, std::optional<layer::View> view) {
    if (!span_) return std::unexpected(std::string("not one pond across displays"));
    if (index >= span_->parts.size()) return std::unexpected("no display " + std::to_string(index) + " in the pond");
    // Made at one pixel; the fit below gives it the size of its part.
    auto made = layer::LayerOutput::create(view, gpu(), {1, 1});
    if (!made) return std::unexpected(std::move(made.error()));
    // An output without a window has no size changes to follow.
    if (view) watch_size(*view);
    span_->outputs.push_back(Output{.layer = std::move(*made),
                                    .part = index,
                                    .seen = true,
                                    .seen_changed_at = std::nullopt,
                                    .drawable = std::nullopt,
                                    .shown_once = false,
                                    .view = view,
                                    .upscale = std::nullopt});
    // Refits all further outputs, not just the new one. Before the first look is chosen it does
    // nothing, and the layer stays at one pixel until `apply_look` runs.
    fit_outputs();
    return {};
}

// The watch is created on first use, on that view's display, and later windows join the same one.
// If creation fails, the error is printed, this window goes unwatched, and the next call tries
// again.
void Host::watch_size(const layer::View& view) {
    if (!size_watch_) {
        // The watch lives in the host, so its callback never outlives it;
        // the timer it arms borrows the host from its cell.
        auto made = linux::size_watch::SizeWatch::create(view.display, [this] {
            // A timer with no delay is armed instead of calling `windows_resized` directly, so the
            // resizing is not done inside the watch's own callback.
            arm_timer(std::chrono::nanoseconds(0), TimerKind::Resized, &Host::windows_resized);
        });
        if (!made) {
            diagnostics::print("frames: " + made.error());
            return;
        }
        size_watch_ = std::move(*made);
    }
    size_watch_->watch(view.window);
}

void Host::windows_resized() {
    // Copied because `apply_look` overwrites `look_`. That call measures only the main screen, so
    // a resize of another display's window can leave the look equal, and the outputs then need
    // their own fit.
    const std::optional<Look> before = look_;
    apply_look();
    // A changed look has fitted the further outputs already.
    if (look_ == before) fit_outputs();
    // Comes last, so that the picture is shown with the sizes just fitted.
    show_still();
}

// Gives each further output its layer size, filter and upscale pass from the current look. It
// needs both a look and a spanning pond, and can be repeated at any time because it derives
// everything again.
void Host::fit_outputs() {
    if (!look_ || !span_ || span_->outputs.empty()) return;
    for (Output& out : span_->outputs) {
        const Rect& part = span_->parts.at(out.part);
        // The part's rectangle is in pond units; this converts it to pixels of the whole rendered
        // frame, whose size is then the source size for this display.
        const PixelRect pixels = part_pixels(part, look_->render, pond_size_);
        const Size source{pixels.width, pixels.height};
        const Screen screen = screen_of(part.width, part.height, out.drawable, out.view);
        const Fit fit = fit_screen(screen, look_->scale, source, prefs.even_pixels, true);
        // One output's failure is printed and does not keep the others from being fitted.
        if (auto resized = out.layer.resize(gpu(), fit.output); !resized) {
            diagnostics::print("frames: " + resized.error());
        }
        out.layer.set_filter(filter(fit.smooth));
        if (fit.mode) {
            // Sized by this display's part, not by the whole frame, and rebuilt on every call even
            // when the fit is unchanged.
            out.upscale.emplace(gpu().device(), source.width, source.height, WGPUTextureFormat_BGRA8Unorm, *fit.mode);
        } else {
            out.upscale.reset();
        }
    }
}

} // namespace pond_host::host
