// Feeds arbitrary bytes as an interrupted recording to the plan that finishes it in place from its movie
// header: the top-level walk, the header's tables and the media they describe.
#include <cstddef>
#include <cstdint>

#include "engine/finish_in_place.h"
#include "memory_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryReader reader(data, size);
    FinishPlan plan;
    if (!PlanFinishInPlace(reader, size, &plan).empty()) return 0;
    // A plan stays inside the file and keeps no byte the header does not describe.
    if (plan.media.end > size || plan.media.start > plan.media.end) __builtin_trap();
    for (const ZeroRange& z : plan.clear)
        if (z.offset > size || z.length > size - z.offset || z.offset >= plan.media.start) __builtin_trap();
    for (const FilePatch& p : plan.writes)
        if (p.offset + p.bytes.size() > plan.media.start) __builtin_trap();
    if (!plan.complete && plan.size != plan.media.end) __builtin_trap();
    return 0;
}
