#include "quorel_desktop_lib/native_pond.hpp"

namespace quorel_desktop_lib::native_pond {

void release() {
    std::vector<Pond> ponds = PONDS.take();
    for (Pond& pond : ponds) {
        if (pond.runner != nullptr) pond.runner->shutdown();
    }
}

} // namespace quorel_desktop_lib::native_pond
