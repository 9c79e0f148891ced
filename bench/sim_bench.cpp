// One fixed step of a whole pond through the facade: the koi-pond scene at
// 1920 × 1080 with all 48 koi, the small fish, the butterflies, the frog on
// its pad and both visitors in the water.

#include "pond_sim/sim.hpp"

#include "run_status.hpp"
#include "sim_fixture.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace pond_sim;

void SimStepWithAlphaKoiPond1080pAllCreatures(benchmark::State& state) {
    auto settings = test::lively_settings();
    // Nobody leaves while the benchmark runs.
    settings.visitors.ball.stay_minutes = {600, 600};
    settings.visitors.goose.stay_minutes = {600, 600};
    settings.frog.stay_minutes = {600, 600};
    auto pond = test::make_sim(settings, 20261217, {{0, 0, 1920, 1080}});
    pond.school.sync_pads();
    pond.school.frog.sync_pads(pond.school.core.settings, 1920, 1080);
    const std::vector<sim::Input> arrivals{sim::Input::BringVisitor{sim::VisitorKind::Ball},
                                           sim::Input::BringVisitor{sim::VisitorKind::Goose},
                                           sim::Input::BringFrog{}};
    pond.step_with_alpha(arrivals, 0);
    // Ten seconds in, the koi swim, school and meet the visitors as in a
    // running pond.
    for (int i = 0; i < 300; ++i) pond.step_with_alpha({}, 0);
    if (!pond.view.ball || !pond.view.goose || !pond.view.frog || pond.view.koi.size() != 48) {
        state.SkipWithError("not every creature is in the pond");
        quorel_bench::fail_run("SimStepWithAlpha: not every creature is in the pond");
        return;
    }
    for (auto _ : state) {
        pond.step_with_alpha({}, 0.5);
        benchmark::DoNotOptimize(pond.view.koi.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SimStepWithAlphaKoiPond1080pAllCreatures)->Unit(benchmark::kMicrosecond);

} // namespace
