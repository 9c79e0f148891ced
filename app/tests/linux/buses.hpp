#pragma once
// What the condition watches' tests need of D-Bus, private to each test: a
// system or session bus of its own (a dbus-daemon with a configuration of
// its own), mock services (python3-dbusmock) on it, and a connection of the
// test's to drive them. The watches run on the default GLib main context of
// the test's thread, which `run_until` turns with a deadline.

#include "support.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _GDBusConnection;
struct _GVariant;

namespace quorel_desktop_lib::testing {

// Turns the default main context until `done` holds (checked after every
// dispatch) or `limit` passed; whether `done` held.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = patience);

enum class BusType { System, Session };

// A dbus-daemon of the given type listening in a temporary folder, stopped
// with the object.
class PrivateBus {
public:
    static std::expected<PrivateBus, std::string> start(BusType type);
    PrivateBus(PrivateBus&& other) noexcept;
    PrivateBus& operator=(PrivateBus&&) = delete;
    ~PrivateBus();

    BusType type() const { return type_; }
    const std::string& address() const { return address_; }

private:
    PrivateBus(BusType type, std::unique_ptr<TempFolder> folder, pid_t daemon, std::string address)
        : type_(type), folder_(std::move(folder)), daemon_(daemon), address_(std::move(address)) {}
    BusType type_;
    std::unique_ptr<TempFolder> folder_;
    pid_t daemon_ = -1;
    std::string address_;
};

// The test's own connection to a bus.
class Client {
public:
    static std::expected<Client, std::string> open(const PrivateBus& bus);
    Client(Client&& other) noexcept;
    Client& operator=(Client&&) = delete;
    ~Client();

    _GDBusConnection* connection() const { return connection_; }
    std::string unique_name() const;

    // Calls a method; `parameters` (a floating variant or null) is consumed.
    // The error text on failure.
    std::expected<void, std::string> call(const std::string& service, const std::string& path,
                                          const std::string& interface, const std::string& method,
                                          _GVariant* parameters);

    // Waits until `name` has an owner.
    bool wait_for_owner(const std::string& name, std::chrono::milliseconds limit = patience);
    // The unique names of connections of this process on the bus, other than
    // this client's.
    std::vector<std::string> our_other_connections();

    // Starts `argv` (with the bus's address in the environment), waits until
    // it ends, and until the bus has handled everything it sent: whether it
    // ran to its end with status 0.
    bool run_sender(const std::vector<std::string>& argv, const PrivateBus& bus);

private:
    explicit Client(_GDBusConnection* connection) : connection_(connection) {}
    _GDBusConnection* connection_ = nullptr;
};

// A mock service run by python3-dbusmock on `bus`, from a template or as a
// bare name, path and interface; started once its name has an owner.
class Mock {
public:
    static std::expected<Mock, std::string> start(const PrivateBus& bus, Client& client,
                                                  const std::vector<std::string>& arguments,
                                                  const std::string& name);
    Mock(Mock&&) noexcept = default;
    Mock& operator=(Mock&&) = delete;
    ~Mock() = default;

private:
    Mock(std::unique_ptr<TempFolder> folder, Process process) : folder_(std::move(folder)), process_(std::move(process)) {}
    std::unique_ptr<TempFolder> folder_;
    Process process_;
};

// The interface of a mock's own methods (AddMethod, EmitSignal, AddObject, …).
inline constexpr const char* MOCK_INTERFACE = "org.freedesktop.DBus.Mock";

} // namespace quorel_desktop_lib::testing
