/*
 * Builds the moov box in memory and works out where it goes in the finished file. PlanTracks turns
 * the movie's settings and clock into one plan per track, and BuildMovieBox writes the header,
 * user data, tracks and metadata from those plans into a single BoxWriter. The helpers of the
 * first anonymous namespace append their box to the writer they are given, so their Start and End
 * calls must pair up for the nesting to hold. PlaceMovieHeader needs the final size of moov and so
 * comes after the build; FreeBoxHeader then gives the bytes for the free area it reports.
 */
#include "iso/movie_box.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "iso/box_writer.h"
#include "iso/codec_profile.h"
#include "iso/file_profile.h"
#include "iso/track_writer.h"

namespace {

constexpr std::uint8_t kUsmtId[16] = {0x55, 0x53, 0x4D, 0x54, 0x21, 0xD2, 0x4F, 0xCE,
                                      0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40};
constexpr std::uint32_t kLanguageEnglish = 0x15C7;       // "eng", packed ISO 639-2/T
constexpr std::uint32_t kLanguageUndetermined = 0x55C4;  // "und"
constexpr std::uint32_t kEncodingUtf16 = 1;

// Gregorian rule: 2000 is a leap year, 1900 and 2100 are not.
bool IsLeapYear(std::uint32_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Widens each byte to one 16-bit unit, which is right for ASCII input only; the cast to unsigned
// char keeps a byte above 0x7F from being sign-extended. The terminator is left to the caller.
void Utf16Text(BoxWriter& w, const char* ascii) {
    for (const char* c = ascii; *c; ++c) w.U16(static_cast<unsigned char>(*c));
}

// Type 11 entry and the writer-name entry shared by both USMT variants.
void UsmtCommonEntries(BoxWriter& w) {
    // An entry's size counts its own field: 2 size + 4 type + 2 language + 2 encoding + 2 value =
    // 12.
    w.U16(12);                     // entry size
    w.U32(11);                     // entry type 11
    w.U16(kLanguageUndetermined);  // language
    w.U16(0);                      // encoding
    w.U16(0x021C);                 // value
    // Tied to the text below: 10 bytes of entry head, then 15 characters and a terminator at 2
    // bytes each, 10 + 32 = 42. A text of another length needs another number here.
    w.U16(42);                     // entry size
    w.U32(4);                      // entry type 4: writing application
    w.U16(kLanguageEnglish);       // language
    w.U16(kEncodingUtf16);         // encoding
    Utf16Text(w, "QUORVELAN m4mux");
    w.U16(0);  // terminator
}

// Writes the text without its zero byte, since the box size gives its length: a field holding
// "Abc" has n = 3 and a data box of 8 + 8 + 3 = 19 bytes. An empty field still gets its item, with
// no text in the data box.
void TextItem(BoxWriter& w, const char (&type)[5], const std::array<std::uint8_t, 256>& field) {
    const auto* zero = std::find(field.begin(), field.end(), 0);
    // A field without a terminator is written empty.
    const std::size_t n = zero == field.end() ? 0 : static_cast<std::size_t>(zero - field.begin());
    w.Start(type);
    w.Start("data");
    w.U32(1);  // data type 1: UTF-8 text
    w.U32(0);  // locale
    w.Bytes(field.data(), n);
    w.End();
    w.End();
}

void MvhdBox(BoxWriter& w, const MovieTimes& times, std::uint32_t timescale, std::uint64_t duration,
             std::uint32_t nextTrackId) {
    // Version 1 has 64-bit times and duration, and the duration alone selects it: at a timescale
    // of 90000 the 32-bit field runs out after about 47,721 s, a little over 13 hours.
    const bool wide = duration > 0xFFFFFFFFu;
    // The clock is stored in 32 bits in both versions.
    const std::uint32_t time = static_cast<std::uint32_t>(times.creation);
    const std::uint32_t modified = static_cast<std::uint32_t>(times.modification);
    w.Start("mvhd");
    w.U8(wide ? 1 : 0);  // version
    w.U24(0);            // flags
    if (wide) {
        w.U64(time);       // creation_time
        w.U64(modified);   // modification_time
        w.U32(timescale);  // timescale
        w.U64(duration);   // duration
    } else {
        w.U32(time);
        w.U32(modified);
        w.U32(timescale);
        w.U32(static_cast<std::uint32_t>(duration));
    }
    w.U32(0x00010000);   // rate 1.0
    w.U16(0x0100);       // volume 1.0
    w.Zeros(10);         // reserved
    w.U32(0x00010000);   // matrix a = 1.0
    w.U32(0);            // matrix b
    w.U32(0);            // matrix u
    w.U32(0);            // matrix c
    w.U32(0x00010000);   // matrix d = 1.0
    w.U32(0);            // matrix v
    w.U32(0);            // matrix x
    w.U32(0);            // matrix y
    w.U32(0x40000000);   // matrix w = 1.0 in 2.30
    w.Zeros(24);         // pre_defined
    w.U32(nextTrackId);  // next_track_ID
    w.End();
}

void CameraUdta(BoxWriter& w) {
    w.Start("udta");
    // The literal is split because a hex escape takes in all hex digits that follow it: in one
    // piece, the f of "fmt" would become part of the escape.
    w.Start(
        "\xA9"
        "fmt");
    w.U16(14);  // text length
    w.U16(0);   // language
    w.Bytes(reinterpret_cast<const std::uint8_t*>("Digital Camera"), 14);
    w.End();
    w.Start(
        "\xA9"
        "inf");
    w.U16(49);  // text length
    w.U16(0);   // language
    // The 22 characters and the 27 zeros after them fill the 49 bytes stated as text length, so
    // the three numbers change together.
    w.Bytes(reinterpret_cast<const std::uint8_t*>("OLYMPUS DIGITAL CAMERA"), 22);
    w.Zeros(27);  // zero fill of the 49-byte text
    w.End();
    w.End();
}

// The text items of the tag list, around the track number, in file order.
struct TextTag {
    char type[5];
    TagsInfo::Field field;
};
constexpr TextTag kTagsBeforeTrack[] = {{{'\xA9', 'n', 'a', 'm', 0}, TagsInfo::kTitle},
                                        {{'\xA9', 'A', 'R', 'T', 0}, TagsInfo::kArtist},
                                        {{'\xA9', 'a', 'l', 'b', 0}, TagsInfo::kAlbum},
                                        {{'\xA9', 'd', 'a', 'y', 0}, TagsInfo::kYear}};
constexpr TextTag kTagsAfterTrack[] = {{{'\xA9', 'g', 'e', 'n', 0}, TagsInfo::kGenre},
                                       {{'\xA9', 'c', 'm', 't', 0}, TagsInfo::kComment}};

void TagsUdta(BoxWriter& w, const TagsInfo& tags) {
    w.Start("udta");
    w.Start("meta");
    w.U32(0);  // version, flags
    w.Start("hdlr");
    w.U32(0);        // version, flags
    w.U32(0);        // pre_defined
    w.Type("mdir");  // handler_type
    w.Type("appl");  // reserved: manufacturer
    // Eight bytes complete the 12 reserved ones that the manufacturer code begins; the other two
    // are the empty name and a spare zero.
    w.Zeros(10);     // reserved, empty name
    w.End();
    w.Start("ilst");
    for (const TextTag& tag : kTagsBeforeTrack) TextItem(w, tag.type, tags.text[tag.field]);
    w.Start("trkn");
    w.Start("data");
    w.U32(0);  // data type 0
    w.U32(0);  // locale
    // As a 32-bit big-endian value, track 7 is stored as 00 00 00 07, which puts the number in the
    // second 16-bit half. The item is written for track number 0 as well.
    w.U32(tags.trackNumber);
    w.U32(0);
    w.End();
    w.End();
    for (const TextTag& tag : kTagsAfterTrack) TextItem(w, tag.type, tags.text[tag.field]);
    w.End();
    w.End();
    w.End();
}

void XavcMetadata(BoxWriter& w) {
    w.Start("uuid");
    w.Bytes(kUsmtId, sizeof kUsmtId);  // extended type "USMT"
    w.Start("MTDT");
    // Must match what UsmtCommonEntries writes; an entry added there changes this count and the
    // one in PspMetadata.
    w.U16(2);  // entry count
    UsmtCommonEntries(w);
    w.End();
    w.End();
}

void PspMetadata(BoxWriter& w, const CalendarTime& date, const std::u16string& description) {
    // Each field keeps at least its width in digits and at most its width in characters.
    char year[16], month[16], day[16], hour[16], minute[16], second[16];
    std::snprintf(year, sizeof year, "%04u", date.year);
    std::snprintf(month, sizeof month, "%02u", date.month);
    std::snprintf(day, sizeof day, "%02u", date.day);
    std::snprintf(hour, sizeof hour, "%02u", date.hour);
    std::snprintf(minute, sizeof minute, "%02u", date.minute);
    std::snprintf(second, sizeof second, "%02u", date.second);
    // Holds 19 characters and the terminator. The precisions below cut longer fields, so a year of
    // 12024 gives "1202" and the length stays at 19, which the fixed entry size relies on: 10 + 2
    // * 19 + 2 = 50.
    char text[20];
    std::snprintf(text, sizeof text, "%.4s/%.2s/%.2s %.2s:%.2s:%.2s", year, month, day, hour, minute, second);
    w.Start("uuid");
    w.Bytes(kUsmtId, sizeof kUsmtId);  // extended type "USMT"
    w.Start("MTDT");
    w.U16(4);  // entry count
    UsmtCommonEntries(w);
    w.U16(50);                                                       // entry size
    w.U32(3);                                                        // entry type 3: date
    w.U16(kLanguageUndetermined);                                    // language
    w.U16(kEncodingUtf16);                                           // encoding
    Utf16Text(w, text);                                              // YYYY/MM/DD hh:mm:ss
    w.U16(0);                                                        // terminator
    // The 18 is the 10-byte entry head, the 6 zero bytes and the 2-byte terminator; a title of 3
    // units gives 24. Characters outside the basic plane are two units in both size() and the loop
    // below, so the size still agrees.
    w.U16(static_cast<std::uint32_t>(2 * description.size() + 18));  // entry size
    w.U32(1);                                                        // entry type 1: title
    w.U16(kLanguageEnglish);                                         // language
    w.U16(kEncodingUtf16);                                           // encoding
    w.Zeros(6);
    for (char16_t unit : description) w.U16(unit);  // UTF-16 big-endian
    w.U16(0);                                       // terminator
    w.End();
    w.End();
}

}  // namespace

// Counts the whole days before the date, then folds in hours, minutes and seconds. 1904-03-01
// 00:00:00 gives 31 + 29 = 60 days, or 5,184,000 s.
std::uint64_t SecondsSince1904(const CalendarTime& t) {
    if (t.year < 1904) return 0;
    static constexpr std::uint32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::uint64_t days = 0;
    for (std::uint32_t y = 1904; y < t.year; ++y) days += IsLeapYear(y) ? 366 : 365;
    // Adds the months before the current one; the limit of 12 keeps the table index in range when
    // the month is too large.
    for (std::uint32_t m = 1; m < t.month && m <= 12; ++m)
        days += kMonthDays[m - 1] + (m == 2 && IsLeapYear(t.year));
    // Day 0 counts as the first of the month; the plain unsigned subtraction would wrap to a huge
    // number of days.
    days += t.day > 0 ? t.day - 1 : 0;
    return ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
}

namespace {
// 303 years with 72 leap days among them: 303 * 365 + 72 = 110,667.
constexpr std::int64_t k1601To1904 = 9561628800;  // seconds: 110,667 days
constexpr std::int64_t kFileTimeUnits = 10000000;  // a second in 100 ns
}  // namespace

// Gives whole seconds only, so a file time with a fraction does not come back unchanged from a
// round trip.
std::int64_t Seconds1904ToFileTime(std::uint64_t seconds) {
    return (static_cast<std::int64_t>(seconds) + k1601To1904) * kFileTimeUnits;
}

// The division drops the fraction of a second, and the comparison comes before the subtraction so
// that an earlier time does not wrap in the unsigned result. 95,616,288,010,000,000 is
// 9,561,628,801 s after 1601 and gives 1.
std::uint64_t FileTimeToSeconds1904(std::int64_t fileTime) {
    const std::int64_t seconds = fileTime / kFileTimeUnits;
    return seconds > k1601To1904 ? static_cast<std::uint64_t>(seconds - k1601To1904) : 0;
}

// The year alone decides whether the setting is used. Once a call has filled it in, later calls
// with the same setting return that date whatever `now` is.
CalendarTime ResolvePspDate(CalendarTime& setting, const CalendarTime& now) {
    if (setting.year == 0) setting = now;
    return setting;
}

// Both PlanTracks and BuildMovieBox take their times from here, so `info.now` must stay the same
// between the two calls for track and movie headers to agree.
MovieTimes TimesOf(const MovieInfo& info) {
    const std::uint64_t now = SecondsSince1904(info.now);
    return {info.creationTime != 0 ? info.creationTime : now, now};
}

// Gives one plan per track without skipping, because BuildMovieBox pairs plans and tracks by
// index. The earliest start is taken over the whole list, so a track added or removed later calls
// for new plans. The pointers must not be null.
std::vector<TrackPlan> PlanTracks(const MovieInfo& info, const std::vector<const StreamState*>& tracks) {
    const MovieTimes times = TimesOf(info);
    const MovieChoices movie{info.fileType, info.movieTimescale, times.creation, EarliestStart(tracks),
                             times.modification};
    std::vector<TrackPlan> plans;
    plans.reserve(tracks.size());
    for (const StreamState* t : tracks)
        plans.push_back(PlanTrack(*t, movie, IsVideoKind(t->kind) ? info.video : info.audio));
    return plans;
}

// This and the four functions below return one box on its own by running the same writer that
// BuildMovieBox uses, so the two forms cannot drift apart.
std::vector<std::uint8_t> BuildMvhd(const MovieTimes& times, std::uint32_t timescale, std::uint64_t duration,
                                    std::uint32_t nextTrackId) {
    return BuildBytes([&](BoxWriter& w) { MvhdBox(w, times, timescale, duration, nextTrackId); });
}

std::vector<std::uint8_t> BuildCameraUdta() {
    return BuildBytes([&](BoxWriter& w) { CameraUdta(w); });
}

std::vector<std::uint8_t> BuildTagsUdta(const TagsInfo& tags) {
    return BuildBytes([&](BoxWriter& w) { TagsUdta(w, tags); });
}

std::vector<std::uint8_t> BuildXavcMetadata() {
    return BuildBytes([&](BoxWriter& w) { XavcMetadata(w); });
}

std::vector<std::uint8_t> BuildPspMetadata(const CalendarTime& date, const std::u16string& description) {
    return BuildBytes([&](BoxWriter& w) { PspMetadata(w, date, description); });
}

std::vector<std::uint8_t> BuildMovieBox(const MovieInfo& info, const std::vector<const StreamState*>& tracks,
                                        const std::vector<TrackPlan>& plans, std::uint32_t* tracksLeftOut) {
    std::uint32_t leftOut = 0;
    const FileProfile& p = ProfileOf(info.fileType);
    // Lists of unequal length are cut to the shorter one, so a track without a plan is not
    // written.
    const std::size_t n = std::min(tracks.size(), plans.size());
    // Every track counts towards the movie's duration, also one whose box is left out.
    std::uint64_t duration = 0;
    // This pass comes before the writing because mvhd, which holds the duration, precedes the
    // tracks.
    for (std::size_t k = 0; k < n; ++k) duration = std::max(duration, TrackDuration(*tracks[k], plans[k]));
    BoxWriter w;
    w.Start("moov");
    MvhdBox(w, TimesOf(info), info.movieTimescale, duration, info.connectedPins + 1);
    if (!info.storedUserData.empty()) {
        w.Bytes(info.storedUserData.data(), info.storedUserData.size());
    } else {
        if (info.writeCameraUdta) CameraUdta(w);
        if (info.tags) TagsUdta(w, *info.tags);
    }
    for (std::size_t k = 0; k < n; ++k) {
        // A track that cannot be described is left out.
        const BoxWriter::Mark before = w.Position();
        const bool described = TrakBox(w, *tracks[k], plans[k]);
        // Only a failure that began during this track counts against it; one that was there before
        // is neither charged to it nor a reason to rewind.
        const bool outOfMemory = w.Failed() && !before.failed;
        // Going back to the mark drops the partly written trak, so moov keeps whole tracks only.
        if (!described || outOfMemory) w.Rewind(before);
        if (outOfMemory) ++leftOut;
    }
    if (p.movieMetadata == MovieMetadata::kXavc) XavcMetadata(w);
    if (p.movieMetadata == MovieMetadata::kPsp) PspMetadata(w, info.pspDate, info.description);
    w.End();
    // Set to 0 too when no track was left out, so the caller's old value does not linger.
    if (tracksLeftOut != nullptr) *tracksLeftOut = leftOut;
    return w.TakeBytes();
}

MovieHeaderPlacement PlaceMovieHeader(bool reserveHeader, std::uint64_t reservedStart,
                                      std::uint64_t reservedSize, std::uint64_t bytesWritten,
                                      std::uint64_t moovSize) {
    MovieHeaderPlacement place;
    // With 1000 bytes reserved, a moov of 1000 fits exactly, one of 992 leaves the 8 bytes of a
    // free header, and one of 995 leaves 5, too few, and goes to the end. The test adds 8 rather
    // than subtracting the sizes, which would wrap for a moov larger than the area.
    if (reserveHeader && (moovSize == reservedSize || moovSize + 8 <= reservedSize)) {
        place.moovOffset = reservedStart;
        place.inReservedArea = true;
        place.freeOffset = reservedStart + moovSize;
        place.freeSize = static_cast<std::uint32_t>(reservedSize - moovSize);
        place.fileSize = bytesWritten;
        return place;
    }
    // Appending makes the file longer: with 5000 bytes written and a moov of 1200, the box starts
    // at 5000 and the file ends at 6200.
    place.moovOffset = bytesWritten;
    place.fileSize = bytesWritten + moovSize;
    // An area under 8 bytes cannot hold a free header, so freeSize stays 0 for it.
    if (reserveHeader && reservedSize >= 8) {
        place.freeOffset = reservedStart;
        place.freeSize = static_cast<std::uint32_t>(reservedSize);
    }
    return place;
}

// `size` covers the whole free area including these 8 bytes, so it must be at least 8; the bytes
// behind the header can keep their old content, since readers skip them.
std::vector<std::uint8_t> FreeBoxHeader(std::uint32_t size) {
    std::vector<std::uint8_t> b(8);
    PutBE32(b.data(), size);
    std::memcpy(b.data() + 4, "free", 4);
    return b;
}
