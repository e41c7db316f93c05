// The connection media type a source filter offers for an elementary stream: the subtype and format
// block an encoder of that codec would announce to the multiplexer.
#pragma once

#include "es/es_stream.h"
#include "host/stream_rates.h"
#include "platform/base/media_type.h"

// The subtype GUID of a FOURCC ("H264" → 34363248-0000-0010-8000-00AA00389B71).
GUID FourccSubtype(const char (&fourcc)[5]);

// False for EsFormat::Unknown; otherwise *type holds the complete type with its format block.
bool SourceMediaType(const EsTrackInfo& info, const StreamRates& rates, CMediaType* type);
