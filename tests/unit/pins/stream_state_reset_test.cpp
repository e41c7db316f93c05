/*
 * Checks that resetting a stream record brings it back to the state of a newly built one, apart
 * from two fields that must survive. UsedRecord fills a record, ResetStreamState is applied to it,
 * and the first test compares the result with defaults field by field. The second test starts from
 * the same filled record and looks at the two kept fields, so together the tests cover what
 * UsedRecord sets.
 */
#include "pins/stream_state_reset.h"

#include <gtest/gtest.h>

#include <memory>

#include "stream_kind_print.h"

namespace {

// A record as a finished recording leaves it: every group away from its activation value.
std::unique_ptr<StreamState> UsedRecord() {
    // A field left out here keeps its default, and its comparison would then pass even if the
    // reset skipped it. A field added to the record needs a line here and one in the test.
    auto s = std::make_unique<StreamState>();
    s->kind = StreamKind::kH264;
    s->width = 1920;
    s->height = 1080;
    s->frameDuration = 400000;
    s->videoAvgBitrate = s->videoMaxBitrate = 8000000;
    s->channels = 2;
    s->sampleRate = 48000;
    s->bitsPerSample = 16;
    s->pcmBlockAlign = 4;
    s->pcmFrameDuration = 1024;
    s->audioAvgBitrate = s->audioMaxBitrate = 192000;
    s->ipodAudioOnly = s->xavcMode = true;

    s->decoderConfigLength = 5;
    s->avcSampleClass = 1;
    s->mvcPresent = true;
    s->nalKeyFrame = 1;
    s->avcFrameMbsOnly = 1;
    s->ac3Fscod = 1;
    s->ac3Bsid = 6;
    s->ac3Bsmod = 3;
    s->ac3Acmod = 7;
    s->ac3Lfeon = 1;

    // One entry per table is enough because the test checks counts; the presentation time of 0 is
    // still an entry.
    s->sampleSizes.Append(100);
    s->sampleDurations.Append(400000);
    s->samplePresentationTimes.Append(0);
    s->syncFlags.Append(1);
    s->sampleOffsets.Append(48);
    s->fixedSampleDuration = 1024;
    s->nominalSampleDuration = 1;
    s->fixedChunking = true;
    s->samplesPerChunk = 12;

    s->firstStartTime = 5000;
    s->firstSampleSeen = true;
    s->lastCompositionTime = s->lastDecodeTime = s->compositionBaseline = 800000;
    s->xavcMediaDuration = 90;
    s->xavcVideoRunLimit = 1;
    s->xavcAudioRunLimit = 2;

    s->mediaTimescale = 60000;
    s->trackId = 2;
    s->duration = 10000000;
    return s;
}

TEST(ResetStreamState, EveryGroupReturnsToItsActivationValues) {
    auto s = UsedRecord();
    ResetStreamState(*s);
    // Expected values come from a new record, so when a default changes the reset has to follow it
    // without an edit here.
    const auto fresh = std::make_unique<StreamState>();

    EXPECT_EQ(s->kind, fresh->kind);
    EXPECT_EQ(s->width, fresh->width);
    EXPECT_EQ(s->height, fresh->height);
    EXPECT_EQ(s->frameDuration, fresh->frameDuration);
    EXPECT_EQ(s->videoAvgBitrate, fresh->videoAvgBitrate);
    EXPECT_EQ(s->videoMaxBitrate, fresh->videoMaxBitrate);
    EXPECT_EQ(s->channels, fresh->channels);
    EXPECT_EQ(s->sampleRate, fresh->sampleRate);
    EXPECT_EQ(s->bitsPerSample, fresh->bitsPerSample);
    EXPECT_EQ(s->pcmBlockAlign, fresh->pcmBlockAlign);
    EXPECT_EQ(s->pcmFrameDuration, fresh->pcmFrameDuration);
    EXPECT_EQ(s->audioAvgBitrate, fresh->audioAvgBitrate);
    EXPECT_EQ(s->audioMaxBitrate, fresh->audioMaxBitrate);
    // Either flag left set makes the combined condition true and fails the test.
    EXPECT_FALSE(s->ipodAudioOnly || s->xavcMode);

    // Just the length is checked; the configuration bytes themselves are not compared.
    EXPECT_EQ(s->decoderConfigLength, 0u);
    EXPECT_EQ(s->avcSampleClass, fresh->avcSampleClass);
    EXPECT_FALSE(s->mvcPresent);
    EXPECT_EQ(s->ac3Fscod, fresh->ac3Fscod);
    EXPECT_EQ(s->ac3Bsid, fresh->ac3Bsid);
    EXPECT_EQ(s->ac3Bsmod, fresh->ac3Bsmod);
    EXPECT_EQ(s->ac3Acmod, fresh->ac3Acmod);
    EXPECT_EQ(s->ac3Lfeon, fresh->ac3Lfeon);

    EXPECT_EQ(s->sampleSizes.Count(), 0u);
    EXPECT_EQ(s->sampleDurations.Count(), 0u);
    EXPECT_EQ(s->samplePresentationTimes.Count(), 0u);
    EXPECT_EQ(s->syncFlags.Count(), 0u);
    EXPECT_EQ(s->sampleOffsets.Count(), 0u);
    EXPECT_EQ(s->fixedSampleDuration, fresh->fixedSampleDuration);
    EXPECT_EQ(s->nominalSampleDuration, fresh->nominalSampleDuration);
    EXPECT_FALSE(s->fixedChunking);
    EXPECT_EQ(s->samplesPerChunk, fresh->samplesPerChunk);

    EXPECT_EQ(s->firstStartTime, fresh->firstStartTime);
    EXPECT_FALSE(s->firstSampleSeen);
    // These three are held to zero itself and not to a fresh record, so a changed default would
    // fail here.
    EXPECT_EQ(s->lastCompositionTime, 0u);
    EXPECT_EQ(s->lastDecodeTime, 0u);
    EXPECT_EQ(s->compositionBaseline, 0u);
    EXPECT_EQ(s->xavcMediaDuration, fresh->xavcMediaDuration);
    EXPECT_EQ(s->xavcVideoRunLimit, fresh->xavcVideoRunLimit);
    EXPECT_EQ(s->xavcAudioRunLimit, fresh->xavcAudioRunLimit);

    EXPECT_EQ(s->mediaTimescale, fresh->mediaTimescale);
    EXPECT_EQ(s->trackId, fresh->trackId);
    EXPECT_EQ(s->duration, fresh->duration);
}

// The key-frame mark of the sample being converted and the worker's view of the last SPS outlive a reset.
TEST(ResetStreamState, KeyFrameMarkAndSpsFlagAreKept) {
    // Both fields must still hold the 1 given by UsedRecord. A reset written as plain assignment
    // of a fresh record would put their defaults back.
    auto s = UsedRecord();
    ResetStreamState(*s);
    EXPECT_EQ(s->nalKeyFrame, 1u);
    EXPECT_EQ(s->avcFrameMbsOnly.load(), 1);
}

}  // namespace
