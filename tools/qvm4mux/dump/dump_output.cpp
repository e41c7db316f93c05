/*
 * Turns the events of the box walk into text lines or one JSON document, written straight to a
 * stream. The text form needs no state, since each line is placed from the depth it is given. The
 * JSON form ignores depth and uses a stack of levels instead: opening a box pushes one, closing it
 * pops one, and the top decides which commas and brackets come next. Its start call must come
 * first, because it pushes the level that top-level boxes go into.
 */
#include "dump/dump_output.h"

#include <cinttypes>

namespace {

std::string Joined(const std::vector<std::string>& values, const char* separator) {
    std::string s;
    for (const std::string& v : values) s += (s.empty() ? "" : separator) + v;
    return s;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at text[at], else 0 or 1.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    // Leads 0xF5 to 0xFF land in the 3-byte case here and are rejected just below; 0x80 to 0xC1
    // give 1.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t n = lead >= 0xF0 && lead <= 0xF4  ? 4
                          : lead >= 0xE0                ? 3
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                                                        : 1;
    // A sequence cut off by the end of the text counts as malformed, so the loop never reads past
    // it.
    if (n == 1 || lead >= 0xF5 || text.size() - at < n) return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 1;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90))
        return 1;
    return n;
}

// A table whose count is more than its bytes hold.
std::string TableCut(std::uint64_t declared, std::uint64_t held) {
    return "the table counts " + std::to_string(declared) + " entries where its bytes hold " +
           std::to_string(held);
}

}  // namespace

std::string JsonText(const std::string& text) {
    std::string s = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (const std::size_t n = Utf8Length(text, i); n > 1) {
            s.append(text, i, n);
            i += n;
            continue;
        }
        if (u == '"' || u == '\\') {
            s += '\\';
            s += static_cast<char>(u);
        } else if (u < 0x20 || u >= 0x7F) {
            // Control characters, and bytes that are not UTF-8, which stand for themselves.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            s += escape;
        } else {
            s += static_cast<char>(u);
        }
        ++i;
    }
    return s + "\"";
}

void TextDump::Indent(int depth) {
    // Ten blanks stand in for the offset column. At depth 1 the text starts after 15 columns, two
    // further in than a box line of that depth.
    std::fprintf(out_, "%10s %*s  ", "", depth * 2, "");
}

void TextDump::OpenBox(const BoxLine& box) {
    std::fprintf(out_, "%10" PRIu64 " %*s[%s] size=%" PRIu64, box.offset, box.depth * 2, "",
                 TypeText(box.type).c_str(), box.size);
    if (!box.header.empty()) std::fprintf(out_, " (%s)", box.header.c_str());
    // Quoted values go through the JSON escaping, so a line break inside one cannot split the
    // box's line.
    for (const BoxField& f : box.fields)
        std::fprintf(out_, " %s=%s", f.key.c_str(), f.quoted ? JsonText(f.value).c_str() : f.value.c_str());
    std::fputc('\n', out_);
}

void TextDump::BeginEntries(int depth, const std::vector<const char*>& columns, std::uint64_t count) {
    // An empty table prints no heading, yet EndEntries may still report that the box declared
    // more.
    if (count == 0) return;
    Indent(depth);
    std::string names;
    for (const char* c : columns) names += (names.empty() ? "" : " ") + std::string(c);
    std::fprintf(out_, "entries: %" PRIu64 " (%s)\n", count, names.c_str());
}

void TextDump::Entry(int depth, std::uint64_t index, const std::vector<std::string>& values) {
    Indent(depth);
    std::fprintf(out_, "#%" PRIu64 " %s\n", index + 1, Joined(values, " ").c_str());
}

// With 10 entries held, 6 shown and 12 declared, both lines appear: 4 more entries, then the count
// mismatch.
void TextDump::EndEntries(int depth, std::uint64_t shown, std::uint64_t count, std::uint64_t declared) {
    if (shown < count) {
        Indent(depth);
        std::fprintf(out_, "... %" PRIu64 " more entries (--full lists them)\n", count - shown);
    }
    if (declared > count) {
        Indent(depth);
        std::fprintf(out_, "(%s)\n", TableCut(declared, count).c_str());
    }
}

void TextDump::Note(int depth, std::uint64_t offset, const std::string& text) {
    std::fprintf(out_, "%10" PRIu64 " %*s(%s)\n", offset, depth * 2, "", text.c_str());
}

void JsonDump::Start() {
    std::fprintf(out_, "{\"file\":%s,\"size\":%" PRIu64 ",\"boxes\":[", JsonText(path_).c_str(), size_);
    // Marked as already open because the "boxes" array just written serves as this level's child
    // list.
    levels_.push_back({false, true});
}

// Pops down to the level pushed by Start, whose array and object are then ended here.
void JsonDump::Finish() {
    while (levels_.size() > 1) CloseBox(static_cast<int>(levels_.size()) - 2);
    std::fputs("]}\n", out_);
    levels_.clear();
}

// Boxes and notes both pass through here, so they share one list and its commas. Opening the list
// late leaves a childless box without a "children" key.
void JsonDump::NextChild() {
    Level& parent = levels_.back();
    if (!parent.childrenOpen) {
        std::fputs(",\"children\":[", out_);
        parent.childrenOpen = true;
    }
    if (parent.written) std::fputc(',', out_);
    parent.written = true;
}

void JsonDump::OpenBox(const BoxLine& box) {
    // Must run before the push below, while the parent is still on top of the stack.
    NextChild();
    std::fprintf(out_, "\n{\"offset\":%" PRIu64 ",\"size\":%" PRIu64 ",\"type\":%s", box.offset, box.size,
                 JsonText(TypeText(box.type)).c_str());
    if (!box.header.empty()) std::fprintf(out_, ",\"size_field\":%s", JsonText(box.header).c_str());
    if (!box.fields.empty()) {
        std::fputs(",\"fields\":{", out_);
        bool first = true;
        for (const BoxField& f : box.fields) {
            std::fprintf(out_, "%s%s:%s", first ? "" : ",", JsonText(f.key).c_str(),
                         f.quoted ? JsonText(f.value).c_str() : f.value.c_str());
            first = false;
        }
        std::fputc('}', out_);
    }
    // The object stays open: entries and children are appended to it as further members, each with
    // a leading comma.
    levels_.push_back({});
}

void JsonDump::BeginEntries(int, const std::vector<const char*>& columns, std::uint64_t count) {
    std::string names;
    for (const char* c : columns) names += (names.empty() ? "" : ",") + JsonText(c);
    std::fprintf(out_, ",\"entries\":{\"columns\":[%s],\"count\":%" PRIu64 ",\"rows\":[", names.c_str(),
                 count);
    // One flag is enough because a table's rows are finished before another box opens.
    firstEntry_ = true;
}

void JsonDump::Entry(int, std::uint64_t, const std::vector<std::string>& values) {
    // Values are written bare, which relies on them being numbers.
    std::fprintf(out_, "%s[%s]", firstEntry_ ? "" : ",", Joined(values, ",").c_str());
    firstEntry_ = false;
}

void JsonDump::EndEntries(int, std::uint64_t shown, std::uint64_t count, std::uint64_t declared) {
    std::fprintf(out_, "],\"cut\":%s", shown < count ? "true" : "false");
    if (declared > count)
        std::fprintf(out_, ",\"declared\":%" PRIu64 ",\"note\":%s", declared,
                     JsonText(TableCut(declared, count)).c_str());
    // Ends the "entries" object only; the box itself waits for CloseBox.
    std::fputc('}', out_);
}

void JsonDump::Note(int, std::uint64_t offset, const std::string& text) {
    // A note is a complete element of the list, so no level is pushed for it.
    NextChild();
    std::fprintf(out_, "\n{\"offset\":%" PRIu64 ",\"note\":%s}", offset, JsonText(text).c_str());
}

void JsonDump::CloseBox(int) {
    if (levels_.back().childrenOpen) std::fputc(']', out_);
    std::fputc('}', out_);
    levels_.pop_back();
}
