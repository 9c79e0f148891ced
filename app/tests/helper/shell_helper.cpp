// quorel_shell_helper <scenario>
//
// The program's shell around fake ponds, for the tests that must end a whole
// process: the framework built and run as the program does, with the
// program's run-event handler, and a setup step that starts two fake ponds and
// two fake wallpaper records. Each line it prints says what happened:
//   "ready", "exit requested <status>", "exit <status>", "exit handled",
//   "pond <i> shut down" (with " off the main thread" when it was not on it),
//   "wallpaper <i> ended", and the lines of the scenarios below.
//
// Scenarios (what happens on the ready event):
//   wait         nothing: the test ends the process (signal, lost display)
//   quit-main    quit on the main thread, then "quit returned"
//   quit-worker  a worker thread calls quit, then "worker quit returned"
//   late-work    quit on the main thread; a worker posts work to the main
//                thread once the exit event came: "late work dropped" or
//                "late work queued", then "late work destroyed" or "late work ran"
//   state        managed state, from the main thread and a worker, then quit:
//                one line per check, "<check>: <answer>"
//   windows      windows by label, then quit: one line per step, "<step>: <answer>"
//   conditions   the conditions' states and reactions registered, reports
//                through the program's application-wide callback, then quit:
//                "coverage changed", "scene inputs changed" and "<check>: <answer>"

#include "quorel_desktop_lib/displays.hpp"
#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/lib.hpp"
#include "quorel_desktop_lib/native_pond.hpp"
#include "quorel_desktop_lib/run.hpp"
#include "quorel_desktop_lib/system.hpp"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

namespace framework = quorel_desktop_lib::framework;

std::thread::id main_thread;

void say(const char* format, ...) {
    static std::mutex output;
    const std::lock_guard lock(output);
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::putchar('\n');
    std::fflush(stdout);
}

class FakeEngine final : public quorel_desktop_lib::native_pond::Engine {
public:
    explicit FakeEngine(int index) : index_(index) {}
    void shutdown() override {
        say("pond %d shut down%s", index_, std::this_thread::get_id() == main_thread ? "" : " off the main thread");
    }
    void desktop_click_on(std::size_t, bool, double, double, double, double) override {}

private:
    int index_;
};

class FakeWatch final : public quorel_desktop_lib::displays::WindowWatch {
public:
    explicit FakeWatch(int index) : index_(index) {}
    ~FakeWatch() override { say("wallpaper %d ended", index_); }

private:
    int index_;
};

// Work that says whether it ran or was dropped.
struct LateWork {
    bool ran = false;
    LateWork() = default;
    LateWork(LateWork&& other) noexcept : ran(other.ran), moved(std::exchange(other.moved, true)) {}
    LateWork& operator=(LateWork&&) = delete;
    ~LateWork() {
        if (!moved && !ran) say("late work destroyed");
    }
    void operator()() {
        ran = true;
        say("late work ran");
    }
    bool moved = false;
};

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorel_shell_helper <scenario>\n");
        return 2;
    }
    const std::string scenario = argv[1];
    main_thread = std::this_thread::get_id();

    framework::Instance instance = framework::Instance::claim("com.kelvro.quorel.ShellTest");
    framework::Builder builder;
    builder.setup([](const framework::AppHandle&) -> std::expected<void, std::string> {
        auto ponds = quorel_desktop_lib::native_pond::PONDS.write();
        auto wallpapers = quorel_desktop_lib::displays::WALLPAPERS.write();
        for (int index = 0; index < 2; ++index) {
            ponds->push_back({.runner = std::make_shared<FakeEngine>(index), .rain = false, .displays = {}});
            wallpapers->push_back({.occlusion = std::make_unique<FakeWatch>(index), .window = {}, .screen = {}, .data_folder = index == 0});
        }
        return {};
    });
    std::expected<framework::App, std::string> app =
        builder.build(std::move(instance), quorel_desktop_lib::run::generated_context({}));
    if (!app) {
        say("build failed: %s", app.error().c_str());
        return 2;
    }

    auto gate = std::make_shared<Gate>();
    std::thread worker;
    app->run([&](const framework::AppHandle& handle, const framework::RunEvent& event) {
        if (std::holds_alternative<framework::Ready>(event)) {
            say("ready");
            if (scenario == "quit-main" || scenario == "late-work") {
                if (scenario == "late-work") {
                    worker = std::thread([handle, gate] {
                        std::unique_lock lock(gate->mutex);
                        gate->changed.wait(lock, [&] { return gate->open; });
                        lock.unlock();
                        const bool queued = handle.run_on_main_thread(LateWork{});
                        say(queued ? "late work queued" : "late work dropped");
                    });
                }
                quorel_desktop_lib::quit(handle);
                say("quit returned");
            } else if (scenario == "state") {
                say("manage 5: %s", handle.manage(5) ? "registered" : "refused");
                say("manage 6: %s", handle.manage(6) ? "registered" : "refused");
                say("int state: %d", handle.state<int>());
                say("double state: %s", handle.try_state<double>() == nullptr ? "none" : "some");
                std::thread([handle] {
                    say("int state from a worker: %d", *handle.try_state<int>());
                    say("manage 2.5 from a worker: %s", handle.manage(2.5) ? "registered" : "refused");
                }).join();
                say("double state: %g", handle.state<double>());
                quorel_desktop_lib::quit(handle);
            } else if (scenario == "windows") {
                const auto answer = [](const std::expected<void, std::string>& done) {
                    return done ? std::string("done") : done.error();
                };
                auto built = framework::WindowBuilder(handle, "a").title("A").inner_size(200, 100).build();
                say("build a: %s", built ? built->label().c_str() : built.error().c_str());
                auto again = framework::WindowBuilder(handle, "a").build();
                say("build a again: %s", again ? "built" : again.error().c_str());
                say("find a: %s", handle.get_window("a") ? "found" : "none");
                say("find b: %s", handle.get_window("b") ? "found" : "none");
                say("present a: %s", answer(built->present()).c_str());
                say("close a: %s", answer(built->close()).c_str());
                say("find a: %s", handle.get_window("a") ? "found" : "none");
                say("a open: %s", built->is_open() ? "yes" : "no");
                say("close a: %s", answer(built->close()).c_str());
                say("present a: %s", answer(built->present()).c_str());
                auto rebuilt = framework::WindowBuilder(handle, "a").build();
                say("build a once more: %s", rebuilt ? "built" : rebuilt.error().c_str());
                quorel_desktop_lib::quit(handle);
            } else if (scenario == "conditions") {
                namespace system = quorel_desktop_lib::system;
                handle.manage(system::ConditionsState());
                handle.manage(system::Displays());
                handle.manage(system::Links{
                    .preferences = {},
                    .coverage_changed = [](const framework::AppHandle&) { say("coverage changed"); },
                    .scene_inputs_changed = [](const framework::AppHandle&) { say("scene inputs changed"); },
                });
                const system::Report report = quorel_desktop_lib::run::report_app_condition(handle);
                report(system::Condition::ScreenLocked, true);
                report(system::Condition::ScreenLocked, true);
                say("screen locked: %s", system::get(handle)[system::Condition::ScreenLocked] ? "on" : "off");
                report(system::Condition::Covered, true);
                const auto& displays = handle.state<system::Displays>();
                say("entry wallpaper: %s", displays.entry("wallpaper") ? "made" : "none");
                say("entry wallpaper-0: %s", displays.entry("wallpaper-0") ? "made" : "none");
                quorel_desktop_lib::quit(handle);
            } else if (scenario == "quit-worker") {
                std::thread([handle] {
                    quorel_desktop_lib::quit(handle);
                    say("worker quit returned");
                }).detach();
            }
        } else if (const auto* request = std::get_if<framework::ExitRequested>(&event)) {
            say("exit requested %d", request->status);
        } else if (const auto* exit = std::get_if<framework::Exit>(&event)) {
            say("exit %d", exit->status);
            if (worker.joinable()) {
                {
                    const std::lock_guard lock(gate->mutex);
                    gate->open = true;
                }
                gate->changed.notify_all();
                worker.join();
            }
        }
        quorel_desktop_lib::run::on_run_event(handle, event);
        if (std::holds_alternative<framework::Exit>(event)) say("exit handled");
    });
}
