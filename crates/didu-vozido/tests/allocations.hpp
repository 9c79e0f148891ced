#pragma once
// Counts the heap allocations the calling thread makes while a counter is
// alive (the test binary replaces the global operator new for this; every
// other thread and every other moment allocate as usual).

#include <cstddef>

namespace pond_render::testing {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations of this thread since the counter was made.
    std::size_t count() const;
};

} // namespace pond_render::testing
