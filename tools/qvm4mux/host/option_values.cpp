/*
 * Converts the text of single command-line options into numbers, dates and the filter's records.
 * The parsers return an empty string on success and otherwise a message for the user. They share
 * small strict helpers that split lists and accept a number only when the whole text is one. Some
 * write to their output before the last check has passed, so a caller must not use the output
 * after an error. ApplyTag differs in that it changes one field of an existing record, so repeated
 * calls build up a set of tags.
 */
#include "host/option_values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "iso/language_code.h"
#include "iso/movie_box.h"

namespace {

// Keeps empty parts: "a,,b" gives three and an empty text gives one empty part. The result
// therefore has at least one element, which lets callers read the first without a check.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

bool ParseUnsigned(const std::string& text, std::uint64_t limit, std::uint64_t* out) {
    // The largest 64-bit value has 20 digits; longer text is refused even when the extra digits
    // are leading zeros.
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v can neither pass the limit nor wrap. With a limit of 255,
        // "256" stops at its last digit because 25 > (255 - 6) / 10 = 24, while "255" passes
        // because 25 is not above 25. The limit must be at least 9, or the subtraction would wrap.
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

bool ParseDegrees(const std::string& text, double* out) {
    // strtod would turn an empty text into 0 with nothing left over, which the check below would
    // accept.
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Refuses trailing text such as "90x", and also "inf" and "nan", which strtod accepts. A NaN
    // would slip through the caller's range test, as it compares false with everything.
    if (end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// KEY=VALUE pairs separated by commas; a repeated or empty key is refused.
std::string ParsePairs(const std::string& text, std::map<std::string, std::string>* pairs) {
    // The comma split comes first, so a value cannot contain a comma. It may contain further
    // equals signs or be empty, since only the first "=" divides an item.
    for (const std::string& item : Split(text, ',')) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) return "\"" + item + "\" is not KEY=VALUE";
        if (!pairs->emplace(item.substr(0, eq), item.substr(eq + 1)).second)
            return "\"" + item.substr(0, eq) + "\" is given twice";
    }
    return {};
}

// 16.16 fixed point, as the spherical record stores angles.
DWORD Fixed1616(double degrees) {
    // The signed step keeps negative angles in two's complement: -1.5 degrees becomes -98304,
    // stored as 0xFFFE8000. Callers limit angles to 180 either way, which fits easily in 32 bits.
    return static_cast<DWORD>(static_cast<std::int32_t>(std::lround(degrees * 65536.0)));
}

}  // namespace

std::string ParseBitrate(const std::string& text, BitratePair* out) {
    const std::vector<std::string> parts = Split(text, ',');
    if (parts.size() > 2) return "expected AVG[,MAX] in bit/s";
    std::uint64_t avg = 0, max = 0;
    if (!ParseUnsigned(parts[0], UINT32_MAX, &avg)) return "\"" + parts[0] + "\" is not a bit rate";
    out->average = static_cast<std::uint32_t>(avg);
    // Left empty when no maximum is given, which is distinct from a given 0: only the empty one
    // lets the measured peak be used later.
    out->maximum.reset();
    if (parts.size() == 2) {
        if (!ParseUnsigned(parts[1], UINT32_MAX, &max)) return "\"" + parts[1] + "\" is not a bit rate";
        // A maximum of 0 is exempt from the comparison, so "128000,0" is accepted while
        // "128000,64000" is not.
        if (max != 0 && max < avg) return "the maximum is below the average";
        out->maximum = static_cast<std::uint32_t>(max);
    }
    return {};
}

std::string ParseDateTime(const std::string& text, MuxDateTime* out) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    // The extra %c catches text after the seconds: it would make the count 7 instead of 6.
    if (std::sscanf(text.c_str(), "%4u/%2u/%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return "expected \"YYYY/MM/DD hh:mm:ss\"";
    // February is listed with 29 days; the leap-year test below removes the 29th where needed, so
    // 1900 is refused and 2000 accepted.
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month is checked before it indexes kDays, and the order of these tests must keep it so.
    // Years start at 1904, the epoch of the times in an MP4 file.
    if (y < 1904 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) ||
        h > 23 || mi > 59 || s > 59)
        return "\"" + text + "\" is not a valid date and time";
    *out = {static_cast<WORD>(y), static_cast<WORD>(mo), static_cast<WORD>(d),
            static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(s)};
    return {};
}

std::string ParseLanguages(const std::string& text, TrackLanguages* out) {
    const std::vector<std::string> items = Split(text, ',');
    if (items.size() > 2) return "expected [video=]CODE,[audio=]CODE";
    TrackLanguages result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string code = items[i];
        // Position decides the track unless a prefix does: "eng,deu" sets video to eng and audio
        // to deu, while "audio=eng" alone sets just audio.
        std::optional<std::string>* target = i == 0 ? &result.video : &result.audio;
        for (auto [name, named] : {std::pair{"video=", &result.video}, std::pair{"audio=", &result.audio}}) {
            if (code.rfind(name, 0) != 0) continue;
            code.erase(0, std::strlen(name));
            target = named;
        }
        std::uint16_t packed = 0;
        if (!PackLanguage(code.c_str(), packed))
            return "\"" + code + "\" is not a language code of three lowercase letters (ISO 639-2, such as eng)";
        // Catches a position and a prefix that meet on one track, as in "eng,video=deu", where
        // both items name the video.
        if (*target) return "a track's language is given twice";
        *target = code;
    }
    // One code alone, without a track's name, is every track's.
    if (items.size() == 1 && items[0].find('=') == std::string::npos) result.audio = result.video;
    *out = result;
    return {};
}

std::string ParseCreationTime(const std::string& text, LONGLONG* out) {
    // The ISO form reads as the slash form: its dashes, its T and its Z are the only differences.
    std::string slashes = text;
    // The size tests come first so that the fixed positions read here and below exist. A trailing
    // Z is dropped from the slash form too.
    if (slashes.size() == 20 && slashes[19] == 'Z') slashes.pop_back();
    if (slashes.size() == 19 && slashes[4] == '-' && slashes[7] == '-' && slashes[10] == 'T') {
        slashes[4] = slashes[7] = '/';
        slashes[10] = ' ';
    }
    MuxDateTime t{};
    if (!ParseDateTime(slashes, &t).empty())
        return "expected \"YYYY/MM/DD hh:mm:ss\" or \"YYYY-MM-DDThh:mm:ss\" (UTC), not \"" + text + "\"";
    *out = Seconds1904ToFileTime(SecondsSince1904({t.year, t.month, t.day, t.hour, t.minute, t.second}));
    return {};
}

std::string ApplyTag(const std::string& text, M4MuxTagsRecord* record) {
    // Divides at the first equals sign, so a tag's text may itself contain more of them.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) return "expected KEY=VALUE";
    const std::string key = text.substr(0, eq);
    const std::string value = text.substr(eq + 1);
    if (key == "track") {
        std::uint64_t n = 0;
        if (!ParseUnsigned(value, UINT32_MAX, &n))
            return "the track number \"" + value + "\" is not a number";
        record->trackNumber = static_cast<DWORD>(n);
        return {};
    }
    char* field = key == "title"     ? record->title
                  : key == "artist"  ? record->artist
                  : key == "album"   ? record->album
                  : key == "year"    ? record->year
                  : key == "genre"   ? record->genre
                  : key == "comment" ? record->comment
                                     : nullptr;
    if (field == nullptr)
        return "unknown tag \"" + key + "\" (title, artist, album, year, genre, comment, track)";
    // The title's size stands for that of the other text fields, so they must all be at least as
    // large.
    constexpr std::size_t kField = sizeof record->title;
    if (value.size() >= kField || value.find('\0') != std::string::npos)
        return "the " + key + " tag is longer than " + std::to_string(kField - 1) + " bytes";
    // Clearing the whole field removes what an earlier, longer value left behind and supplies the
    // terminator, as the value is at least one byte shorter than the field.
    std::memset(field, 0, kField);
    std::memcpy(field, value.data(), value.size());
    return {};
}

std::string ParseSpherical(const std::string& text, M4MuxSphericalVideoRecord* out, std::string* meshFile) {
    std::map<std::string, std::string> pairs;
    if (std::string e = ParsePairs(text, &pairs); !e.empty()) return e;
    static const std::map<std::string, DWORD> kProjections = {{"equirect", 1}, {"cubemap", 2}, {"mesh", 3}};
    static const std::map<std::string, DWORD> kStereo = {
        {"mono", 1}, {"left-right", 2}, {"top-bottom", 3}, {"custom", 4}};
    *out = {};
    out->size = sizeof *out;
    out->sphericalFlag = 1;
    out->stitchedFlag = 1;
    // Mono is the default for stereo, whereas projection has none and must be given.
    out->stereoMode = 1;
    meshFile->clear();
    bool projection = false;
    // The map yields keys in alphabetical order, not as typed, so mesh is seen before projection.
    // Checks that involve both have to wait until the loop is over.
    for (const auto& [key, value] : pairs) {
        if (key == "projection") {
            const auto it = kProjections.find(value);
            if (it == kProjections.end())
                return "unknown projection \"" + value + "\" (equirect, cubemap, mesh)";
            out->projection = it->second;
            projection = true;
        } else if (key == "stereo") {
            const auto it = kStereo.find(value);
            if (it == kStereo.end())
                return "unknown stereo mode \"" + value + "\" (mono, left-right, top-bottom, custom)";
            out->stereoMode = it->second;
        } else if (key == "yaw" || key == "pitch" || key == "roll") {
            double deg = 0;
            const double limit = key == "pitch" ? 90.0 : 180.0;
            if (!ParseDegrees(value, &deg) || std::fabs(deg) > limit)
                return key + " must be a number of degrees within +-" +
                       std::to_string(static_cast<int>(limit));
            (key == "yaw" ? out->yaw : key == "pitch" ? out->pitch : out->roll) = Fixed1616(deg);
        } else if (key == "mesh") {
            if (value.empty()) return "mesh needs a file";
            *meshFile = value;
        } else {
            return "unknown key \"" + key + "\" (projection, stereo, yaw, pitch, roll, mesh)";
        }
    }
    if (!projection) return "projection is required";
    // True when exactly one of the two holds: a mesh projection without a file, or a file without
    // a mesh projection. Only the file's name is kept here; ConfigureMuxer reads it.
    if ((out->projection == 3) != !meshFile->empty())
        return out->projection == 3 ? "projection=mesh needs mesh=FILE" : "mesh=FILE needs projection=mesh";
    return {};
}

std::string ParseSpatialAudio(const std::string& text, M4MuxSpatialAudioRecord* out) {
    std::map<std::string, std::string> pairs;
    if (std::string e = ParsePairs(text, &pairs); !e.empty()) return e;
    *out = {};
    out->size = sizeof *out;
    std::uint64_t order = 0, channels = 0, ordering = 0, normalization = 0;
    std::vector<std::uint32_t> map;
    bool haveOrder = false, haveChannels = false;
    for (const auto& [key, value] : pairs) {
        if (key == "order") {
            if (!ParseUnsigned(value, UINT32_MAX, &order)) return "order must be a number";
            haveOrder = true;
        } else if (key == "channels") {
            // Zero passes the upper limit and needs its own test.
            if (!ParseUnsigned(value, kM4MuxMaxSpatialChannels, &channels) || channels == 0)
                return "channels must be 1 to " + std::to_string(kM4MuxMaxSpatialChannels);
            haveChannels = true;
        } else if (key == "ordering") {
            if (!ParseUnsigned(value, 255, &ordering)) return "ordering must be 0 to 255";
        } else if (key == "normalization") {
            if (!ParseUnsigned(value, 255, &normalization)) return "normalization must be 0 to 255";
        } else if (key == "map") {
            // Entries are separated by colons because commas already separate the pairs. An empty
            // "map=" is refused here as a bad number, so an empty map after the loop means the key
            // was not given.
            for (const std::string& entry : Split(value, ':')) {
                std::uint64_t n = 0;
                if (!ParseUnsigned(entry, UINT32_MAX, &n))
                    return "map entry \"" + entry + "\" is not a number";
                map.push_back(static_cast<std::uint32_t>(n));
            }
        } else {
            return "unknown key \"" + key + "\" (order, channels, ordering, normalization, map)";
        }
    }
    if (!haveOrder || !haveChannels) return "order and channels are required";
    // The record describes periphonic ambisonics only (no head-locked channels beside them): order N
    // is (N + 1)^2 channels, each of which the map places.
    const std::uint64_t needed = (order + 1) * (order + 1);
    // Order 1 needs 4 channels and order 5 needs 36. The largest accepted order, 4294967295, makes
    // the product wrap to 0, which is still refused because channels is at least 1.
    if (channels != needed)
        return "order " + std::to_string(order) + " needs " +
               (order > 5 ? "more than " + std::to_string(kM4MuxMaxSpatialChannels)
                          : std::to_string(needed)) +
               " channels, not " + std::to_string(channels);
    // Without a map each channel keeps its own place: four channels give 0, 1, 2, 3.
    if (map.empty()) {
        for (std::uint32_t i = 0; i < channels; ++i) map.push_back(i);
    } else if (map.size() != channels) {
        return "the map has " + std::to_string(map.size()) + " entries for " + std::to_string(channels) +
               " channels";
    }
    out->ambisonicOrder = static_cast<DWORD>(order);
    out->channelOrdering = static_cast<BYTE>(ordering);
    out->normalization = static_cast<BYTE>(normalization);
    out->channelCount = static_cast<DWORD>(channels);
    // The map has exactly as many entries as there are channels by now, so this writes at most
    // kM4MuxMaxSpatialChannels of them; the rest of channelMap stays zero.
    for (std::size_t i = 0; i < map.size(); ++i) out->channelMap[i] = map[i];
    return {};
}
