// H.264 sequence parameter set parser: fills the ParsedSps record of a stored SPS entry.
#pragma once

#include "analysis/avc_config.h"

// Parses entry.bytes (entry.nalLength bytes, NAL header byte first) into entry.parsed. The record is
// cleared first; a profile outside 66, 77, 88 and the profiles with chroma_format_idc (100, 110, 122, 244,
// 44, 83, 86, 118, 128, 138, 139, 134, 135, 144) or a value out of range ends the parse and leaves the later
// fields 0. Never reads past nalLength or the entry.
void ParseAvcSps(ParamSetEntry& entry);
