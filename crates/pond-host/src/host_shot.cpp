// The host's screenshots: when one is due, which file each picture of a
// burst goes to, and the fallback for a frame no output took.

#include "pond_host/host.hpp"

#include "pond_host/decimal.hpp"
#include "diagnostics.hpp"
#include "pond_host/environment.hpp"
#include "pond_host/shot.hpp"

#include <algorithm>

namespace pond_host::host {

bool Host::screenshot_due(double elapsed) const {
    return !shots_done_ && options_.screenshot && elapsed >= options_.screenshot->second;
}

void Host::take_screenshot(WGPUTexture target, double time) {
    shots_done_ = true;
    // Read at every shot, so that a measurement run can change it between
    // shots of one host.
    const std::uint32_t burst = environment::screenshot_burst();
    if (!options_.screenshot) return;
    const std::filesystem::path file = shot::burst_file(options_.screenshot->first, burst, shots_taken_);
    ++shots_taken_;
    shots_done_ = shots_taken_ >= std::max(burst, 1u);
    if (const auto saved = shot::save_bgra(gpu(), target, file); !saved) {
        diagnostics::print("screenshot: " + saved.error());
        return;
    }
    diagnostics::print("screenshot: " + file.string() + " (" + std::to_string(pond_size_.width) + "x" +
                       std::to_string(pond_size_.height) + ", sim time " + decimal::fixed(time, 1) + "s)");
}

void Host::screenshot_undrawn(double alpha) {
    shots_done_ = true;
    diagnostics::print("screenshot: no drawable, rendering the same frame into a private texture");
    const Size size = look_ ? look_->render : pond_size_;
    const pond_render::gpu::Target target(gpu().device(), "private target", std::max(size.width, 1u),
                                          std::max(size.height, 1u), WGPUTextureFormat_BGRA8Unorm);
    render_and_save(target.texture.get(), true, alpha);
}

} // namespace pond_host::host
