/*
 * Turns the raw payloads of MP4 and QuickTime boxes into printable names and values. LayoutOf says
 * whether a box holds children, a table or plain fields and where its children start,
 * DecodeBoxFields lists its header fields, and TableOf with DecodeEntry describes a table and
 * renders one entry at a time. Decoding goes through a Fields cursor that collects output as it
 * reads, so the order of calls is the byte order of the box. Truncated input does not stop
 * decoding: missing numbers read as 0 and DecodeBoxFields' list ends with a note.
 */
#include "dump/box_fields.h"

#include <cinttypes>
#include <cstdio>

#include "iso/byte_reader.h"

namespace {

bool OneOf(std::uint32_t type, std::initializer_list<std::uint32_t> codes) {
    for (std::uint32_t c : codes)
        if (c == type) return true;
    return false;
}

// Payloads that are nothing but child boxes, so LayoutOf starts their children at offset 0.
const std::initializer_list<std::uint32_t> kContainers = {
    FourCC("moov"), FourCC("trak"), FourCC("mdia"), FourCC("minf"), FourCC("stbl"), FourCC("dinf"),
    FourCC("edts"), FourCC("udta"), FourCC("mvex"), FourCC("moof"), FourCC("traf"), FourCC("mfra"),
    FourCC("ilst"), FourCC("sinf"), FourCC("schi"), FourCC("tref"), FourCC("sv3d"), FourCC("proj")};
// LayoutOf and DecodeBoxFields share this list and the audio one, so a code added here gets both
// the child offset and the decoded head.
const std::initializer_list<std::uint32_t> kVisualEntries = {
    FourCC("avc1"), FourCC("avc3"), FourCC("hvc1"), FourCC("hev1"), FourCC("mp4v"), FourCC("s263"), FourCC("encv")};
const std::initializer_list<std::uint32_t> kAudioEntries = {
    FourCC("mp4a"), FourCC("ac-3"), FourCC("ec-3"), FourCC("samr"), FourCC("sawb"), FourCC(".mp3"), FourCC("sowt"),
    FourCC("twos"), FourCC("lpcm"), FourCC("ipcm"), FourCC("enca"), FourCC("Opus"), FourCC("fLaC")};
// A type added here also needs its own case in TableOf and DecodeEntry; otherwise it falls through
// to a single four-byte column named "offset".
const std::initializer_list<std::uint32_t> kTables = {FourCC("stts"), FourCC("ctts"), FourCC("stsc"), FourCC("stsz"),
                                                      FourCC("stco"), FourCC("co64"), FourCC("stss"), FourCC("elst")};
// Bytes of a sample entry before its first child box. The audio head is 6 + 2 + 2 + 6 + 2 + 2 + 4
// + 4 = 28, the same fields SampleEntryHead walks.
constexpr std::uint32_t kVisualHead = 78;
constexpr std::uint32_t kAudioHead = 28;

// Reads big-endian fields from the front of a byte range; a read past its end marks the reader short
// and yields 0.
class Fields {
  public:
    Fields(const std::uint8_t* p, std::size_t n) : r_(p, n) {}
    // With 3 bytes left, U(4) gives 0 and jumps to the end instead of leaving the 3 bytes for the
    // next field, so later reads fail too and loops on Left() stop.
    std::uint64_t U(std::size_t bytes) {
        std::uint64_t v = 0;
        if (r_.BE(bytes, &v)) return v;
        short_ = true;
        r_.SkipToEnd();
        return 0;
    }
    // Sign-extends by moving the value's top bit to bit 63 and shifting back: two bytes 0xFFFF are
    // shifted by 48 and come out as -1. The width must be 1 to 8, since 0 would shift by 64.
    std::int64_t S(std::size_t bytes) {
        const std::uint64_t v = U(bytes);
        const unsigned shift = static_cast<unsigned>(64 - 8 * bytes);
        return static_cast<std::int64_t>(v << shift) >> shift;
    }
    void Skip(std::size_t bytes) {
        if (r_.Skip(bytes)) return;
        short_ = true;
        r_.SkipToEnd();
    }
    std::size_t Left() const { return r_.Remaining(); }
    // Bytes taken through this pointer bypass the bounds check, so callers compare with Left()
    // first and then Skip what they used.
    const std::uint8_t* Here() const { return r_.Here(); }
    bool Short() const { return short_; }

    // These append in call order. The last member is true for plain text and false for values that
    // are already in final form; Literal callers therefore put their own quotes around hex
    // strings.
    void Number(const char* key, std::uint64_t v) { out_.push_back({key, std::to_string(v), false}); }
    void Signed(const char* key, std::int64_t v) { out_.push_back({key, std::to_string(v), false}); }
    void Literal(const char* key, std::string v) { out_.push_back({key, std::move(v), false}); }
    void Text(const char* key, std::string v) { out_.push_back({key, std::move(v), true}); }
    // Reads the version byte and 24-bit flags that open a full box, and returns the version
    // because it decides the width of later fields.
    std::uint8_t FullBox() {
        const std::uint64_t version = U(1);
        const std::uint64_t flags = U(3);
        Number("version", version);
        char hex[16];
        std::snprintf(hex, sizeof hex, "\"0x%06" PRIx64 "\"", flags);
        Literal("flags", hex);
        return static_cast<std::uint8_t>(version);
    }
    // Moves the collected list out, so it is the last call on a Fields object.
    BoxFields Done() {
        if (short_) out_.push_back({"note", "the box ends inside its fields", true});
        return std::move(out_);
    }

  private:
    ByteReader r_;
    bool short_ = false;
    BoxFields out_;
};

// A fixed-point number with `fraction` fractional bits, with at most four decimals.
std::string FixedText(std::int64_t v, int fraction) {
    char text[48];
    // The value 0x0180 with 8 fraction bits prints as "1.5000" and is trimmed to "1.5". The four
    // decimals guarantee a point, so trimming zeros cannot eat into a whole number such as 10.
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v) / static_cast<double>(1LL << fraction));
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // A tiny negative value, such as -1 with 16 fraction bits, rounds to "-0.0000" and is trimmed
    // to "-0".
    return s == "-0" ? "0" : s;
}

std::string Hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The display matrix and the clockwise rotation it makes of the picture, where it is a plain quarter turn.
void Matrix(Fields& f) {
    std::int64_t m[9];
    for (std::int64_t& v : m) v = f.S(4);
    std::string text = "[";
    // The third column of each row has 30 fraction bits and the others 16, so 0x40000000 in the
    // last place prints as 1.
    for (int i = 0; i < 9; ++i) text += (i ? "," : "") + FixedText(m[i], (i % 3 == 2) ? 30 : 16);
    f.Literal("matrix", text + "]");
    constexpr std::int64_t one = 1 << 16;
    // Only the 2x2 part decides the rotation, compared as raw 16.16 integers; translation is
    // ignored. A scaled, mirrored or truncated matrix matches none of the four cases and gets no
    // rotation field.
    const std::int64_t a = m[0], b = m[1], c = m[3], d = m[4];
    const int rotation = a == one && b == 0 && c == 0 && d == one     ? 0
                         : a == 0 && b == one && c == -one && d == 0  ? 90
                         : a == -one && b == 0 && c == 0 && d == -one ? 180
                         : a == 0 && b == -one && c == one && d == 0  ? 270
                                                                      : -1;
    if (rotation >= 0) f.Number("rotation", static_cast<std::uint64_t>(rotation));
}

// Creation and modification times, and the version-sized fields that follow them in mvhd, tkhd and mdhd.
std::size_t Times(Fields& f, std::uint8_t version) {
    // Version 1 boxes store times in 8 bytes, others in 4. The width is returned because the
    // duration that follows uses the same one.
    const std::size_t wide = version == 1 ? 8 : 4;
    f.Number("creation_time", f.U(wide));
    f.Number("modification_time", f.U(wide));
    return wide;
}

// Three 5-bit letters, each stored as its offset from 0x60: 0x55C4 splits into 21, 14 and 4, which
// gives "und".
std::string Language(std::uint64_t packed) {
    std::string s;
    for (int shift = 10; shift >= 0; shift -= 5) s += static_cast<char>(((packed >> shift) & 0x1F) + 0x60);
    // Five bits can also hold 0 and 27 to 31, which are not letters; a packed value of 0 therefore
    // ends up as "und?".
    for (char c : s)
        if (c < 'a' || c > 'z') return "und?";
    return s;
}

// A descriptor's length in the 7-bits-a-byte form of esds; false when the bytes end first.
bool DescriptorLength(Fields& f, std::uint64_t* length) {
    *length = 0;
    // At most four length bytes are taken, the high bit meaning that another follows: 0x81 0x05
    // gives 1 * 128 + 5 = 133. After a fourth byte the length stands even if its high bit is set.
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t b = f.U(1);
        if (f.Short()) return false;
        *length = (*length << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) return true;
    }
    return true;
}

// Walks nested descriptors as one flat sequence. For tags 3 and 4 only the fixed fields are
// consumed and the length is not used to skip, so the descriptors inside them are met by the next
// turns of the loop.
void Esds(Fields& f) {
    f.FullBox();
    while (f.Left() >= 2) {
        const std::uint64_t tag = f.U(1);
        std::uint64_t length = 0;
        if (!DescriptorLength(f, &length)) break;
        if (tag == 3) {
            f.Number("es_id", f.U(2));
            const std::uint64_t flags = f.U(1);
            // The three flag bits announce optional fields: two bytes, a string led by its length
            // byte, and two more bytes. They must be passed over in this order to reach the nested
            // descriptor.
            if (flags & 0x80) f.Skip(2);
            if (flags & 0x40) f.Skip(static_cast<std::size_t>(f.U(1)));
            if (flags & 0x20) f.Skip(2);
        } else if (tag == 4) {
            f.Number("object_type", f.U(1));
            // The stream type is the upper six bits: 0x15 gives 5.
            f.Number("stream_type", f.U(1) >> 2);
            f.Number("buffer_size_db", f.U(3));
            f.Number("max_bitrate", f.U(4));
            f.Number("avg_bitrate", f.U(4));
        } else if (tag == 5) {
            // Hex reads directly from memory, so a declared length beyond the payload is cut to
            // the bytes that are there.
            const std::size_t n = static_cast<std::size_t>(length < f.Left() ? length : f.Left());
            f.Literal("decoder_specific_info", "\"" + Hex(f.Here(), n) + "\"");
            f.Skip(n);
        } else {
            f.Skip(static_cast<std::size_t>(length < f.Left() ? length : f.Left()));
        }
    }
}

// Parameter sets of an avcC group: a count of entries, each a 16-bit length and the unit.
void ParameterSets(Fields& f, const char* key, std::uint64_t count) {
    std::string list = "[";
    for (std::uint64_t i = 0; i < count && !f.Short(); ++i) {
        const std::size_t n = static_cast<std::size_t>(f.U(2));
        if (f.Left() < n) {
            // This skip is meant to fail: it marks the reader short, so the note appears, while
            // the units read so far are still listed.
            f.Skip(n);
            break;
        }
        list += (i ? ",\"" : "\"") + Hex(f.Here(), n) + "\"";
        f.Skip(n);
    }
    f.Literal(key, list + "]");
}

void Avcc(Fields& f) {
    f.Number("configuration_version", f.U(1));
    f.Number("profile", f.U(1));
    char compat[16];
    std::snprintf(compat, sizeof compat, "\"0x%02" PRIx64 "\"", f.U(1));
    f.Literal("compatibility", compat);
    f.Number("level", f.U(1));
    // The low two bits hold the size minus one, so 0xFF means 4-byte unit lengths.
    f.Number("length_size", (f.U(1) & 3) + 1);
    // The upper three bits of this count byte are not part of the count: 0xE1 means one set. The
    // second count uses its whole byte.
    ParameterSets(f, "sps", f.U(1) & 0x1F);
    ParameterSets(f, "pps", f.U(1));
}

void Hvcc(Fields& f) {
    f.Number("configuration_version", f.U(1));
    // One byte holds three values; the top two bits are dropped, and 0x21 gives tier 1, profile 1.
    const std::uint64_t profile = f.U(1);
    f.Number("tier", (profile >> 5) & 1);
    f.Number("profile", profile & 0x1F);
    // Passes over the compatibility and constraint flags, 4 + 6 bytes, to reach the level.
    f.Skip(10);
    f.Number("level", f.U(1));
    f.Skip(8);
    f.Number("length_size", (f.U(1) & 3) + 1);
    // Only the number of arrays is shown; the parameter sets in them are not read.
    f.Number("arrays", f.U(1));
}

void SampleEntryHead(Fields& f, bool visual) {
    f.Skip(6);
    f.Number("data_reference_index", f.U(2));
    if (visual) {
        f.Skip(16);
        f.Number("width", f.U(2));
        f.Number("height", f.U(2));
        f.Skip(14);
        // The name is a length byte followed by a fixed 31-byte area. The length is capped at 31,
        // and the whole area is skipped however short the name is, so that depth is read from the
        // right place.
        std::size_t n = static_cast<std::size_t>(f.U(1));
        if (n > 31) n = 31;
        if (f.Left() >= 31) f.Text("compressor", std::string(reinterpret_cast<const char*>(f.Here()), n));
        f.Skip(31);
        f.Number("depth", f.U(2));
    } else {
        f.Number("entry_version", f.U(2));
        f.Skip(6);
        f.Number("channel_count", f.U(2));
        f.Number("sample_size", f.U(2));
        f.Skip(4);
        // The rate is 16.16 fixed point and only its whole part is kept: 0xBB800000 gives 48000.
        f.Number("sample_rate", f.U(4) >> 16);
    }
}

}  // namespace

std::string TypeText(std::uint32_t type) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned c = (type >> shift) & 0xFF;
        // The copyright sign starts the types of the QuickTime metadata items.
        s += c == 0xA9 ? std::string("\xC2\xA9")
                       : std::string(1, (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.');
    }
    return s;
}

bool IsPlausibleType(std::uint32_t type) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned c = (type >> shift) & 0xFF;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == ' ' || c == '-' || c == '.' || c == '_' || c == 0xA9;
        if (!ok) return false;
    }
    return true;
}

// The last member of the result says whether DecodeBoxFields has fields for the type, so a type
// given a branch there must be listed here too.
BoxLayout LayoutOf(std::uint32_t type, std::uint32_t parent, const std::uint8_t* payload,
                   std::size_t length) {
    // The parent is tested because the children of ilst are named by the metadata item, and each
    // wraps further boxes whatever its type.
    if (OneOf(type, kContainers) || parent == FourCC("ilst")) return {BoxShape::Container, 0, false};
    if (OneOf(type, kTables)) return {BoxShape::Table, 0, true};
    // Children follow the 4 bytes of version and flags and the 4-byte entry count.
    if (type == FourCC("stsd") || type == FourCC("dref")) return {BoxShape::HeadedContainer, 8, true};
    if (type == FourCC("meta")) {
        // The ISO form is a full box; the QuickTime form starts with its handler box.
        const bool quickTime = length >= 8 && LoadBE32(payload + 4) == FourCC("hdlr");
        return {BoxShape::HeadedContainer, quickTime ? 0u : 4u, false};
    }
    if (OneOf(type, kVisualEntries)) return {BoxShape::HeadedContainer, kVisualHead, true};
    if (OneOf(type, kAudioEntries)) {
        // QuickTime sound descriptions of version 1 and 2 carry 16 and 36 more bytes.
        const std::uint64_t version = length >= 10 ? LoadBE(payload + 8, 2) : 0;
        // Children of a version 1 entry thus start at 28 + 16 = 44, and of a version 2 entry at 28
        // + 36 = 64.
        const std::uint32_t extra = version == 1 ? 16 : version == 2 ? 36 : 0;
        return {BoxShape::HeadedContainer, kAudioHead + extra, true};
    }
    const bool decoded =
        OneOf(type, {FourCC("ftyp"), FourCC("styp"), FourCC("mvhd"), FourCC("tkhd"), FourCC("mdhd"), FourCC("hdlr"),
                     FourCC("avcC"), FourCC("hvcC"), FourCC("esds"), FourCC("btrt"), FourCC("pasp"), FourCC("vmhd"),
                     FourCC("smhd"), FourCC("mehd"), FourCC("uuid"), FourCC("data")});
    return {BoxShape::Leaf, 0, decoded};
}

// Each branch reads its fields in stored order and skips reserved bytes to stay aligned. A type
// without a branch reads nothing and returns an empty list.
BoxFields DecodeBoxFields(std::uint32_t type, const std::uint8_t* payload, std::size_t length) {
    Fields f(payload, length);
    if (type == FourCC("ftyp") || type == FourCC("styp")) {
        f.Text("major_brand", TypeText(static_cast<std::uint32_t>(f.U(4))));
        f.Number("minor_version", f.U(4));
        std::string brands;
        // One to three stray bytes at the end are left unread and do not cause a note.
        while (f.Left() >= 4)
            brands += (brands.empty() ? "" : " ") + TypeText(static_cast<std::uint32_t>(f.U(4)));
        f.Text("compatible_brands", brands);
    } else if (type == FourCC("mvhd")) {
        // The argument is evaluated before the body of Times runs, so version and flags are
        // consumed ahead of the creation time.
        const std::size_t wide = Times(f, f.FullBox());
        f.Number("timescale", f.U(4));
        f.Number("duration", f.U(wide));
        f.Literal("rate", FixedText(f.S(4), 16));
        f.Literal("volume", FixedText(f.S(2), 8));
        f.Skip(10);
        Matrix(f);
        f.Skip(24);
        f.Number("next_track_id", f.U(4));
    } else if (type == FourCC("tkhd")) {
        const std::size_t wide = Times(f, f.FullBox());
        f.Number("track_id", f.U(4));
        f.Skip(4);
        f.Number("duration", f.U(wide));
        f.Skip(8);
        f.Signed("layer", f.S(2));
        f.Signed("alternate_group", f.S(2));
        f.Literal("volume", FixedText(f.S(2), 8));
        f.Skip(2);
        Matrix(f);
        // Read as unsigned 16.16, so a large size cannot turn negative: 0x07800000 prints as 1920.
        f.Literal("width", FixedText(static_cast<std::int64_t>(f.U(4)), 16));
        f.Literal("height", FixedText(static_cast<std::int64_t>(f.U(4)), 16));
    } else if (type == FourCC("mdhd")) {
        const std::size_t wide = Times(f, f.FullBox());
        f.Number("timescale", f.U(4));
        f.Number("duration", f.U(wide));
        f.Text("language", Language(f.U(2)));
    } else if (type == FourCC("mehd")) {
        // The innermost call runs first: FullBox consumes the header, and its version then picks
        // the width of the duration.
        f.Number("fragment_duration", f.U(f.FullBox() == 1 ? 8 : 4));
    } else if (type == FourCC("hdlr")) {
        f.FullBox();
        f.Skip(4);
        f.Text("handler_type", TypeText(static_cast<std::uint32_t>(f.U(4))));
        f.Skip(12);
        // Without this test, a box cut off before its name would show an empty name as if it had
        // been stored.
        if (!f.Short()) {
            const char* name = reinterpret_cast<const char*>(f.Here());
            std::size_t n = 0;
            while (n < f.Left() && name[n] != '\0') ++n;
            f.Text("name", std::string(name, n));
        }
    } else if (type == FourCC("avcC")) {
        Avcc(f);
    } else if (type == FourCC("hvcC")) {
        Hvcc(f);
    } else if (type == FourCC("esds")) {
        Esds(f);
    } else if (type == FourCC("btrt")) {
        f.Number("buffer_size_db", f.U(4));
        f.Number("max_bitrate", f.U(4));
        f.Number("avg_bitrate", f.U(4));
    } else if (type == FourCC("pasp")) {
        f.Number("h_spacing", f.U(4));
        f.Number("v_spacing", f.U(4));
    } else if (type == FourCC("vmhd") || type == FourCC("smhd")) {
        f.FullBox();
        if (type == FourCC("vmhd"))
            f.Number("graphics_mode", f.U(2));
        else
            f.Literal("balance", FixedText(f.S(2), 8));
    } else if (type == FourCC("data")) {
        // A metadata value: its type (1: UTF-8 text), its locale, then the value.
        const std::uint64_t kind = f.U(4);
        f.Number("value_type", kind);
        f.Skip(4);
        if (!f.Short()) {
            if (kind == 1)
                f.Text("value", std::string(reinterpret_cast<const char*>(f.Here()), f.Left()));
            else
                f.Literal("value", "\"" + Hex(f.Here(), f.Left()) + "\"");
        }
    } else if (type == FourCC("uuid")) {
        if (f.Left() >= 16) f.Literal("user_type", "\"" + Hex(f.Here(), 16) + "\"");
        // With fewer than 16 bytes no user_type is printed, and this skip fails so that the note
        // is added.
        f.Skip(16);
    } else if (type == FourCC("stsd") || type == FourCC("dref")) {
        f.FullBox();
        f.Number("entry_count", f.U(4));
    } else if (OneOf(type, kVisualEntries) || OneOf(type, kAudioEntries)) {
        SampleEntryHead(f, OneOf(type, kVisualEntries));
    } else if (OneOf(type, kTables)) {
        f.FullBox();
        if (type == FourCC("stsz")) {
            f.Number("sample_size", f.U(4));
            f.Number("sample_count", f.U(4));
        } else {
            f.Number("entry_count", f.U(4));
        }
    }
    return f.Done();
}

// Returns false, leaving the result untouched, when the payload cannot hold the fixed header: 8
// bytes, or 12 for stsz. The count is the one the box declares.
bool TableOf(std::uint32_t type, const std::uint8_t* payload, std::size_t length, TableLayout* t) {
    if (length < 8) return false;
    Fields f(payload, length);
    const std::uint8_t version = payload[0];
    f.Skip(4);
    *t = {};
    t->firstEntry = 8;
    if (type == FourCC("stsz")) {
        if (length < 12) return false;
        const std::uint64_t sampleSize = f.U(4);
        t->firstEntry = 12;
        t->entryBytes = 4;
        // A nonzero common size, say 512, means that no per-sample sizes are stored, so the table
        // has no entries whatever the sample count says.
        t->count = sampleSize == 0 ? f.U(4) : 0;
        t->columns = {"size"};
        return true;
    }
    t->count = f.U(4);
    if (type == FourCC("stts")) {
        t->entryBytes = 8;
        t->columns = {"count", "delta"};
    } else if (type == FourCC("ctts")) {
        t->entryBytes = 8;
        t->columns = {"count", "offset"};
    } else if (type == FourCC("stsc")) {
        t->entryBytes = 12;
        t->columns = {"first_chunk", "samples_per_chunk", "sample_description_index"};
    } else if (type == FourCC("co64")) {
        t->entryBytes = 8;
        t->columns = {"offset"};
    } else if (type == FourCC("elst")) {
        // Version 1 has 8 + 8 + 4 bytes per entry, other versions 4 + 4 + 4. DecodeEntry splits
        // entries by the same rule and must stay in step.
        t->entryBytes = version == 1 ? 20 : 12;
        t->columns = {"segment_duration", "media_time", "media_rate"};
    } else {
        t->entryBytes = 4;
        t->columns = {type == FourCC("stss") ? "sample" : "offset"};
    }
    return true;
}

// Returns one value per column in the order TableOf names them. The version comes from the box
// header because entries do not carry it. An entry that is too short yields zeros, with no note.
std::vector<std::string> DecodeEntry(std::uint32_t type, std::uint8_t version, const std::uint8_t* entry,
                                     std::size_t length) {
    Fields f(entry, length);
    if (type == FourCC("elst")) {
        const std::size_t wide = version == 1 ? 8 : 4;
        const std::uint64_t duration = f.U(wide);
        // Signed, because a media time of -1 marks an empty edit; in version 0 that is stored as
        // 0xFFFFFFFF.
        const std::int64_t mediaTime = f.S(wide);
        return {std::to_string(duration), std::to_string(mediaTime), FixedText(f.S(4), 16)};
    }
    if (type == FourCC("co64")) return {std::to_string(f.U(8))};
    if (type == FourCC("ctts")) {
        const std::uint64_t count = f.U(4);
        // Version 1 offsets are signed: 0xFFFFFE00 is -512 there but 4294966784 in version 0.
        return {std::to_string(count), version == 1 ? std::to_string(f.S(4)) : std::to_string(f.U(4))};
    }
    // What remains is made of 4-byte unsigned columns: three for stsc, two for stts and one for
    // stsz, stco and stss.
    const std::size_t columns = type == FourCC("stsc") ? 3 : (type == FourCC("stts") ? 2 : 1);
    std::vector<std::string> values;
    for (std::size_t i = 0; i < columns; ++i) values.push_back(std::to_string(f.U(4)));
    return values;
}
