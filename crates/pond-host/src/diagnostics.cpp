#include "diagnostics.hpp"

#include <cstdio>
#include <string>

namespace pond_host::diagnostics {

void print(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    // One call: the stream's lock keeps the line in one piece.
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

} // namespace pond_host::diagnostics
