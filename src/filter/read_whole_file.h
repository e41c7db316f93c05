// ReadWholeFile: the payload file of M4MuxInfoUserPayload, read at once into a buffer the caller owns.
#pragma once

#include <memory>

#include "platform/types.h"

// Reads the whole existing file at `path` (opened for reading, read sharing). Null path or out pointer, or
// a file that cannot be opened → E_INVALIDARG; an empty file, one of 4 GiB or more, or a failed read →
// E_FAIL; no memory → E_OUTOFMEMORY. On success *buffer holds *size bytes; on failure both are cleared.
HRESULT ReadWholeFile(const WCHAR* path, std::unique_ptr<BYTE[]>* buffer, DWORD* size);
