/*
 * Runs a dbus-daemon for a test, connects the test to it and starts helper processes that find it
 * through their environment. The order is bus, client, mock: the client connects to the bus's
 * address, and a mock counts as started once that client sees its name owned. Waits turn the
 * default main context, so signal callbacks run on the waiting thread and write to the waiter's
 * stack. Bus and client end their daemon and connection when destroyed, and a move hands that duty
 * on.
 */
#include "buses.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

namespace quorel_desktop_lib::testing {

namespace {

// The bus lets anyone own any name and send anything to anyone: the tests
// play both the services and those who would spoof them.
std::string bus_config(BusType type, const std::string& socket) {
    // The daemon checks sending and receiving separately, so each message type is allowed on both
    // sides.
    return std::string("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>") +
           (type == BusType::System ? "system" : "session") +
           "</type>\n"
           "  <listen>unix:path=" +
           socket +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_type=\"method_call\"/>\n"
           "    <allow send_type=\"signal\"/>\n"
           "    <allow send_type=\"method_return\"/>\n"
           "    <allow send_type=\"error\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n"
           "    <allow receive_type=\"signal\"/>\n"
           "    <allow receive_type=\"method_return\"/>\n"
           "    <allow receive_type=\"error\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

const char* address_variable(BusType type) {
    return type == BusType::System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
}

// The bus's own variable has to be set last: for a session bus it replaces the no-bus address just
// written, while for a system bus that address stays and keeps the child off the desktop's session
// bus.
Environment bus_environment(const PrivateBus& bus) {
    return quiet_environment()
        .unset("DBUS_SYSTEM_BUS_ADDRESS")
        .set("DBUS_SESSION_BUS_ADDRESS", no_bus_address())
        .set(address_variable(bus.type()), bus.address());
}

} // namespace

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    bool expired = false;
    // The blocking turns below wake only for a ready source, so the limit has to be a source
    // itself; a mere clock check would hang when nothing else arrives.
    const guint deadline = g_timeout_add(
        static_cast<guint>(limit.count()),
        +[](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    bool held = done();
    while (!held && !expired) {
        g_main_context_iteration(nullptr, TRUE);
        // Asked after the timer has run too: a condition met in the very turn that hits the limit
        // still counts as held.
        held = done();
    }
    // The timer points at `expired` in this stack frame and must not outlive it. Once it has
    // fired, G_SOURCE_REMOVE has destroyed it and its id must not be used again.
    if (!expired) g_source_remove(deadline);
    return held;
}

// PrivateBus

std::expected<PrivateBus, std::string> PrivateBus::start(BusType type) {
    auto folder = std::make_unique<TempFolder>();
    if (folder->path().empty()) return std::unexpected(std::string("no temporary folder"));
    const std::string socket = folder->path() + "/bus";
    const std::string config = folder->path() + "/bus.conf";
    std::ofstream(config) << bus_config(type, socket);
    int fds[2];
    // Close-on-exec keeps both ends out of other programs the tests start; a stray write end would
    // hold back the end of file the loop below relies on.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    const std::string config_argument = "--config-file=" + config;
    // Built before the fork, since a child of a process with threads should not allocate until
    // exec. With fds[1] at 7 this is --print-address=7, so the daemon must inherit the pipe under
    // that same number.
    const std::string print_argument = "--print-address=" + std::to_string(fds[1]);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The bus ends with the test process, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Catches a parent that died before prctl took effect, for which no signal would come: the
        // child has then been handed to another parent. The signal follows the thread that forked,
        // so that thread must outlive the bus.
        if (getppid() != parent) _exit(1);
        fcntl(fds[1], F_SETFD, 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl("/usr/bin/dbus-daemon", "dbus-daemon", config_argument.c_str(), "--nofork", "--nopidfile",
              print_argument.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec failed. The pipe's write end closes with the child, so the parent
        // reads an end of file and reports that the daemon did not start.
        _exit(127);
    }
    // The parent's copy must go, or a child that dies early would keep the loop waiting until the
    // deadline. After a failed fork it is the last copy, and the loop ends at once.
    close(fds[1]);
    std::string address;
    const Clock::time_point deadline = Clock::now() + patience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{.fd = fds[0], .events = POLLIN, .revents = 0};
        // Clamped at zero, since poll takes a negative timeout as no limit.
        const int polled = poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (polled < 0 && errno == EINTR) continue;
        char c = 0;
        // The address ends at the newline. A closed pipe makes poll return and read give 0, which
        // ends the loop too.
        if (polled <= 0 || read(fds[0], &c, 1) != 1 || c == '\n') break;
        address += c;
    }
    close(fds[0]);
    if (pid < 0 || address.empty()) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return std::unexpected(std::string("dbus-daemon did not start (is the package dbus-daemon installed?)"));
    }
    return PrivateBus(type, std::move(folder), pid, address);
}

// The moved-from bus gets -1 as its daemon, which the destructor passes over, so the daemon is
// stopped once.
PrivateBus::PrivateBus(PrivateBus&& other) noexcept
    : type_(other.type_), folder_(std::move(other.folder_)), daemon_(std::exchange(other.daemon_, -1)),
      address_(std::move(other.address_)) {}

PrivateBus::~PrivateBus() {
    if (daemon_ <= 0) return;
    // The folder with the socket is a member and goes after this body, when the daemon has been
    // waited for.
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
}

// Client

std::expected<Client, std::string> Client::open(const PrivateBus& bus) {
    GError* error = nullptr;
    // The message-bus flag makes GDBus say Hello, which brings the unique name. The connection is
    // the test's own, not the shared one of g_bus_get_sync.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        std::string text = error->message;
        g_clear_error(&error);
        return std::unexpected(text);
    }
    return Client(connection);
}

Client::Client(Client&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Client::~Client() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

std::string Client::unique_name() const { return g_dbus_connection_get_unique_name(connection_); }

std::expected<void, std::string> Client::call(const std::string& service, const std::string& path,
                                              const std::string& interface, const std::string& method,
                                              GVariant* parameters) {
    GError* error = nullptr;
    // Blocks without turning the default main context: signals that arrive meanwhile stay queued
    // for the next run_until. A null reply type accepts any answer.
    GVariant* reply = g_dbus_connection_call_sync(connection_, service.c_str(), path.c_str(), interface.c_str(),
                                                  method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(std::chrono::milliseconds(patience).count()),
                                                  nullptr, &error);
    if (reply == nullptr) {
        std::string text = error->message;
        g_clear_error(&error);
        return std::unexpected(method + ": " + text);
    }
    g_variant_unref(reply);
    return {};
}

namespace {

bool has_owner(GDBusConnection* connection, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

struct OwnerChanges {
    std::set<std::string> appeared; // unique names that connected
    std::set<std::string> vanished; // unique names that left
    bool named = false;             // the watched well-known name got an owner
    std::string name;
};

// For a unique name, an empty old owner means that a connection came and an empty new one that it
// left: (":1.7", "", ":1.7"), later (":1.7", ":1.7", "").
void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      gpointer data) {
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    auto* changes = static_cast<OwnerChanges*>(data);
    if (name[0] == ':' && old_owner[0] == '\0') changes->appeared.insert(name);
    if (name[0] == ':' && new_owner[0] == '\0') changes->vanished.insert(name);
    if (changes->name == name && new_owner[0] != '\0') changes->named = true;
}

// `changes` is handed over by address, so it must stay in place until the caller unsubscribes.
guint watch_owners(GDBusConnection* connection, OwnerChanges& changes) {
    return g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                              "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &changes, nullptr);
}

} // namespace

bool Client::wait_for_owner(const std::string& name, std::chrono::milliseconds limit) {
    OwnerChanges changes;
    changes.name = name;
    // Subscribed before asking: a name taken between the question and the subscription would
    // otherwise be waited for in vain.
    const guint watch = watch_owners(connection_, changes);
    const bool owned = has_owner(connection_, name) || run_until([&] { return changes.named; }, limit);
    g_dbus_connection_signal_unsubscribe(connection_, watch);
    return owned;
}

std::vector<std::string> Client::our_other_connections() {
    std::vector<std::string> names;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return names;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const char* name = nullptr;
    const std::string own = unique_name();
    while (g_variant_iter_next(iter, "&s", &name)) {
        if (name[0] != ':' || own == name) continue;
        GVariant* pid = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                    g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (pid == nullptr) continue;
        guint32 process = 0;
        g_variant_get(pid, "(u)", &process);
        g_variant_unref(pid);
        if (process == static_cast<guint32>(getpid())) names.emplace_back(name);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return names;
}

bool Client::run_sender(const std::vector<std::string>& argv, const PrivateBus& bus) {
    OwnerChanges changes;
    const guint watch = watch_owners(connection_, changes);
    bool clean = false;
    {
        auto sender = Process::spawn(argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()),
                                     bus_environment(bus));
        if (sender) {
            const std::optional<int> status = sender->wait_exit();
            clean = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
        }
    }
    // The bus handles a connection's messages in order and announces its end
    // last: once every newcomer has left, what it sent has been delivered.
    const bool handled = clean && run_until([&] {
                             // all_of holds for an empty set, so without this check the wait could
                             // end before the sender's arrival is dispatched. Any other connection
                             // that comes meanwhile has to leave as well.
                             return !changes.appeared.empty() &&
                                    std::ranges::all_of(changes.appeared, [&](const std::string& name) {
                                        return changes.vanished.contains(name);
                                    });
                         });
    g_dbus_connection_signal_unsubscribe(connection_, watch);
    return handled;
}

// Mock

std::expected<Mock, std::string> Mock::start(const PrivateBus& bus, Client& client,
                                             const std::vector<std::string>& arguments, const std::string& name) {
    auto folder = std::make_unique<TempFolder>();
    std::vector<std::string> argv{"-m", "dbusmock", "-l", folder->path() + "/mock.log"};
    argv.push_back(bus.type() == BusType::System ? "--system" : "--session");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The distribution's interpreter, which has the python3-dbusmock package.
    auto process = Process::spawn("/usr/bin/python3", argv, bus_environment(bus),
                                  Placement{.folder = {}, .error_file = folder->path() + "/mock.err"});
    if (!process) return std::unexpected(process.error());
    // `name` must be one that the arguments make the mock take and that nobody owns yet, or this
    // returns too early.
    if (!client.wait_for_owner(name)) {
        const std::optional<std::string> errors = read_text(folder->path() + "/mock.err");
        return std::unexpected("the mock of " + name + " did not start: " + errors.value_or(""));
    }
    return Mock(std::move(folder), std::move(*process));
}

} // namespace quorel_desktop_lib::testing
