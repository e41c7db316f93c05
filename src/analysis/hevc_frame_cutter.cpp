/*
 * Collects stream chunks in one buffer and cuts them into access units at NAL unit boundaries. The
 * caller appends with AppendData or Feed, calls Scan, and takes the unit with TakeUnit when Scan
 * returns true; at the end of the stream Drain takes the place of Scan. Scan keeps its position
 * and flags between calls, so a start code or header split across chunks is picked up where it
 * stopped. AppendData shifts the stored offsets whenever it moves the pending bytes.
 */
#include "analysis/hevc_frame_cutter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "analysis/hevc_nal_type.h"

namespace {

constexpr std::uint32_t kSeiPictureTiming = 1;
constexpr std::uint32_t kPicStructTopField = 1;
constexpr std::uint32_t kPicStructBottomField = 2;

bool IsSlice(std::uint32_t t) {
    return t <= kHevcLastNonIrapSlice || (t >= kHevcFirstIrapSlice && t <= kHevcLastIrapSlice);
}

std::uint32_t RoundUpToStep(std::uint64_t n) {
    // 64-bit arithmetic keeps the sum from wrapping: 1 gives 2097152 and 2097153 gives 4194304. A
    // result clamped to UINT32_MAX still exceeds kMaxCapacity, so AppendData refuses it.
    const std::uint64_t step = HevcFrameCutter::kGrowStep;
    const std::uint64_t rounded = (n + step - 1) / step * step;
    return rounded > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(rounded);
}

}  // namespace

HevcFrameCutter::HevcFrameCutter() {
    Allocate();
}

bool HevcFrameCutter::Allocate() {
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) std::uint8_t[kGrowStep]());
        capacity_ = buffer_ ? kGrowStep : 0;
    }
    return HasBuffer();
}

HRESULT HevcFrameCutter::AppendData(const std::uint8_t* data, std::uint32_t length) {
    if (length == 0) {
        return S_OK;
    }
    if (data == nullptr) {
        return E_POINTER;
    }
    // dataEnd_ never exceeds capacity_, so this difference cannot wrap, whereas dataEnd_ + length
    // could.
    if (length > capacity_ - dataEnd_) {
        const std::uint32_t pending = dataEnd_ - unitStart_;
        const std::uint64_t need = static_cast<std::uint64_t>(pending) + length;
        // A unit that would outgrow the largest buffer is refused whole: cutting it would store a
        // damaged picture as if it were sound.
        if (RoundUpToStep(need) > kMaxCapacity) {
            return kUnitTooLarge;
        }
        // Bytes of units already taken are dropped first. With capacity 2097152, unit start
        // 1500000, data end 2000000 and 200000 new bytes, only 700000 are needed, so moving the
        // pending 500000 is enough. The ranges may overlap, hence memmove.
        if (need <= capacity_) {
            std::memmove(buffer_.get(), buffer_.get() + unitStart_, pending);
        } else {
            const std::uint32_t size = RoundUpToStep(need);
            std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[size]());
            if (!grown) {
                return E_OUTOFMEMORY;
            }
            std::memcpy(grown.get(), buffer_.get() + unitStart_, pending);
            buffer_ = std::move(grown);
            capacity_ = size;
        }
        if (unitStart_ != 0) {
            // Every position lies at or after the unit start, so all move down by the same amount.
            const std::uint32_t shift = unitStart_;
            // The clamps stop an offset at 0 instead of letting the unsigned subtraction wrap.
            // unitLength_ is relative to the unit start and needs no shift.
            scan_ -= std::min(scan_, shift);
            dataEnd_ -= shift;
            endAtLastCall_ -= std::min(endAtLastCall_, shift);
            nalStart_ -= std::min(nalStart_, shift);
            unitStart_ = 0;
        }
    }
    std::memcpy(buffer_.get() + dataEnd_, data, length);
    dataEnd_ += length;
    return S_OK;
}

HRESULT HevcFrameCutter::Feed(const std::uint8_t* data, std::uint32_t length) {
    return HasBuffer() ? AppendData(data, length) : E_OUTOFMEMORY;
}

std::uint32_t HevcFrameCutter::SearchStartCode(std::uint32_t from, bool& found) const {
    const std::uint8_t* b = buffer_.get();
    std::uint32_t i = from;
    while (i < dataEnd_ && dataEnd_ - i >= 3) {
        if (b[i + 2] > 1) {
            i += 3;  // no 00 00 01 can begin at i, i + 1 or i + 2
        } else if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            found = true;
            return i;
        } else {
            ++i;
        }
    }
    found = false;
    // Fewer than 3 bytes remain from i on. Resuming here finds a code whose 00 00 ended one chunk
    // and whose 01 begins the next.
    return i;
}

void HevcFrameCutter::ReadPrefixSei(std::uint32_t nalStart) {
    const std::uint8_t* b = buffer_.get();
    std::uint32_t i = nalStart + 2;  // after the NAL unit header
    std::uint32_t payloadType = 0;
    while (true) {
        if (i >= dataEnd_) {
            return;
        }
        const std::uint8_t byte = b[i++];
        // Each FF adds 255 and continues the number: FF 05 is payload type 260. Only the first
        // message of the SEI unit is examined.
        payloadType += byte;
        if (byte != 0xFF) {
            break;
        }
    }
    while (true) {  // payloadSize, not needed
        if (i >= dataEnd_) {
            return;
        }
        if (b[i++] != 0xFF) {
            break;
        }
    }
    if (payloadType != kSeiPictureTiming || i >= dataEnd_) {
        return;
    }
    // pic_struct is the top four bits of the payload's first byte, so 0x20 gives 2.
    const std::uint32_t picStruct = b[i] >> 4;
    if (picStruct == kPicStructTopField || picStruct == kPicStructBottomField) {
        fieldTimingSeen_ = true;
    }
}

bool HevcFrameCutter::Scan(bool newTimeStamp) {
    if (!HasBuffer()) {
        return false;
    }
    const std::uint8_t* b = buffer_.get();
    while (scan_ < dataEnd_ && dataEnd_ - scan_ >= 4) {
        if (!startCodeFound_) {
            headerExamined_ = false;
            bool found = false;
            scan_ = SearchStartCode(scan_, found);
            if (!found) {
                break;
            }
            startCodeFound_ = true;
        }
        // Skipped when an earlier call already classified this unit and was only looking for its
        // end.
        if (!headerExamined_ && dataEnd_ - scan_ >= 4) {
            const std::uint32_t startCode = scan_;
            const std::uint32_t header = startCode + 3;
            const std::uint32_t t = (b[header] >> 1) & 63;
            bool boundary = false;
            bool beginsPicture = false;
            // The end of the bytes this boundary's classification needed: a boundary completed by
            // this call's bytes arrived with them, even when its start code came with an earlier call.
            std::uint32_t ready = header + 1;
            if (IsSlice(t)) {
                // Three start code bytes, two header bytes and the flag's byte are needed.
                // Stopping here leaves scan_ on the start code and the header unexamined, so the
                // next call repeats the classification with more data.
                if (dataEnd_ - startCode < 6) {
                    break;  // first_slice_segment_in_pic_flag not here yet
                }
                beginsPicture = (b[header + 2] & 0x80) != 0;
                ready = header + 3;
                boundary = beginsPicture && sliceSeen_;
            } else if ((t >= kHevcNalVps && t <= kHevcNalAud) || t == kHevcNalPrefixSei) {
                // Clearing sliceSeen_ makes a run of such units count once: in slice, VPS, SPS,
                // PPS, slice only the VPS is a boundary.
                boundary = sliceSeen_;
                sliceSeen_ = false;
            }
            scan_ = nalStart_ = header;
            headerExamined_ = true;
            if (boundary) {
                // A boundary that does not end the unit is overwritten by the next one, so the
                // unit grows to the latest boundary found.
                unitLength_ = startCode - unitStart_;
                ++boundaryCount_;
                // With endAtLastCall_ at 1000, a slice's start code at 996 has its flag byte at
                // 1001, so ready is 1002 and the boundary counts as new although its header byte
                // came earlier.
                if ((ready > endAtLastCall_ && newTimeStamp) || boundaryCount_ >= kMaxBoundaries) {
                    return true;
                }
            } else if (beginsPicture) {
                // When a slice itself is the boundary, sliceSeen_ is already true and stays so for
                // the picture it begins.
                sliceSeen_ = true;
            }
        }
        bool found = false;
        scan_ = SearchStartCode(scan_, found);
        if (found) {
            startCodeFound_ = false;
            headerExamined_ = false;
            // The SEI is read only once the following start code is found, so its bytes have all
            // arrived.
            if (((b[nalStart_] >> 1) & 63) == kHevcNalPrefixSei) {
                ReadPrefixSei(nalStart_);
            }
        }
    }
    endAtLastCall_ = dataEnd_;
    return false;
}

void HevcFrameCutter::Drain() {
    unitLength_ = dataEnd_ - unitStart_;
}

HevcFrameCutter::Unit HevcFrameCutter::TakeUnit() {
    const std::uint8_t* data = buffer_ ? buffer_.get() + unitStart_ : nullptr;
    std::uint32_t n = UnitLength();
    if (n > 0 && data[n - 1] == 0) {
        --n;
    }
    // The start moves by the full length, so a zero byte taken off above belongs to neither unit.
    // The bytes themselves stay in place, which keeps the returned pointer usable.
    unitStart_ += std::min(unitLength_, dataEnd_ - unitStart_);
    unitLength_ = 0;
    boundaryCount_ = 0;
    // Bytes already buffered count as old from now on; a boundary lying wholly within them ends a
    // unit only through the kMaxBoundaries limit.
    endAtLastCall_ = dataEnd_;
    return Unit{data, n};
}
