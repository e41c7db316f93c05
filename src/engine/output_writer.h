// The two ways bytes of the output file reach the downstream file writer. Both start at `bytesWritten`,
// the 64-bit position of the next write kept by the filter, report it as the offset of the bytes, and
// advance it by what was written. The caller holds the filter lock for the whole call, so writes never
// interleave with one another or with a state change.
#pragma once

#include <cstdint>

#include "platform/dshow.h"

// Sequential delivery: the bytes are copied into buffers of `allocator` and handed to `receiver` as media
// samples whose start and stop times are the byte positions [start, stop) at which they belong in the file.
// Fails with the allocator's or the receiver's result; bytes already delivered stay counted.
HRESULT DeliverSequential(IMemAllocator* allocator, IMemInputPin* receiver, const std::uint8_t* bytes,
                          std::uint32_t length, std::int64_t& bytesWritten, std::int64_t* offset);

// Direct write: seek to the position on the `IStream` of the connected `peer` (the downstream pin) and write
// there, going on after a partial write until all bytes are written. E_FAIL without a peer; bytes already
// written stay counted.
HRESULT WriteDirect(IUnknown* peer, const std::uint8_t* bytes, std::uint32_t length,
                    std::int64_t& bytesWritten, std::int64_t* offset);
