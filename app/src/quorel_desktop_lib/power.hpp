#pragma once
// The battery watch: whether the computer runs on battery, reported as the
// application-wide condition OnBattery.
//
// The answer comes from UPower's `OnBattery` on the system bus; without
// UPower it is read from the power supplies the kernel lists (a battery and
// no online mains means battery). Changes come from UPower's
// PropertiesChanged, taken only from the owner of UPower's name. Without
// UPower at start the watch says so once, "failed to create power source
// notification", and the value read at start stays until UPower takes its
// name on the system bus (started after the program, or restarted): then
// the state is read and reported, and UPower's notifications count from
// then on. Without a system bus nothing changes for the rest of the run.
//
// Threads: the main thread (its GLib main context runs the notifications).

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/system.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorel_desktop_lib::power {

// Where the battery state is read.
struct Places {
    // The system bus's address; none: no bus.
    std::optional<std::string> system_bus;
    // The kernel's folder of power supplies.
    std::filesystem::path power_supplies;

    // This process's: its system bus and "/sys/class/power_supply".
    static Places of_process();
};

// Whether the computer runs on battery: UPower's answer, else the power
// supplies'. False when neither can tell.
[[nodiscard]] bool on_battery();
[[nodiscard]] bool on_battery(const Places& places);

// The power supplies' answer from `folder` (one folder per supply with its
// "type"; batteries with "present" and "scope", others with "online"): at
// least one present system battery and no other supply online. Batteries of
// devices (scope "Device") do not count.
[[nodiscard]] bool supplies_on_battery(const std::filesystem::path& folder);

// A running watch; it lasts as long as the value is held. Main thread.
class Watch {
public:
    // Reports the current state at once, then every notification of UPower
    // with the state read again, and the state read when UPower takes its
    // name. Without UPower it writes "failed to create power source
    // notification" to standard error.
    static std::unique_ptr<Watch> start(const Places& places, system::Report report);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

    struct Impl;

private:
    explicit Watch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A notification of UPower arrived for the watch behind `context`: it
// reports (OnBattery, the state read now). Main thread.
void power_source_changed(void* context);

// The setup step's battery watch, once, for the rest of the run: reports to
// `system::report_display` through `run::report_app_condition`. Main thread.
void watch_power_source(const framework::AppHandle& app);

} // namespace quorel_desktop_lib::power
