// The battery watch on Linux: UPower on the system bus, the kernel's power
// supplies when UPower cannot answer.

#include "quorel_desktop_lib/power.hpp"

#include "bus.hpp"
#include "quorel_desktop_lib/run.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

namespace quorel_desktop_lib::power {

namespace bus = linux::bus;

namespace {

constexpr const char* UPOWER = "org.freedesktop.UPower";
constexpr const char* UPOWER_PATH = "/org/freedesktop/UPower";

// The first line of a supply's attribute file; empty when it cannot be read.
std::string attribute(const std::filesystem::path& supply, const char* name) {
    std::ifstream in(supply / name);
    std::string line;
    std::getline(in, line);
    return line;
}

// UPower's OnBattery over `connection`; none when UPower does not answer
// (the call may start UPower where the bus can).
std::optional<bool> upower_on_battery(GDBusConnection* connection) {
    GVariant* reply = bus::call(connection, UPOWER, UPOWER_PATH, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", UPOWER, "OnBattery"), "(v)");
    if (reply == nullptr) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> answer;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) answer = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    g_variant_unref(reply);
    return answer;
}

} // namespace

Places Places::of_process() {
    return Places{.system_bus = bus::system_address(), .power_supplies = "/sys/class/power_supply"};
}

bool supplies_on_battery(const std::filesystem::path& folder) {
    bool battery = false;
    bool other_online = false;
    std::error_code error;
    for (const std::filesystem::directory_entry& supply : std::filesystem::directory_iterator(folder, error)) {
        const std::string type = attribute(supply.path(), "type");
        if (type.empty()) continue;
        if (type == "Battery") {
            if (attribute(supply.path(), "scope") == "Device") continue; // a mouse's, a headset's
            if (attribute(supply.path(), "present") == "0") continue;
            battery = true;
        } else if (attribute(supply.path(), "online") == "1") {
            other_online = true;
        }
    }
    return battery && !other_online;
}

bool on_battery() { return on_battery(Places::of_process()); }

bool on_battery(const Places& places) {
    if (places.system_bus) {
        if (const bus::Connection connection = bus::connect(*places.system_bus)) {
            if (const std::optional<bool> answer = upower_on_battery(connection.get())) return *answer;
        }
    }
    return supplies_on_battery(places.power_supplies);
}

struct Watch::Impl {
    Places places;
    system::Report report;
    bus::Connection connection;
    std::unique_ptr<bus::Service> upower;
    // The bus itself, for UPower taking its name (later than us, or again).
    std::unique_ptr<bus::Service> names;

    bool read() const {
        if (connection != nullptr) {
            if (const std::optional<bool> answer = upower_on_battery(connection.get())) return *answer;
        }
        return supplies_on_battery(places.power_supplies);
    }
};

Watch::Watch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Watch::~Watch() {
    // The subscriptions go before their connection.
    impl_->names.reset();
    impl_->upower.reset();
}

std::unique_ptr<Watch> Watch::start(const Places& places, system::Report report) {
    auto impl = std::make_unique<Impl>();
    impl->places = places;
    impl->report = std::move(report);
    if (places.system_bus) impl->connection = bus::connect(*places.system_bus);

    std::optional<bool> answer;
    if (impl->connection != nullptr) answer = upower_on_battery(impl->connection.get());
    impl->report(system::Condition::OnBattery, answer ? *answer : supplies_on_battery(places.power_supplies));

    if (!answer) std::fputs("failed to create power source notification\n", stderr);
    if (impl->connection == nullptr) return std::unique_ptr<Watch>(new Watch(std::move(impl)));
    // With the bus but without UPower yet (a start before the system's
    // services), the watch waits for UPower to take its name and reads it
    // then; its notifications count from that moment.
    Impl* context = impl.get();
    impl->upower = std::make_unique<bus::Service>(impl->connection.get(), UPOWER);
    impl->upower->subscribe(UPOWER_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged", UPOWER,
                            [context](GVariant*) { power_source_changed(context); });
    impl->names = std::make_unique<bus::Service>(impl->connection.get(), "org.freedesktop.DBus");
    impl->names->subscribe("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", UPOWER,
                           [context](GVariant* parameters) {
                               if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
                               const char* owner = nullptr;
                               g_variant_get_child(parameters, 2, "&s", &owner);
                               if (owner != nullptr && owner[0] != '\0') power_source_changed(context);
                           });
    bus::sync(impl->connection.get());
    return std::unique_ptr<Watch>(new Watch(std::move(impl)));
}

void power_source_changed(void* context) {
    const auto* impl = static_cast<const Watch::Impl*>(context);
    impl->report(system::Condition::OnBattery, impl->read());
}

void watch_power_source(const framework::AppHandle& app) {
    // Kept for the rest of the run, like the callback it holds.
    static Watch* const watch = Watch::start(Places::of_process(), run::report_app_condition(app)).release();
    (void)watch;
}

} // namespace quorel_desktop_lib::power
