#pragma once
// An application whose system conditions are the only thing a test uses:
// work handed to the main thread runs at once, and every scene reaction is
// counted.

#include "quorel_desktop_lib/system.hpp"

#include <chrono>
#include <memory>

namespace quorel_desktop_lib::fakes {

class ConditionsApp final : public system::Application {
public:
    system::ConditionsState& conditions() const override { return conditions_; }
    system::Displays& displays() const override { return displays_; }
    system::PrefsView preferences() const override { return {}; }
    void coverage_changed() const override {}
    void scene_inputs_changed() const override { ++changes; }
    bool run_on_main_thread(framework::Work work) const override {
        work();
        return true;
    }
    void sleep(std::chrono::nanoseconds) const override {}
    // A handle to this same application, which outlives every use in a test.
    std::shared_ptr<const Application> copy() const override {
        return std::shared_ptr<const Application>(this, [](const Application*) {});
    }

    mutable int changes = 0;

private:
    mutable system::ConditionsState conditions_;
    mutable system::Displays displays_;
};

} // namespace quorel_desktop_lib::fakes
