/*
 * Collects, as bits, the colour, mastering display and light level information a video stream
 * states when the file type's profile has no description boxes for it.
 */
#include "pins/uncarried_description.h"

#include "iso/codec_profile.h"
#include "iso/file_profile.h"
#include "iso/picture_description.h"
#include "qvm4muxer.h"

LONG_PTR UncarriedDescription(const StreamState& stream, std::uint32_t fileType) {
    if (ProfileOf(fileType).descriptionBoxes || !IsVideoKind(stream.kind)) return 0;
    LONG_PTR lost = 0;
    if (ColourOf(stream).present) lost |= M4MuxUncarriedColour;
    if (stream.hdr.masteringPresent) lost |= M4MuxUncarriedMasteringDisplay;
    if (stream.hdr.lightLevelPresent) lost |= M4MuxUncarriedLightLevel;
    return lost;
}
