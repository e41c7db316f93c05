#include "host/flavour_rules.h"

#include "qvm4muxer.h"

std::string FlavourRefusal(DWORD fileTypeFlag, EsFormat format) {
    // XAVC S carries H.264 video and AAC audio only; every other file type takes every codec the readers
    // know.
    if (fileTypeFlag == M4MuxFileTypeXavcS && format != EsFormat::H264 && format != EsFormat::Aac)
        return std::string(EsFormatName(format)) + " is not accepted in xavcs files (H.264 and AAC only)";
    return {};
}
