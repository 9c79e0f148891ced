// The long soak of a whole pond: the koi-pond scene with every creature and
// visitor on, driven through the facade with scripted clicks, feeds, rain,
// visitors and settings changes for a million steps (about 9 h 16 min of
// pond time). It stops at the first view holding a NaN, and reports the
// process's peak and resident memory after the first minute of pond time and
// at the end, so that a leak shows as growth between the two.
//
// Usage: quorel_pond_soak [steps]   (1000000 when not given)
// Exit status 0 when every view was finite, 1 otherwise.

#include "pond_sim/sim.hpp"

#include "sim_fixture.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// VmHWM and VmRSS of /proc/self/status, in KiB (0 when unreadable).
struct Memory {
    long peak_kib = 0;
    long resident_kib = 0;
};

Memory memory_now() {
    Memory memory;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) memory.peak_kib = std::strtol(line.c_str() + 6, nullptr, 10);
        if (line.rfind("VmRSS:", 0) == 0) memory.resident_kib = std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return memory;
}

} // namespace

int main(int argc, char** argv) {
    using namespace pond_sim;
    const std::uint64_t steps = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const std::uint64_t minute = 1800;

    const auto settings = test::lively_settings();
    auto pond = test::make_sim(settings, 20261217, {{0, 0, 1920, 1080}});
    test::SoakScript script(settings);

    Memory after_minute;
    std::uint64_t steps_with_ball = 0;
    std::uint64_t steps_with_goose = 0;
    std::uint64_t steps_with_frog = 0;
    std::uint64_t most_pellets = 0;
    const auto began = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < steps; ++i) {
        const auto& inputs = script.inputs(pond.step_count + 1, pond.view.size.width, pond.view.size.height);
        pond.step_with_alpha(inputs, static_cast<double>(i % 4) * 0.25);
        const auto& view = pond.view;
        if (test::view_has_nan(view)) {
            std::printf("NaN in the view after step %llu\n", static_cast<unsigned long long>(pond.step_count));
            return 1;
        }
        steps_with_ball += view.ball.has_value();
        steps_with_goose += view.goose.has_value();
        steps_with_frog += view.frog.has_value();
        if (view.pellets.size() > most_pellets) most_pellets = view.pellets.size();
        if (pond.step_count == minute) after_minute = memory_now();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const Memory end = memory_now();

    std::printf("steps: %llu (%.0f s of pond time), no NaN in any view\n", static_cast<unsigned long long>(steps),
                static_cast<double>(steps) * sim::kStep);
    std::printf("wall time: %.1f s, %.1f us a step\n", seconds, seconds * 1e6 / static_cast<double>(steps));
    std::printf("steps with a ball: %llu, a goose: %llu, the frog: %llu; most pellets at once: %llu\n",
                static_cast<unsigned long long>(steps_with_ball), static_cast<unsigned long long>(steps_with_goose),
                static_cast<unsigned long long>(steps_with_frog), static_cast<unsigned long long>(most_pellets));
    std::printf("memory after the first minute: peak %ld KiB, resident %ld KiB\n", after_minute.peak_kib,
                after_minute.resident_kib);
    std::printf("memory at the end:            peak %ld KiB, resident %ld KiB\n", end.peak_kib, end.resident_kib);
    return 0;
}
