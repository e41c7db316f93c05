// Byte-level access-unit cutting of an HEVC byte stream that arrives in arbitrary chunks. The cutter
// keeps the pending bytes in one growing buffer and finds the access-unit boundaries (a slice that
// begins a picture, or a VPS/SPS/PPS/AUD/prefix SEI, after a picture's slice). Which boundary ends a
// unit depends on time stamps, which the caller knows; the cutter only reports whether a boundary
// found in the bytes of the current call is usable.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/types.h"

class HevcFrameCutter {
  public:
    static constexpr std::uint32_t kGrowStep = 2097152;      // 2 MiB
    static constexpr std::uint32_t kMaxCapacity = 33554432;  // 32 MiB
    // A unit is returned after this many boundaries even without a new time stamp.
    static constexpr std::uint32_t kMaxBoundaries = 300;
    // AppendData's refusal of a unit larger than kMaxCapacity: the system's "buffer overflow" error
    // as an HRESULT, which the filter reports with the stream's abort.
    static constexpr HRESULT kUnitTooLarge = static_cast<HRESULT>(0x8007006Fu);

    // Allocates kGrowStep zeroed bytes; on failure HasBuffer() is false.
    HevcFrameCutter();
    HevcFrameCutter(const HevcFrameCutter&) = delete;
    HevcFrameCutter& operator=(const HevcFrameCutter&) = delete;

    bool HasBuffer() const { return buffer_ != nullptr; }
    // Allocates the buffer if there is none yet (a failed allocation is tried again); HasBuffer().
    bool Allocate();
    std::uint32_t Capacity() const { return capacity_; }
    std::uint32_t PendingBytes() const { return dataEnd_ - unitStart_; }

    // Appends the bytes behind the data end: compacts the pending bytes to the buffer start, or grows
    // the buffer in kGrowStep steps up to kMaxCapacity. S_OK, E_POINTER (null data with a length),
    // E_OUTOFMEMORY or kUnitTooLarge (the pending unit would pass kMaxCapacity); nothing changes
    // on a failure.
    HRESULT AppendData(const std::uint8_t* data, std::uint32_t length);

    // AppendData on a cutter that has its buffer; E_OUTOFMEMORY without one. When the buffer cannot grow,
    // the pending bytes stay as they were and the caller learns it from the result.
    HRESULT Feed(const std::uint8_t* data, std::uint32_t length);

    // Scans the bytes appended so far. newTimeStamp: the latest time-stamped input differs from the one
    // before it, so a boundary that arrived with this call may end the unit. A boundary arrives with
    // the call whose bytes complete its classification (its NAL header, and for a slice the byte with
    // first_slice_segment_in_pic_flag), wherever its start code lies. Returns true when a unit
    // is ready (take it with TakeUnit before the next Scan); false when the scan needs more data.
    bool Scan(bool newTimeStamp);

    // Makes everything pending the unit (the stream ended).
    void Drain();

    // The ready unit: its bytes, without a last zero byte (the first zero of a following 4-byte start
    // code). Valid until the next AppendData or Feed. Moves the unit start past it.
    struct Unit {
        const std::uint8_t* data;
        std::uint32_t length;
    };
    Unit TakeUnit();
    // The length TakeUnit returns at the most, before the last zero byte is taken off.
    std::uint32_t UnitLength() const {
        return unitLength_ < dataEnd_ - unitStart_ ? unitLength_ : dataEnd_ - unitStart_;
    }

    // A picture-timing SEI with pic_struct 1 or 2 (a field) has been seen; never cleared.
    bool FieldTimingSeen() const { return fieldTimingSeen_; }

  private:
    // Offset of the next 00 00 01 at or after from, while at least 3 bytes remain; the offset where
    // the search stopped when there is none (found is then false).
    std::uint32_t SearchStartCode(std::uint32_t from, bool& found) const;
    void ReadPrefixSei(std::uint32_t nalStart);

    // Offsets into buffer_.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint32_t scan_ = 0;
    std::uint32_t dataEnd_ = 0;
    std::uint32_t endAtLastCall_ = 0;
    std::uint32_t nalStart_ = 0;
    std::uint32_t unitStart_ = 0;
    std::uint32_t unitLength_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t boundaryCount_ = 0;
    bool startCodeFound_ = false;
    bool sliceSeen_ = false;
    bool headerExamined_ = false;
    bool fieldTimingSeen_ = false;
};
