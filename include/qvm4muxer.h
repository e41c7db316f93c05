// qvm4muxer.h — what an application needs to drive the Quorvelan MPEG-4 Muxer filter (qvm4muxer.ax):
// the class identifiers, the two custom interfaces IQVM4MUXER and IQVM4MuxInfo, the records passed
// through them, the info identifiers and the private media subtypes the filter recognises. It serves C and
// C++ alike. docs/APPLICATIONS.md tells how to build a graph with the filter: the media types its input
// pins accept (with the standard subtypes and what their format blocks must hold), the order of the calls,
// the downstream writer, and which calls are safe from which thread while the graph runs.
//
// The identifiers are declared with DEFINE_GUID: exactly one source file of a program defines them by
// including <initguid.h> before this header; every other file only sees their declarations.
//
// Conventions of both interfaces:
// - Every method returns an HRESULT; the codes each method can answer are listed with it.
// - Settings change only while the filter is Stopped. The IQVM4MUXER setters answer E_ACCESSDENIED
//   otherwise; IQVM4MuxInfo::SetInfo answers VFW_E_WRONG_STATE (0x80040227) for every identifier except
//   M4MuxInfoExpectedDuration.
// - Ownership: the filter copies whatever it is given (texts, records, payload bytes, mesh bytes) and keeps
//   no caller pointer; the caller may free its own buffers as soon as the call returns. Nothing the filter
//   hands out is to be freed by the caller.
// - Records are little-endian with the layout of 32-bit Windows (a pointer takes 4 bytes there). The 64-bit
//   module keeps the field order and widths; only pointer fields grow, to 8 bytes at the same 4-byte packing.
//
// Choices this filter makes where a caller could pass more than a field holds:
// - A description or a path of 260 UTF-16 units or more (the fields hold 259 units and a terminator) is
//   refused with E_INVALIDARG and nothing is stored; the filter never cuts a text.
// - A spatial-audio record whose channel count exceeds the 42 channel-map entries it holds is refused with
//   E_INVALIDARG and any earlier spatial-audio record is kept.
// - A payload file of 4 GiB or more cannot be held by the 32-bit payload size and is refused with E_FAIL.
// - Bit rates left at 0 are derived when the graph is paused (GetBitrate returns them afterwards): video
//   average = the format's dwBitRate, or 67,108,864; video maximum = min(2 x dwBitRate, 1,500,000), or twice
//   the average; audio average = the format's nAvgBytesPerSec x 8, or 131,072; audio maximum = the format's
//   nAvgBytesPerSec x 8. A derived maximum is raised to its average; rates the caller set are kept.
#pragma once

#ifdef _WIN32
#include <objbase.h>
#include <strmif.h>
#else
#include "platform/com.h"
#endif

// The header needs C99 or C++98 at least; C11 and C++11 add the layout checks and fixed enumeration widths.
#ifdef __cplusplus
#include <cstddef>
#if __cplusplus >= 201103L
// Enumerations keep the width of the DWORD they travel in.
#define QVM4_ENUM_BASE(type) : type
#else
#define QVM4_ENUM_BASE(type)
#endif
#else
#include <assert.h>
#include <stddef.h>
#define QVM4_ENUM_BASE(type)
#endif

// ---- Class identifiers -------------------------------------------------------------------------------

// The filter, "Quorvelan MPEG-4 Muxer".
// {D3499B7D-7B45-4024-882F-6BF6E39CF73A}
DEFINE_GUID(CLSID_QVM4Muxer, 0xd3499b7d, 0x7b45, 0x4024, 0x88, 0x2f, 0x6b, 0xf6, 0xe3, 0x9c, 0xf7, 0x3a);

// Its property page, "Quorvelan MPEG-4 Muxer Property Page".
// {6E5513ED-35BD-43BD-888E-81A528757B47}
DEFINE_GUID(CLSID_QVM4MuxerPropertyPage, 0x6e5513ed, 0x35bd, 0x43bd,
            0x88, 0x8e, 0x81, 0xa5, 0x28, 0x75, 0x7b, 0x47);

// {7EFCF4CF-D46F-4F28-A220-528E82000D10}
DEFINE_GUID(IID_IQVM4MUXER, 0x7efcf4cf, 0xd46f, 0x4f28, 0xa2, 0x20, 0x52, 0x8e, 0x82, 0x00, 0x0d, 0x10);

// {D28677B2-8D5E-493A-B50B-1E9BE736F731}
DEFINE_GUID(IID_IQVM4MuxInfo, 0xd28677b2, 0x8d5e, 0x493a, 0xb5, 0x0b, 0x1e, 0x9b, 0xe7, 0x36, 0xf7, 0x31);

// ---- Private media subtypes --------------------------------------------------------------------------
// Subtypes an encoder may use to announce its stream to the filter. The first three are listed in the
// filter's registration; the others are recognised at connection only.

// MPEG-4 Visual (registered). {903C8399-B72E-48A9-9C3D-16F0680B50CC}
DEFINE_GUID(MEDIASUBTYPE_QVM4_RegVideoMpeg4, 0x903c8399, 0xb72e, 0x48a9,
            0x9c, 0x3d, 0x16, 0xf0, 0x68, 0x0b, 0x50, 0xcc);
// A private video format, carried without a sample description (registered).
// {6B39DE50-D953-4387-A516-774AFE76CDD3}
DEFINE_GUID(MEDIASUBTYPE_QVM4_RegVideoPrivate, 0x6b39de50, 0xd953, 0x4387,
            0xa5, 0x16, 0x77, 0x4a, 0xfe, 0x76, 0xcd, 0xd3);
// AMR narrow-band (registered). {758F0B85-804C-4928-B766-DCA87FF6BEA0}
DEFINE_GUID(MEDIASUBTYPE_QVM4_RegAudioAmrNb, 0x758f0b85, 0x804c, 0x4928,
            0xb7, 0x66, 0xdc, 0xa8, 0x7f, 0xf6, 0xbe, 0xa0);
// MPEG-4 Visual. {16CBB574-9214-440A-9B61-75C1E3C90D7D}
DEFINE_GUID(MEDIASUBTYPE_QVM4_Mpeg4Video, 0x16cbb574, 0x9214, 0x440a,
            0x9b, 0x61, 0x75, 0xc1, 0xe3, 0xc9, 0x0d, 0x7d);
// H.264 in Annex B byte-stream form. {539B20D1-FEBE-4D59-B0A2-268A2486D2A7}
DEFINE_GUID(MEDIASUBTYPE_QVM4_H264, 0x539b20d1, 0xfebe, 0x4d59,
            0xb0, 0xa2, 0x26, 0x8a, 0x24, 0x86, 0xd2, 0xa7);
// AAC raw frames. {41BD6F9A-50C0-4182-B8BB-E15A86B77C22}
DEFINE_GUID(MEDIASUBTYPE_QVM4_Aac, 0x41bd6f9a, 0x50c0, 0x4182,
            0xb8, 0xbb, 0xe1, 0x5a, 0x86, 0xb7, 0x7c, 0x22);
// MPEG-1 audio. {376C73B6-E536-4767-A6F5-5653EE5E7E6C}
DEFINE_GUID(MEDIASUBTYPE_QVM4_MpegAudio, 0x376c73b6, 0xe536, 0x4767,
            0xa6, 0xf5, 0x56, 0x53, 0xee, 0x5e, 0x7e, 0x6c);
// MPEG-2 audio. {801B6002-C8EA-4DB0-AEA9-7114B29F963D}
DEFINE_GUID(MEDIASUBTYPE_QVM4_Mpeg2Audio, 0x801b6002, 0xc8ea, 0x4db0,
            0xae, 0xa9, 0x71, 0x14, 0xb2, 0x9f, 0x96, 0x3d);

// ---- Values of IQVM4MUXER ----------------------------------------------------------------------------

// File-type flags of SetFileType/GetFileType/GetSupportedFileTypes.
enum M4MuxFileTypeFlag QVM4_ENUM_BASE(DWORD) {
    M4MuxFileType3gpp = 0x01,   // "3GPP"
    M4MuxFileTypePsp = 0x02,    // "MP4 (PSP)"
    M4MuxFileTypeMp4 = 0x04,    // "MP4", the initial type
    M4MuxFileTypeIpod = 0x08,   // "MP4 (iPod)"
    M4MuxFileTypeXavcS = 0x10,  // "MP4 (XAVCS)"
    M4MuxFileType360 = 0x20,    // "MP4 (360)"
    M4MuxFileTypeAll = 0x3F,
};

// Selectors of GetStreamTime.
enum M4MuxStreamTimeSelector QVM4_ENUM_BASE(DWORD) {
    M4MuxStreamTimeLatest = 0,    // the largest time among recognised streams, never below 0
    M4MuxStreamTimeEarliest = 1,  // the smallest positive time among recognised streams (0 if none)
    M4MuxStreamTimeVideo = 2,     // the video stream's time
    M4MuxStreamTimeAudio = 3,     // the audio stream's time
};

// Bit rates in bits per second; 0 asks the filter to derive a value when the graph is paused.
// dwReserved1 says what dwReserved2 carries: 0 or 3 nothing, 1 the interleave mode (0, 1 "Interleave
// Control", 2 "Interleave Full"); any other value is invalid.
typedef struct BitrateRecord {
    DWORD dwVideoAvgBitrate;
    DWORD dwVideoMaxBitrate;
    DWORD dwAudioAvgBitrate;
    DWORD dwAudioMaxBitrate;
    DWORD dwReserved1;
    DWORD dwReserved2;
} BitrateRecord;

// PSP modification time. A year of 0 means "not given": the file then carries the current UTC time.
typedef struct MuxDateTime {
    WORD year;
    WORD month;
    WORD day;
    WORD hour;
    WORD minute;
    WORD second;
} MuxDateTime;

// Length in UTF-16 units of the description and path fields, terminator included.
enum M4MuxTextLength QVM4_ENUM_BASE(size_t) { kM4MuxTextUnits = 260 };

// ---- Values of IQVM4MuxInfo --------------------------------------------------------------------------

enum M4MuxInfoId QVM4_ENUM_BASE(DWORD) {
    M4MuxInfoReserveHeader = 0x8001,     // Set, DWORD 0 or 1: reserve room for the movie header up front
    M4MuxInfoExpectedDuration = 0x8002,  // Set, LONGLONG > 0 (100 ns); accepted in every filter state
    M4MuxInfoLastSyncTime = 0x8003,      // Get, LONGLONG: start time of the latest video sync sample
    M4MuxInfoWriteUuidBox = 0x8004,      // Set, DWORD: non-zero writes the fixed "uuid" box after "ftyp"
    M4MuxInfoWriteCameraUdta = 0x8005,   // Set, DWORD: non-zero adds the camera "udta" box
    M4MuxInfoTags = 0x8006,              // Set, M4MuxTagsRecord
    M4MuxInfoPspMp42Brand = 0x8007,      // Set, DWORD 0 or 1: "mp42" instead of "MSNV" as major brand
    M4MuxInfoFrameParser = 0x8008,       // Get/Set, DWORD: 1 splits incoming samples into frames
    M4MuxInfoUserPayload = 0x8009,       // Set, M4MuxPayloadRecord
    M4MuxInfoRotation = 0x800A,          // Set, DWORD: display rotation of the video track in quarter
                                         // turns clockwise, 0..3 (not degrees: 4 and above, 90 among
                                         // them, are refused with E_INVALIDARG)
    M4MuxInfoContinueStream = 0x800B,    // Set, DWORD: non-zero continues the file in the output stream
    M4MuxInfoResumeTime = 0x800C,        // Get, LONGLONG: time at which the continued file resumes
    M4MuxInfoSpatialAudio = 0x800D,      // Set, M4MuxSpatialAudioRecord
    M4MuxInfoSphericalVideo = 0x800E,    // Set, M4MuxSphericalVideoRecord
    M4MuxInfoContinueMode = 0x800F,      // Set, M4MuxContinueRecord
    M4MuxInfoRunGate = 0x8010,           // Get/Set, DWORD: 1 holds incoming samples from Pause until Run
    M4MuxInfoMpegAudioEntry = 0x8011,    // Get/Set, DWORD M4MuxMpegAudioEntry: sample entry of MPEG-1/2 audio
    M4MuxInfoContinueCut = 0x8012,       // Get, LONGLONG: stored media left out where the continued file joins
    M4MuxInfoRobustHeader = 0x8013,      // Get/Set, DWORD seconds, 0 = off: keep the reserved header current
    M4MuxInfoRecoverableUntil = 0x8014,  // Get, LONGLONG (100 ns): media time on disk and described there
    M4MuxInfoReserveLeft = 0x8015,       // Get, LONGLONG: bytes the next header may still grow by
    // Get/Set, char[4]: the track's language, an ISO 639-2/T code of three lowercase letters and a zero
    // ("eng" initially, "und" for none); a bibliographic form such as "ger" is kept as its terminology
    // form "deu". Anything else → E_INVALIDARG.
    M4MuxInfoVideoLanguage = 0x8016,
    M4MuxInfoAudioLanguage = 0x8017,
    // Get/Set, LONGLONG: the creation time of the movie, track and media headers (their modification time
    // is always the time the file is finished). 0, the initial value: the time the file is finished;
    // M4MuxCreationTimeAtRun: the time of the first Run after Pause (a file finished without running gets
    // the finishing time); any other value a UTC file time (100 ns since 1601) from 1904 on, else
    // E_INVALIDARG.
    M4MuxInfoCreationTime = 0x8018,
};

// The largest value of M4MuxInfoRotation: three quarter turns (270 degrees).
enum M4MuxRotationLimit QVM4_ENUM_BASE(DWORD) { kM4MuxRotationMax = 3 };

// M4MuxInfoCreationTime: stamp the time of Run.
#define M4MuxCreationTimeAtRun ((LONGLONG)-1)

// Values of M4MuxInfoMpegAudioEntry.
enum M4MuxMpegAudioEntry QVM4_ENUM_BASE(DWORD) {
    M4MuxMpegAudioLegacy = 0,    // "m1l2" / "m2l2" entries, the initial value. Common players do not
                                 // decode them: set M4MuxMpegAudioStandard for files that play; the filter
                                 // sends M4MUX_EC_MPEG_AUDIO_ENTRY_UNREAD when it writes one
    M4MuxMpegAudioStandard = 1,  // "mp4a" with an "esds" of object type 0x6B (0x69 below 32 kHz), which
                                 // common players decode
};

// Modes of M4MuxPayloadRecord.
enum M4MuxPayloadMode QVM4_ENUM_BASE(DWORD) {
    M4MuxPayloadFromMemory = 0,  // copy `size` bytes from `data` (any mode other than 1 does this)
    M4MuxPayloadFromFile = 1,    // read the whole file named by `path`
};

// Modes of M4MuxContinueRecord.
enum M4MuxContinueMode QVM4_ENUM_BASE(DWORD) {
    M4MuxContinueOff = 0,
    M4MuxContinueStream = 1,    // continue the file held by the downstream stream
    M4MuxContinueSideFile = 2,  // recover an interrupted file with the side file named in the record
};

// Returned by the output pin's connection (IPin::Connect / ReceiveConnection of the peer fail with it)
// when continue mode 1 or 2 is set and the file cannot be continued: in mode 1 the downstream stream holds
// bytes that are not a finished file of this muxer with the connected inputs' formats; in mode 2 the
// downstream stream or the side file holds bytes and the side file yields no record pair that describes
// the stream's media data. Nothing is written to the stream and the side file keeps its bytes. A stream
// that is empty (and in mode 2 a side file that is absent or holds no record) is not refused: the filter
// then records a fresh file.
#define M4MUX_E_CANNOT_CONTINUE ((HRESULT)0x80040A01L)

// Graph event sent when a record of the recovery side file cannot be written (a full disk): parameter 1
// is the system error code, parameter 2 is 0. The recording goes on; what was not recorded in the side
// file cannot be recovered should the recording be interrupted.
#define M4MUX_EC_SIDE_FILE_WRITE_FAILED 0x91A0L

// Graph event sent at Stop when samples the filter accepted are not in the file, as their writes
// failed or, for an HEVC input stopped without its end of stream, as the frame parser still held the
// last access unit: parameter 1 is the number of video samples, parameter 2 that of audio samples. The
// samples before and after them keep their times.
#define M4MUX_EC_SAMPLES_DROPPED 0x91A1L

// Graph event sent at Stop when the movie header does not describe every track, as memory ran out while
// it was built: parameter 1 is E_OUTOFMEMORY, parameter 2 the number of tracks left out. When that is
// every track (or the header itself could not be built), Stop returns E_OUTOFMEMORY.
#define M4MUX_EC_HEADER_WRITE_FAILED 0x91A2L

// Graph event sent at the start of a run in continue mode 2 when the recording has no side file: it could
// not be created (a missing folder, no permission), its header could not be written, or the layout asked
// for (a reserved header) is one the side file cannot describe. Parameter 1 is the system error code
// (ERROR_NOT_SUPPORTED for the layout), parameter 2 is 0. The recording goes on unprotected.
#define M4MUX_EC_SIDE_FILE_UNAVAILABLE 0x91A3L

// Graph event sent once when a header kept current (M4MuxInfoRobustHeader) no longer fits its half of the
// reserved area, or could not be written: parameter 1 is the size in bytes of the header, parameter 2 the
// size of the half (0 when a write to the output failed). The recording goes on; the file on disk keeps describing the media up to the last header that
// fitted, and at Stop the final header goes behind the media data.
#define M4MUX_EC_HEADER_REFRESH_STOPPED 0x91A4L

// Graph event sent when the graph stops and the file, finished without error, holds an MPEG-1/2 audio
// track in the "m1l2"/"m2l2" sample entry (M4MuxMpegAudioLegacy, the initial value of
// M4MuxInfoMpegAudioEntry), which the common players and parsers (ffmpeg, GStreamer, VLC, browsers) do not
// decode in any of the file types: parameter 1 is the sample entry's four-character code (first character
// in the low byte), parameter 2 the file type flag (M4MuxFileType...). The file is complete; set
// M4MuxMpegAudioStandard before the next recording for an "mp4a" entry that plays.
#define M4MUX_EC_MPEG_AUDIO_ENTRY_UNREAD 0x91A6L

// Graph event sent once a run, while streaming, when the video stream states its colour or HDR metadata
// and the chosen file type's fixed sample entry (MP4 (PSP), MP4 (XAVCS)) has no room for them: parameter 1
// holds the M4MuxUncarried bits of what is left out, parameter 2 the file type flag. The file is written
// as ever; players that read the stream itself still find the values there.
#define M4MUX_EC_FLAVOUR_CANNOT_CARRY 0x91A5L
#define M4MuxUncarriedColour 0x1L            // the colour description (primaries, transfer, matrix, range)
#define M4MuxUncarriedMasteringDisplay 0x2L  // the mastering display's colour volume
#define M4MuxUncarriedLightLevel 0x4L        // the content light levels

#pragma pack(push, 4)

// Text tags; each field is an 8-bit string ended by a zero byte within the field (a field without one
// counts as empty).
typedef struct M4MuxTagsRecord {
    char title[256];
    char artist[256];
    char album[256];
    char year[256];
    char genre[256];
    char comment[256];
    DWORD trackNumber;
} M4MuxTagsRecord;

// Bytes that the filter puts into a track-level "uuid" box of the video track.
typedef struct M4MuxPayloadRecord {
    DWORD mode;                   // M4MuxPayloadMode
    WCHAR path[kM4MuxTextUnits];  // mode 1: zero-terminated path of the payload file
    const BYTE* data;             // other modes: the bytes, copied by the filter during SetInfo
    DWORD size;                   // other modes: their count
} M4MuxPayloadRecord;

typedef struct M4MuxContinueRecord {
    DWORD mode;                   // M4MuxContinueMode
    WCHAR path[kM4MuxTextUnits];  // mode 2: zero-terminated path of the recovery side file
    DWORD unused;
    DWORD mediaLengthLow;   // mode 2: byte length of the interrupted media file, low half
    DWORD mediaLengthHigh;  // and high half
} M4MuxContinueRecord;

// Ambisonic description written as the audio track's "SA3D" box.
enum M4MuxSpatialLimit QVM4_ENUM_BASE(size_t) { kM4MuxMaxSpatialChannels = 42 };
typedef struct M4MuxSpatialAudioRecord {
    DWORD size;  // not read by the filter
    BYTE version;
    BYTE ambisonicType;
    BYTE unused1[2];
    DWORD ambisonicOrder;
    BYTE channelOrdering;
    BYTE normalization;
    BYTE unused2[2];
    DWORD channelCount;  // N, at most kM4MuxMaxSpatialChannels
    DWORD channelMap[kM4MuxMaxSpatialChannels];
} M4MuxSpatialAudioRecord;

// Spherical-video description written as the video track's "st3d"/"sv3d" boxes in "MP4 (360)" files.
typedef struct M4MuxSphericalVideoRecord {
    DWORD size;          // not read by the filter
    BYTE sphericalFlag;  // both flags must be non-zero for the boxes to be written
    BYTE stitchedFlag;
    BYTE unused1[2];
    DWORD projection;  // 1 equirectangular, 2 cube map, 3 mesh
    DWORD stereoMode;  // 1 mono, 2 left-right, 3 top-bottom, 4 custom
    DWORD yaw;         // 16.16 fixed-point degrees, as they are
    DWORD pitch;
    DWORD roll;
    DWORD meshLength;  // projection 3: at least 9 bytes
    const BYTE* mesh;  // projection 3: the mesh bytes, copied by the filter during SetInfo
    BYTE unused2[40];
} M4MuxSphericalVideoRecord;

#pragma pack(pop)

// Layouts: 32-bit Windows sizes, with pointer fields growing on a 64-bit build.
#if (defined(__cplusplus) && __cplusplus >= 201103L) || \
    (!defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
static_assert(sizeof(BitrateRecord) == 24, "record layout");
static_assert(sizeof(MuxDateTime) == 12, "record layout");
static_assert(sizeof(M4MuxTagsRecord) == 1540, "record layout");
static_assert(sizeof(M4MuxPayloadRecord) == 528 + sizeof(void*), "record layout");
static_assert(offsetof(M4MuxPayloadRecord, data) == 524, "record layout");
static_assert(sizeof(M4MuxContinueRecord) == 536, "record layout");
static_assert(offsetof(M4MuxContinueRecord, mediaLengthLow) == 528, "record layout");
static_assert(sizeof(M4MuxSpatialAudioRecord) == 188, "record layout");
static_assert(offsetof(M4MuxSpatialAudioRecord, channelMap) == 20, "record layout");
static_assert(sizeof(M4MuxSphericalVideoRecord) == 72 + sizeof(void*), "record layout");
static_assert(offsetof(M4MuxSphericalVideoRecord, mesh) == 32, "record layout");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(M4MuxPayloadRecord) == 532 && sizeof(M4MuxSphericalVideoRecord) == 76, "record layout");
#endif
#endif

// ---- Interfaces --------------------------------------------------------------------------------------
// Declared for C++ (DECLSPEC_UUID, so that __uuidof and IID_PPV_ARGS work) and for C (a vtable of
// function pointers, each taking the interface pointer first; with COBJMACROS the IQVM4MUXER_Method(p, ...)
// macros call through it).

#undef INTERFACE
#define INTERFACE IQVM4MUXER
// File type, bit rates, PSP description and elapsed stream time.
DECLARE_INTERFACE_IID_(IQVM4MUXER, IUnknown, "7EFCF4CF-D46F-4F28-A220-528E82000D10") {
    BEGIN_INTERFACE
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** object) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;

    // The file types this filter can write: M4MuxFileTypeAll. Null → E_POINTER.
    STDMETHOD(GetSupportedFileTypes)(THIS_ DWORD* mask) PURE;

    // Selects the file type by one flag: 0x01 "3GPP" (also sets interleave mode 0); 0x02, 0x04, 0x08, 0x10,
    // 0x20 (also set interleave mode 2). Any other value, 0 and combinations included → E_INVALIDARG with
    // nothing changed. Not Stopped → E_ACCESSDENIED.
    STDMETHOD(SetFileType)(THIS_ DWORD flag) PURE;

    // The flag of the current file type. Null → E_POINTER. Any state.
    STDMETHOD(GetFileType)(THIS_ DWORD* flag) PURE;

    // Stores all six words. Null → E_POINTER; not Stopped → E_ACCESSDENIED. An invalid dwReserved1, or
    // dwReserved1 1 with dwReserved2 above 2 → E_INVALIDARG: then only the two audio bit rates are stored
    // and the whole stored record is copied back into *record.
    STDMETHOD(SetBitrate)(THIS_ BitrateRecord* record) PURE;

    // Copies the stored bit rates into *record. When record->dwReserved1 is 1 on entry, dwReserved2 returns
    // the interleave mode; otherwise both reserved words return 0. Null → E_POINTER. Any state.
    STDMETHOD(GetBitrate)(THIS_ BitrateRecord* record) PURE;

    // PSP description (zero-terminated, copied; null clears it) and modification time. Not Stopped →
    // E_ACCESSDENIED; 260 units or more → E_INVALIDARG with nothing stored.
    STDMETHOD(SetDescription)(THIS_ const WCHAR* text, MuxDateTime dateTime) PURE;

    // *text receives the filter's own description buffer: valid while the filter lives, not to be freed
    // or written by the caller. *dateTime receives a copy. Either pointer null → E_POINTER. Any state.
    STDMETHOD(GetDescription)(THIS_ const WCHAR** text, MuxDateTime* dateTime) PURE;

    // Elapsed stream time in 100 ns by M4MuxStreamTimeSelector; -1 when no stream qualifies or the selector
    // is unknown (still S_OK). Null → E_POINTER.
    STDMETHOD(GetStreamTime)(THIS_ DWORD selector, REFERENCE_TIME* time) PURE;
    END_INTERFACE
};

#undef INTERFACE
#define INTERFACE IQVM4MuxInfo
// Keyed options of the writer (M4MuxInfoId). Each identifier is accepted by one of the two methods (two by
// both); the other answers E_INVALIDARG.
DECLARE_INTERFACE_IID_(IQVM4MuxInfo, IUnknown, "D28677B2-8D5E-493A-B50B-1E9BE736F731") {
    BEGIN_INTERFACE
    STDMETHOD(QueryInterface)(THIS_ REFIID riid, void** object) PURE;
    STDMETHOD_(ULONG, AddRef)(THIS) PURE;
    STDMETHOD_(ULONG, Release)(THIS) PURE;

    // Writes the value of `id` into `buffer`: 8 bytes for M4MuxInfoLastSyncTime, M4MuxInfoResumeTime and
    // M4MuxInfoCreationTime and M4MuxInfoContinueCut, a DWORD for M4MuxInfoFrameParser, M4MuxInfoRunGate and
    // M4MuxInfoMpegAudioEntry, 4 chars for the languages. M4MuxInfoRobustHeader
    // (DWORD), M4MuxInfoRecoverableUntil and M4MuxInfoReserveLeft (8 bytes each; 0 before the first header
    // of a recording is on disk, and while not recording robustly) are read in every state. Null buffer or an
    // identifier without Get → E_INVALIDARG. M4MuxInfoResumeTime, M4MuxInfoContinueCut: not Stopped →
    // VFW_E_WRONG_STATE; M4MuxInfoContinueStream 0 → E_ACCESSDENIED; no file being continued → E_FAIL.
    STDMETHOD(GetInfo)(THIS_ DWORD id, void* buffer) PURE;

    // Copies the argument of `id` (the type named at each identifier). Null argument or an identifier
    // without Set → E_INVALIDARG; not Stopped → VFW_E_WRONG_STATE (except M4MuxInfoExpectedDuration).
    // Value checks: ReserveHeader, PspMp42Brand and MpegAudioEntry 0 or 1; ExpectedDuration > 0;
    // RobustHeader at most 86400 seconds (it acts only with ReserveHeader 1);
    // SphericalVideo with projection 3 needs meshLength >= 9 (else E_INVALIDARG and no record is kept);
    // SpatialAudio needs channelCount <= 42; paths and texts below 260 units. UserPayload in mode 1 reads the
    // file now: a missing file → E_INVALIDARG, an empty one or one of 4 GiB or more → E_FAIL, and no payload
    // is kept. Failed allocations → E_OUTOFMEMORY.
    STDMETHOD(SetInfo)(THIS_ DWORD id, const void* argument) PURE;
    END_INTERFACE
};
#undef INTERFACE

#if defined(__cplusplus) && defined(__CRT_UUID_DECL)
// mingw-w64 g++ knows interface identifiers through these rather than through DECLSPEC_UUID.
__CRT_UUID_DECL(IQVM4MUXER, 0x7efcf4cf, 0xd46f, 0x4f28, 0xa2, 0x20, 0x52, 0x8e, 0x82, 0x00, 0x0d, 0x10)
__CRT_UUID_DECL(IQVM4MuxInfo, 0xd28677b2, 0x8d5e, 0x493a, 0xb5, 0x0b, 0x1e, 0x9b, 0xe7, 0x36, 0xf7, 0x31)
#endif

#if !defined(__cplusplus) && defined(COBJMACROS)
#define IQVM4MUXER_QueryInterface(p, riid, object) (p)->lpVtbl->QueryInterface(p, riid, object)
#define IQVM4MUXER_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IQVM4MUXER_Release(p) (p)->lpVtbl->Release(p)
#define IQVM4MUXER_GetSupportedFileTypes(p, mask) (p)->lpVtbl->GetSupportedFileTypes(p, mask)
#define IQVM4MUXER_SetFileType(p, flag) (p)->lpVtbl->SetFileType(p, flag)
#define IQVM4MUXER_GetFileType(p, flag) (p)->lpVtbl->GetFileType(p, flag)
#define IQVM4MUXER_SetBitrate(p, record) (p)->lpVtbl->SetBitrate(p, record)
#define IQVM4MUXER_GetBitrate(p, record) (p)->lpVtbl->GetBitrate(p, record)
#define IQVM4MUXER_SetDescription(p, text, dateTime) (p)->lpVtbl->SetDescription(p, text, dateTime)
#define IQVM4MUXER_GetDescription(p, text, dateTime) (p)->lpVtbl->GetDescription(p, text, dateTime)
#define IQVM4MUXER_GetStreamTime(p, selector, time) (p)->lpVtbl->GetStreamTime(p, selector, time)
#define IQVM4MuxInfo_QueryInterface(p, riid, object) (p)->lpVtbl->QueryInterface(p, riid, object)
#define IQVM4MuxInfo_AddRef(p) (p)->lpVtbl->AddRef(p)
#define IQVM4MuxInfo_Release(p) (p)->lpVtbl->Release(p)
#define IQVM4MuxInfo_GetInfo(p, id, buffer) (p)->lpVtbl->GetInfo(p, id, buffer)
#define IQVM4MuxInfo_SetInfo(p, id, argument) (p)->lpVtbl->SetInfo(p, id, argument)
#endif
