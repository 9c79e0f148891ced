/*
 * Answers the commands that the pages call. services_of gathers what the commands need from the
 * application, and invoke finds the command in the table and either runs it at once or hands it to
 * a small thread pool. Commands run at once are handled in main_body, which falls back to the
 * registered bodies for names it does not know; pool commands come from those bodies alone. Either
 * way the result goes to the call's reply function, if there is one. The argument readers give the
 * errors one common wording.
 */
#include "quorel_desktop_lib/commands.hpp"

#include "quorel_desktop_lib/updater.hpp"

#include "pond_settings/messages.hpp"
#include "pond_settings/try.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace quorel_desktop_lib::commands {

namespace {

using Bytes = framework::Invoke::Bytes;

std::unexpected<std::string> no_library() { return std::unexpected(std::string("no scene library")); }

// The argument `key`: the JSON value, or the reason it cannot be had.
std::expected<const Json*, std::string> find_argument(const framework::Invoke& call, std::string_view key) {
    // A bytes payload has no keys, so it gets its own message. The get further down relies on this
    // test, since it would throw on the other alternative.
    if (std::holds_alternative<Bytes>(call.arguments))
        return std::unexpected("command " + call.command + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload");
    const Json& arguments = std::get<Json>(call.arguments);
    if (arguments.is_object()) {
        // Points into the call's own arguments, so the pointer is good only while the call is
        // alive and unchanged. A member that is null counts as present.
        if (const auto member = arguments.find(key); member != arguments.end()) return &*member;
    }
    return std::unexpected("command " + call.command + " missing required key " + std::string(key));
}

// Runs on the thread that called invoke. The preferences pointer must be set, as several branches
// use it without asking.
Result main_body(const Services& services, const framework::Invoke& call) {
    const std::string_view name = call.command;
    if (name == "get_prefs") return Json::parse(services.prefs->get().serialize(prefs::Form::Compact));
    if (name == "update_prefs") {
        Json changes = POND_TRY(value_argument(call, "changes"));
        // The outcome is not passed on: the page gets null even when the changes were rejected as
        // a whole.
        update_prefs(*services.prefs, services.prefs_file, changes, services.prefs_changed);
        return Json(nullptr);
    }
    // Without a library the list is simply empty, whereas the commands that need one particular
    // scene answer with an error.
    if (name == "list_scenes") return services.library ? library::list_scenes(*services.library) : Json::array();
    if (name == "get_scene_file") {
        if (!services.library) return no_library();
        return library::get_scene_file(*services.library, services.prefs->get().pond_scene);
    }
    if (name == "get_pond_settings") {
        if (!services.library) return no_library();
        return library::get_pond_settings(*services.library, services.prefs->get().pond_scene);
    }
    if (name == "save_pond_overrides") {
        // The arguments are read before the library is looked for, so a malformed call is reported
        // as such even when there is no library.
        const std::string scene = POND_TRY(text_argument(call, "scene"));
        const Json overrides = POND_TRY(value_argument(call, "overrides"));
        if (!services.library) return no_library();
        return library::save_pond_overrides(*services.library, scene, overrides, services.reload_ponds);
    }
    if (name == "get_update") {
        const std::optional<std::string> version = services.ready_version ? services.ready_version() : std::nullopt;
        Json status = Json::object();
        // The page always finds the member "ready": the version's text, or null while no update is
        // waiting.
        status["ready"] = version ? Json(*version) : Json(nullptr);
        return status;
    }
    if (name == "install_update") {
        if (!services.install_update) return std::unexpected(std::string("No update is ready."));
        POND_TRY(services.install_update());
        return Json(nullptr);
    }
    // An entry that holds an empty function counts as missing; calling it would throw.
    const auto body = services.bodies.find(name);
    if (body == services.bodies.end() || !body->second) return std::unexpected(std::string(name) + ": not supported");
    return body->second(call);
}

} // namespace

const Command* find(std::string_view name) {
    const auto it = std::ranges::find(TABLE, name, &Command::name);
    return it == TABLE.end() ? nullptr : &*it;
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Returns a copy, so the value stays usable after the call has been moved away. Any JSON type
// passes, null included; only a missing key or a bytes payload fails.
std::expected<Json, std::string> value_argument(const framework::Invoke& call, std::string_view key) {
    const std::expected<const Json*, std::string> value = find_argument(call, key);
    if (!value) return std::unexpected(argument_error(call.command, key, value.error()));
    return **value;
}

std::expected<bool, std::string> bool_argument(const framework::Invoke& call, std::string_view key) {
    const std::expected<const Json*, std::string> value = find_argument(call, key);
    if (!value) return std::unexpected(argument_error(call.command, key, value.error()));
    if (!(*value)->is_boolean())
        return std::unexpected(
            argument_error(call.command, key, pond_settings::messages::invalid_type(**value, "a boolean")));
    return (*value)->get<bool>();
}

std::expected<std::string, std::string> text_argument(const framework::Invoke& call, std::string_view key) {
    const std::expected<const Json*, std::string> value = find_argument(call, key);
    if (!value) return std::unexpected(argument_error(call.command, key, value.error()));
    if (!(*value)->is_string())
        return std::unexpected(
            argument_error(call.command, key, pond_settings::messages::invalid_type(**value, "a string")));
    return (*value)->get<std::string>();
}

// Lays the changes over the stored record by way of JSON, all or nothing. Of two members where one
// is known and one is not, the known one is replaced and the other ignored. Changes that are no
// object leave the record as it is.
bool update_prefs(prefs::PrefsState& state, const std::optional<std::filesystem::path>& file, const Json& changes,
                  const prefs::Reaction& react) {
    const prefs::Edit merge = [&changes](prefs::Prefs& record) {
        if (!changes.is_object()) return;
        Json merged = Json::parse(record.serialize(prefs::Form::Compact));
        for (const auto& [key, value] : changes.items()) {
            // Only members that the serialized record already has are replaced, so a page cannot
            // add new ones.
            const auto member = merged.find(key);
            if (member != merged.end()) *member = value;
        }
        // A member of the wrong type rejects the whole call, its valid
        // members included.
        std::expected<prefs::Prefs, std::string> read = prefs::prefs_from_value(merged);
        // The record is assigned only after the whole merge could be read back, and in its
        // sanitized form, so what a page sends is not stored unchecked.
        if (read) record = read->sanitized();
    };
    return prefs::change(state, file, merge, react ? react : prefs::Reaction([](const prefs::Prefs&, const prefs::Prefs&) {}));
}

// False means that the table does not list the command; the call is then left untouched and nobody
// has replied. True means that the reply is taken care of here, though for a pool command it may
// come later and on another thread.
bool invoke(const Services& services, framework::Invoke& call) {
    const Command* command = find(call.command);
    if (command == nullptr) return false;
    if (command->runs == Runs::Main) {
        Result result = main_body(services, call);
        if (call.reply) call.reply(std::move(result));
        return true;
    }
    const auto body = services.bodies.find(call.command);
    if (body == services.bodies.end() || !body->second) {
        if (call.reply) call.reply(std::unexpected(call.command + ": not supported"));
        return true;
    }
    // The call travels with the task; should the pool have stopped, the
    // reply still comes, here.
    auto shared = std::make_shared<framework::Invoke>(std::move(call));
    // The task holds its own copy of the body and shares the call, so neither services nor the
    // caller's object has to outlive this function. The caller's call has been moved from by now
    // and must not be used again.
    const bool spawned = services.spawn && services.spawn([shared, run = body->second] {
        Result result = run(*shared);
        if (shared->reply) shared->reply(std::move(result));
    });
    // Uses the shared call, because the reply function went there with the move.
    if (!spawned && shared->reply) shared->reply(std::unexpected(shared->command + ": the command pool has stopped"));
    return true;
}

namespace {

// The pool of the pages' commands: a few threads, started with the first
// command that needs them and kept to the end of the process. It is never
// dropped: a task may still wait on the network or the main thread then.
pool::Pool& program_pool() {
    // A local static is initialised once even when several threads come first at the same time, so
    // they all get the same pool of four threads.
    static pool::Pool* const pool = new pool::Pool(4);
    return *pool;
}

} // namespace

// Builds the services from the application's registered state. Links and the library may be
// absent: without Links the reload and reaction functions stay empty, and update_prefs puts in a
// reaction that does nothing.
Services services_of(const framework::AppHandle& app) {
    const Links* links = app.try_state<Links>();
    Services services;
    services.prefs = &app.state<prefs::PrefsState>();
    services.prefs_file = prefs::path(app);
    if (links != nullptr && links->reload_ponds_on_main) {
        // The function is copied out of Links, and the work goes to the main thread because a save
        // may be running elsewhere. Whether it was accepted is not checked.
        services.reload_ponds = [app, reload = links->reload_ponds_on_main] { (void)app.run_on_main_thread(reload); };
    }
    if (links != nullptr && links->prefs_changed) {
        services.prefs_changed = [app, react = links->prefs_changed](const prefs::Prefs& old, const prefs::Prefs& new_) {
            react(app, old, new_);
        };
    }
    services.library = app.try_state<library::Library>();
    services.ready_version = [app] { return updater::ready_version(app); };
    services.install_update = [app] { return updater::install(app); };
    services.bodies["check_for_update"] = [app](const framework::Invoke&) -> Result {
        std::expected<updater::UpdateStatus, std::string> status = updater::check_for_update(app);
        if (!status) return std::unexpected(status.error());
        return status->to_json();
    };
    // The place in the order counts. The preferences, their file and the reaction are set above
    // because bodies added here may copy them. A body added under the name check_for_update would
    // replace the one above, while get_distribution is assigned afterwards and wins.
    if (links != nullptr && links->add_bodies) links->add_bodies(app, services);
    services.bodies["get_distribution"] = [](const framework::Invoke&) -> Result {
        return Json(std::string(updater::distribution_text(updater::distribution())));
    };
    // The pool is reached only when a task is spawned, so building the services starts no threads.
    services.spawn = [](pool::Pool::Task task) { return program_pool().spawn(std::move(task)); };
    return services;
}

} // namespace quorel_desktop_lib::commands
