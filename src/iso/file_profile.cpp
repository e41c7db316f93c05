/*
 * Keeps one constant row per file flavour and finds a row by its type value. The rows are filled
 * by position, so their values must stay in the field order of FileProfile, and a field added in
 * the middle needs its value at the same place in each row. Callers get a reference into the
 * static table, which stays valid for the whole run.
 */
#include "iso/file_profile.h"

namespace {

// clang-format off
constexpr FileProfile kProfiles[] = {
    // type       name           ftyp              M4A    PROF variant AAC detail metadata              track uuid                 1-edit sum    iPod   360    XAVC   PSP    fixed  estimate needed interleave stall  iPod-audio video      audio              describe
    {kFile3gpp,  "3GPP",        FtypImage::k3gpp, false, 0,          0,         MovieMetadata::kNone, TrackUuidRule::kNone,      false, false, false, false, false, false, false, false, true, 0, true,  false, StreamKind::kNone, StreamKind::kNone, true},
    {kFilePsp,   "MP4 (PSP)",   FtypImage::kMsnv, false, 0x00000004, 0x020F,    MovieMetadata::kPsp,  TrackUuidRule::kMetadata,  true,  true,  false, false, false, true,  false, true, false, 2, false, false, StreamKind::kNone, StreamKind::kNone, false},
    {kFileMp4,   "MP4",         FtypImage::kMsnv, true,  0,          0,         MovieMetadata::kNone, TrackUuidRule::kNone,      false, false, false, false, false, false, false, false, true, 2, true,  false, StreamKind::kNone, StreamKind::kNone, true},
    {kFileIpod,  "MP4 (iPod)",  FtypImage::kMsnv, true,  0,          0,         MovieMetadata::kNone, TrackUuidRule::kNone,      false, true,  true,  false, false, false, false, false, true, 2, true,  true,  StreamKind::kNone, StreamKind::kNone, true},
    {kFileXavcs, "MP4 (XAVCS)", FtypImage::kXavc, false, 0x00030002, 0x022A,    MovieMetadata::kXavc, TrackUuidRule::kMetadata,  true,  true,  false, false, true,  false, true,  true, false, 2, false, false, StreamKind::kH264, StreamKind::kAac,  false},
    {kFile360,   "MP4 (360)",   FtypImage::kMsnv, true,  0,          0,         MovieMetadata::kNone, TrackUuidRule::kSpherical, false, false, false, true,  false, false, false, false, true, 2, true,  false, StreamKind::kNone, StreamKind::kNone, true},
};
// clang-format on

}  // namespace

const FileProfile& ProfileOf(std::uint32_t type) {
    for (const FileProfile& p : kProfiles) {
        // Rows are matched by value, not by index: type 5 is found at index 4.
        if (p.type == type) return p;
    }
    // Index 2 has to remain the kFileMp4 row: types such as 0 or 7 match nothing and end here, so
    // a row inserted ahead of it would change their fallback.
    return kProfiles[2];
}
