// Feeds arbitrary bytes as an interrupted recording to the plan that finishes it in place from its movie
// header: the top-level walk, the header's tables and the media they describe; and to the plan that puts a
// rebuilt header behind the media, the same bytes standing for that header.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/finish_in_place.h"
#include "memory_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryReader reader(data, size);
    FinishPlan append;
    const std::vector<std::uint8_t> moov(data, data + size);
    if (PlanAppendHeader(reader, size, size / 2, moov, &append).empty() && !append.complete) {
        // The header goes right behind the media it describes, and nothing is written in front of them.
        if (append.media.end != size / 2 || append.size != size / 2 + size) __builtin_trap();
        for (const FilePatch& p : append.writes)
            if (p.offset != size / 2 && p.offset + p.bytes.size() > append.media.start) __builtin_trap();
    }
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
