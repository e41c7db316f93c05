/*
 * Turns the parsed options and the measured stream rates into calls on a multiplexer filter.
 * ConfigureMuxer queries the filter's two interfaces, sends the file type, then the bit-rate
 * record that BitratesFor builds, then the other settings one by one. A setting that fails does
 * not stop the later ones; the first failure is what the caller gets. Payload and mesh files read
 * here stay in local buffers that outlive the SetInfo call given their addresses.
 */
#include "host/mux_setup.h"

#include <algorithm>
#include <vector>

#include "host/input_file.h"
#include "host/wide_text.h"
#include "platform/com_ptr.h"

namespace {

// One side of the record: the command line's values, else what the stream measured. An average given
// without a maximum keeps the measured peak when that is higher.
void Fill(const std::optional<BitratePair>& given, const std::optional<StreamRates>& measured, DWORD* avg,
          DWORD* max) {
    // Without a measurement the peak counts as 0, so an average alone becomes its own maximum.
    // With an average of 128000, a measured peak of 150000 gives a maximum of 150000, and a peak
    // of 100000 gives 128000.
    const DWORD peak = measured ? measured->peak : 0;
    // A maximum given as 0 still counts as given and goes through as 0. With neither an option nor
    // a measurement both outputs are left untouched, so the caller must have initialised them.
    if (given) {
        *avg = given->average;
        *max = given->maximum ? *given->maximum : std::max<DWORD>(given->average, peak);
    } else if (measured) {
        *avg = measured->average;
        *max = measured->peak;
    }
}

template <typename T>
HRESULT SetValue(IQVM4MuxInfo* info, DWORD id, const T& value) {
    // SetInfo receives an id and an address but no size, so callers name T explicitly: a bare 1
    // would otherwise be passed as an int. The address may be that of a temporary, good only until
    // the call returns.
    return info->SetInfo(id, &value);
}

}  // namespace

BitrateRecord BitratesFor(const MuxOptions& o, const MeasuredRates& measured) {
    // Zeroed because Fill skips a stream without rates, and because dwReserved1 stays 0 unless an
    // interleave mode was asked for.
    BitrateRecord r{};
    Fill(o.videoBitrate, measured.video, &r.dwVideoAvgBitrate, &r.dwVideoMaxBitrate);
    Fill(o.audioBitrate, measured.audio, &r.dwAudioAvgBitrate, &r.dwAudioMaxBitrate);
    if (o.interleave) {
        r.dwReserved1 = 1;  // dwReserved2 carries the interleave mode
        r.dwReserved2 = *o.interleave;
    }
    return r;
}

HRESULT ConfigureMuxer(IUnknown* muxer, const MuxOptions& o, const MeasuredRates& measured,
                       std::string* what) {
    ComPtr<IQVM4MUXER> control;
    ComPtr<IQVM4MuxInfo> info;
    HRESULT hr = QueryInto(muxer, IID_IQVM4MUXER, &control);
    if (FAILED(hr)) return *what = "the IQVM4MUXER interface", hr;
    hr = QueryInto(muxer, IID_IQVM4MuxInfo, &info);
    if (FAILED(hr)) return *what = "the IQVM4MuxInfo interface", hr;

    // The filter call runs while step's arguments are evaluated, so a setting is still tried after
    // an earlier one failed; step only keeps the first failure and its name.
    auto step = [&](const char* name, HRESULT result) {
        if (FAILED(result) && SUCCEEDED(hr)) {
            hr = result;
            *what = name;
        }
    };
    // The file type first: it also sets the interleave mode, which the bit-rate record may override.
    step("the file type", control->SetFileType(o.fileTypeFlag));
    BitrateRecord rates = BitratesFor(o, measured);
    step("the bit rates", control->SetBitrate(&rates));
    // One call carries both text and date, so giving just one of them sends the other as an empty
    // string or a zeroed date.
    if (o.description || o.date) {
        const WideString text = WideFromUtf8(o.description.value_or(""));
        step("the description", control->SetDescription(text.c_str(), o.date.value_or(MuxDateTime{})));
    }
    if (o.reserveHeader) step("--reserve-header", SetValue<DWORD>(info.get(), M4MuxInfoReserveHeader, 1));
    if (o.robustSeconds > 0) step("--robust", SetValue<DWORD>(info.get(), M4MuxInfoRobustHeader, o.robustSeconds));
    if (o.expectedDuration)
        step("--expected-duration",
             SetValue<LONGLONG>(info.get(), M4MuxInfoExpectedDuration, *o.expectedDuration));
    if (o.uuidBox) step("--uuid-box", SetValue<DWORD>(info.get(), M4MuxInfoWriteUuidBox, 1));
    if (o.cameraUdta) step("--camera-udta", SetValue<DWORD>(info.get(), M4MuxInfoWriteCameraUdta, 1));
    if (o.tags) step("--tag", info->SetInfo(M4MuxInfoTags, &*o.tags));
    if (o.mp42Brand) step("--mp42-brand", SetValue<DWORD>(info.get(), M4MuxInfoPspMp42Brand, 1));
    const DWORD mpegAudioEntry = o.mpegAudioEntry == "legacy" ? M4MuxMpegAudioLegacy : M4MuxMpegAudioStandard;
    step("--mpeg-audio-entry", SetValue<DWORD>(info.get(), M4MuxInfoMpegAudioEntry, mpegAudioEntry));
    if (o.noFrameParser) step("--no-frame-parser", SetValue<DWORD>(info.get(), M4MuxInfoFrameParser, 0));
    if (o.rotation) step("--rotation", SetValue<DWORD>(info.get(), M4MuxInfoRotation, *o.rotation));
    if (o.languages.video) step("--language", info->SetInfo(M4MuxInfoVideoLanguage, o.languages.video->c_str()));
    if (o.languages.audio) step("--language", info->SetInfo(M4MuxInfoAudioLanguage, o.languages.audio->c_str()));
    step("--creation-time", SetValue<LONGLONG>(info.get(), M4MuxInfoCreationTime, o.creationTime));
    if (o.runGate) step("--run-gate", SetValue<DWORD>(info.get(), M4MuxInfoRunGate, 1));
    if (o.spatialAudio) step("--spatial-audio", info->SetInfo(M4MuxInfoSpatialAudio, &*o.spatialAudio));
    if (!o.payload.empty()) {
        // The filter reads the file itself when the path fits its record; a longer path is read here.
        M4MuxPayloadRecord record{};
        const WideString path = WideFromUtf8(o.payload);
        // Declared outside the branches because record.data points into it until SetInfo has
        // returned.
        std::vector<std::uint8_t> bytes;
        std::string error;
        // The strict comparison leaves room for at least one unit after the path, and the zeroed
        // record makes that unit the terminator.
        if (path.size() < kM4MuxTextUnits) {
            record.mode = M4MuxPayloadFromFile;
            std::copy(path.begin(), path.end(), record.path);
        } else if (ReadInputFile(o.payload, &bytes, &error)) {
            record.mode = M4MuxPayloadFromMemory;
            record.data = bytes.data();
            record.size = static_cast<DWORD>(bytes.size());
        }
        // A message in error means the read failed; the filter is then not called and the step
        // fails with E_FAIL.
        step("--payload", error.empty() ? info->SetInfo(M4MuxInfoUserPayload, &record) : E_FAIL);
    }
    if (o.spherical) {
        // A copy, since the options are const and the mesh address is valid only inside this
        // block.
        M4MuxSphericalVideoRecord record = *o.spherical;
        std::vector<std::uint8_t> mesh;
        std::string error;
        if (!o.meshFile.empty() && ReadInputFile(o.meshFile, &mesh, &error)) {
            record.mesh = mesh.data();
            record.meshLength = static_cast<DWORD>(mesh.size());
        }
        step("--spherical", error.empty() ? info->SetInfo(M4MuxInfoSphericalVideo, &record) : E_FAIL);
    }
    M4MuxContinueRecord resume{};
    std::string resumeError;
    // True means there is a record to send. False with a message is a failure, and false without
    // one means there is nothing to set.
    if (ContinueRecordFor(o, &resume, &resumeError)) {
        step("--side-file, --recover or --append", info->SetInfo(M4MuxInfoContinueMode, &resume));
    } else if (!resumeError.empty()) {
        step("--recover", E_FAIL);
    }
    return hr;
}
