// One preference change through the change rule with its save: the record
// changed and compared under the lock, "prefs.json" written through its
// temporary file with both syncs, then the (empty) reaction. The plant
// slider of the settings pages costs one of these per step.
//
// `ChangeWithSave/disk` saves into the temporary folder (TMPDIR, else /tmp),
// so the syncs wait for that disk; `ChangeWithSave/memory` saves into
// /dev/shm, where the syncs cost nothing, and shows the rest of the work.

#include "run_status.hpp"

#include "quorel_desktop_lib/prefs.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using quorel_desktop_lib::prefs::Prefs;
using quorel_desktop_lib::prefs::PrefsState;

// A fresh folder under `base`, removed with the object; empty when it could
// not be made.
class Folder {
public:
    explicit Folder(const std::string& base) {
        std::string pattern = base + "/quorel-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string temporary_base() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && base[0] == '/' ? base : "/tmp";
}

void change_with_save(benchmark::State& state, const std::string& base) {
    const Folder folder(base);
    if (folder.path().empty()) {
        state.SkipWithError(("cannot make a folder in " + base).c_str());
        quorel_bench::fail_run("ChangeWithSave: cannot make a folder in " + base);
        return;
    }
    const fs::path file = fs::path(folder.path()) / "quorel" / "prefs.json";
    PrefsState prefs;
    // The plant slider's steps, back and forth, so that every change differs.
    const double steps[] = {0.3, 0.5, 0.75, 1.0, 1.25, 1.5};
    std::size_t step = 0;
    benchmark::IterationCount reactions = 0;
    for (auto _ : state) {
        const double amount = steps[step++ % std::size(steps)];
        quorel_desktop_lib::prefs::change(
            prefs, file, [amount](Prefs& p) { p.plant_amount = amount; },
            [&reactions](const Prefs&, const Prefs&) { ++reactions; });
    }
    if (reactions != state.iterations() || !fs::exists(file)) {
        state.SkipWithError("a change was not saved or not reacted to");
        quorel_bench::fail_run("ChangeWithSave: a change was not saved or not reacted to");
    }
}

void ChangeWithSaveDisk(benchmark::State& state) { change_with_save(state, temporary_base()); }
void ChangeWithSaveMemory(benchmark::State& state) { change_with_save(state, "/dev/shm"); }

BENCHMARK(ChangeWithSaveDisk)->Name("ChangeWithSave/disk")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ChangeWithSaveMemory)->Name("ChangeWithSave/memory")->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
