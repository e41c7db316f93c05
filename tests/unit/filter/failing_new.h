// Makes large allocations of this test program fail on demand, so that the filter's answer to memory
// that runs out while it finishes a file can be seen. Replaces the scalar and array forms of operator new
// and delete for the whole program; with no failure asked for they allocate as usual.
#pragma once

#include <cstddef>

namespace failing_new {

// From now on every allocation of at least `minSize` bytes fails (throws, or gives null for the nothrow
// forms); 0 ends it.
void FailFrom(std::size_t minSize);

}  // namespace failing_new
