// The application's framework, as far as the readers' sources name it: the
// preferences' source also holds the few lines that reach the framework,
// which no harness calls. Reaching them is a fault of the harness.

#include "quorel_desktop_lib/framework.hpp"

#include <cstdlib>

namespace quorel_desktop_lib::framework {

const folders::Folders& AppHandle::folders() const { std::abort(); }

void* AppHandle::state_erased(std::type_index) const { std::abort(); }

} // namespace quorel_desktop_lib::framework
