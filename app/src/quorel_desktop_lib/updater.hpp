#pragma once
// The application's updates: the update state, the check, the daily loop,
// the installation, the what's-new marker and the texts of a failed check.
//
// A check that finds a newer release downloads and verifies it at once and
// holds it in memory until it is installed; while one is held, a check
// answers its version without asking the server. Installing replaces the
// program tree (update_component::install), leaves the marker
// "show-whats-new" with the version in the state folder and executes the
// installed program in this process. A program installed by a package
// manager is not updated here (its distribution is "store"), nor is one built
// from source that lies in no tree it can replace ("source"): for either no
// update thread runs.
//
// Threads: `check` and `check_for_update` from any thread (two may run at
// once; the one that stores last is held); `install` on the main thread;
// `update_loop` on its own thread. The state's mutex is held only to copy,
// store or take.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/update_component.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorel_desktop_lib::updater {

// One downloaded and verified update.
struct Ready {
    update_component::Update update;
    update_component::Bytes bytes;
};

// The update held for installation (shared application state).
class UpdateState {
public:
    UpdateState() = default;
    // Only before the state is shared.
    UpdateState(UpdateState&& other) noexcept;
    UpdateState(const UpdateState&) = delete;
    UpdateState& operator=(const UpdateState&) = delete;
    UpdateState& operator=(UpdateState&&) = delete;

    // The held update's version, copied under the lock.
    [[nodiscard]] std::optional<std::string> version() const;
    // Holds `ready`, replacing whatever was held.
    void store(Ready ready);
    // Takes the held update out; the state is empty afterwards.
    [[nodiscard]] std::optional<Ready> take();

private:
    mutable std::mutex mutex_;
    std::optional<Ready> ready_;
};

// The update state as the pages see it: {"ready": version or null}.
struct UpdateStatus {
    std::optional<std::string> ready;
    [[nodiscard]] nlohmann::ordered_json to_json() const;
};

using Failure = update_component::Failure;

// The text the page shows for a failed check.
[[nodiscard]] std::string describe(const Failure& failure);

// What a check tells the rest of the application about a new update: the
// menu item that installs it, and the pages' "update-ready".
struct Announce {
    std::function<void(const std::string& version)> show_update;
    std::function<void(const std::string& version)> update_ready;
};

// The check with its parts given: completes with the held or newly held
// version, none when no newer release exists, or the failure.
[[nodiscard]] std::expected<std::optional<std::string>, Failure> check(UpdateState& state,
                                                                      const update_component::Settings& settings,
                                                                      const std::string& running,
                                                                      const Announce& announce);
// The application's check (its state, the context's settings and version,
// the tray's menu item and the pages).
[[nodiscard]] std::expected<std::optional<std::string>, Failure> check(const framework::AppHandle& app);

[[nodiscard]] std::optional<std::string> ready_version(const framework::AppHandle& app);

// "check_for_update": the status after a check; on failure prints
// "updater: <description>" and answers the `describe` text.
[[nodiscard]] std::expected<UpdateStatus, std::string> check_for_update(UpdateState& state,
                                                                        const update_component::Settings& settings,
                                                                        const std::string& running,
                                                                        const Announce& announce);
[[nodiscard]] std::expected<UpdateStatus, std::string> check_for_update(const framework::AppHandle& app);

// The marker "show-whats-new" in the state folder; none without one.
[[nodiscard]] std::optional<std::filesystem::path> marker(const framework::AppHandle& app);
[[nodiscard]] std::optional<std::filesystem::path> marker(const folders::Folders& folders);

// Replaces this process with a program: never returns when it succeeds; the
// failure's text otherwise.
using Exec = std::function<std::string(const std::filesystem::path& program)>;

// Executes `program` with this process's arguments.
std::string exec_program(const std::filesystem::path& program);

// The installation with its parts given: takes the held update ("No update
// is ready." without one), writes its version into `marker` (a failed write
// is passed over), installs it into `where` and executes the installed
// program. Without an installation, or when installing fails, the marker is
// removed and the failure returned; the update is not held again.
std::expected<void, std::string> install(UpdateState& state, const std::optional<std::filesystem::path>& marker,
                                         const std::optional<update_component::Installation>& where,
                                         const Exec& exec);
// The application's installation (main thread).
std::expected<void, std::string> install(const framework::AppHandle& app);

// Sleeps for the given time; false ends the loop (tests only: the program's
// sleeper always goes on).
using Sleep = std::function<bool(std::chrono::seconds)>;
inline constexpr std::chrono::seconds FIRST_CHECK{60};
inline constexpr std::chrono::seconds CHECK_INTERVAL{86'400};

// The loop with its parts given: sleeps FIRST_CHECK, then checks and sleeps
// CHECK_INTERVAL after each check, printing "updater: <description>" for a
// failed one.
void update_loop(const Sleep& sleep,
                 const std::function<std::expected<std::optional<std::string>, Failure>()>& run_check);
// The body of the update thread: first the leftovers of an installation
// stopped midway are removed, then the application's check, for the life of
// the process.
void update_loop(framework::AppHandle app);
// Sleeps the whole time, going on after an interruption.
bool sleep_for(std::chrono::seconds time);

// How the program is installed: "direct" (it updates itself), "store" (a
// package manager updates it) or "source" (built from source and run where it
// cannot update itself: whoever built it builds the next version).
enum class Distribution : std::uint8_t {
    Direct,
    Store,
    Source,
};
[[nodiscard]] std::string_view distribution_text(Distribution distribution);

// Whether a folder can be written by this process.
using Writable = std::function<bool(const std::filesystem::path& folder)>;
bool writable_folder(const std::filesystem::path& folder);

// The installation of the program at `program` (an absolute path): the tree
// is the folder above the program's folder "bin"; none when the program is
// not in a folder "bin".
[[nodiscard]] std::optional<update_component::Installation> installation_of(const std::filesystem::path& program);
// This process's installation.
[[nodiscard]] std::optional<update_component::Installation> installation();
// This process's installation when its tree is provably the program's alone
// (update_component::owned_tree); none otherwise, so that a program
// installed into a shared prefix, or copied there by hand, never replaces
// the prefix and says it cannot update itself.
[[nodiscard]] std::optional<update_component::Installation> owned_installation();

// "store" when the build says a package manager installs the program
// (`packaged`); else "source" when there is no program tree (the program runs
// from its build folder, or its tree is not provably its own) or the tree or
// its parent folder cannot be written; "direct" otherwise.
[[nodiscard]] Distribution distribution(bool packaged, const std::optional<update_component::Installation>& where,
                                        const Writable& writable);
// This process's distribution, from `owned_installation`: a program in a
// shared prefix is "source".
[[nodiscard]] Distribution distribution();

// Starts the update thread with `loop` for a "direct" distribution; whether
// it did.
bool start(Distribution distribution, std::function<void()> loop);

// The menu item that installs a held update: the menu-bar menu registers its
// `show_update` here; without it a found update only reaches the pages.
struct ShowUpdate {
    std::function<void(const framework::AppHandle& app, const std::string& version)> show;
};

// The plug-in, with its default settings. Setting it up fails when the
// context's "updater" object is missing or not of that shape: "endpoints" a
// list of one "https://" address, "pubkey" a text, "requireSignedVersion" a
// switch.
[[nodiscard]] framework::Plugin plugin();

} // namespace quorel_desktop_lib::updater
