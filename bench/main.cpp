// The benchmark program: Google Benchmark's own main, except that a run in
// which a benchmark could not run (see run_status.hpp) exits non-zero.

#include "run_status.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quorel_bench {
namespace {

std::vector<std::string>& failures() {
    static std::vector<std::string> reasons;
    return reasons;
}

} // namespace

void fail_run(std::string reason) { failures().push_back(std::move(reason)); }

} // namespace quorel_bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& reason : quorel_bench::failures()) {
        std::fprintf(stderr, "quorel_bench: %s\n", reason.c_str());
    }
    return quorel_bench::failures().empty() ? 0 : 1;
}
