// The example's input files: each read whole into memory and parsed (stream_parse.h). A real
// application gets its frames from an encoder instead.
#pragma once

#include <string>

#include "stream_parse.h"

// False with `error` set when the file cannot be read or holds no stream of the kind.
bool ReadMpeg4Visual(const std::wstring& path, VideoStream* video, std::string* error);
bool ReadAdts(const std::wstring& path, AudioStream* audio, std::string* error);
