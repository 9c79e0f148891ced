/*
 * Replaces the global operator new and delete with versions over malloc and free, and counts the
 * allocations of a thread while an AllocationCounter is alive on it. The flag and the total belong
 * to the thread, not to the counter object, so counters on one thread must not overlap: a second
 * one resets the total, and its end stops the counting for both.
 */
#include "allocations.hpp"

#include <cstdlib>
#include <new>

namespace pond_render::testing {
namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* allocate(std::size_t size) noexcept {
    // Counted before malloc runs, so a failed request counts too.
    if (counting) ++allocations;
    // malloc(0) may return null, which operator new would take for failure.
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

AllocationCounter::AllocationCounter() {
    allocations = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter() { counting = false; }

std::size_t AllocationCounter::count() const { return allocations; }

} // namespace pond_render::testing

// Every non-aligned form, so that what one allocates another frees alike
// (malloc and free underneath, also under the address sanitizer).
void* operator new(std::size_t size) {
    if (void* p = pond_render::testing::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = pond_render::testing::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return pond_render::testing::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return pond_render::testing::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
