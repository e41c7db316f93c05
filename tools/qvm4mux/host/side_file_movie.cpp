/*
 * Turns the bytes of a side file into a movie header and the offset where the kept media ends.
 * BuildSideFileMovie scans the side file, has DescribeTrack set up a StreamState for each format
 * key present, drops the record pairs that the media does not bear out and feeds the rest into the
 * sample tables. The later steps (first audio frame, durations, header) work on those same states,
 * so they must follow the records. A refusal returns its reason as text and leaves the output
 * untouched.
 */
#include "host/side_file_movie.h"

#include <memory>

#include "analysis/ac3_header.h"
#include "analysis/mpeg_audio_header.h"
#include "analysis/payload_extraction.h"
#include "engine/continuation_tables.h"
#include "engine/engine_start.h"
#include "engine/sample_recorder.h"
#include "engine/side_file_media.h"
#include "engine/stream_format_key.h"
#include "iso/codec_profile.h"
#include "iso/movie_box.h"
#include "pins/intake_rules.h"
#include "pins/stream_classifier.h"
#include "pins/stream_state_reset.h"
#include "platform/win32.h"

namespace {

constexpr std::uint32_t kMovieTimescale = 90000;

// The parameter sets of an MPEG2VIDEOINFO sequence header (each with its 16-bit big-endian length) taken
// into the stream's configuration the way in-band ones are: as one Annex B sample.
bool TakeSequenceHeader(const KeyedMediaType& type, StreamState* s) {
    // The sequence header is the variable tail of the format block, so its entries start at this
    // member's offset and not at the size of the struct.
    constexpr std::size_t kSequenceAt = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    if (!IsEqualGUID(type.formattype, FORMAT_MPEG2Video) || type.format.size() < kSequenceAt) return false;
    std::vector<std::uint8_t> annexB;
    for (std::size_t at = kSequenceAt; at + 2 <= type.format.size();) {
        // Lengths are big-endian: 00 19 announces 25 bytes. Sets of 25 and 4 bytes fill 27 + 6 =
        // 33 bytes here and become 29 + 8 = 37 bytes of Annex B, as a 4-byte start code replaces
        // each 2-byte length.
        const std::size_t n = (std::size_t{type.format[at]} << 8) | type.format[at + 1];
        at += 2;
        // An empty entry or one that runs past the block ends the walk; the sets gathered before
        // it are still used.
        if (n == 0 || n > type.format.size() - at) break;
        annexB.insert(annexB.end(), {0, 0, 0, 1});
        annexB.insert(annexB.end(), type.format.begin() + static_cast<std::ptrdiff_t>(at),
                      type.format.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    if (annexB.empty()) return false;
    SampleBuffer payload;
    std::uint32_t length = 0;
    // The extracted payload is thrown away. The call is made for its effect on `s`, whose first
    // SPS and PPS slots must both be filled afterwards.
    ExtractSamplePayload(*s, annexB.data(), static_cast<std::uint32_t>(annexB.size()), payload, &length);
    return s->avc.sps[0].nalLength > 0 && s->avc.pps[0].nalLength > 0;
}

// The track of one key: its stream described from the rebuilt type, as a pin describes its connection.
std::string DescribeTrack(const std::vector<std::uint8_t>& key, bool video, const MuxSettings& settings,
                          StreamState* s, VideoFraming* framing) {
    // Returns an empty string on success. `framing` is set for H.264 video alone, so an audio-only
    // recording keeps the caller's VideoFraming::None.
    const char* what = video ? "video" : "audio";
    KeyedMediaType type;
    if (!MediaTypeFromFormatKey(key.data(), key.size(), &type))
        return std::string("its side file's ") + what + " format is damaged";
    // The state must be reset before DescribeStream fills it from the type.
    ResetStreamState(*s);
    const AM_MEDIA_TYPE view = type.View();
    const StreamDescription d = DescribeStream(view, settings, *s);
    // The type must register as the kind of track its key was stored for: an audio type under the
    // video key is refused.
    if (d.action != (video ? EngineStreamAction::kRegisterVideo : EngineStreamAction::kRegisterAudio))
        return std::string("its side file's ") + what + " format is not one this muxer records";
    // Audio needs no parameter sets; what AC-3 and MPEG audio lack here is filled in later by
    // TakeFirstAudioFrame.
    if (!video) return {};
    if (s->kind != StreamKind::kH264)
        return "its video codec keeps its configuration in the stream, which the media data no longer hold";
    // The muxer stores H.264 without its parameter sets (they go to the header), so they must be in the type.
    if (!TakeSequenceHeader(type, s))
        return "its video connection carried no parameter sets (they came in the stream, and the media data "
               "no longer hold them)";
    *framing = VideoFraming::H264Nal;
    return {};
}

// The fields of an AC-3 or MPEG audio sample entry that the intake takes from the first frame as it
// arrives: read again from the first stored sample (at most one frame's worth of bytes).
void TakeFirstAudioFrame(StoredFileReader& file, StreamState* s) {
    // Needs the sample tables filled, since it finds the frame by the first sample's offset and
    // size. Other codecs, and a track without samples, are left alone.
    const bool ac3 = s->kind == StreamKind::kAc3, mpeg = IsMpegAudioKind(s->kind);
    if ((!ac3 && !mpeg) || s->sampleSizes.Count() == 0) return;
    std::vector<std::uint8_t> frame(std::min<std::uint32_t>(s->sampleSizes.Get(0), 4096));
    // A frame that cannot be read or parsed is no error: the state keeps the values it got from
    // the connection type.
    if (!file.ReadAt(s->sampleOffsets.Get(0), frame.data(), static_cast<std::uint32_t>(frame.size()))) return;
    if (ac3) {
        Ac3Header h;
        if (!ReadAc3Header(frame.data(), frame.size(), h)) return;
        s->ac3Fscod = h.fscod;
        s->ac3Bsid = h.bsid;
        s->ac3Bsmod = h.bsmod;
        s->ac3Acmod = h.acmod;
        s->ac3Lfeon = h.lfeon;
        return;
    }
    MpegAudioHeader h;
    if (ReadMpegAudioHeader(frame.data(), frame.size(), h)) ApplyMpegAudioHeader(h, false, *s);
}

}  // namespace

// Checks run from the cheapest to those that read the media, and *out is assigned in the last
// lines, after the final refusal.
std::string BuildSideFileMovie(const std::vector<std::uint8_t>& side, StoredFileReader& file,
                               std::uint64_t fileSize, std::uint32_t fileType, bool standardMpegAudio,
                               SideFileMovie* out) {
    // Not const, because KeepFirstPairs later shortens the scanned records in place.
    SideFileScan scan = ScanSideFile(side.data(), side.size(), fileSize);
    // The order of the checks picks the message: data that is no side file must not be reported as
    // one lacking a formats record.
    if (scan.status == SideFileScan::Status::BadHeader) return "its side file is not a side file";
    if (!scan.hasFormats)
        return "its side file holds no formats record (written before formats were kept), so the tracks can "
               "be described only by their inputs: recover it with them (qvm4mux --recover SIDE -o FILE "
               "INPUT...)";
    // XAVC S timing is worked out by the intake from the samples as they arrive, which the records do not
    // keep.
    if (ProfileOf(fileType).xavcRules)
        return "its XAVC S timing is not kept by the side file: recover it with its inputs";
    MuxSettings settings;
    settings.fileType = fileType;
    // Held by pointer, so that the addresses kept in `video`, `audio`, `connected` and `tracks`
    // stay valid as the vector grows.
    std::vector<std::unique_ptr<StreamState>> states;
    std::vector<const StreamState*> tracks;
    VideoFraming framing = VideoFraming::None;
    StreamState* video = nullptr;
    StreamState* audio = nullptr;
    // Video goes first, so its state comes before the audio state wherever both are listed,
    // including in the track numbering.
    for (const bool isVideo : {true, false}) {
        const std::vector<std::uint8_t>& key = isVideo ? scan.formats.video : scan.formats.audio;
        if (key.empty()) continue;
        states.push_back(std::make_unique<StreamState>());
        if (std::string why = DescribeTrack(key, isVideo, settings, states.back().get(), &framing);
            !why.empty())
            return why;
        (isVideo ? video : audio) = states.back().get();
    }
    if (states.empty()) return "its side file's formats record names no input";
    std::vector<StreamState*> connected;
    for (auto& s : states) connected.push_back(s.get());
    // Counts the connected streams, also one that turns out to have no samples and gets no track
    // below.
    const std::uint32_t numbered =
        NumberTracks(connected.data(), static_cast<std::uint32_t>(connected.size()), fileType);
    constexpr const char* kForeign =
        "its side file describes no media that this file holds (the side file of another file?)";
    // With no pair to use, the scan's status tells why: a clean but still empty side file, pairs
    // that do not fit this file, or damage.
    if (scan.video.empty()) {
        switch (scan.status) {
            case SideFileScan::Status::Ok:
                return "its side file holds no complete record pair yet: it describes no media";
            case SideFileScan::Status::InvalidPair:
                return kForeign;
            default:
                return "its side file is damaged before its first complete record pair";
        }
    }
    // The scan judged the pairs by the file's size; this looks at the media itself, using the
    // framing that DescribeTrack chose. The pairs that pass are a leading run, so the recovered
    // movie has no gap in its middle.
    KeepFirstPairs(&scan, PairsFramedInMedia(scan, file, framing));
    if (scan.video.empty()) return kForeign;
    // A track without an input in the formats record must have stayed empty, as a recovery with inputs asks.
    auto lacking = std::make_unique<StreamState>();  // too large for the stack
    // Stands in for a missing track, so that records for it are collected and can be noticed after
    // the loop.
    ResetStreamState(*lacking);
    // Entry i of both lists forms one pair. Pairs are applied in their stored order, which the
    // sample tables then keep.
    for (std::size_t i = 0; i < scan.video.size(); ++i) {
        if (!ApplySideFileRecord(scan.video[i], video != nullptr ? video : lacking.get()) ||
            !ApplySideFileRecord(scan.audio[i], audio != nullptr ? audio : lacking.get()))
            return "its side file's records cannot be taken into sample tables";
    }
    if (audio != nullptr) TakeFirstAudioFrame(file, audio);
    // One sample here means the records and the formats record disagree about the tracks, so the
    // side file is refused instead of losing that track silently.
    if (lacking->sampleSizes.Count() != 0)
        return "its side file holds samples of a track its formats record lacks";
    const FileProfile& profile = ProfileOf(fileType);
    std::uint64_t mediaEnd = 0;
    for (auto& s : states) {
        const std::uint32_t n = s->sampleSizes.Count();
        // A connected track that never got a sample has no place in the header.
        if (n == 0) continue;
        // The file type's profile decides how the duration is worked out, and it must be known
        // before PlanTracks and BuildMovieBox run.
        if (profile.durationBySum) {
            ComputeDurationBySum(s.get());
        } else {
            ComputeDurationByEnd(s.get());
        }
        // Within a track the last sample is taken as the furthest. Video ending at 5000 + 800 =
        // 5800 and audio at 5800 + 200 = 6000 give a media end of 6000, past which no kept sample
        // lies.
        mediaEnd = std::max(mediaEnd, s->sampleOffsets.Get(n - 1) + s->sampleSizes.Get(n - 1));
        tracks.push_back(s.get());
    }
    MovieInfo movie;
    movie.fileType = fileType;
    movie.movieTimescale = kMovieTimescale;
    SYSTEMTIME utc{};
    // The time handed to the header is that of the recovery, in UTC, not that of the recording.
    GetSystemTime(&utc);
    movie.now = {utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond};
    movie.connectedPins = numbered;
    movie.audio.standardMpegAudio = standardMpegAudio;
    out->moov = BuildMovieBox(movie, tracks, PlanTracks(movie, tracks));
    out->mediaEnd = mediaEnd;
    return {};
}
