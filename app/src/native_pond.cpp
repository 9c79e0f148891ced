#include "quorel_desktop_lib/native_pond.hpp"

namespace quorel_desktop_lib::native_pond {

void release() {
    std::vector<Pond> ponds = PONDS.take();
    for (Pond& pond : ponds) {
        if (pond.runner != nullptr) pond.runner->shutdown();
    }
}

std::optional<ClickAim> aim_click(const std::vector<Pond>& ponds, double x, double y) {
    for (std::size_t pond = 0; pond < ponds.size(); ++pond) {
        const auto& displays = ponds[pond].displays;
        for (std::size_t display = 0; display < displays.size(); ++display) {
            const platform::linux::screens::Frame& f = displays[display].second.frame;
            if (f.x <= x && x < f.x + f.width && f.y <= y && y < f.y + f.height) {
                return ClickAim{.pond = pond, .display = display, .x = x - f.x, .y = (f.y + f.height) - y,
                                .width = f.width, .height = f.height};
            }
        }
    }
    return std::nullopt;
}

void desktop_click_on_main(double x, double y, bool option) {
    std::shared_ptr<Engine> engine;
    ClickAim aim;
    {
        const auto ponds = PONDS.read();
        const std::optional<ClickAim> found = aim_click(*ponds, x, y);
        if (!found) return;
        aim = *found;
        engine = (*ponds)[aim.pond].runner;
    }
    if (engine != nullptr) engine->desktop_click_on(aim.display, option, aim.x, aim.y, aim.width, aim.height);
}

} // namespace quorel_desktop_lib::native_pond
