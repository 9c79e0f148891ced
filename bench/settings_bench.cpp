// Reading and comparing settings records.

#include "pond_settings/types.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using pond_settings::Json;
using namespace pond_settings::types;

// Parsed once during static initialisation, so the timed loops never include the cost of parsing
// JSON text.
const Json theme_grade = Json::parse(R"({"tint":[1.02,0.98,0.92],"brightness":1.04,"contrast":1.06,
    "saturation":1.08,"vignette":0.18,"cloudStrength":0.05,"lightColor":[1,0.86,0.62],
    "lightStrength":0.14,"lightDirection":[-0.58,0.82],"rainStrength":0})");

void ReadGrade(benchmark::State& state) {
    for (auto _ : state) {
        auto grade = read_grade(theme_grade);
        benchmark::DoNotOptimize(grade);
    }
}
BENCHMARK(ReadGrade);

void CompareGrades(benchmark::State& state) {
    // Since b is a copy of a, no differing field can end the comparison early.
    Grade a = read_grade(theme_grade).value();
    Grade b = a;
    for (auto _ : state) {
        // Passing both values through DoNotOptimize on each pass keeps the compiler from working
        // out the comparison once and reusing it.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        bool equal = a == b;
        benchmark::DoNotOptimize(equal);
    }
}
BENCHMARK(CompareGrades);

} // namespace
