/*
 * Wraps GDBus for blocking calls and for signals tied to the current owner of a bus name. A
 * Service subscribes to owner changes, then asks for the present owner; both answers go through
 * set_owner, which drops the old owner's subscriptions and attaches the stored ones to the new
 * owner. Subscriptions made while there is no owner are kept and wait for that step. A signal
 * arrives with a pointer to its Subscription, which leads back to the Service. The Service only
 * borrows its connection, so the connection must outlive it.
 */
#include "bus.hpp"

#include <gio/gio.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <utility>

namespace quorel_desktop_lib::linux::bus {

namespace {

// A variable set to an empty string counts as unset, so callers move on to their fallback.
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

} // namespace

void ConnectionDeleter::operator()(GDBusConnection* connection) const {
    // Closed explicitly, because the unref alone would leave the connection open while anything
    // else held a reference.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

Connection connect(const std::string& address) {
    GError* error = nullptr;
    // This makes a private connection, not GLib's shared one, which is why the deleter may close
    // it. The message bus flag makes GDBus say Hello and obtain a unique name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    // With exit-on-close set, losing the bus would end the whole process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return Connection(connection);
}

std::string system_address() {
    const char* address = non_empty_env("DBUS_SYSTEM_BUS_ADDRESS");
    return address != nullptr ? address : "unix:path=/var/run/dbus/system_bus_socket";
}

std::optional<std::string> session_address() {
    if (const char* address = non_empty_env("DBUS_SESSION_BUS_ADDRESS")) return address;
    const char* runtime = non_empty_env("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return std::nullopt;
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    // A missing path or one that is not a socket gives no address. With XDG_RUNTIME_DIR=/run/x, a
    // socket at /run/x/bus gives "unix:path=/run/x/bus".
    if (stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
    return "unix:path=" + socket;
}

// The id is thrown away; only the wait matters. The bus handles one connection's messages in
// order, so match rules sent earlier are in place when it answers. A failed call is not reported.
void sync(GDBusConnection* connection) {
    if (GVariant* reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetId", nullptr, "(s)")) {
        g_variant_unref(reply);
    }
}

GVariant* call(GDBusConnection* connection, const char* service, const char* path, const char* interface,
               const char* method, GVariant* parameters, const char* reply_type) {
    GError* error = nullptr;
    // Blocks the calling thread for up to 2000 ms. Floating parameters are consumed by the call,
    // so callers do not free them. A reply of another type than reply_type counts as a failure and
    // gives null.
    GVariant* reply = g_dbus_connection_call_sync(connection, service, path, interface, method, parameters,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  CALL_TIMEOUT_MS, nullptr, &error);
    g_clear_error(&error);
    return reply;
}

Service::Service(GDBusConnection* connection, std::string name) : connection_(connection), name_(std::move(name)) {
    // Follow the owner first, so that no change is missed between the question
    // below and its answer.
    owner_watch_ = g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        name_.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr);
    std::string owner;
    // A name nobody owns makes this call fail, which leaves the owner empty: the state in which
    // nothing is attached.
    if (GVariant* reply = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", g_variant_new("(s)", name_.c_str()), "(s)")) {
        const char* unique = nullptr;
        g_variant_get(reply, "(&s)", &unique);
        // "&s" only points into the reply, so the text is copied before the reply is released.
        owner = unique;
        g_variant_unref(reply);
    }
    set_owner(std::move(owner));
}

// GDBus holds raw pointers to this object and to its Subscriptions, so the subscriptions must end
// before the members are destroyed. An id of 0 marks one that is not attached.
Service::~Service() {
    for (const std::unique_ptr<Subscription>& subscription : subscriptions_) {
        if (subscription->id != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription->id);
    }
    g_dbus_connection_signal_unsubscribe(connection_, owner_watch_);
}

void Service::subscribe(std::string path, std::string interface, std::string member, std::optional<std::string> arg0,
                        Handler handler) {
    // Held by pointer so that its address stays the same when the vector grows; GDBus is given
    // that address as callback data.
    subscriptions_.push_back(std::make_unique<Subscription>(Subscription{
        .service = this,
        .path = std::move(path),
        .interface = std::move(interface),
        .member = std::move(member),
        .arg0 = std::move(arg0),
        .handler = std::move(handler),
        .id = 0,
    }));
    attach(*subscriptions_.back());
}

void Service::attach(Subscription& subscription) {
    if (owner_.empty()) return;
    // The owner's unique name, not the well-known one: the bus itself stamps
    // every message with its sender's unique name, so no one else can claim it.
    subscription.id = g_dbus_connection_signal_subscribe(
        connection_, owner_.c_str(), subscription.interface.c_str(), subscription.member.c_str(),
        subscription.path.c_str(), subscription.arg0 ? subscription.arg0->c_str() : nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_signal, &subscription, nullptr);
}

void Service::set_owner(std::string owner) {
    // The owner signal and the constructor's question may report the same owner; the second report
    // then changes nothing.
    if (owner == owner_) return;
    for (const std::unique_ptr<Subscription>& subscription : subscriptions_) {
        if (subscription->id != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription->id);
        // Cleared because attach does nothing without an owner; a stale id would otherwise be
        // unsubscribed a second time later.
        subscription->id = 0;
    }
    // Replaced before attaching, since attach reads it. Going from ":1.5" to "" leaves every id 0,
    // and a later ":1.9" attaches them all again.
    owner_ = std::move(owner);
    for (const std::unique_ptr<Subscription>& subscription : subscriptions_) attach(*subscription);
}

void Service::on_owner_changed(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                               GVariant* parameters, void* data) {
    // Only the bus itself says who owns a name.
    if (sender == nullptr || std::string_view(sender) != "org.freedesktop.DBus") return;
    // g_variant_get needs a value that matches its format string, so the type is checked first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    auto* service = static_cast<Service*>(data);
    // The new owner is an empty string when the name was given up, which detaches everything. The
    // borrowed text is copied into set_owner's argument.
    if (service->name_ == name) service->set_owner(new_owner);
}

void Service::on_signal(GDBusConnection*, const char* sender, const char* path, const char*, const char*,
                        GVariant* parameters, void* data) {
    const auto* subscription = static_cast<const Subscription*>(data);
    // The subscription names the owner and the path already; the rule is kept
    // here too, where the signal is read, whatever the library matches.
    if (sender == nullptr || subscription->service->owner_ != sender || subscription->path != path) return;
    subscription->handler(parameters);
}

} // namespace quorel_desktop_lib::linux::bus
