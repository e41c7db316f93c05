// The one header that COM and DirectShow code includes: Win32 kernel names, COM, the DirectShow
// interfaces, media types and format blocks, GUID constants, result and event codes, and the filter
// registration records. On Windows it maps to the toolchain's headers and supplies the few names they
// lack; natively it is our stand-in.
#pragma once

#include "platform/com.h"
#include "platform/win32.h"

#ifdef _WIN32
#include <amvideo.h>
#include <control.h>
#include <dvdmedia.h>
#include <evcode.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

// Subtypes the toolchain declares only in codec headers that this project does not include.
inline constexpr GUID MEDIASUBTYPE_RAW_AAC1 = {
    0x000000ff, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID MEDIASUBTYPE_H264 = {
    0x34363248, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
#ifndef WAVE_FORMAT_RAW_AAC1
#define WAVE_FORMAT_RAW_AAC1 0x00FF
#endif
#ifndef WAVE_FORMAT_MPEG_ADTS_AAC
#define WAVE_FORMAT_MPEG_ADTS_AAC 0x1600
#endif
#ifndef WAVE_FORMAT_MPEG_HEAAC
#define WAVE_FORMAT_MPEG_HEAAC 0x1610
#endif

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX layout");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER layout");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 layout");
static_assert(sizeof(MPEG2VIDEOINFO) == 136, "MPEG2VIDEOINFO layout");
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44, "AM_MEDIA_TYPE layout");
static_assert(sizeof(void*) != 4 || sizeof(AM_MEDIA_TYPE) == 72, "AM_MEDIA_TYPE layout");
#else
#include "platform/dshow_codes.h"
#include "platform/dshow_formats.h"
#include "platform/dshow_guids.h"
#include "platform/dshow_interfaces.h"
#endif

// The setup records a filter module describes itself with; the registration helpers turn them into
// the filter-mapper entry.
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};
