// Host actions: the visitor requests of the application and the scripted
// actions of measurement runs, library edits among them.
#include "pond_host/host.hpp"

#include "diagnostics.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace pond_host::host {

namespace {

// Turns a numeric action code into work for the running pond. Codes 0 to 8 queue simulation inputs
// on `pending_`, 9 switches the theme, and 10 to 13 write or delete files in the user library.
// Those edits touch only the disk: the settings in memory stay as they are until something reloads
// them. Nothing is returned to the caller, so a failed edit shows up only as a printed line.
const char* mood_name(pond_settings::prefs::KoiMood mood) {
    return mood == pond_settings::prefs::KoiMood::Calm ? "Calm" : "Playful";
}

} // namespace

// Text replaces the whole file, while `nullopt` deletes it. `relative` must not be absolute, since
// joining an absolute path would discard `root`.
void edit_library(const std::filesystem::path& root, const std::filesystem::path& relative,
                  const std::optional<std::string>& content) {
    const std::filesystem::path path = root / relative;
    const auto failed = [&](const std::string& error) {
        diagnostics::print("test aid: " + path.string() + ": " + error);
    };
    std::error_code error;
    if (content) {
        // Returns false for a directory that already exists too, so the error code is tested
        // instead of the result.
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return failed(error.message());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return failed(std::strerror(errno));
        out << *content;
        // Closing flushes the stream's buffer, so a write that fails only then, as on a full disk,
        // is still caught by the check below.
        out.close();
        if (!out) return failed(std::strerror(errno));
    } else if (!std::filesystem::remove(path, error)) {
        // `remove` reports a missing file as no error and false.
        return failed(error ? error.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    diagnostics::print("test aid: edited " + path.string());
}

void Host::act(std::uint8_t code, std::optional<std::pair<double, double>> point) {
    using pond_sim::sim::Input;
    // Only the codes that bring a visitor stop here; code 5, which sends visitors away, still goes
    // through.
    if (code >= 2 && code <= 4 && composed_.kind == pond_settings::SceneKind::Art) {
        diagnostics::print("visitors: " + composed_.scene + " is an art theme, so no visitors come");
        return;
    }
    // Without a point the middle of the pond is used: 800 by 600 gives 400, 300. Only codes 0 and
    // 1 read it.
    const auto [x, y] = point.value_or(
        std::pair{static_cast<double>(pond_size_.width) / 2.0, static_cast<double>(pond_size_.height) / 2.0});
    // Named after the scene in force now, so code 13 removes what 11 or 12 wrote only while that
    // scene stays.
    const std::filesystem::path overrides = std::filesystem::path("overrides") / (composed_.scene + ".json");
    switch (code) {
    case 0: pending_.push_back(Input::Call{x, y}); break;
    case 1: pending_.push_back(Input::Feed{x, y}); break;
    case 2: pending_.push_back(Input::BringVisitor{pond_sim::sim::VisitorKind::Ball}); break;
    case 3: pending_.push_back(Input::BringVisitor{pond_sim::sim::VisitorKind::Goose}); break;
    case 4: pending_.push_back(Input::BringFrog{}); break;
    case 5: pending_.push_back(Input::VisitorsLeave{}); break;
    case 6: pending_.push_back(Input::HungryNow{}); break;
    case 7: pending_.push_back(Input::Scatter{}); break;
    case 8:
        // Flipped before it is queued, so the input and the printed line both carry the new mood.
        // `prefs` keeps its own value.
        mood_ = mood_ == pond_settings::prefs::KoiMood::Calm ? pond_settings::prefs::KoiMood::Playful
                                                             : pond_settings::prefs::KoiMood::Calm;
        pending_.push_back(Input::Mood{mood_});
        diagnostics::print(std::string("mood: ") + mood_name(mood_));
        break;
    case 9: {
        const auto next = next_theme();
        diagnostics::print("theme: " + (next ? *next : next.error()));
        break;
    }
    case 10:
        edit_library(paths_.user_library, "prefs.json",
                     R"({ "theme": "moonlight", "koiMood": "calm", "frameBudget": { "calmFps": 24 } })");
        break;
    case 11:
        edit_library(paths_.user_library, overrides,
                     R"({ "koi": { "initialCount": 6 }, "visitors": { "enabled": false } })");
        break;
    // Deliberately broken JSON: the object is never closed.
    case 12: edit_library(paths_.user_library, overrides, "{ half written"); break;
    case 13: edit_library(paths_.user_library, overrides, std::nullopt); break;
    default: break;
    }
}

} // namespace pond_host::host
