// "get_displays" from the page's call to its reply: the pool thread hands the
// screen listing to the main thread, waits on the one-shot channel, and
// replies the JSON list. The main thread here is the benchmark's own, which
// runs the step as soon as it is posted (the event loop's own wake-up is not
// part of the measure); two displays, as a laptop with one monitor.

#include "quorel_desktop_lib/bridge.hpp"
#include "quorel_desktop_lib/commands.hpp"
#include "quorel_desktop_lib/pool.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

namespace bridge = quorel_desktop_lib::bridge;
namespace commands = quorel_desktop_lib::commands;
namespace framework = quorel_desktop_lib::framework;
namespace pool = quorel_desktop_lib::pool;
using quorel_desktop_lib::platform::linux::screens::Screen;

// The steps posted to the "main thread", and the replies.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<framework::Work> steps;
    std::optional<commands::Result> reply;
};

void GetDisplaysRoundTrip(benchmark::State& state) {
    Mailbox mailbox;
    pool::Pool workers(4);
    commands::Services services;
    services.spawn = [&workers](pool::Pool::Task task) { return workers.spawn(std::move(task)); };
    bridge::Reach reach;
    reach.run_on_main_thread = [&mailbox](framework::Work work) {
        const std::lock_guard lock(mailbox.mutex);
        mailbox.steps.push_back(std::move(work));
        mailbox.changed.notify_all();
        return true;
    };
    reach.screens = [] {
        return std::vector<Screen>{
            {.id = "3f2a6c1e-0000-4000-8000-000000000001", .name = "Built-in Display",
             .frame = {.x = 0, .y = 0, .width = 1512, .height = 982}, .main = true},
            {.id = "3f2a6c1e-0000-4000-8000-000000000002", .name = "Monitor",
             .frame = {.x = 1512, .y = 0, .width = 2560, .height = 1440}, .main = false},
        };
    };
    bridge::add_bodies(services, std::move(reach));

    for (auto _ : state) {
        framework::Invoke call{.command = "get_displays", .arguments = commands::Json::object(), .window = "settings",
                               .reply = {}};
        call.reply = [&mailbox](commands::Result result) {
            const std::lock_guard lock(mailbox.mutex);
            mailbox.reply = std::move(result);
            mailbox.changed.notify_all();
        };
        commands::invoke(services, call);
        std::unique_lock lock(mailbox.mutex);
        mailbox.changed.wait(lock, [&] { return !mailbox.steps.empty(); });
        framework::Work step = std::move(mailbox.steps.front());
        mailbox.steps.clear();
        lock.unlock();
        step();
        lock.lock();
        mailbox.changed.wait(lock, [&] { return mailbox.reply.has_value(); });
        if (!*mailbox.reply) state.SkipWithError(mailbox.reply->error().c_str());
        benchmark::DoNotOptimize(mailbox.reply);
        mailbox.reply.reset();
    }
}
BENCHMARK(GetDisplaysRoundTrip)->UseRealTime();

} // namespace
