// Win32 integer types, HRESULT codes and REFERENCE_TIME: the only platform names that the pure code
// (analysis/, iso/) may use. On Windows they come from the toolchain's headers.
#pragma once

#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <strmif.h>
#include <windows.h>
#else
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using REFERENCE_TIME = std::int64_t;

#define TRUE 1
#define FALSE 0

// Only the sign decides, so S_FALSE counts as success; code that must tell it from S_OK has to
// compare explicitly.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The failure codes have the top bit set and become negative once cast to the signed 32-bit
// HRESULT, which is what FAILED tests.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// Codes of the form 0x8007xxxx carry a Win32 error in the low 16 bits: 5 here matches
// ERROR_ACCESS_DENIED.
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
#endif

// Checked on both branches; a 64-bit long behind LONG or ULONG would stop the build here.
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4, "Win32 widths");
// WCHAR must be one UTF-16 unit, so a four-byte wchar_t cannot take its place.
static_assert(sizeof(REFERENCE_TIME) == 8 && sizeof(WCHAR) == 2, "Win32 widths");
