// Which codecs each file type takes. The filter silently leaves out a stream that its file type does not
// describe; the host refuses such an input up front instead, with a message.
#pragma once

#include <string>

#include "es/es_stream.h"
#include "platform/win32.h"

// Empty when the file type (an M4MuxFileType flag) accepts the format; else why not.
std::string FlavourRefusal(DWORD fileTypeFlag, EsFormat format);
