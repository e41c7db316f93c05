// Makes large nothrow array allocations of this test program fail on demand, so that the intake's
// answer to a buffer it cannot get can be seen. Replaces the array forms of operator new and delete
// for the whole program; with no failure asked for they allocate as usual.
#pragma once

#include <cstddef>
#include <cstdint>

namespace failing_new {

// Of the nothrow array allocations of at least minSize bytes from now on, lets `skip` succeed and fails
// the `count` after them. FailLargeArrays(0, 0, 0) ends it.
void FailLargeArrays(std::size_t minSize, std::uint32_t skip, std::uint32_t count);
// How many have failed since the last FailLargeArrays.
std::uint32_t Failed();

}  // namespace failing_new
