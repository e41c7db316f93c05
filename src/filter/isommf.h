// CISOMMF: the multiplexer filter. It owns its input pins, its output pin, the engine, the configuration
// and the run-time record, answers IQVM4MUXER, IQVM4MuxInfo and ISpecifyPropertyPages besides the base
// filter's interfaces, and is its pins' MuxPinOwner.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/mux_manager.h"
#include "filter/info_records.h"
#include "filter/mux_run_state.h"
#include "filter/mux_settings.h"
#include "filter/robust_header.h"
#include "filter/side_file_writer.h"
#include "pins/isommipin.h"
#include "pins/isommopin.h"
#include "pins/mux_pin_owner.h"
#include "platform/base/streams.h"
#include "qvm4muxer.h"

struct FileHeadInfo;
struct FilePatch;
class FileFinisher;

class CISOMMF : public CBaseFilter,
                public IQVM4MUXER,
                public ISpecifyPropertyPages,
                public IQVM4MuxInfo,
                public MuxPinOwner {
  public:
    // The class factory's create function: the new filter, or null (status E_OUTOFMEMORY).
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    CISOMMF(LPUNKNOWN pUnk, HRESULT* phr);
    ~CISOMMF() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Pins: the input pins in creation order, then "Output". A free "Input" is offered while fewer than
    // two inputs are connected: 2 pins with nothing connected, 3 once an input is connected.
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // The index-th input pin among those whose connected state equals `connected`, or null.
    CISOMMIPin* FindInputPin(bool connected, int index) const;
    // The index-th input pin regardless of connection, or null.
    CISOMMIPin* InputPinAt(int index) const;
    // Appends a new "Input" pin; E_OUTOFMEMORY (and *ppPin null) when it cannot be made.
    HRESULT AddInputPin(CISOMMIPin** ppPin);

    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
    // Leaving Stopped starts the engine, numbers the tracks and writes the leading boxes of a new file
    // (isommf_pause.cpp).
    HRESULT STDMETHODCALLTYPE Pause() override;
    // Ends the engine and finishes the file: media-data size, movie header, file size (isommf_stop.cpp).
    // A failed write to the file is reported to the graph (EC_ERRORABORT) and returned.
    HRESULT STDMETHODCALLTYPE Stop() override;

    // IQVM4MUXER (contracts in qvm4muxer.h).
    HRESULT STDMETHODCALLTYPE GetSupportedFileTypes(DWORD* mask) override;
    HRESULT STDMETHODCALLTYPE SetFileType(DWORD flag) override;
    HRESULT STDMETHODCALLTYPE GetFileType(DWORD* flag) override;
    HRESULT STDMETHODCALLTYPE SetBitrate(BitrateRecord* record) override;
    HRESULT STDMETHODCALLTYPE GetBitrate(BitrateRecord* record) override;
    HRESULT STDMETHODCALLTYPE SetDescription(const WCHAR* text, MuxDateTime dateTime) override;
    HRESULT STDMETHODCALLTYPE GetDescription(const WCHAR** text, MuxDateTime* dateTime) override;
    HRESULT STDMETHODCALLTYPE GetStreamTime(DWORD selector, REFERENCE_TIME* time) override;

    // IQVM4MuxInfo (contracts in qvm4muxer.h).
    HRESULT STDMETHODCALLTYPE GetInfo(DWORD id, void* buffer) override;
    HRESULT STDMETHODCALLTYPE SetInfo(DWORD id, const void* argument) override;

    // ISpecifyPropertyPages: the page only when the registry switch M4MuxShowPage is 1, else an empty
    // list (S_OK, no elements).
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;

    // The two ways bytes reach the output, each under the filter lock at bytesWritten: media samples
    // stamped with byte offsets through the output pin, or seek-and-write on the peer's IStream.
    HRESULT WriteSequential(const std::uint8_t* bytes, std::uint32_t length, std::int64_t* offset);
    HRESULT WriteDirect(const std::uint8_t* bytes, std::uint32_t length, std::int64_t* offset);
    // The engine's write callback, registered at construction with the filter as context: `target`
    // non-zero writes sequentially, 0 directly. 1 when written (and for a null filter), 0 on failure.
    static int EngineWrite(void* filter, const std::uint8_t* data, std::uint32_t length,
                           std::int64_t* position, int target);
    // The engine's hold callback, registered likewise: takes (`hold` 1) or gives up (0) the filter lock
    // over a batch of the worker's writes; the lock is re-entrant, so each write still takes it too.
    static void EngineHold(void* filter, int hold);
    // The engine's index callback, registered likewise: writes one side-file record; a failed write is
    // reported to the graph as event 0x91A0 with the system error code. Before the video record, which
    // starts a pair, the output's media is committed to disk; when that fails the pair is not written.
    // E_POINTER for a null filter.
    static HRESULT EngineSideFileCallback(void* filter, const SideFileRecordDesc* record);
    // The engine's key-frame callback, registered likewise: the header kept current is refreshed there
    // when its schedule says so (header_refresh.cpp).
    static void EngineKeyFrame(void* filter, std::int64_t keyTime);
    // IStream::Commit on the output pin's peer, where it offers one. S_OK without a peer or a stream.
    HRESULT CommitOutput();

    // MuxPinOwner (mux_pin_owner.h); each operation takes the lock of the run-time group it changes.
    const MuxSettings& Config() const override { return settings_; }
    MuxManager& Engine() override { return engine_; }
    JoinPoint Join() const override;
    bool ClaimConnection(PinMedia media) override;
    void ReleaseConnection(PinMedia media) override;
    HRESULT ContinueAtConnect(IStream* stream) override;
    void NoteStreamDescribed(const StreamDescription& description) override;
    void NoteFirstSample(std::uint32_t trackId, REFERENCE_TIME start) override;
    void SwitchMovieTimescale(std::uint32_t timescale) override;
    void NoteAudioChannels(std::uint32_t channels) override;
    void NoteKeyFrame(REFERENCE_TIME start) override;
    HRESULT EndOfStreamFromPin() override;

    // The configuration, which the controls (and a continuation that starts afresh) change.
    MuxSettings& Settings() { return settings_; }
    const MuxSettings& Settings() const { return settings_; }
    const InfoRecords& Records() const { return records_; }
    CISOMMOPin& OutputPin() { return outputPin_; }
    // The run-time record, each group copied under its own lock.
    MuxRunState RunState() const;
    // A continuation at the output pin's connection (continuation.cpp) sets where new samples join the
    // kept ones (stream lock) and where new media data go (filter lock).
    void SetJoin(const JoinPoint& join);
    void SetBytesWritten(std::int64_t position);
    // A continue request that finds nothing to continue ends, and the run records afresh (filter lock).
    void RecordAfresh();
    // Where a continued file's media data lie and where new ones go (filter lock).
    void ContinueStoredMedia(const ContinuedLayout& layout, std::int64_t position);
    // What the leading boxes depend on, the same at Pause and at Stop.
    FileHeadInfo HeadInfo() const;
    // Connected input pins numbered at the latest Pause.
    std::uint32_t ConnectedInputCount() const { return connectedInputs_; }

    // The recovery side file (side_file_writer.cpp). CreateSideFile: E_ACCESSDENIED unless the continue
    // mode is 2, else a new side file at the mode's path (see SideFileWriter::Create).
    HRESULT CreateSideFile();
    // A recording in mode 2 that will have no side file, and why (the system error code).
    void NoteSideFileUnavailable(DWORD error);
    // At the start of a fresh recording in mode 2: the open side file drops any earlier records and takes
    // the inputs' formats record (event 0x91A0 when it cannot); without one, ReportMissingSideFile.
    void StartSideFile();
    // Event 0x91A3 with the error noted, when mode 2 has no open side file.
    void ReportMissingSideFile();
    SideFileWriter& SideFile() { return sideFile_; }

  private:
    IUnknown* position_ = nullptr;  // the pass-through seeking object, made on first request
    mutable CCritSec filterLock_;
    std::vector<std::unique_ptr<CISOMMIPin>> inputPins_;
    CISOMMOPin outputPin_;
    MuxSettings settings_;
    InfoRecords records_;  // payload, spherical-video and spatial-audio records
    MuxRunState run_;      // each group under the lock it names
    mutable CCritSec streamLock_;
    mutable CCritSec endOfStreamLock_;
    SideFileWriter sideFile_;  // outlives the engine, whose worker writes to it
    DWORD sideFileError_ = 0;  // why the side file of mode 2 is not open
    bool pairWithoutMedia_ = false;  // the worker's: the current pair's media could not be committed
    MuxManager engine_;
    std::uint32_t connectedInputs_ = 0;
    bool fileStarted_ = false;  // the leading boxes of this file are written; cleared when it is finished

    // The stream lock's group of the run-time record, copied under the lock.
    MuxRunState::StreamLocked StreamFacts() const;
    // ftyp, profile box, reserved area, vendor uuid, free and the mdat header, through sequential delivery.
    void WriteLeadingBoxes();
    // Keeps the first failed output write of the run (filter lock held); returns `hr`.
    HRESULT KeepWriteFailure(HRESULT hr);
    // The finalisation steps under the filter lock; the first failed write's result, else S_OK.
    HRESULT FinishFile(IStream* stream);
    // The codec fields of the profile box, in the flavours that have one.
    std::vector<FilePatch> ProfilePatches(const std::vector<const StreamState*>& tracks) const;
    // The connected streams with a kind, their durations worked out in their records (movie_header.cpp).
    std::vector<const StreamState*> RecordedTracks();
    // The moov of `tracks`; `final` at Stop, where a PSP date taken from the clock stays in the settings.
    // Tracks left out for want of memory are counted in *tracksLeftOut when given; empty when the header
    // itself cannot be built.
    std::vector<std::uint8_t> BuildMovie(const std::vector<const StreamState*>& tracks, bool final,
                                         std::uint32_t* tracksLeftOut = nullptr);

    // The header kept current (header_refresh.cpp). At Pause: whether this recording keeps it, and the
    // reserved size that gives each slot the estimate; the first bytes of the reserved area.
    bool KeepsHeaderCurrent() const;
    std::uint64_t StartHeaderSlots(std::uint64_t headerEstimate);
    // At a video key frame: when due, the header of what is written goes into the idle slot, and the
    // slot is switched live once the media and it are on disk.
    void RefreshHeader(std::int64_t keyTime);
    // At Stop: the final header into the idle slot and switched live, or, too large for it, behind the
    // media data and the slots hidden.
    void FinishRobustFile(FileFinisher& file, const std::vector<const StreamState*>& tracks,
                          const std::vector<std::uint8_t>& moov, std::uint64_t bytesWritten);
    RobustHeaderState robust_;

    // M4MUX_EC_MPEG_AUDIO_ENTRY_UNREAD for each MPEG audio track a file finished without error holds in
    // the legacy sample entry, which common players do not decode.
    void NoteUnreadMpegAudioEntries();
};
