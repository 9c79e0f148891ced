// A condition report that changes nothing: what every repeated notification
// (a power-source change that keeps the source, a second sleep, a window
// covered again) costs.

#include "quorel_desktop_lib/system.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <utility>

namespace {

namespace system = quorel_desktop_lib::system;

// The states alone: no preferences to read, no reaction to run (an unchanged
// value runs none).
class BareApplication final : public system::Application {
public:
    system::ConditionsState& conditions() const override { return *conditions_; }
    system::Displays& displays() const override { return *displays_; }
    system::PrefsView preferences() const override { return {}; }
    void coverage_changed() const override {}
    void scene_inputs_changed() const override {}
    bool run_on_main_thread(quorel_desktop_lib::framework::Work work) const override {
        work();
        return true;
    }
    void sleep(std::chrono::nanoseconds) const override {}
    std::shared_ptr<const Application> copy() const override { return std::make_shared<BareApplication>(*this); }

private:
    std::shared_ptr<system::ConditionsState> conditions_ = std::make_shared<system::ConditionsState>();
    std::shared_ptr<system::Displays> displays_ = std::make_shared<system::Displays>();
};

void ReportUnchangedAppWideCondition(benchmark::State& state) {
    const BareApplication app;
    system::report_display(app, system::APP_LABEL, system::Condition::OnBattery, true);
    for (auto _ : state) system::report_display(app, system::APP_LABEL, system::Condition::OnBattery, true);
}
BENCHMARK(ReportUnchangedAppWideCondition);

// A covered window reported covered again, among four windows.
void ReportCoveredWindowCoveredAgain(benchmark::State& state) {
    const BareApplication app;
    for (const char* label : {"wallpaper-0", "wallpaper-1", "wallpaper-2", "wallpaper-3"}) {
        system::report_display(app, label, system::Condition::Covered, true);
    }
    for (auto _ : state) system::report_display(app, "wallpaper-2", system::Condition::Covered, true);
}
BENCHMARK(ReportCoveredWindowCoveredAgain);

} // namespace
