// Arbitrary bytes as the payload of an SEI unit: the walk stays inside them, and it reports a message
// taken exactly when the record holds one.
#include <cstddef>
#include <cstdint>

#include "analysis/hdr_sei.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HdrMetadata hdr;
    const bool took = ReadHdrSei(data, static_cast<std::uint32_t>(size), hdr);
    if (took != (hdr.masteringPresent || hdr.lightLevelPresent)) __builtin_trap();
    return 0;
}
