/*
 * Looks for program updates, keeps a downloaded one in memory until it is installed, and decides
 * whether this copy of the program may update itself at all. A check puts the update's bytes into
 * the mutex-guarded UpdateState; an install later takes them out, writes them to the program's
 * tree and replaces the running process. The core functions get their state, settings and
 * callbacks as arguments, while the overloads with an AppHandle or no arguments gather these from
 * the running program. The background loop, started only for a direct distribution, repeats the
 * check on its own thread.
 */
#include "quorel_desktop_lib/updater.hpp"

#include "quorel_desktop_lib/events.hpp"
#include "quorel_desktop_lib/file_write.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifndef QUOREL_STORE_PACKAGE
// A build that doesn't define this counts as not packaged, so distribution() goes on to look at
// the folders.
#define QUOREL_STORE_PACKAGE 0
#endif

namespace quorel_desktop_lib::updater {

namespace fs = std::filesystem;
using update_component::FailureKind;

// Returns a copy made under the lock, so the text stays valid when another thread stores or takes
// an update right after.
std::optional<std::string> UpdateState::version() const {
    const std::lock_guard lock(mutex_);
    if (!ready_) return std::nullopt;
    return ready_->update.version;
}

void UpdateState::store(Ready ready) {
    // The old update, should there be one, is released outside the lock.
    std::optional<Ready> dropped(std::move(ready));
    // Declared after dropped, so it is destroyed first: the mutex is free again before the
    // swapped-out bytes are released, and readers of version() don't wait for that.
    const std::lock_guard lock(mutex_);
    ready_.swap(dropped);
}

// A mutex can't be moved, so the new object starts with its own. Locking the source is enough,
// because no other thread can reach the new object yet.
UpdateState::UpdateState(UpdateState&& other) noexcept {
    const std::lock_guard lock(other.mutex_);
    // A plain move would leave the source's optional engaged with a moved-from value, and its
    // version() would still report an update. The exchange empties it.
    ready_ = std::exchange(other.ready_, std::nullopt);
}

// Reading and emptying happen under one lock, so of two simultaneous callers only one gets the
// update and the other gets nullopt.
std::optional<Ready> UpdateState::take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(ready_, std::nullopt);
}

// The key "ready" is present in both cases: {"ready":"1.2.0"} with an update held, {"ready":null}
// without one.
nlohmann::ordered_json UpdateStatus::to_json() const {
    nlohmann::ordered_json status = nlohmann::ordered_json::object();
    status["ready"] = ready ? nlohmann::ordered_json(*ready) : nlohmann::ordered_json(nullptr);
    return status;
}

// Turns a failure into the sentence shown to the user. Only the kind Other includes the technical
// description; for the rest, answer() still prints it to stderr.
std::string describe(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::NotPublished:
        return "No updates have been published yet.";
    case FailureKind::Unreachable:
        return "Couldn't reach the update server. Check your internet connection.";
    case FailureKind::Signature:
        return "An update was found, but its signature didn't match, so it wasn't downloaded.";
    case FailureKind::Other:
        break;
    }
    return "Couldn't check for updates (" + failure.description + ").";
}

// Success has two forms: a version when an update is held, and an empty optional when there is
// none. Each step that fails returns early and leaves the state as it was.
std::expected<std::optional<std::string>, Failure> check(UpdateState& state,
                                                         const update_component::Settings& settings,
                                                         const std::string& running, const Announce& announce) {
    // An update already held ends the check before any network use and without announcing it
    // again. Nothing further is looked for until an install takes it out.
    if (std::optional<std::string> held = state.version()) return held;
    std::expected<update_component::Updater, Failure> updater = update_component::Updater::create(settings, running);
    if (!updater) return std::unexpected(updater.error());
    std::expected<std::optional<update_component::Update>, Failure> found = updater->check();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<std::string>();
    std::expected<update_component::Bytes, Failure> bytes = updater->download(**found);
    if (!bytes) return std::unexpected(bytes.error());
    // Copied before the next line moves the update away; the announcements and the result still
    // need it.
    const std::string version = (*found)->version;
    // Stored before anyone is told, so a listener that reacts at once by asking for the version or
    // installing finds the update in place.
    state.store(Ready{.update = std::move(**found), .bytes = std::move(*bytes)});
    if (announce.show_update) announce.show_update(version);
    if (announce.update_ready) announce.update_ready(version);
    return std::optional<std::string>(version);
}

std::expected<std::optional<std::string>, Failure> check(const framework::AppHandle& app) {
    const nlohmann::ordered_json& plugins = app.context().plugins;
    const auto object = plugins.find("updater");
    // A missing "updater" object is passed on as a null pointer, which leaves the verdict on
    // absent settings to settings_from.
    std::expected<update_component::Settings, std::string> settings =
        update_component::settings_from(object == plugins.end() ? nullptr : &*object);
    // Reported as Other, the one kind whose description reaches the user's sentence.
    if (!settings) return std::unexpected(Failure{.kind = FailureKind::Other, .description = settings.error()});
    Announce announce{
        .show_update =
            [app](const std::string& version) {
                // The menu lives on the main thread.
                app.run_on_main_thread([app, version] {
                    // The menu state and its callback may each be absent. The update is then still
                    // held, just not shown in a menu.
                    if (const auto* menu = app.try_state<ShowUpdate>(); menu != nullptr && menu->show)
                        menu->show(app, version);
                });
            },
        .update_ready =
            [app](const std::string& version) {
                // A page that cannot be reached learns of the update from "get_update".
                (void)events::emit_all(app, events::UPDATE_READY, nlohmann::ordered_json(version));
            },
    };
    return check(app.state<UpdateState>(), *settings, app.context().identity.version, announce);
}

// An app without an UpdateState gives the same answer as one with no update held.
std::optional<std::string> ready_version(const framework::AppHandle& app) {
    const auto* state = app.try_state<UpdateState>();
    return state != nullptr ? state->version() : std::nullopt;
}

namespace {

// Shared by both check_for_update overloads: the raw description goes to stderr, and the caller
// gets the readable sentence from describe().
std::expected<UpdateStatus, std::string> answer(std::expected<std::optional<std::string>, Failure> checked) {
    if (!checked) {
        std::fprintf(stderr, "updater: %s\n", checked.error().description.c_str());
        return std::unexpected(describe(checked.error()));
    }
    return UpdateStatus{.ready = std::move(*checked)};
}

} // namespace

std::expected<UpdateStatus, std::string> check_for_update(UpdateState& state,
                                                          const update_component::Settings& settings,
                                                          const std::string& running, const Announce& announce) {
    return answer(check(state, settings, running, announce));
}

std::expected<UpdateStatus, std::string> check_for_update(const framework::AppHandle& app) {
    return answer(check(app));
}

// Without a state folder there is no marker, and install() then skips both writing and removing
// it.
std::optional<fs::path> marker(const folders::Folders& folders) {
    if (!folders.state) return std::nullopt;
    return *folders.state / "show-whats-new";
}

std::optional<fs::path> marker(const framework::AppHandle& app) { return marker(app.folders()); }

std::string exec_program(const fs::path& program) {
    // This process's arguments, as it was started.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    // The kernel separates the arguments with NUL bytes, so the file is read whole as binary and
    // split below.
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t at = 0; at < all.size();) {
        // For "app\0--x\0" (8 bytes) the first end is 3, giving "app"; at becomes 4, the next end
        // is 7, giving "--x"; at becomes 8 and the loop stops. Empty arguments are kept, and the
        // minimum turns a missing last NUL into the end of the text.
        const std::size_t end = std::min(all.find('\0', at), all.size());
        arguments.emplace_back(all.substr(at, end - at));
        at = end + 1;
    }
    // When nothing could be read, the program still needs its own name as the first argument.
    if (arguments.empty()) arguments.emplace_back(program.string());
    arguments[0] = program.string();
    std::vector<char*> argv;
    // These pointers lead into the strings of arguments, so that vector must not change from here
    // until execv.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // A successful execv throws away this process's stdio buffers, so pending output is written
    // first.
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv failed, since a success never returns.
    return program.string() + ": " + std::strerror(errno);
}

std::expected<void, std::string> install(UpdateState& state, const std::optional<fs::path>& marker,
                                         const std::optional<update_component::Installation>& where,
                                         const Exec& exec) {
    // The update leaves the state whatever happens next, so after a failure it has to be checked
    // for and downloaded again.
    std::optional<Ready> ready = state.take();
    if (!ready) return std::unexpected(std::string("No update is ready."));
    if (marker) {
        std::error_code ignored;
        // An error here needs no report of its own: if the folder is still missing, the write
        // below fails and says so.
        fs::create_directories(marker->parent_path(), ignored);
        // Only the next start's "what's new" needs it: a failed write is told, not fatal.
        if (const int failure = file_write::write_bytes(*marker, ready->update.version, true); failure != 0)
            std::fprintf(stderr, "failed to write %s: %s\n", marker->c_str(), std::strerror(failure));
    }
    // An unknown installation becomes an ordinary error, so it passes through the same marker
    // cleanup as a failed install.
    std::expected<void, std::string> installed =
        where ? update_component::install(ready->bytes, *where)
              : std::expected<void, std::string>(std::unexpected(std::string("the program is not in a folder \"bin\"")));
    // The old version stays in use, so the marker has to go or the next start would announce a
    // version that isn't there.
    if (!installed) {
        if (marker) {
            std::error_code ignored;
            fs::remove(*marker, ignored);
        }
        return installed;
    }
    // Installed: the marker stays for the next start, whichever program runs it.
    return std::unexpected("restart: " + exec(where->tree / where->program));
}

// Binds the core install to the real marker, the running program's own tree and exec_program. With
// these, a return always carries an error, as success replaces the process.
std::expected<void, std::string> install(const framework::AppHandle& app) {
    auto* state = app.try_state<UpdateState>();
    if (state == nullptr) return std::unexpected(std::string("No update is ready."));
    return install(*state, marker(app), installation(), exec_program);
}

void update_loop(const Sleep& sleep,
                 const std::function<std::expected<std::optional<std::string>, Failure>()>& run_check) {
    // Sleeping comes first, so a start isn't followed at once by a check. A sleep that returns
    // false is the only way out of the loop.
    if (!sleep(FIRST_CHECK)) return;
    for (;;) {
        const std::expected<std::optional<std::string>, Failure> checked = run_check();
        // A failed check is only logged; the next one comes after the usual interval.
        if (!checked) std::fprintf(stderr, "updater: %s\n", checked.error().description.c_str());
        if (!sleep(CHECK_INTERVAL)) return;
    }
}

void update_loop(framework::AppHandle app) {
    // What an installation stopped midway left: it may be large, so it goes
    // here, off the main thread, before the first check.
    if (const std::optional<update_component::Installation> where = installation())
        update_component::remove_leftovers(*where);
    // Capturing app by reference holds because this call runs the whole loop inside the
    // parameter's lifetime.
    update_loop(sleep_for, [&app] { return check(app); });
}

bool sleep_for(std::chrono::seconds time) {
    timespec deadline{};
    // The monotonic clock ignores changes to the wall clock, so setting the date neither shortens
    // nor stretches the wait.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(time.count());
    // An absolute deadline: a signal's interruption sleeps the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    // Never asks the loop to stop, so with this sleep it runs until the process ends or is
    // replaced.
    return true;
}

std::string_view distribution_text(Distribution distribution) {
    switch (distribution) {
    case Distribution::Store:
        return "store";
    case Distribution::Source:
        return "source";
    case Distribution::Direct:
        break;
    }
    return "direct";
}

bool writable_folder(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

// Works on the path alone, without touching the disk: "/opt/app/bin/app" gives the tree "/opt/app"
// and the program "bin/app". A relative path, or a parent folder not called "bin", gives nullopt.
std::optional<update_component::Installation> installation_of(const fs::path& program) {
    const fs::path folder = program.parent_path();
    if (!program.is_absolute() || folder.filename() != "bin" || !folder.has_parent_path()) return std::nullopt;
    const fs::path tree = folder.parent_path();
    // "/bin/app" would make the whole file system the tree to update, so a root is refused.
    if (tree == tree.root_path()) return std::nullopt;
    return update_component::Installation{.tree = tree, .program = fs::path("bin") / program.filename()};
}

std::optional<update_component::Installation> installation() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return installation_of(program);
}

// The package flag wins over everything else. Otherwise both the tree and the folder that holds it
// must be writable; if either isn't, or no installation is known, the result is Source and start()
// launches no loop.
Distribution distribution(bool packaged, const std::optional<update_component::Installation>& where,
                          const Writable& writable) {
    if (packaged) return Distribution::Store;
    if (!where || !writable(where->tree) || !writable(where->tree.parent_path())) return Distribution::Source;
    return Distribution::Direct;
}

// Narrows installation() to trees that owned_tree accepts; any other counts as no installation,
// which distribution() reports as Source.
std::optional<update_component::Installation> owned_installation() {
    std::optional<update_component::Installation> where = installation();
    if (!where || !update_component::owned_tree(*where)) return std::nullopt;
    return where;
}

Distribution distribution() {
    return distribution(QUOREL_STORE_PACKAGE != 0, owned_installation(), writable_folder);
}

bool start(Distribution distribution, std::function<void()> loop) {
    if (distribution != Distribution::Direct) return false;
    // The thread is never joined, so the loop must own whatever it uses or be sure that it
    // outlives the thread.
    std::thread(std::move(loop)).detach();
    return true;
}

// Setup reads the settings only to reject bad ones at startup and drops the result; each check
// reads them again from the app's context.
framework::Plugin plugin() {
    return framework::Plugin{.name = "updater", .setup = [](const nlohmann::ordered_json* settings) {
                                 std::expected<update_component::Settings, std::string> read =
                                     update_component::settings_from(settings);
                                 if (!read) return std::expected<void, std::string>(std::unexpected(read.error()));
                                 return std::expected<void, std::string>();
                             }};
}

} // namespace quorel_desktop_lib::updater
