#pragma once
// What the tests of web views in this process need: running the main loop
// until something holds, waiting for a load to finish, and evaluating script
// in a page. Every wait has a deadline; nothing sleeps for a fixed time.

#include "support.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quorel_desktop_lib::testing {

// Runs the main loop until `done` holds; false at the deadline.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = patience);

// The JSON text of what the expression `script` comes to (awaited when it is
// a promise) in the page's own world; none when the page gave no answer by
// the deadline or the script failed.
std::optional<std::string> evaluate(void* view, const std::string& script,
                                    std::chrono::milliseconds limit = patience);
// The same, parsed; the text "<no result>" when there was none.
nlohmann::ordered_json evaluate_json(void* view, const std::string& script,
                                     std::chrono::milliseconds limit = patience);

// Waits until the view has finished loading `uri`: a load started before the
// call but not yet finished in the main loop, or one started after it; false
// at the deadline. (The view's address alone does not tell: it names a
// requested page before that page has even started to load.)
bool wait_loaded(void* view, const std::string& uri, std::chrono::milliseconds limit = patience);

} // namespace quorel_desktop_lib::testing
