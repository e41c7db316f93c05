#include "iso/header_slots.h"

#include "iso/box_writer.h"
#include "iso/movie_box.h"

namespace {

// A box's 32-bit size field bounds every box the layouts write.
constexpr std::uint64_t kLargestBox = 0xFFFFFFFFu;

FilePatch SizeField(std::uint64_t offset, std::uint64_t size) {
    FilePatch patch;
    patch.offset = offset;
    patch.bytes.resize(4);
    PutBE32(patch.bytes.data(), static_cast<std::uint32_t>(size));
    return patch;
}

}  // namespace

HeaderSlots SplitReserve(std::uint64_t start, std::uint64_t reservedSize) {
    HeaderSlots slots;
    slots.start = start;
    if (reservedSize < HeaderSlots::kSwitchSize + 16 || reservedSize > kLargestBox) return slots;
    const std::uint64_t both = reservedSize - HeaderSlots::kSwitchSize;
    slots.sizeA = both / 2;
    slots.sizeB = both - slots.sizeA;
    return slots;
}

std::uint64_t TwoSlotReserveSize(std::uint64_t headerEstimate) {
    return HeaderSlots::kSwitchSize + 2 * (headerEstimate + 8);
}

bool SlotHolds(const HeaderSlots& slots, int slot, std::uint64_t moovSize) {
    const std::uint64_t size = slots.Size(slot);
    if (moovSize < 8 || moovSize > size) return false;
    // Slot A's free box, which hides slot B, must start inside A: its header over B's first bytes would
    // break B's header while B is live.
    if (slot == 0) return moovSize + 8 <= size;
    return moovSize == size || moovSize + 8 <= size;
}

std::vector<std::uint8_t> SlotImage(const HeaderSlots& slots, int slot, const std::vector<std::uint8_t>& moov) {
    std::vector<std::uint8_t> image = moov;
    // Slot A's free box hides slot B too; slot B's runs to the end of the reserved area.
    const std::uint64_t rest = slot == 0 ? slots.sizeA + slots.sizeB - moov.size() : slots.sizeB - moov.size();
    if (rest > 0) {
        const std::vector<std::uint8_t> free = FreeBoxHeader(static_cast<std::uint32_t>(rest));
        image.insert(image.end(), free.begin(), free.end());
    }
    return image;
}

FilePatch SlotSwitch(const HeaderSlots& slots, int slot) {
    return SizeField(slots.start, HeaderSlots::kSwitchSize + (slot == 0 ? 0 : slots.sizeA));
}

FilePatch HideSlots(const HeaderSlots& slots) {
    return SizeField(slots.start, HeaderSlots::kSwitchSize + slots.sizeA + slots.sizeB);
}

std::vector<std::uint8_t> EmptySlotsHead(const HeaderSlots& slots) {
    std::vector<std::uint8_t> head = FreeBoxHeader(HeaderSlots::kSwitchSize);
    const std::vector<std::uint8_t> hidden = FreeBoxHeader(static_cast<std::uint32_t>(slots.sizeA + slots.sizeB));
    head.insert(head.end(), hidden.begin(), hidden.end());
    return head;
}
