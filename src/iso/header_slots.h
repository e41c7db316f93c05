// The reserved area of a recording whose movie header is kept current while it runs: an 8-byte free box
// (the switch) and two slots behind it. One slot is live at a time and a complete moov is always on disk:
//
//   slot A live:  [free 8][moov | free over the rest of A and all of B]
//   slot B live:  [free 8 + A      ][moov | free over the rest of B]
//
// A new header goes into the idle slot, which the live layout hides inside a free box, so writing it
// changes nothing a reader sees; the switch is the 4-byte size of the first free box, one write inside one
// disk sector. Each layout is an ordinary file whose media data follow the reserved area.
#pragma once

#include <cstdint>
#include <vector>

#include "iso/file_head.h"

struct HeaderSlots {
    std::uint64_t start = 0;  // of the switch box: the start of the reserved area
    std::uint64_t sizeA = 0;
    std::uint64_t sizeB = 0;

    static constexpr std::uint64_t kSwitchSize = 8;
    std::uint64_t Offset(int slot) const { return start + kSwitchSize + (slot == 0 ? 0 : sizeA); }
    std::uint64_t Size(int slot) const { return slot == 0 ? sizeA : sizeB; }
};

// The slots of a reserved area of `reservedSize` bytes at `start`: what follows the switch, halved (slot B
// takes an odd byte). Both are 0 when the area cannot hold a switch and two slots of at least a box header.
HeaderSlots SplitReserve(std::uint64_t start, std::uint64_t reservedSize);

// The reserved area a header kept current needs for a recording whose final header is estimated at
// `headerEstimate` bytes: a switch and two slots that each hold it and the free box behind it.
std::uint64_t TwoSlotReserveSize(std::uint64_t headerEstimate);

// Whether a moov of `moovSize` bytes fits `slot`: it must stay inside the slot and leave either nothing
// or room for a free box behind it; in slot A always that room, as A's free box hides B.
bool SlotHolds(const HeaderSlots& slots, int slot, std::uint64_t moovSize);

// The bytes to write at Offset(slot) to put `moov` there: the moov and the free box header behind it.
std::vector<std::uint8_t> SlotImage(const HeaderSlots& slots, int slot, const std::vector<std::uint8_t>& moov);

// The write that makes `slot` live: the switch box's size field.
FilePatch SlotSwitch(const HeaderSlots& slots, int slot);

// The write that hides both slots in one free box, for a final header placed behind the media data.
FilePatch HideSlots(const HeaderSlots& slots);

// The first 16 bytes of the reserved area as written when the recording starts, the rest being zeros:
// the switch with slot A live, and A empty (a free box over both slots).
std::vector<std::uint8_t> EmptySlotsHead(const HeaderSlots& slots);
