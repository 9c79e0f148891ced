// Reading and composing library files of many small members, up to the
// 4 MiB a library file may hold: {"k0":0,"k1":0,…}. The time should grow
// with the file's size, not with its square.

#include "bench_library.hpp"

#include "pond_settings/files.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace fs = std::filesystem;
using bench_support::BenchLibrary;

// An object of small members, as many as fit in `bytes` with `before` in
// front of the first and `after` behind the closing brace.
std::string many_members(std::size_t bytes, std::string_view before = "{", std::string_view after = "") {
    std::string text(before);
    for (std::size_t i = 0;; ++i) {
        std::string member = (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
        if (text.size() + member.size() + 1 + after.size() > bytes) break;
        text += member;
    }
    text += '}';
    text += after;
    return text;
}

void ReadFileOfManyMembers(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::string text = many_members(bytes);
    const BenchLibrary bench;
    const fs::path file = bench.user() / "many.json";
    bench_support::write(file, text);
    for (auto _ : state) {
        auto value = pond_settings::files::read_json(file, "many.json");
        if (!value) {
            state.SkipWithError(value.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadFileOfManyMembers)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// Where the 4 MiB of members stand: beside the scene's own keys, in the
// scene's settings or in the user's overrides of the scene. Each member of
// the last two is an unknown setting and gives a warning.
enum Place : int { SceneTopLevel, SceneSettings, Overrides };

void ComposeFileOfManyMembers(benchmark::State& state) {
    constexpr std::size_t bytes = std::size_t{4} << 20;
    const BenchLibrary bench;
    const fs::path user = bench.user();
    switch (static_cast<Place>(state.range(0))) {
    case SceneTopLevel:
        bench_support::write(user / "scenes/wide.json", many_members(bytes, R"({"name":"Wide",)"));
        break;
    case SceneSettings:
        bench_support::write(user / "scenes/wide.json", many_members(bytes, R"({"settings":{)", "}"));
        break;
    case Overrides:
        bench_support::write(user / "scenes/wide.json", "{}");
        bench_support::write(user / "overrides/wide.json", many_members(bytes));
        break;
    }
    std::size_t warnings = 0;
    for (auto _ : state) {
        auto composed = bench.library().compose("wide", "dusk");
        if (!composed) {
            state.SkipWithError(composed.error().c_str());
            break;
        }
        warnings = composed->warnings.size();
        benchmark::DoNotOptimize(composed);
    }
    state.counters["warnings"] = static_cast<double>(warnings);
}
BENCHMARK(ComposeFileOfManyMembers)
    ->Arg(SceneTopLevel)
    ->Arg(SceneSettings)
    ->Arg(Overrides)
    ->Unit(benchmark::kMillisecond);

} // namespace
