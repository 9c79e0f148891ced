/*
 * Ends the process after writing a message and a newline to stderr.
 */
#include "pond_settings/stop.hpp"

#include <cstdio>
#include <cstdlib>

namespace pond_settings {

void stop(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace pond_settings
