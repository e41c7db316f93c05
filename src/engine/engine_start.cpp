/*
 * Both functions take the flavour's rules from its profile, so the file type itself is never
 * compared here.
 */
#include "engine/engine_start.h"

#include "iso/codec_profile.h"
#include "iso/file_profile.h"

std::uint32_t StallSwitchFor(std::uint32_t fileType, int fileSourceCount) {
    if (!ProfileOf(fileType).stallSwitch) return 0;
    return fileSourceCount >= 2 ? 0 : 1;
}

std::uint32_t NumberTracks(StreamState* const* connected, std::uint32_t count, std::uint32_t fileType) {
    const FileProfile& profile = ProfileOf(fileType);
    std::uint32_t numbered = 0;
    StreamState* only = nullptr;
    for (std::uint32_t i = 0; connected != nullptr && i < count; ++i) {
        StreamState* s = connected[i];
        if (s == nullptr) continue;
        s->trackId = ++numbered;
        if (profile.xavcRules) s->xavcMode = true;
        only = s;
    }
    // `only` holds the last stream numbered, so it is the sole one just when `numbered` is 1; two
    // streams leave the flag untouched.
    if (profile.ipodAudioOnly && numbered == 1 && IsAudioKind(only->kind)) only->ipodAudioOnly = true;
    return numbered;
}
