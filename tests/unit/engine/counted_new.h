// Counts the nothrow single-object allocations each thread of this test program makes and fails them on
// demand, so that what a piece of code allocates per call, and its answer to an allocation it cannot get,
// can be seen. Replaces the single-object forms of operator new and delete for the whole program; they
// allocate as usual otherwise.
#pragma once

#include <cstdint>

namespace counted_new {

// Starts this thread's count again from zero.
void Reset();
// This thread's nothrow single-object allocations since its last Reset, the failed ones included.
std::uint32_t Count();
// While on, this thread's nothrow single-object allocations fail.
void FailOnThisThread(bool fail);

}  // namespace counted_new
