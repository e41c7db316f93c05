// The NAL units of an Annex B byte stream, found in one forward pass with the converters' start-code
// search, which passes over blocks of bytes that cannot hold one.
#pragma once

#include <cstdint>
#include <vector>

#include "es/byte_window.h"

// A NAL unit: where its start code begins, where its header byte is, and one past its last byte (the
// zeros before the next start code, or stream padding, excluded).
struct NalUnit {
    std::uint64_t start = 0;
    std::uint64_t payload = 0;
    std::uint64_t end = 0;
};

// The requests of a forward scan, able to keep the bytes of an open frame in the window from its start on,
// so that the frame can be copied out when the scan finds its end. A frame that would take the window past
// its largest request is let go: its bytes are then read from the input.
class HeldWindow {
  public:
    explicit HeldWindow(ByteWindow& window) : window_(window) {}
    ByteWindow& Window() { return window_; }
    // Keeps the bytes from `pos` on (from the latest request's position, if that lies later).
    void Hold(std::uint64_t pos);
    // All the bytes from `pos` on are still in the window.
    bool Holds(std::uint64_t pos) const { return holding_ && hold_ <= pos; }
    // As ByteWindow::Span.
    const std::uint8_t* Span(std::uint64_t pos, std::size_t* count, std::size_t least);

  private:
    ByteWindow& window_;
    bool holding_ = false;
    std::uint64_t hold_ = 0;
    std::uint64_t asked_ = 0;  // the latest request's position
};

// The first byte of the next "00 00 01" at or after `from` that is followed by at least one more byte;
// false when there is none.
bool FindStartCode(HeldWindow& window, std::uint64_t from, std::uint64_t* at);
bool FindStartCode(ByteWindow& window, std::uint64_t from, std::uint64_t* at);

class AnnexBScanner {
  public:
    // The most of a NAL unit's bytes kept for its parser (headers and parameter sets fit).
    static constexpr std::size_t kHeadBytes = 64 * 1024;

    explicit AnnexBScanner(ByteWindow& window) : window_(window) {}

    // See HeldWindow: a frame's bytes from its first unit's start, kept until it ends.
    void Hold(std::uint64_t pos) { window_.Hold(pos); }
    bool Holds(std::uint64_t pos) const { return window_.Holds(pos); }

    // The next NAL unit and its first bytes (header byte first, at most kHeadBytes); false at the end.
    bool Next(NalUnit* unit, std::vector<std::uint8_t>* head);

  private:
    // Looks for the next "00 00 01" whose first byte is at or after `from`, keeping the bytes passed
    // over in *head and the last non-zero one in lastNonZero_. False at the end of the input, with
    // *found the input's size.
    bool Find(std::uint64_t from, std::uint64_t* found, std::vector<std::uint8_t>* head);
    // Takes in the bytes [a, b) at `bytes`.
    void Pass(const std::uint8_t* bytes, std::uint64_t a, std::uint64_t b, std::vector<std::uint8_t>* head);

    HeldWindow window_;
    bool started_ = false;
    bool pending_ = false;         // a start code was found for the next unit
    std::uint64_t code_ = 0;       // its first byte
    std::uint64_t codeStart_ = 0;  // with a zero before it, one byte earlier
    std::uint64_t lastNonZero_ = 0;
    bool nonZeroSeen_ = false;
};
