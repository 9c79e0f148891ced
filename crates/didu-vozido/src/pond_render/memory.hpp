#pragma once
// Giving memory back without holding up the render thread. A painting's
// images (tens of megabytes at the size of a display) and what the driver
// leaves in the heaps while it compiles its shaders stay resident after they
// are freed: the C library keeps freed memory in its heaps for reuse. After
// such a one-off, the heaps' free memory goes back to the system
// (`malloc_trim`) on a short-lived thread named "memory trim", where the
// leftovers are also dropped, so that neither the freeing nor the trimming
// runs on the thread that draws.
//
// Any thread may call it.

#include <functional>

namespace pond_render::memory {

// Runs `drop` (which drops what it holds) and then trims the heaps, on a
// detached thread; when no thread can be started, runs `drop` here and trims
// nothing.
void release_in_background(std::move_only_function<void()> drop);

} // namespace pond_render::memory
