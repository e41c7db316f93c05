#include "pins/stream_state_reset.h"

#include "analysis/avc_convert.h"
#include "analysis/hevc_convert.h"
#include "engine/sample_recorder.h"

void ResetStreamState(StreamState& s) {
    static_cast<StreamFormat&>(s) = StreamFormat{};
    static_cast<StreamTrack&>(s) = StreamTrack{};

    s.decoderConfigLength = 0;
    ResetAvcConfig(s);
    ResetHevcConfig(s);
    s.avcSampleClass = 3;
    s.mvcPresent = false;
    s.ac3Fscod = 0;
    s.ac3Bsid = 8;
    s.ac3Bsmod = 0;
    s.ac3Acmod = 2;
    s.ac3Lfeon = 0;

    // The recorder's reset also clears the composition clock it keeps beside the tables.
    ResetSampleTables(&s);
    static_cast<StreamSampleTables&>(s) = StreamSampleTables{};

    s.firstStartTime = 0;
    s.firstSampleSeen = false;
    s.xavcMediaDuration = 0;
    s.xavcVideoRunLimit = 10000000;
    s.xavcAudioRunLimit = 47;
}
