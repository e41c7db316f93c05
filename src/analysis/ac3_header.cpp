#include "analysis/ac3_header.h"

namespace {

constexpr std::size_t kHeaderBytes = 8;  // syncinfo (5 bytes) and the first three bytes of bsi

}  // namespace

bool ReadAc3Header(const std::uint8_t* data, std::size_t length, Ac3Header& header) {
    if (data == nullptr || length < kHeaderBytes || data[0] != 0x0B || data[1] != 0x77) return false;
    header.fscod = static_cast<std::uint8_t>(data[4] >> 6);    // byte 4 bits 7..6
    header.bsid = static_cast<std::uint8_t>(data[5] >> 3);     // byte 5 bits 7..3
    header.bsmod = static_cast<std::uint8_t>(data[5] & 0x07);  // byte 5 bits 2..0
    header.acmod = static_cast<std::uint8_t>(data[6] >> 5);    // byte 6 bits 7..5
    // lfeon follows the mix-level fields that this channel mode carries: none for 1/0 and 1+1, two
    // (centre and surround levels) for 3/1 and 3/2, one for the others.
    int lfeBit = 2;
    if (header.acmod == 0 || header.acmod == 1) lfeBit = 4;
    if (header.acmod == 5 || header.acmod == 7) lfeBit = 0;
    header.lfeon = static_cast<std::uint8_t>((data[6] >> lfeBit) & 1);
    return true;
}
