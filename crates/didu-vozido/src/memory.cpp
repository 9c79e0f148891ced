#include "pond_render/memory.hpp"

#include <malloc.h>
#include <pthread.h>

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace pond_render::memory {

void release_in_background(std::move_only_function<void()> drop) {
    // The function moves into the thread only when the thread starts: on a
    // failure to start, it is still here.
    auto held = std::make_shared<std::move_only_function<void()>>(std::move(drop));
    try {
        std::thread([held] {
            pthread_setname_np(pthread_self(), "memory trim");
            (*held)();
            malloc_trim(0);
        }).detach();
    } catch (const std::system_error&) {
        (*held)();
    }
}

} // namespace pond_render::memory
