#include "dump/dump_output.h"

#include <cinttypes>

namespace {

std::string Joined(const std::vector<std::string>& values, const char* separator) {
    std::string s;
    for (const std::string& v : values) s += (s.empty() ? "" : separator) + v;
    return s;
}

// A table whose count is more than its bytes hold.
std::string TableCut(std::uint64_t declared, std::uint64_t held) {
    return "the table counts " + std::to_string(declared) + " entries where its bytes hold " + std::to_string(held);
}

}  // namespace

std::string JsonText(const std::string& text) {
    std::string s = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (u < 0x20 || u >= 0x7F) {
            // Bytes outside printable ASCII are not assumed to be UTF-8: each stands for itself.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            s += escape;
        } else {
            s += c;
        }
    }
    return s + "\"";
}

void TextDump::Indent(int depth) {
    std::fprintf(out_, "%10s %*s  ", "", depth * 2, "");
}

void TextDump::OpenBox(const BoxLine& box) {
    std::fprintf(out_, "%10" PRIu64 " %*s[%s] size=%" PRIu64, box.offset, box.depth * 2, "",
                 TypeText(box.type).c_str(), box.size);
    if (!box.header.empty()) std::fprintf(out_, " (%s)", box.header.c_str());
    for (const BoxField& f : box.fields)
        std::fprintf(out_, " %s=%s", f.key.c_str(), f.quoted ? JsonText(f.value).c_str() : f.value.c_str());
    std::fputc('\n', out_);
}

void TextDump::BeginEntries(int depth, const std::vector<const char*>& columns, std::uint64_t count) {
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
    levels_.push_back({false, true});
}

void JsonDump::Finish() {
    while (levels_.size() > 1) CloseBox(static_cast<int>(levels_.size()) - 2);
    std::fputs("]}\n", out_);
    levels_.clear();
}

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
    levels_.push_back({});
}

void JsonDump::BeginEntries(int, const std::vector<const char*>& columns, std::uint64_t count) {
    std::string names;
    for (const char* c : columns) names += (names.empty() ? "" : ",") + JsonText(c);
    std::fprintf(out_, ",\"entries\":{\"columns\":[%s],\"count\":%" PRIu64 ",\"rows\":[", names.c_str(), count);
    firstEntry_ = true;
}

void JsonDump::Entry(int, std::uint64_t, const std::vector<std::string>& values) {
    std::fprintf(out_, "%s[%s]", firstEntry_ ? "" : ",", Joined(values, ",").c_str());
    firstEntry_ = false;
}

void JsonDump::EndEntries(int, std::uint64_t shown, std::uint64_t count, std::uint64_t declared) {
    std::fprintf(out_, "],\"cut\":%s", shown < count ? "true" : "false");
    if (declared > count)
        std::fprintf(out_, ",\"declared\":%" PRIu64 ",\"note\":%s", declared, JsonText(TableCut(declared, count)).c_str());
    std::fputc('}', out_);
}

void JsonDump::Note(int, std::uint64_t offset, const std::string& text) {
    NextChild();
    std::fprintf(out_, "\n{\"offset\":%" PRIu64 ",\"note\":%s}", offset, JsonText(text).c_str());
}

void JsonDump::CloseBox(int) {
    if (levels_.back().childrenOpen) std::fputc(']', out_);
    std::fputc('}', out_);
    levels_.pop_back();
}
