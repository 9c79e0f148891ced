/*
 * Tests the commands that pages send to the native side, from their JSON arguments to the reply.
 * Most tests build a Bench, whose callbacks only record what they were asked to do, send a command
 * through commands::invoke, and compare both the reply and the records. The display tests add a
 * worker pool and a MainLoop, because "get_displays" has its list made in a step posted to the
 * main thread and replies later.
 */
#include "quorel_desktop_lib/bridge.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace quorel_desktop_lib::bridge {
namespace {

namespace fs = std::filesystem;
using commands::Result;
using platform::linux::screens::Frame;
using platform::linux::screens::Screen;

// The bodies over a fresh preference file, with every reach recorded.
struct Bench {
    // Comes before prefs_file, whose initializer needs the folder's path; members are initialized
    // in the order of their declaration.
    testing::TempFolder temporary;
    fs::path prefs_file = fs::path(temporary.path()) / "prefs.json";
    prefs::PrefsState state;
    // Pairs of the old and the new preferences, one for each change announced.
    std::vector<std::pair<prefs::Prefs, prefs::Prefs>> reactions;
    std::vector<std::uint8_t> actions;
    // An empty optional records a call that named no family, which is different from no call at
    // all.
    std::vector<std::optional<std::uint32_t>> previews;
    std::vector<std::pair<std::string, bool>> syncs;
    std::vector<std::string> links;
    int screensavers = 0;
    int screensaver_settings = 0;
    int welcomes = 0;
    std::vector<Screen> screens;
    commands::Services services;

    // The default main thread runs the work at once on the calling thread, so the reply is there
    // when invoke returns. The display tests pass a function that queues, drops or refuses the
    // work instead.
    explicit Bench(std::function<bool(framework::Work)> main = [](framework::Work work) {
        work();
        return true;
    }) {
        // The services point into this object and the callbacks below capture this, so a Bench
        // must stay where it was built and outlive its services.
        services.prefs = &state;
        services.prefs_file = prefs_file;
        services.prefs_changed = [this](const prefs::Prefs& old, const prefs::Prefs& new_) {
            reactions.emplace_back(old, new_);
        };
        Reach reach;
        reach.run_on_main_thread = std::move(main);
        reach.screens = [this] { return screens; };
        reach.act = [this](std::uint8_t code) { actions.push_back(code); };
        reach.show_still = [this](std::optional<std::uint32_t> family) { previews.push_back(family); };
        reach.set_sync = [this](std::string_view sync, bool on) { syncs.emplace_back(sync, on); };
        reach.start_screensaver = [this] { ++screensavers; };
        reach.open_link = [this](std::string_view url) { links.emplace_back(url); };
        reach.open_screensaver_settings = [this] { ++screensaver_settings; };
        reach.open_onboarding = [this] { ++welcomes; };
        reach.support_address = "https://kelvro.test/support";
        // Done last, since the reach is moved into the command bodies here.
        add_bodies(services, std::move(reach));
    }
};

// One call of a main-thread command: its single reply.
Result call(const commands::Services& services, const std::string& name, const std::string& arguments) {
    // A list rather than a single slot, so that a command replying twice shows up as a wrong
    // count.
    std::vector<Result> replies;
    framework::Invoke request{.command = name, .arguments = Json::parse(arguments), .window = "settings", .reply = {}};
    // Captures a local by reference, so this helper suits only commands that reply before invoke
    // returns. Those that go through the pool use call_on_pool.
    request.reply = [&replies](Result result) { replies.push_back(std::move(result)); };
    EXPECT_TRUE(commands::invoke(services, request)) << name;
    EXPECT_EQ(replies.size(), 1u) << name;
    // The checks above don't stop the test, so an empty list must not reach front().
    return replies.empty() ? Result(std::unexpected(std::string("no reply"))) : replies.front();
}

// Builds the failed result to compare a reply with; a bare string would count as a successful JSON
// value.
Result error(const std::string& text) { return std::unexpected(text); }

// The order of members doesn't matter and extra ones are skipped. With "clear" the kind isn't even
// looked at: "cat" passes there, and the visitor stays Ball. The last column is the code handed to
// the pond: 2 for a ball, 3 for a goose, 5 for clear.
TEST(PondAction, ReadsTheTaggedFormsAndIgnoresFurtherMembers) {
    const std::tuple<std::string, PondAction, std::uint8_t> cases[] = {
        {R"({"action": "spawn", "kind": "ball"})", {PondAction::Kind::Spawn, Visitor::Ball}, 2},
        {R"({"kind": "goose", "action": "spawn", "extra": 1})", {PondAction::Kind::Spawn, Visitor::Goose}, 3},
        {R"({"action": "clear"})", {PondAction::Kind::Clear, Visitor::Ball}, 5},
        {R"({"action": "clear", "kind": "ball"})", {PondAction::Kind::Clear, Visitor::Ball}, 5},
        {R"({"action": "clear", "kind": "cat"})", {PondAction::Kind::Clear, Visitor::Ball}, 5},
    };
    for (const auto& [text, expected, code] : cases) {
        const std::expected<PondAction, std::string> action = read_pond_action(Json::parse(text));
        // Stops here on a refusal, because the next lines dereference the action.
        ASSERT_TRUE(action) << text << ": " << action.error();
        EXPECT_EQ(*action, expected) << text;
        EXPECT_EQ(action_code(*action), code) << text;
    }
}

// The messages are compared to the letter, since they end up in the reply a page gets. The same
// wrong value reads differently by place: 2 as the kind expects a "string or map", as the action a
// "variant identifier".
TEST(PondAction, RefusalsAreTheReadersMessages) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"action": "spawn"})", "missing field `kind`"},
        {R"({"kind": "ball"})", "missing field `action`"},
        {R"({"action": "visit", "kind": "ball"})", "unknown variant `visit`, expected `spawn` or `clear`"},
        {R"({"action": "spawn", "kind": "cat"})", "unknown variant `cat`, expected `ball` or `goose`"},
        {R"({"action": "spawn", "kind": 2})", "invalid type: integer `2`, expected string or map"},
        {R"({"action": 2})", "invalid type: integer `2`, expected variant identifier"},
        {R"("clear")", "invalid type: string \"clear\", expected internally tagged enum PondAction"},
        {"null", "invalid type: null, expected internally tagged enum PondAction"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(read_pond_action(Json::parse(text)), std::unexpected(message)) << text;
    }
}

TEST(PondVisitor, HandsTheCodeOverAndRepliesNull) {
    Bench bench;
    EXPECT_EQ(call(bench.services, "pond_visitor", R"({"action": {"action": "clear", "kind": "ball"}})"),
              Json(nullptr));
    EXPECT_EQ(call(bench.services, "pond_visitor", R"({"action": {"action": "spawn", "kind": "goose"}})"),
              Json(nullptr));
    EXPECT_EQ(call(bench.services, "pond_visitor", R"({"action": {"action": "spawn", "kind": "ball"}})"),
              Json(nullptr));
    // The codes arrive in the order of the calls: clear, goose, ball.
    EXPECT_EQ(bench.actions, (std::vector<std::uint8_t>{5, 3, 2}));

    EXPECT_EQ(call(bench.services, "pond_visitor", R"({"action": {"action": "spawn"}})"),
              error("invalid args `action` for command `pond_visitor`: missing field `kind`"));
    // There is no kind here either, but the action is judged first, so the unknown variant is what
    // gets reported.
    EXPECT_EQ(call(bench.services, "pond_visitor", R"({"action": {"action": "fly"}})"),
              error("invalid args `action` for command `pond_visitor`: unknown variant `fly`, expected `spawn` or "
                    "`clear`"));
    // A missing argument has its own wording, apart from that of a missing field inside the
    // argument.
    EXPECT_EQ(call(bench.services, "pond_visitor", "{}"),
              error("invalid args `action` for command `pond_visitor`: command pond_visitor missing required key "
                    "action"));
    // Still the three from before: a refused argument never reaches the pond.
    EXPECT_EQ(bench.actions.size(), 3u);
}

TEST(PondVisitor, WithoutAPondBridgeStillRepliesNull) {
    // A default Reach holds no callbacks at all. The commands must notice that and still reply
    // null, as calling an empty std::function would throw.
    commands::Services services;
    add_bodies(services, Reach{});
    EXPECT_EQ(call(services, "pond_visitor", R"({"action": {"action": "spawn", "kind": "goose"}})"), Json(nullptr));
    EXPECT_EQ(call(services, "pond_preview_family", R"({"index": 3})"), Json(nullptr));
}

TEST(PondPreviewFamily, TakesNonNegativeWholeNumbersAndNull) {
    Bench bench;
    // A missing index means the same as null. The last value, 4294967295, is the largest that 32
    // bits hold.
    for (const char* arguments : {R"({"index": 99})", R"({"index": null})", "{}", R"({"index": 0})",
                                  R"({"index": 4294967295})"}) {
        EXPECT_EQ(call(bench.services, "pond_preview_family", arguments), Json(nullptr)) << arguments;
    }
    // Five calls give five records, with the null and the missing index both stored as nullopt,
    // and zero kept apart from them.
    EXPECT_EQ(bench.previews, (std::vector<std::optional<std::uint32_t>>{99, std::nullopt, std::nullopt, 0,
                                                                         4294967295u}));

    // The type is judged before the value: 2.0 is refused as a floating point number although it
    // is whole, while -1 and 4294967296 are integers just outside the range.
    const std::pair<std::string, std::string> refused[] = {
        {"2.0", "invalid type: floating point `2.0`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"1.5", "invalid type: floating point `1.5`, expected u32"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"\"3\"", "invalid type: string \"3\", expected u32"},
        {"[3]", "invalid type: sequence, expected u32"},
    };
    for (const auto& [index, reason] : refused) {
        EXPECT_EQ(call(bench.services, "pond_preview_family", R"({"index": )" + index + "}"),
                  error("invalid args `index` for command `pond_preview_family`: " + reason))
            << index;
    }
    EXPECT_EQ(bench.previews.size(), 5u);
}

TEST(SetPondRain, SavesAndAnnouncesOnlyAChange) {
    Bench bench;
    // The test starts from whatever the default is and asks for that value first, then for its
    // opposite, so a changed default doesn't break it.
    const bool current = bench.state.get().rain;
    EXPECT_EQ(call(bench.services, "set_pond_rain", current ? R"({"on": true})" : R"({"on": false})"), Json(nullptr));
    // Asking for the value already set writes no file and announces nothing.
    EXPECT_FALSE(fs::exists(bench.prefs_file));
    EXPECT_TRUE(bench.reactions.empty());

    EXPECT_EQ(call(bench.services, "set_pond_rain", current ? R"({"on": false})" : R"({"on": true})"), Json(nullptr));
    // Stops the test if the count is wrong, because the following lines index the list.
    ASSERT_EQ(bench.reactions.size(), 1u);
    EXPECT_EQ(bench.reactions[0].first.rain, current);
    EXPECT_EQ(bench.reactions[0].second.rain, !current);
    EXPECT_EQ(bench.state.get().rain, !current);
    // The file is read only after this wait, so the test doesn't depend on the save being finished
    // when the reply arrives.
    bench.state.wait_saved();
    const std::optional<std::string> saved = testing::read_text(bench.prefs_file.string());
    ASSERT_TRUE(saved);
    EXPECT_EQ(Json::parse(*saved).at("rain"), !current);

    EXPECT_EQ(call(bench.services, "set_pond_rain", R"({"on": "yes"})"),
              error("invalid args `on` for command `set_pond_rain`: invalid type: string \"yes\", expected a boolean"));
    // The wrong type was refused before any change, so no second reaction was added.
    EXPECT_EQ(bench.reactions.size(), 1u);
}

TEST(SetThemeSync, FollowsOnlyTheSystemOrTheClock) {
    Bench bench;
    // Four calls all reply null, but only "system" and "auto" are passed on. "clock" and the
    // capitalized "System" are dropped without an error, so a page can't tell from the reply.
    for (const char* arguments : {R"({"sync": "clock", "on": true})", R"({"sync": "System", "on": true})",
                                  R"({"sync": "system", "on": true})", R"({"sync": "auto", "on": false})"}) {
        EXPECT_EQ(call(bench.services, "set_theme_sync", arguments), Json(nullptr)) << arguments;
    }
    EXPECT_EQ(bench.syncs, (std::vector<std::pair<std::string, bool>>{{"system", true}, {"auto", false}}));
    EXPECT_EQ(call(bench.services, "set_theme_sync", R"({"sync": "system"})"),
              error("invalid args `on` for command `set_theme_sync`: command set_theme_sync missing required key on"));
    // A call without "on" is an error, unlike an unknown sync word, and isn't passed on.
    EXPECT_EQ(bench.syncs.size(), 2u);
}

TEST(HelpCommands, OpenWhatTheyNameAndReplyNull) {
    Bench bench;
    EXPECT_EQ(call(bench.services, "open_support", R"({"faq": true})"), Json(nullptr));
    EXPECT_EQ(call(bench.services, "open_support", R"({"faq": false})"), Json(nullptr));
    // The flag only adds the fragment "#faq" to the address that the Bench supplied.
    EXPECT_EQ(bench.links, (std::vector<std::string>{"https://kelvro.test/support#faq", "https://kelvro.test/support"}));
    EXPECT_EQ(call(bench.services, "start_screensaver", "{}"), Json(nullptr));
    EXPECT_EQ(call(bench.services, "open_screensaver_settings", "{}"), Json(nullptr));
    EXPECT_EQ(call(bench.services, "show_welcome", "{}"), Json(nullptr));
    EXPECT_EQ(bench.screensavers, 1);
    EXPECT_EQ(bench.screensaver_settings, 1);
    EXPECT_EQ(bench.welcomes, 1);
}

// Checks the address compiled into the build by its shape alone, so the host isn't fixed here.
TEST(HelpCommands, TheBuildsSupportAddressIsItsSupportPage) {
    const std::string_view address = support_address();
    EXPECT_TRUE(address.starts_with("https://")) << address;
    EXPECT_TRUE(address.ends_with("/support")) << address;
    EXPECT_EQ(support_link(address, true), std::string(address) + "#faq");
    EXPECT_EQ(support_link(address, false), address);
}

TEST(PageDisplays, YGrowsDownwardFromTheMainDisplaysTop) {
    // On input, y is a display's bottom edge and grows upward from the bottom of the main display.
    // The third display lies directly below the main one, hence its y of -900 with a height of
    // 900.
    const std::vector<Screen> screens = {
        {.id = "main-id", .name = "Built-in", .frame = {.x = 0, .y = 0, .width = 1512, .height = 982}, .main = true},
        {.id = "side-id", .name = "Side", .frame = {.x = 1512, .y = 0, .width = 2560, .height = 1440}, .main = false},
        {.id = "below", .name = "Below", .frame = {.x = 0, .y = -900, .width = 1600, .height = 900}, .main = false},
    };
    const std::vector<Display> displays = displays_of(screens);
    ASSERT_EQ(displays.size(), 3u);
    // The result is the top edge with its sign turned, -(y + height): -(0 + 982) = -982 for the
    // main display and -(0 + 1440) = -1440 for the taller one beside it. Zero is thus the main
    // display's bottom edge. x is left alone.
    EXPECT_EQ(displays[0], (Display{.id = "main-id", .name = "Built-in", .main = true, .x = 0, .y = -982,
                                    .width = 1512, .height = 982}));
    EXPECT_EQ(displays[1], (Display{.id = "side-id", .name = "Side", .main = false, .x = 1512, .y = -1440,
                                    .width = 2560, .height = 1440}));
    // Right below the main display: its top edge is the main display's bottom.
    EXPECT_EQ(displays[2].y, 0.0);
    // -(-900 + 900) is negative zero, which compares equal to 0.0 above, so the sign needs its own
    // check. It shows in the JSON text below as -0.0.
    EXPECT_TRUE(std::signbit(displays[2].y));
    // Compared as text to fix what parsed values would hide: the order of the members and the
    // decimals on whole numbers.
    EXPECT_EQ(displays_to_json(displays).dump(),
              R"([{"id":"main-id","name":"Built-in","main":true,"x":0.0,"y":-982.0,"width":1512.0,"height":982.0},)"
              R"({"id":"side-id","name":"Side","main":false,"x":1512.0,"y":-1440.0,"width":2560.0,"height":1440.0},)"
              R"({"id":"below","name":"Below","main":false,"x":0.0,"y":-0.0,"width":1600.0,"height":900.0}])");
    // No screens give an empty array, not null.
    EXPECT_EQ(displays_to_json({}).dump(), "[]");
}

// "get_displays" through the pool, with a main thread of the test's own that
// runs, refuses or drops the step.
struct MainLoop {
    // Run queues the step for run_one, Refuse returns false as a loop that is gone would, and Drop
    // accepts the step but destroys it without running it.
    enum class Mode { Run, Refuse, Drop };
    // Must be set before any other thread can post, because post() reads it before taking the
    // lock.
    Mode mode = Mode::Run;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<framework::Work> queue;

    bool post(framework::Work work) {
        if (mode == Mode::Refuse) return false;
        const std::lock_guard lock(mutex);
        // In Drop mode the work isn't kept, so it is destroyed with the parameter, along with
        // whatever it captured. Its sender still got true.
        if (mode == Mode::Run) queue.push_back(std::move(work));
        changed.notify_all();
        return true;
    }
    // Runs the first step posted, on this thread.
    bool run_one() {
        std::unique_lock lock(mutex);
        // The predicate also covers a step posted before this wait began, when the notification
        // has already passed. The time limit turns a step that never comes into a failed check
        // instead of a hang.
        if (!changed.wait_for(lock, testing::patience, [&] { return !queue.empty(); })) return false;
        framework::Work work = std::move(queue.front());
        queue.erase(queue.begin());
        // Released before the step runs, since a step that posts again would otherwise lock the
        // same mutex twice.
        lock.unlock();
        work();
        return true;
    }
};

// The counterpart of call() for a command that replies from the pool. The calling thread plays the
// main thread: it runs the posted step itself, then waits for the reply.
Result call_on_pool(commands::Services& services, MainLoop& loop) {
    pool::Pool workers(1);
    // Refers to the local pool, so the services must not spawn anything after this function
    // returns.
    services.spawn = [&workers](pool::Pool::Task task) { return workers.spawn(std::move(task)); };
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> reply;
    framework::Invoke request{.command = "get_displays", .arguments = Json::object(), .window = "settings", .reply = {}};
    request.reply = [&](Result result) {
        // The reply may come from the worker, so it is stored under the lock that the wait below
        // uses. Notifying before the lock is released keeps the waiting thread from returning and
        // destroying done too early.
        const std::lock_guard lock(mutex);
        reply = std::move(result);
        done.notify_all();
    };
    EXPECT_TRUE(commands::invoke(services, request));
    // In the other modes the queue stays empty, and run_one would only wait out its time limit.
    if (loop.mode == MainLoop::Mode::Run) {
        EXPECT_TRUE(loop.run_one());
    }
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, testing::patience, [&] { return reply.has_value(); }));
    // A reply that never came becomes an error, so the caller's comparison fails with a readable
    // text.
    return reply.value_or(error("no reply"));
}

TEST(GetDisplays, ListsTheScreensOnTheMainThread) {
    MainLoop loop;
    std::thread::id listed_on;
    // The Bench keeps a reference to the loop, which is therefore declared first and destroyed
    // last.
    Bench bench([&loop](framework::Work work) { return loop.post(std::move(work)); });
    bench.screens = {{.id = "a", .name = "A", .frame = {.x = 0, .y = 0, .width = 1512, .height = 982}, .main = true},
                     {.id = "b", .name = "B", .frame = {.x = 1512, .y = 0, .width = 1000, .height = 1440}, .main = false}};
    const Result reply = call_on_pool(bench.services, loop);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, displays_to_json(displays_of(bench.screens)));
    // The line above uses the same conversion on both sides, so this fixed number, -(0 + 1440),
    // checks the value independently.
    EXPECT_EQ(reply->at(1).at("y"), -1440.0);
}

TEST(GetDisplays, AStepThatEndsWithoutAListOrIsRefusedFails) {
    // Drop tests that the worker notices when its step is destroyed unrun, rather than waiting
    // forever for a list. Refuse tests that a failed post is reported at once, with a message of
    // its own.
    for (const auto& [mode, message] : {std::pair{MainLoop::Mode::Drop, "receiving on a closed channel"},
                                        std::pair{MainLoop::Mode::Refuse, "the event loop is gone"}}) {
        MainLoop loop;
        loop.mode = mode;
        Bench bench([&loop](framework::Work work) { return loop.post(std::move(work)); });
        EXPECT_EQ(call_on_pool(bench.services, loop), error(message));
    }
    // With no main-thread callback at all, the command must answer just as it does when the loop
    // refuses.
    commands::Services services;
    add_bodies(services, Reach{});
    MainLoop refusing;
    // Nothing is posted to this loop; its mode only tells call_on_pool not to wait for a step.
    refusing.mode = MainLoop::Mode::Refuse;
    EXPECT_EQ(call_on_pool(services, refusing), error("the event loop is gone"));
}

} // namespace
} // namespace quorel_desktop_lib::bridge
