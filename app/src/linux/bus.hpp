#pragma once
// The condition watches' side of D-Bus: connections of their own, and
// signals taken only from the one connection that owns a service's name.
//
// A signal is a claim any connection can send, also straight to us (a
// unicast signal never passes the bus's match rules). So a `Service` follows
// who owns its name (NameOwnerChanged, from the bus itself) and subscribes
// with that owner's unique name as the sender and an exact object path; a
// handler runs only for a signal whose sender is the current owner. Without
// an owner nothing is subscribed; a new owner gets the same subscriptions.
//
// Threads: the thread whose thread-default main context was current when a
// `Service` was made (the main thread in the program) runs its handlers and
// must be the one that drops it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _GDBusConnection;
struct _GVariant;

namespace quorel_desktop_lib::linux::bus {

// How long a call of the watches may take before it counts as failed.
inline constexpr int CALL_TIMEOUT_MS = 2000;

// A connection of our own to the bus at `address`; null when none can be made.
struct ConnectionDeleter {
    void operator()(_GDBusConnection* connection) const;
};
using Connection = std::unique_ptr<_GDBusConnection, ConnectionDeleter>;
Connection connect(const std::string& address);

// The bus addresses of this process: the system bus's
// ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket) and the session
// bus's ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when it
// exists; never one started for us).
std::string system_address();
std::optional<std::string> session_address();

// One round trip to the bus: every subscription made before it is in force
// once it returns.
void sync(_GDBusConnection* connection);

// Calls `method` and returns its reply (owned), or null on any failure.
_GVariant* call(_GDBusConnection* connection, const char* service, const char* path, const char* interface,
                const char* method, _GVariant* parameters, const char* reply_type);

// The parameters of one signal (borrowed for the call).
using Handler = std::function<void(_GVariant* parameters)>;

class Service {
public:
    Service(_GDBusConnection* connection, std::string name);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service();

    // Takes the signal `interface`.`member` sent from `path` (and, when given,
    // with `arg0` as its first argument) by the owner of the name.
    void subscribe(std::string path, std::string interface, std::string member, std::optional<std::string> arg0,
                   Handler handler);

    [[nodiscard]] const std::string& owner() const { return owner_; }

private:
    struct Subscription {
        Service* service;
        std::string path;
        std::string interface;
        std::string member;
        std::optional<std::string> arg0;
        Handler handler;
        unsigned id = 0;
    };

    void set_owner(std::string owner);
    void attach(Subscription& subscription);
    static void on_owner_changed(_GDBusConnection*, const char*, const char*, const char*, const char*, _GVariant*,
                                 void*);
    static void on_signal(_GDBusConnection*, const char*, const char*, const char*, const char*, _GVariant*, void*);

    _GDBusConnection* connection_;
    std::string name_;
    std::string owner_;
    unsigned owner_watch_ = 0;
    std::vector<std::unique_ptr<Subscription>> subscriptions_;
};

} // namespace quorel_desktop_lib::linux::bus
