#pragma once
// Diagnostic lines of the host: one line on standard error per call,
// written whole, so that lines from the writer threads and the main thread
// never interleave within a line. Internal to pond-host.

#include <string_view>

namespace pond_host::diagnostics {

// Writes `line` and a line feed to standard error.
void print(std::string_view line);

} // namespace pond_host::diagnostics
