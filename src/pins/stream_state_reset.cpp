#include "pins/stream_state_reset.h"

#include "analysis/avc_convert.h"
#include "analysis/hevc_convert.h"
#include "engine/sample_recorder.h"

void ResetStreamState(StreamState& s) {
    s.kind = StreamKind::kNone;
    s.movieTimescale = 0;
    s.mediaTimescale = 30000;
    s.decoderConfigLength = 0;
    s.trackId = 0;
    s.duration = 0;
    s.creationTime = 0;
    s.firstStartTime = 0;

    ResetAvcConfig(s);
    ResetHevcConfig(s);

    s.avcSampleClass = 3;
    s.mvcPresent = false;
    s.width = 0;
    s.height = 0;
    s.frameDuration = 0;
    s.videoAvgBitrate = 0;
    s.videoMaxBitrate = 0;
    s.channels = 0;
    s.sampleRate = 0;
    s.bitsPerSample = 0;
    s.pcmBlockAlign = 0;
    s.pcmFrameDuration = 0;
    s.audioAvgBitrate = 0;
    s.audioMaxBitrate = 0;
    s.ipodAudioOnly = false;
    s.xavcMode = false;

    ResetSampleTables(&s);
    s.firstSampleSeen = false;
    s.fixedSampleDuration = 0;
    s.nominalSampleDuration = 1001;
    s.xavcMediaDuration = 0;
    s.xavcVideoRunLimit = 10000000;
    s.xavcAudioRunLimit = 47;
    s.fixedChunking = false;
    s.samplesPerChunk = 0;

    s.ac3Fscod = 0;
    s.ac3Bsid = 8;
    s.ac3Bsmod = 0;
    s.ac3Acmod = 2;
    s.ac3Lfeon = 0;

    s.sphericalPresent = false;
    s.spatialAudioPresent = false;
}
