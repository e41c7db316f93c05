// Continuing an existing file when the output pin connects: mode 1 continues a finished file whose
// movie header is read through the downstream IStream; mode 2 completes an interrupted file from its
// recovery side file, or starts a fresh side file when there is nothing to recover.
//
// The join: the kept samples end at the join time, the latest presentation end over the kept samples of
// both tracks; the intake shifts every new sample by it, so the new recording follows the kept one
// without a gap, an overlap, or two samples at one presentation time (the kept video ends with complete
// groups of pictures, B-frames included), and the new recording's first sync sample is stored.
#pragma once

#include "engine/side_file_media.h"
#include "filter/mux_run_state.h"
#include "iso/box_reader.h"
#include "media/stream_state.h"
#include "platform/dshow.h"

class CISOMMF;

// Called by the output pin's CheckConnect in continue modes 1 and 2 with the downstream IStream (null
// when the peer has none). Clears continueActive first. VFW_E_WRONG_STATE unless Stopped; E_INVALIDARG
// in mode 1 without a stream; E_FAIL in other modes.
// A continuation that was asked for and cannot be done answers M4MUX_E_CANNOT_CONTINUE, which refuses the
// connection: nothing has been written to the stream and the side file keeps its bytes. That is every
// failure while something could be lost: the stream holds bytes, or in mode 2 the side file holds a
// record (or bytes that are not a side file). With nothing to lose the filter records a fresh file:
// E_UNEXPECTED without M4MuxInfoContinueStream or with a reserved header, S_FALSE in mode 1, and in mode 2
// the result of creating a fresh side file. S_OK after a continuation.
HRESULT ContinueAtConnect(CISOMMF* filter, IStream* stream);

// Mode 1: fills `video` and `audio` (reset first) from the movie header of a finished file laid out as
// `layout` says, every video sample kept; on success the new media data go behind the file and the
// filter's join time, cut and layout and the engine's continue state are set, else the continuation
// ends. S_OK or E_FAIL.
HRESULT RebuildFromMovie(CISOMMF* filter, const BoxNode* moov, const ContinuedLayout& layout, StreamState* video,
                         StreamState* audio);

// The format keys of the filter's connected video and audio inputs (an empty key for one not connected).
SideFileFormats ConnectedFormats(const CISOMMF& filter);

// Mode 2: fills `video` and `audio` from the record pairs of the filter's open side file that describe
// no more than `mediaLength` bytes of media and positions the side file behind the last pair taken over;
// what followed it is cut off only once the new recording's first pair is written
// (SideFileWriter::ContinueAt), so an interrupted recovery loses nothing. The media data are found in
// front of the first kept sample. With `media`, their header is checked there and only the pairs whose
// video samples are framed there as `framing` says are taken. With `formats`, a side file that stores its
// recording's formats is taken over only when they equal these. A recording of one input is recovered
// with one state null: the side file must then hold no sample of that track. E_INVALIDARG for two null
// states, E_HANDLE without an open side file, E_FAIL when nothing can be taken over (the tables are left
// empty), E_OUTOFMEMORY when the side file cannot be held in memory.
HRESULT RecoverFromSideFile(CISOMMF* filter, StreamState* video, StreamState* audio, std::uint64_t mediaLength,
                            StoredFileReader* media = nullptr, VideoFraming framing = VideoFraming::None,
                            const SideFileFormats* formats = nullptr);
