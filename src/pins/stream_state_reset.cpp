#include "pins/stream_state_reset.h"

#include "analysis/avc_convert.h"
#include "analysis/hevc_convert.h"
#include "engine/sample_recorder.h"

void ResetStreamState(StreamState& s) {
    static_cast<StreamFormat&>(s) = StreamFormat{};
    static_cast<StreamCodecConfig&>(s) = StreamCodecConfig{};
    // The parameter-set lists keep their storage (the group is too large for a temporary on the stack);
    // nalKeyFrame and avcFrameMbsOnly keep their values.
    ResetAvcConfig(s);
    ResetHevcConfig(s);
    // The recorder's reset also clears the composition clock it keeps beside the tables.
    ResetSampleTables(&s);
    static_cast<StreamSampleTables&>(s) = StreamSampleTables{};
    static_cast<StreamTiming&>(s) = StreamTiming{};
    static_cast<StreamTrack&>(s) = StreamTrack{};
}
