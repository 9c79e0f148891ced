/*
 * Writes a message to stderr, flushing it because abort need not, then aborts.
 */
#include "pond_sim/stop.hpp"

#include <cstdio>
#include <cstdlib>

namespace pond_sim {

void stop(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace pond_sim
