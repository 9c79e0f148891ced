#pragma once
// How a benchmark that cannot run fails the whole run. It reports the error on
// its own row (State::SkipWithError), which Google Benchmark alone would still
// end with exit status 0, and calls `fail_run`: the other benchmarks still
// run, then the program repeats every reason on standard error and exits 1.
// For the main thread of the benchmark program only.

#include <string>

namespace quorel_bench {

void fail_run(std::string reason);

} // namespace quorel_bench
