// Feeds arbitrary bytes, as one SPS NAL unit, to the SPS parser.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "analysis/avc_sps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > ParamSetEntry::kCapacity) return 0;
    auto entry = std::make_unique<ParamSetEntry>();
    if (size > 0) std::memcpy(entry->bytes, data, size);
    entry->nalLength = static_cast<std::uint32_t>(size);
    ParseAvcSps(*entry);
    const ParsedSps& p = entry->parsed;
    if (p.num_ref_frames_in_pic_order_cnt_cycle > 255) __builtin_trap();
    return 0;
}
