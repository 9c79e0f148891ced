#pragma once
// The real program with its ponds on a desktop of two monitors under openbox
// and the private CPU Vulkan driver, in a home folder of its own.

#include "desktop_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace quorel_desktop_lib::testing {

struct PondHome {
    TempFolder folder;
    TempFolder runtime;
    std::filesystem::path path() const { return folder.path(); }
    std::filesystem::path log() const { return path() / ".local" / "state" / "quorel" / "quorel.log"; }

    void prefs(const std::string& text) const {
        const std::filesystem::path file = path() / ".config" / "quorel" / "prefs.json";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string log_text() const { return read_text(log().string()).value_or(""); }
};

struct TwinPondRun {
    std::unique_ptr<TwinDesktop> desktop;
    PondHome home;
    std::optional<Process> program;

    // Starts the program on the desktop with `prefs` as its preferences.
    bool start(const std::string& prefs) {
        std::expected<std::unique_ptr<TwinDesktop>, std::string> started = TwinDesktop::start();
        if (!started) {
            ADD_FAILURE() << started.error();
            return false;
        }
        desktop = std::move(*started);
        home.prefs(prefs);
        ::chmod(home.runtime.path().c_str(), 0700);
        Environment environment = desktop->environment(home.path().string());
        environment.set("VK_DRIVER_FILES", QUOREL_LAVAPIPE_ICD).set("XDG_RUNTIME_DIR", home.runtime.path());
        // The CPU Vulkan driver's window surfaces leave a few blocks behind,
        // and the driver is unloaded before the leak report, so its frames
        // carry no library name a suppression could match: a build with
        // AddressSanitizer checks this program's memory use but not its leaks.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.set("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") +
                                            "detect_leaks=0");
        std::expected<Process, std::string> spawned = Process::spawn(QUOREL_PROGRAM, {}, environment);
        if (!spawned) {
            ADD_FAILURE() << spawned.error();
            return false;
        }
        program.emplace(std::move(*spawned));
        return true;
    }

    // Ends the program as the session would; whether it exited with 0.
    bool end() {
        program->signal(SIGTERM);
        const std::optional<int> status = program->wait_exit();
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
};

} // namespace quorel_desktop_lib::testing
