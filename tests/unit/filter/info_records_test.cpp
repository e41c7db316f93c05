/*
 * Checks how SetInfoValue and GetInfoValue treat the filter's settings: which identifiers they
 * accept, in which state, which values they refuse and what they store. InfoTest holds the three
 * objects the calls work on. Plain values land in settings, spatial, spherical and payload data in
 * records, and run holds values that can only be read, so the tests write those directly. Several
 * tests store a value, make a call that is refused and then check whether the old value stayed or
 * went. PayloadFileTest adds a directory of its own for each test, for payloads read from disk.
 */
#include "filter/info_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dshow.h"

namespace {

constexpr bool kStopped = true;
constexpr bool kRunning = false;

class InfoTest : public ::testing::Test {
  protected:
    HRESULT Set(DWORD id, const void* argument, bool stopped = kStopped) {
        return SetInfoValue(settings, records, stopped, id, argument);
    }
    HRESULT SetDword(DWORD id, DWORD value, bool stopped = kStopped) { return Set(id, &value, stopped); }
    // The identifier decides how much is written to the buffer: four bytes for the DWORD values in
    // these tests, eight for the times. The caller's variable has to match.
    HRESULT Get(DWORD id, void* buffer, bool stopped = kStopped) {
        return GetInfoValue(settings, run, stopped, id, buffer);
    }

    MuxSettings settings;
    InfoRunValues run;
    InfoRecords records;
};

TEST_F(InfoTest, IdentifiersWithoutGetOrSetAreInvalid) {
    std::uint64_t buffer = 0;
    for (DWORD id = 0x8001; id <= 0x8012; ++id) {
        // These six can be read; the others from 0x8001 to 0x8012 must be refused. The list has to
        // change together with the set of readable values.
        const bool gettable =
            id == 0x8003 || id == 0x8008 || id == 0x800C || id == 0x8010 || id == 0x8011 || id == 0x8012;
        if (!gettable) {
            EXPECT_EQ(Get(id, &buffer), E_INVALIDARG) << std::hex << id;
        }
    }
    EXPECT_EQ(Get(0x8000, &buffer), E_INVALIDARG);
    EXPECT_EQ(Get(0x8019, &buffer), E_INVALIDARG);
    EXPECT_EQ(Get(M4MuxInfoFrameParser, nullptr), E_INVALIDARG);

    EXPECT_EQ(SetDword(M4MuxInfoLastSyncTime, 0), E_INVALIDARG);
    EXPECT_EQ(SetDword(M4MuxInfoResumeTime, 0), E_INVALIDARG);
    EXPECT_EQ(SetDword(0x8000, 0), E_INVALIDARG);
    EXPECT_EQ(SetDword(0x8012, 0), E_INVALIDARG);
    EXPECT_EQ(Set(M4MuxInfoRunGate, nullptr), E_INVALIDARG);
}

TEST_F(InfoTest, EveryIdentifierButExpectedDurationNeedsStoppedBeforeItsValueIsChecked) {
    // One block of zeros serves for each identifier, as the running state has to be found before
    // the argument matters.
    const std::vector<std::uint8_t> zeros(2048, 0);
    for (DWORD id = 0x8001; id <= 0x8011; ++id) {
        if (id == M4MuxInfoLastSyncTime || id == M4MuxInfoResumeTime || id == M4MuxInfoExpectedDuration)
            continue;
        EXPECT_EQ(Set(id, zeros.data(), kRunning), VFW_E_WRONG_STATE) << std::hex << id;
    }
    // The value 2 is refused in either state; the two different codes show that the state is
    // checked first.
    EXPECT_EQ(SetDword(M4MuxInfoReserveHeader, 2, kStopped), E_INVALIDARG);
    EXPECT_EQ(SetDword(M4MuxInfoReserveHeader, 2, kRunning), VFW_E_WRONG_STATE);
    // The expected duration is the exception: it can be set while the filter runs, and is stored
    // at once.
    const std::int64_t one = 1;
    EXPECT_EQ(Set(M4MuxInfoExpectedDuration, &one, kRunning), S_OK);
    EXPECT_EQ(settings.expectedDuration, 1);
}

TEST_F(InfoTest, ZeroOrOneFlagsRefuseOtherValuesAndStoreNothing) {
    for (DWORD id :
         {DWORD{M4MuxInfoReserveHeader}, DWORD{M4MuxInfoPspMp42Brand}, DWORD{M4MuxInfoMpegAudioEntry}}) {
        EXPECT_EQ(SetDword(id, 1), S_OK);
        EXPECT_EQ(SetDword(id, 2), E_INVALIDARG);
        EXPECT_EQ(SetDword(id, 0xFFFFFFFF), E_INVALIDARG);
    }
    EXPECT_EQ(settings.reserveHeader, 1u);
    EXPECT_EQ(settings.pspMp42Brand, 1u);
    EXPECT_EQ(settings.mpegAudioEntry, 1u);
    EXPECT_EQ(SetDword(M4MuxInfoReserveHeader, 0), S_OK);
    EXPECT_EQ(settings.reserveHeader, 0u);
}

TEST_F(InfoTest, ExpectedDurationMustBePositive) {
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN}) {
        EXPECT_EQ(Set(M4MuxInfoExpectedDuration, &v), E_INVALIDARG) << v;
    }
    EXPECT_EQ(settings.expectedDuration, 0);
    // 2^40 does not fit in 32 bits, so this shows that the whole 64-bit value is kept.
    const std::int64_t big = std::int64_t{1} << 40;
    EXPECT_EQ(Set(M4MuxInfoExpectedDuration, &big), S_OK);
    EXPECT_EQ(settings.expectedDuration, big);
}

TEST_F(InfoTest, RotationTakesQuarterTurnsAndRefusesDegrees) {
    struct Case {
        DWORD value;
        HRESULT hr;
        std::uint32_t stored;  // what the settings hold afterwards (they start at 2)
    };
    const Case cases[] = {
        {0, S_OK, 0},
        {1, S_OK, 1},
        {3, S_OK, 3},
        {4, E_INVALIDARG, 2},
        {90, E_INVALIDARG, 2},
        {270, E_INVALIDARG, 2},
        {0xFFFFFFFF, E_INVALIDARG, 2},
    };
    for (const Case& c : cases) {
        // Starts at 2, which no case sets, so a setting left alone cannot be mistaken for a stored
        // value.
        settings.rotation = 2;
        EXPECT_EQ(SetDword(M4MuxInfoRotation, c.value), c.hr) << c.value;
        EXPECT_EQ(settings.rotation, c.stored) << c.value << ": a refused value leaves the setting alone";
    }
}

TEST_F(InfoTest, PlainValuesAreStoredAndReadBack) {
    EXPECT_EQ(SetDword(M4MuxInfoFrameParser, 7), S_OK);  // any value is kept
    EXPECT_EQ(SetDword(M4MuxInfoRunGate, 1), S_OK);
    EXPECT_EQ(SetDword(M4MuxInfoRotation, 3), S_OK);
    EXPECT_EQ(SetDword(M4MuxInfoWriteUuidBox, 5), S_OK);
    EXPECT_EQ(SetDword(M4MuxInfoWriteCameraUdta, 1), S_OK);
    DWORD value = 0;
    EXPECT_EQ(Get(M4MuxInfoFrameParser, &value, kRunning), S_OK);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(Get(M4MuxInfoRunGate, &value, kRunning), S_OK);
    EXPECT_EQ(value, 1u);
    // The MPEG audio entry starts as the legacy one and reads back what was set.
    EXPECT_EQ(Get(M4MuxInfoMpegAudioEntry, &value, kRunning), S_OK);
    EXPECT_EQ(value, DWORD{M4MuxMpegAudioLegacy});
    EXPECT_EQ(SetDword(M4MuxInfoMpegAudioEntry, M4MuxMpegAudioStandard), S_OK);
    EXPECT_EQ(Get(M4MuxInfoMpegAudioEntry, &value, kRunning), S_OK);
    EXPECT_EQ(value, DWORD{M4MuxMpegAudioStandard});
    EXPECT_EQ(settings.rotation, 3u);
    EXPECT_EQ(settings.writeUuidBox, 5u);
    EXPECT_EQ(settings.writeCameraUdta, 1u);

    // Wider than 32 bits, so a copy of only the low four bytes would be noticed.
    run.lastKeyFrameTime = 0x123456789A;
    std::int64_t time = 0;
    EXPECT_EQ(Get(M4MuxInfoLastSyncTime, &time, kRunning), S_OK);
    EXPECT_EQ(time, 0x123456789A);
}

TEST_F(InfoTest, ArgumentsMayBeUnaligned) {
    alignas(8) std::uint8_t bytes[16] = {};
    const std::int64_t v = 0x0102030405060708;
    // One byte past an 8-aligned start is an odd address, so the argument is certainly misaligned
    // for a 64-bit value.
    std::memcpy(bytes + 1, &v, sizeof v);
    EXPECT_EQ(Set(M4MuxInfoExpectedDuration, bytes + 1), S_OK);
    EXPECT_EQ(settings.expectedDuration, v);
}

TEST_F(InfoTest, TagsAreCopiedAndMarkedPresent) {
    M4MuxTagsRecord tags = {};
    std::strcpy(tags.title, "Title");
    tags.trackNumber = 3;
    ASSERT_EQ(Set(M4MuxInfoTags, &tags), S_OK);
    // Changed after the call, so the title check fails if the settings still refer to the caller's
    // record.
    tags.title[0] = 'X';
    EXPECT_EQ(settings.tagsPresent, 1u);
    EXPECT_STREQ(settings.tags.title, "Title");
    EXPECT_EQ(settings.tags.trackNumber, 3u);
}

TEST_F(InfoTest, JoinValuesCheckStateThenContinueStreamThenActive) {
    // The join time and the cut that it needed, each read from the join point.
    const struct {
        DWORD id;
        std::int64_t expected;
    } cases[] = {{M4MuxInfoResumeTime, 77}, {M4MuxInfoContinueCut, 320000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The case before leaves continueStream set and the join active, which would hide the
        // first refusals, so both objects start afresh.
        settings = MuxSettings{};
        run = InfoRunValues{};
        std::int64_t value = -1;
        // Each call clears one obstacle and meets the next: running gives VFW_E_WRONG_STATE, no
        // stream continuation E_ACCESSDENIED, no active join E_FAIL. At the first call all three
        // apply, so its answer shows that the state comes first.
        EXPECT_EQ(Get(c.id, &value, kRunning), VFW_E_WRONG_STATE);
        EXPECT_EQ(Get(c.id, &value), E_ACCESSDENIED);
        ASSERT_EQ(SetDword(M4MuxInfoContinueStream, 1), S_OK);
        EXPECT_EQ(Get(c.id, &value), E_FAIL);
        run.join = {.active = true, .time = 77, .cut = 320000};
        EXPECT_EQ(Get(c.id, &value), S_OK);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(SetDword(c.id, 0), E_INVALIDARG);
    }
}

TEST_F(InfoTest, ContinueStreamSetsModeOne) {
    ASSERT_EQ(SetDword(M4MuxInfoContinueStream, 5), S_OK);
    EXPECT_EQ(settings.continueStream, 5u);
    EXPECT_EQ(settings.continueMode, 1u);
    // Written directly, to tell a mode that is left alone from one that is put back to 0 or 1.
    settings.continueMode = 2;
    ASSERT_EQ(SetDword(M4MuxInfoContinueStream, 0), S_OK);
    EXPECT_EQ(settings.continueMode, 2u) << "clearing the stream switch leaves the mode";
}

TEST_F(InfoTest, ContinueModeDrivesContinueStreamAndKeepsThePath) {
    M4MuxContinueRecord record = {};
    record.mode = M4MuxContinueSideFile;
    const std::u16string path = u"C:\\rec\\side.rmf";
    std::copy(path.begin(), path.end(), record.path);
    record.mediaLengthLow = 0x89ABCDEF;
    record.mediaLengthHigh = 0x1;
    ASSERT_EQ(Set(M4MuxInfoContinueMode, &record), S_OK);
    EXPECT_EQ(settings.continueMode, 2u);
    EXPECT_EQ(settings.continueStream, 1u);
    EXPECT_EQ(std::u16string(settings.sideFilePath), path);
    // The two halves join as (1 << 32) + 0x89ABCDEF = 0x189ABCDEF.
    EXPECT_EQ(settings.continueMediaLength, 0x189ABCDEFull);

    record.mode = M4MuxContinueStream;
    ASSERT_EQ(Set(M4MuxInfoContinueMode, &record), S_OK);
    EXPECT_EQ(settings.continueStream, 1u);
    record.mode = M4MuxContinueOff;
    ASSERT_EQ(Set(M4MuxInfoContinueMode, &record), S_OK);
    EXPECT_EQ(settings.continueStream, 0u);
    record.mode = 9;
    // Switched on first, because the mode before had turned it off and the check below would
    // otherwise pass without any change.
    ASSERT_EQ(SetDword(M4MuxInfoContinueStream, 1), S_OK);
    ASSERT_EQ(Set(M4MuxInfoContinueMode, &record), S_OK);
    EXPECT_EQ(settings.continueStream, 0u) << "an unknown mode is off";
}

TEST_F(InfoTest, ContinueModeRefusesAnUnterminatedPath) {
    M4MuxContinueRecord record = {};
    record.mode = M4MuxContinueSideFile;
    // No element is zero, so the path has no end within the record. The refusal must come before
    // any setting is changed, the mode included.
    std::fill(std::begin(record.path), std::end(record.path), u'a');
    EXPECT_EQ(Set(M4MuxInfoContinueMode, &record), E_INVALIDARG);
    EXPECT_EQ(settings.continueMode, 0u);
    EXPECT_EQ(settings.continueStream, 0u);
    EXPECT_EQ(settings.sideFilePath[0], 0);
}

TEST_F(InfoTest, SpatialAudioReplacesAndRefusesCountsBeyondTheMap) {
    M4MuxSpatialAudioRecord record = {};
    // 42 is the highest accepted count, so its last channel has index 41; 43 is refused below.
    record.channelCount = 42;
    record.channelMap[41] = 41;
    ASSERT_EQ(Set(M4MuxInfoSpatialAudio, &record), S_OK);
    ASSERT_TRUE(records.spatialAudio);
    EXPECT_EQ(records.spatialAudio->channelMap[41], 41u);

    record.channelCount = 43;
    EXPECT_EQ(Set(M4MuxInfoSpatialAudio, &record), E_INVALIDARG);
    ASSERT_TRUE(records.spatialAudio);
    EXPECT_EQ(records.spatialAudio->channelCount, 42u) << "the earlier record stays";

    record.channelCount = 4;
    ASSERT_EQ(Set(M4MuxInfoSpatialAudio, &record), S_OK);
    EXPECT_EQ(records.spatialAudio->channelCount, 4u);
}

TEST_F(InfoTest, SphericalMeshBelowNineBytesLeavesNoRecordAndALaterPlainOneWorks) {
    // With projection 3 a mesh is required, and 8 bytes are one short of the smallest accepted
    // length.
    std::vector<BYTE> mesh(8, 0xAB);
    M4MuxSphericalVideoRecord record = {};
    record.sphericalFlag = record.stitchedFlag = 1;
    record.projection = 3;
    record.meshLength = 8;
    record.mesh = mesh.data();
    EXPECT_EQ(Set(M4MuxInfoSphericalVideo, &record), E_INVALIDARG);
    EXPECT_FALSE(records.sphericalVideo);

    // The record still carries the mesh pointer and its length of 8. With projection 1 these no
    // longer count, so the call succeeds and the stored pointer is null.
    record.projection = 1;
    record.yaw = 0x10000;
    ASSERT_EQ(Set(M4MuxInfoSphericalVideo, &record), S_OK);
    ASSERT_TRUE(records.sphericalVideo);
    EXPECT_EQ(records.sphericalVideo->record.yaw, 0x10000u);
    EXPECT_EQ(records.sphericalVideo->record.mesh, nullptr) << "no caller pointer is kept";
    EXPECT_FALSE(records.sphericalVideo->mesh);
}

TEST_F(InfoTest, SphericalMeshIsCopiedIntoTheFiltersOwnBuffer) {
    std::vector<BYTE> mesh(9);
    for (std::size_t i = 0; i < mesh.size(); ++i) mesh[i] = static_cast<BYTE>(i + 1);
    M4MuxSphericalVideoRecord record = {};
    record.projection = 3;
    record.meshLength = 9;
    record.mesh = mesh.data();
    ASSERT_EQ(Set(M4MuxInfoSphericalVideo, &record), S_OK);
    // Overwrites the caller's bytes in place, so the 1 and the 9 found below can only come from a
    // copy.
    mesh.assign(9, 0);
    const SphericalVideo& stored = *records.sphericalVideo;
    ASSERT_NE(stored.record.mesh, nullptr);
    // The stored record points into the buffer held next to it, so the two have to be kept and
    // replaced together.
    EXPECT_EQ(stored.record.mesh, stored.mesh.get());
    EXPECT_EQ(stored.record.meshLength, 9u);
    EXPECT_EQ(stored.record.mesh[0], 1);
    EXPECT_EQ(stored.record.mesh[8], 9);
}

TEST_F(InfoTest, SphericalMeshWithoutBytesIsRefused) {
    M4MuxSphericalVideoRecord record = {};
    record.projection = 3;
    // A length with a null pointer: there is nothing to copy the 64 bytes from, so the call has to
    // fail and leave no record.
    record.meshLength = 64;
    EXPECT_EQ(Set(M4MuxInfoSphericalVideo, &record), E_INVALIDARG);
    EXPECT_FALSE(records.sphericalVideo);
}

TEST_F(InfoTest, PayloadFromMemoryIsCopied) {
    std::vector<BYTE> bytes = {1, 2, 3, 4, 5};
    M4MuxPayloadRecord record = {};
    record.data = bytes.data();
    record.size = 5;
    ASSERT_EQ(Set(M4MuxInfoUserPayload, &record), S_OK);
    bytes.assign(5, 0);
    ASSERT_TRUE(records.payload.data);
    EXPECT_EQ(records.payload.size, 5u);
    EXPECT_EQ(records.payload.data[4], 5);

    // This call succeeds and still drops the five bytes stored before.
    record.size = 0;  // pointer without size: no payload
    ASSERT_EQ(Set(M4MuxInfoUserPayload, &record), S_OK);
    EXPECT_FALSE(records.payload.data);
    EXPECT_EQ(records.payload.size, 0u);
}

class PayloadFileTest : public InfoTest {
  protected:
    void SetUp() override {
        // The test's name in the path keeps the tests of this fixture from sharing a directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("qvm_payload_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // gtest calls this after a failed or skipped test body too, so the files do not pile up in the
    // temporary directory.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path Write(const char* name, const std::string& bytes) {
        const auto p = dir_ / name;
        // The unnamed stream is destroyed at the end of the statement, which closes the file, so
        // the bytes are written out before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    HRESULT SetFromFile(const std::filesystem::path& p) {
        M4MuxPayloadRecord record = {};
        record.mode = M4MuxPayloadFromFile;
        const std::u16string path = p.u16string();
        // Copies no terminator; the zeroed record supplies it, as long as the path is shorter than
        // the array.
        std::copy(path.begin(), path.end(), record.path);
        // In file mode the pointer and size must play no part. If they did, the payload would have
        // 7 bytes, and the callers' checks would fail.
        record.data = reinterpret_cast<const BYTE*>("ignored");
        record.size = 7;
        return Set(M4MuxInfoUserPayload, &record);
    }
    std::filesystem::path dir_;
};

TEST_F(PayloadFileTest, ReadsTheWholeFile) {
    // The explicit length keeps the zero byte inside the text: 12 characters, the zero and one
    // more make 14. A read that stopped at the zero would give 12.
    ASSERT_EQ(SetFromFile(Write("p.bin", std::string("uuid-payload\0!", 14))), S_OK);
    ASSERT_TRUE(records.payload.data);
    EXPECT_EQ(records.payload.size, 14u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(records.payload.data.get()), 14),
              std::string("uuid-payload\0!", 14));
}

TEST_F(PayloadFileTest, MissingFileIsInvalidArgEmptyFileFailsAndNoPayloadStays) {
    std::vector<BYTE> bytes = {9};
    M4MuxPayloadRecord memory = {};
    memory.data = bytes.data();
    memory.size = 1;
    // With a payload already stored, the checks below show that a failed call also removes the old
    // one, whereas a refused spatial audio record leaves the earlier one in place.
    ASSERT_EQ(Set(M4MuxInfoUserPayload, &memory), S_OK);

    EXPECT_EQ(SetFromFile(dir_ / "missing.bin"), E_INVALIDARG);
    EXPECT_FALSE(records.payload.data);
    EXPECT_EQ(records.payload.size, 0u);

    EXPECT_EQ(SetFromFile(Write("empty.bin", "")), E_FAIL);
    EXPECT_FALSE(records.payload.data);
    EXPECT_EQ(records.payload.size, 0u);
}

TEST_F(PayloadFileTest, UnterminatedPathIsRefused) {
    M4MuxPayloadRecord record = {};
    record.mode = M4MuxPayloadFromFile;
    std::fill(std::begin(record.path), std::end(record.path), u'a');
    EXPECT_EQ(Set(M4MuxInfoUserPayload, &record), E_INVALIDARG);
    EXPECT_FALSE(records.payload.data);
}

TEST_F(PayloadFileTest, FileOfFourGibibytesIsRefusedNotReadByItsLowHalf) {
    const auto p = dir_ / "huge.bin";
    { std::ofstream(p, std::ios::binary) << "abc"; }
    // A sparse file: 4 GiB + 3 bytes take no room on disk. Its low 32 bits alone would read 3 bytes.
    std::error_code ec;
    std::filesystem::resize_file(p, (std::uintmax_t{1} << 32) + 3, ec);
    // Not every file system can give a file this size; the test is then skipped and not counted as
    // failed.
    if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
    EXPECT_EQ(SetFromFile(p), E_FAIL);
    EXPECT_FALSE(records.payload.data);
    EXPECT_EQ(records.payload.size, 0u);
}

TEST_F(InfoTest, RobustHeaderSecondsAndItsTelemetry) {
    DWORD seconds = 9;
    EXPECT_EQ(Get(M4MuxInfoRobustHeader, &seconds, kRunning), S_OK);
    EXPECT_EQ(seconds, 0u) << "off by default";
    struct Case {
        DWORD value;
        HRESULT result;
    };
    // 86400, the seconds in a day, is the highest accepted value, and 0 is valid because it
    // switches the feature off.
    for (const Case& c : {Case{2, S_OK}, Case{0, S_OK}, Case{86400, S_OK}, Case{86401, E_INVALIDARG},
                          Case{0xFFFFFFFF, E_INVALIDARG}}) {
        // 7 is in range but in none of the cases, so it remains only when the new value was
        // refused.
        settings.robustHeaderSeconds = 7;
        EXPECT_EQ(SetDword(M4MuxInfoRobustHeader, c.value), c.result) << c.value;
        EXPECT_EQ(settings.robustHeaderSeconds, c.result == S_OK ? c.value : 7u) << c.value;
    }
    EXPECT_EQ(SetDword(M4MuxInfoRobustHeader, 2, kRunning), VFW_E_WRONG_STATE);

    // Two different numbers, so that an answer taken from the wrong field would be noticed.
    run.recoverableUntil = 123456789;
    run.reserveLeft = 4096;
    for (DWORD id : {DWORD{M4MuxInfoRecoverableUntil}, DWORD{M4MuxInfoReserveLeft}}) {
        std::int64_t value = 0;
        EXPECT_EQ(Get(id, &value, kRunning), S_OK);
        EXPECT_EQ(value, id == M4MuxInfoRecoverableUntil ? 123456789 : 4096);
        EXPECT_EQ(Set(id, &value), E_INVALIDARG) << "read only";
    }
}

}  // namespace
