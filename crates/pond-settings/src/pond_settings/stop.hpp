#pragma once
// Broken invariants stop the program: the text goes to standard error on a
// line of its own and the process aborts. Never used for a value that comes
// from a file, a setting or a page; those are errors to return.

#include <string_view>

namespace pond_settings {

[[noreturn]] void stop(std::string_view text);

} // namespace pond_settings
