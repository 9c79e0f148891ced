/*
 * Sends commands by name through invoke and checks the reply together with what it left behind:
 * the preference file, the change reactions and the pond reloads. A Bench supplies real
 * preferences and a real scene library in a temporary folder, and tests replace single members of
 * its Services to reach other paths. The call helpers build a request whose reply callback records
 * into an Outcome, which suits commands that answer before invoke returns. The pool test builds
 * its requests itself, because a reply may come later and on another thread.
 */
#include "quorel_desktop_lib/commands.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>

#include "pond_settings/try.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorel_desktop_lib::commands {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;

// The commands over a preference file and a scene library in a fresh folder,
// with counted reactions and pond reloads.
struct Bench {
    // Declared first because the paths below are built from it. Members are destroyed in reverse
    // order, so the folder also outlives the preferences and the library.
    TempFolder temporary;
    fs::path prefs_file = fs::path(temporary.path()) / "config" / "prefs.json";
    fs::path user = fs::path(temporary.path()) / "library";
    prefs::PrefsState state;
    // The library gets its path before the folder exists, since members are initialised ahead of
    // the constructor's body, which creates the folder and its one scene.
    library::Library scenes{user, std::nullopt};
    std::vector<std::pair<prefs::Prefs, prefs::Prefs>> reactions;
    int pond_reloads = 0;
    Services services;

    // Services keeps pointers to members of this object and callbacks that capture this, so a
    // Bench must stay where it was built. A copy's services would still act on the first one.
    Bench() {
        fs::create_directories(user / "scenes");
        // The unnamed stream closes at the end of the statement, so the scene is completely
        // written before a command can read it.
        std::ofstream(user / "scenes" / "koi-pond.json") << R"({"name": "Koi Pond"})";
        services.prefs = &state;
        services.prefs_file = prefs_file;
        services.prefs_changed = [this](const prefs::Prefs& old, const prefs::Prefs& new_) {
            reactions.emplace_back(old, new_);
        };
        services.library = &scenes;
        services.reload_ponds = [this] { ++pond_reloads; };
    }
};

// The count is kept beside the reply because reply alone would hide a second answer, which
// overwrites the first. Zero replies and an empty reply mean the command never answered.
struct Outcome {
    bool handled = false;
    int replies = 0;
    std::optional<Result> reply;
};

// Sends a raw bytes payload, where the other overload sends parsed JSON.
Outcome call(const Services& services, const std::string& name, framework::Invoke::Bytes bytes) {
    Outcome outcome;
    framework::Invoke request{.command = name, .arguments = std::move(bytes), .window = "settings", .reply = {}};
    // Captures a local by reference, so the reply has to arrive before this function returns. A
    // later reply from a pool thread would write to a variable that is gone.
    request.reply = [&outcome](Result result) {
        ++outcome.replies;
        outcome.reply = std::move(result);
    };
    outcome.handled = invoke(services, request);
    return outcome;
}

// The arguments are JSON text and default to an empty object, so a command without parameters
// needs only its name.
Outcome call(const Services& services, const std::string& name, const std::string& arguments = "{}") {
    Outcome outcome;
    framework::Invoke request{.command = name, .arguments = Json::parse(arguments), .window = "onboarding", .reply = {}};
    request.reply = [&outcome](Result result) {
        ++outcome.replies;
        outcome.reply = std::move(result);
    };
    outcome.handled = invoke(services, request);
    return outcome;
}

TEST(Commands, ANameOutsideTheTableOrInAnotherCaseIsNotHandled) {
    Bench bench;
    // Names must match exactly: letter case, a trailing space and a hyphen for an underscore all
    // count. An unknown name gets false and no reply, so the caller of invoke has to answer for
    // it.
    for (const char* name : {"Get_prefs", "GET_PREFS", "get_prefs ", "", "set_prefs", "update-prefs"}) {
        const Outcome outcome = call(bench.services, name);
        EXPECT_FALSE(outcome.handled) << name;
        EXPECT_EQ(outcome.replies, 0) << name;
    }
    EXPECT_EQ(TABLE.size(), 19u);
    // Comparing addresses also catches a duplicate name, since find can return only one of the two
    // entries and the other would fail.
    for (const Command& command : TABLE) EXPECT_EQ(find(command.name), &command);
}

TEST(Commands, AnArgumentThatCannotBeReadFailsBeforeTheBody) {
    Bench bench;
    // Each row is a command, its arguments and the whole error text. An array as the arguments
    // gives the same missing key error as an empty object.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"update_prefs", "{}",
         "invalid args `changes` for command `update_prefs`: command update_prefs missing required key changes"},
        {"update_prefs", "[]",
         "invalid args `changes` for command `update_prefs`: command update_prefs missing required key changes"},
        {"save_pond_overrides", R"({"overrides": {}})",
         "invalid args `scene` for command `save_pond_overrides`: command save_pond_overrides missing required key "
         "scene"},
        {"save_pond_overrides", R"({"scene": 5, "overrides": {}})",
         "invalid args `scene` for command `save_pond_overrides`: invalid type: integer `5`, expected a string"},
        {"save_pond_overrides", R"({"scene": "koi-pond"})",
         "invalid args `overrides` for command `save_pond_overrides`: command save_pond_overrides missing required "
         "key overrides"},
    };
    for (const auto& [name, arguments, error] : cases) {
        const Outcome outcome = call(bench.services, name, arguments);
        EXPECT_TRUE(outcome.handled);
        // Ends the test when there is no reply, as the next line dereferences it.
        ASSERT_EQ(outcome.replies, 1) << arguments;
        EXPECT_EQ(*outcome.reply, std::unexpected(error)) << arguments;
    }
    const Outcome bytes = call(bench.services, "update_prefs", framework::Invoke::Bytes{1, 2, 3});
    ASSERT_EQ(bytes.replies, 1);
    EXPECT_EQ(*bytes.reply, std::unexpected(std::string(
                                "invalid args `changes` for command `update_prefs`: command update_prefs expected a "
                                "value for key changes but the IPC call used a bytes payload")));
    // The bench is shared by all the calls above, so these three checks show that none of them
    // saved, reacted or wrote overrides before failing.
    EXPECT_FALSE(fs::exists(bench.prefs_file));
    EXPECT_TRUE(bench.reactions.empty());
    EXPECT_FALSE(fs::exists(bench.user / "overrides"));
}

TEST(Commands, GetPrefsAnswersTheCompactRecord) {
    Bench bench;
    const Outcome outcome = call(bench.services, "get_prefs");
    ASSERT_EQ(outcome.replies, 1);
    ASSERT_TRUE(*outcome.reply);
    // Compares text and not parsed values, so the order of the keys and the lack of spaces count
    // too.
    EXPECT_EQ((*outcome.reply)->dump(), prefs::Prefs::default_().serialize(prefs::Form::Compact));
}

// --- update_prefs ------------------------------------------------------------

struct UpdateCase {
    // One update: before shapes the starting record, changes is the JSON sent, and after turns a
    // copy of the start into the expected result.
    const char* name;
    std::function<void(prefs::Prefs&)> before;
    std::string changes;
    std::optional<std::function<void(prefs::Prefs&)>> after; // none: nothing changes
};

TEST(Commands, UpdatePrefsMergesWholeValuesAndChangesNothingOnAWrongType) {
    const auto none = [](prefs::Prefs&) {};
    // One value of the wrong type drops the whole update, even the valid rain beside it. Lists are
    // replaced and not joined, so b and c become just a. An amount of 7 is brought down to 1.5,
    // and an unknown theme becomes auto, which is no change when it was auto already.
    const UpdateCase cases[] = {
        {"rain and an unknown key", none, R"({"rain": true, "foo": 1})", [](prefs::Prefs& p) { p.rain = true; }},
        {"rain and a theme of the wrong type", none, R"({"rain": true, "theme": 5})", std::nullopt},
        {"null for a flag", none, R"({"rain": null})", std::nullopt},
        {"a theme that names none", [](prefs::Prefs& p) { p.theme = "dusk"; }, R"({"theme": "nope"})",
         [](prefs::Prefs& p) { p.theme = "auto"; }},
        {"a theme that names none, already auto", none, R"({"theme": "nope"})", std::nullopt},
        {"an array", none, R"([{"rain": true}])", std::nullopt},
        {"a text", none, R"("rain")", std::nullopt},
        {"null", none, "null", std::nullopt},
        {"the value it has", none, R"({"sound": false})", std::nullopt},
        {"one hidden display", [](prefs::Prefs& p) { p.hidden_displays = {"b", "c"}; },
         R"({"hiddenDisplays": ["a"]})", [](prefs::Prefs& p) { p.hidden_displays = {"a"}; }},
        {"a plant amount beyond its bounds", none, R"({"plantAmount": 7})",
         [](prefs::Prefs& p) { p.plant_amount = 1.5; }},
    };
    for (const UpdateCase& c : cases) {
        // A fresh bench for each case, so a file or a reaction found below can only come from that
        // case.
        Bench bench;
        prefs::Prefs start;
        c.before(start);
        // Sets the start directly on the state. The reaction callback belongs to Services, so this
        // step is not counted as a reaction.
        bench.state.change([&](prefs::Prefs& p) { p = start; });
        // The changes are nested under their key, so the "null" case sends a key that is present
        // with a null value, which differs from a missing key.
        const Outcome outcome = call(bench.services, "update_prefs", std::string(R"({"changes": )") + c.changes + "}");
        // The reply does not promise that the file is written. Without this wait the file checks
        // below could run too early, including the one that expects no file.
        bench.state.wait_saved();
        EXPECT_TRUE(outcome.handled) << c.name;
        ASSERT_EQ(outcome.replies, 1) << c.name;
        // A refused update answers null just like an accepted one, so the page cannot tell them
        // apart by the reply.
        EXPECT_EQ(*outcome.reply, Json(nullptr)) << c.name;
        if (!c.after) {
            EXPECT_EQ(bench.state.get(), start) << c.name;
            EXPECT_FALSE(fs::exists(bench.prefs_file)) << c.name;
            EXPECT_TRUE(bench.reactions.empty()) << c.name;
            continue;
        }
        // The expected record is the start plus the one change, and whole records are compared, so
        // any other field that moved would fail as well.
        prefs::Prefs expected = start;
        (*c.after)(expected);
        EXPECT_EQ(bench.state.get(), expected) << c.name;
        EXPECT_EQ(read_text(bench.prefs_file), expected.serialize(prefs::Form::Indented)) << c.name;
        ASSERT_EQ(bench.reactions.size(), 1u) << c.name;
        EXPECT_EQ(bench.reactions[0].first, start) << c.name;
        EXPECT_EQ(bench.reactions[0].second, expected) << c.name;
    }
}

// --- the scene library and the update ------------------------------------------

TEST(Commands, TheLibraryCommandsAnswerWithTheServicesBodies) {
    // The calls build on each other: the overrides saved here are read back by get_pond_settings,
    // and the reload count carries on to the refused save.
    Bench bench;
    Outcome outcome = call(bench.services, "list_scenes");
    // The scene file holds only a name. The id comes from its file name, and the other fields show
    // their defaults.
    EXPECT_EQ(outcome.reply, Json::parse(R"([{"id":"koi-pond","name":"Koi Pond","description":"","art":false,"hidden":false}])"));
    outcome = call(bench.services, "get_scene_file");
    EXPECT_EQ(outcome.reply, Json::parse(R"({"id":"koi-pond","scene":{"name":"Koi Pond"},"error":null})"));
    outcome = call(bench.services, "save_pond_overrides", R"({"scene": "koi-pond", "overrides": {"b": 1, "a": 2}})");
    EXPECT_EQ(outcome.reply, Json(nullptr));
    EXPECT_EQ(bench.pond_reloads, 1);
    outcome = call(bench.services, "get_pond_settings");
    ASSERT_TRUE(outcome.reply && *outcome.reply);
    // Compared as text to show that b stays before a, the order in which they were sent.
    EXPECT_EQ((*outcome.reply)->dump(), R"({"scene":"koi-pond","overrides":{"b":1,"a":2}})");
    outcome = call(bench.services, "save_pond_overrides", R"({"scene": "a.b", "overrides": {}})");
    EXPECT_EQ(outcome.reply, Result(std::unexpected(std::string("\"a.b\" is not a scene name"))));
    // Still 1, so a save refused for its scene name does not reload the ponds.
    EXPECT_EQ(bench.pond_reloads, 1);

    // Without a library the listing is an empty array and not an error.
    bench.services.library = nullptr;
    EXPECT_EQ(call(bench.services, "list_scenes").reply, Json::array());
}

TEST(Commands, TheUpdateCommandsAnswerTheHeldVersionAndTheInstallsOutcome) {
    Bench bench;
    // No ready_version callback is set yet, which answers the same as having no version ready.
    EXPECT_EQ(call(bench.services, "get_update").reply, Json::parse(R"({"ready": null})"));
    bench.services.ready_version = [] { return std::optional<std::string>("1.2.0"); };
    EXPECT_EQ(call(bench.services, "get_update").reply, Json::parse(R"({"ready": "1.2.0"})"));
    bench.services.install_update = [] {
        return std::expected<void, std::string>(std::unexpected(std::string("No update is ready.")));
    };
    EXPECT_EQ(call(bench.services, "install_update").reply,
              Result(std::unexpected(std::string("No update is ready."))));
    // Success carries no value, so the reply is null, while the failure above passes its text on
    // unchanged.
    bench.services.install_update = [] { return std::expected<void, std::string>(); };
    EXPECT_EQ(call(bench.services, "install_update").reply, Json(nullptr));
}

// --- bodies of other modules and the pool ------------------------------------------

TEST(Commands, OtherBodiesGetTheCallAndMissingOnesSaySo) {
    Bench bench;
    const Outcome missing = call(bench.services, "open_support", R"({"faq": true})");
    // A known command without a body still counts as handled, and its reply is an error. Only
    // names outside the table give false.
    EXPECT_TRUE(missing.handled);
    EXPECT_EQ(missing.reply, Result(std::unexpected(std::string("open_support: not supported"))));

    // POND_TRY leaves the lambda early with the argument's error, so the return type is spelled
    // out to let both that error and the JSON value convert to Result.
    bench.services.bodies["open_support"] = [](const framework::Invoke& call) -> Result {
        const bool faq = POND_TRY(bool_argument(call, "faq"));
        return Json(faq ? "faq" : "support");
    };
    EXPECT_EQ(call(bench.services, "open_support", R"({"faq": true})").reply, Json("faq"));
    EXPECT_EQ(call(bench.services, "open_support", R"({"faq": "yes"})").reply,
              Result(std::unexpected(std::string(
                  "invalid args `faq` for command `open_support`: invalid type: string \"yes\", expected a boolean"))));
}

TEST(Commands, PoolCommandsRunAndReplyOnThePool) {
    Bench bench;
    pool::Pool workers(2);
    bench.services.spawn = [&workers](pool::Pool::Task task) { return workers.spawn(std::move(task)); };
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::pair<std::string, bool>> replies; // reply, on the caller's thread
    // Only get_displays gets a body. check_for_update stays without one, so the loop below takes
    // both paths.
    bench.services.bodies["get_displays"] = [](const framework::Invoke&) -> Result { return Json::array(); };

    for (const char* name : {"get_displays", "check_for_update"}) {
        framework::Invoke request{.command = name, .arguments = Json::object(), .window = "settings", .reply = {}};
        request.reply = [&, caller](Result result) {
            const std::lock_guard lock(mutex);
            // Keeps the reply's text, or its error, and whether it arrived on the thread that
            // called invoke.
            replies.emplace_back(result ? result->dump() : result.error(), std::this_thread::get_id() == caller);
            // Notified with the lock held, so the waiting test cannot wake, finish and destroy the
            // condition variable while this call is still using it.
            done.notify_all();
        };
        EXPECT_TRUE(invoke(bench.services, request)) << name;
    }
    // Locked only after both invokes. check_for_update replies on this thread inside invoke, and
    // its callback takes the same mutex, so locking earlier would deadlock.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, testing::patience, [&] { return replies.size() == 2; }));
    // A pool command without a body answers at once; one with a body on the pool.
    std::ranges::sort(replies);
    // Sorting makes the order independent of which reply came first: "[" sorts before "c", so the
    // pool's reply is at index 0.
    EXPECT_EQ(replies[0], std::make_pair(std::string("[]"), false));
    EXPECT_EQ(replies[1], std::make_pair(std::string("check_for_update: not supported"), true));
}

} // namespace
} // namespace quorel_desktop_lib::commands
