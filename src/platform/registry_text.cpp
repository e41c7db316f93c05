// REGEDIT4 text of the native registry: parsing into the key tree and writing it back.
// The native stand-in only: the Windows build uses the system's own implementation.
#ifndef _WIN32

#include <cstdio>

#include "platform/registry_tree.h"
#include "platform/utf.h"

namespace qvm_platform {

namespace {

// Turns REGEDIT4 text into the key tree and the tree back into text. Reading runs ParseRegText
// over the joined lines from LogicalLines: a bracketed line selects or deletes a key, and a value
// line after it passes through ReadQuoted and ParseData into the selected key. Writing walks the
// tree depth first through FormatKey and FormatValue, falling back to hex bytes for data the
// quoted and dword forms cannot carry. Both directions meet in RegValue::data, which holds raw
// little-endian bytes, and NameLess makes lookups ignore ASCII case.
constexpr DWORD kString = 1;        // REG_SZ
constexpr DWORD kBinary = 3;        // REG_BINARY
constexpr DWORD kDword = 4;         // REG_DWORD
constexpr DWORD kMaxTypeCode = 11;  // REG_QWORD, the largest type a .reg file names

// Folds ASCII letters only and without the C locale, so bytes of a UTF-8 sequence pass through
// unchanged.
char Fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Kept in upper case: IsRootName folds only the name it is given and compares it with these as
// they stand.
constexpr const char* kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                  "HKEY_USERS"};

// Logical lines: a line ending in a backslash continues on the next one (long hex data).
std::vector<std::string> LogicalLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    bool continuing = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Trimming also drops the '\r' of a CRLF ending, which would otherwise hide a trailing
        // backslash from the test below.
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Only hex data may start a continuation, so a key or string line that happens to end in a
        // backslash stays on its own. `"a"=hex:01,\` followed by `  02` becomes `"a"=hex:01,02`.
        const bool continues = !line.empty() && line.back() == '\\' &&
                               (continuing || line.find("=hex") != std::string_view::npos);
        if (continues) line.remove_suffix(1);
        current += line;
        continuing = continues;
        if (!continues) {
            lines.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next line
            // is appended.
            current.clear();
        }
    }
    // Text that ends in the middle of a continuation still yields what was gathered.
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// Reads a quoted string with \\ and \" escapes starting at s[pos] == '"'; advances pos past it.
bool ReadQuoted(std::string_view s, std::size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == '"') return true;
        // A backslash before any other character is kept as an ordinary one, so `C:\dir` reads the
        // same as `C:\\dir`.
        if (c == '\\' && pos < s.size() && (s[pos] == '\\' || s[pos] == '"')) {
            out.push_back(s[pos++]);
        } else {
            out.push_back(c);
        }
    }
    return false;
}

// Builds the stored form of a string: low byte first, then a two-byte terminator. "A" becomes 41
// 00 00 00, and an empty string is just 00 00. StringText undoes this and insists on the
// terminator.
std::vector<BYTE> StringData(const std::string& utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    std::vector<BYTE> data;
    data.reserve((text.size() + 1) * 2);
    for (const char16_t unit : text) {
        data.push_back(static_cast<BYTE>(unit & 0xFF));
        data.push_back(static_cast<BYTE>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// Reads comma-separated bytes of one or two hex digits, with blanks allowed around them. An empty
// list is valid and gives no data; "123" fails, because after 12 the next character must be a
// comma. On failure out may hold the bytes read so far, so callers must discard it.
bool ParseHexBytes(std::string_view s, std::vector<BYTE>& out) {
    out.clear();
    while (true) {
        s = Trim(s);
        if (s.empty()) return true;
        unsigned value = 0;
        int digits = 0;
        while (!s.empty() && digits < 2) {
            const char c = Fold(s.front());
            const int v = c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1);
            if (v < 0) break;
            value = value * 16 + static_cast<unsigned>(v);
            ++digits;
            s.remove_prefix(1);
        }
        if (digits == 0) return false;
        out.push_back(static_cast<BYTE>(value));
        s = Trim(s);
        if (s.empty()) return true;
        if (s.front() != ',') return false;
        s.remove_prefix(1);
    }
}

// Picks the form by its prefix and fills in type and data, leaving the name to the caller. After a
// false return value may be partly filled.
bool ParseData(std::string_view s, RegValue& value) {
    if (!s.empty() && s.front() == '"') {
        std::size_t pos = 0;
        std::string text;
        // Anything but blanks after the closing quote rejects the whole value.
        if (!ReadQuoted(s, pos, text) || !Trim(s.substr(pos)).empty()) return false;
        value.type = kString;
        value.data = StringData(text);
        return true;
    }
    if (s.substr(0, 6) == "dword:") {
        const std::string_view digits = s.substr(6);
        // Eight hex digits fill a DWORD exactly, so the limit keeps the shift-and-add below from
        // overflowing.
        if (digits.empty() || digits.size() > 8) return false;
        DWORD v = 0;
        for (const char raw : digits) {
            const char c = Fold(raw);
            const int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1);
            if (d < 0) return false;
            v = v * 16 + static_cast<DWORD>(d);
        }
        value.type = kDword;
        // Stored low byte first: "dword:10" is 16 and becomes 10 00 00 00.
        value.data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                      static_cast<BYTE>(v >> 24)};
        return true;
    }
    if (s.substr(0, 4) == "hex:") {
        value.type = kBinary;
        return ParseHexBytes(s.substr(4), value.data);
    }
    if (s.substr(0, 4) == "hex(") {
        const std::size_t close = s.find("):");
        // The type code starts at index 4 and has one or two digits: "hex(2):" has its closing
        // bracket at 5, "hex(0b):" at 6. A bracket at 4 means no digits at all.
        if (close == std::string_view::npos || close == 4 || close > 6) return false;
        DWORD type = 0;
        for (std::size_t i = 4; i < close; ++i) {
            const char c = Fold(s[i]);
            const int d = c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1);
            if (d < 0) return false;
            type = type * 16 + static_cast<DWORD>(d);
        }
        if (type > kMaxTypeCode) return false;
        value.type = type;
        return ParseHexBytes(s.substr(close + 2), value.data);
    }
    return false;
}

// Walks down from the root, making the keys that are missing, and returns the last one, or null
// for an empty path or an unknown root. Existing keys match without regard to case and keep the
// spelling they were first given.
RegKey* CreatePath(RegTree& tree, const std::vector<std::string>& parts) {
    if (parts.empty() || !IsRootName(parts[0])) return nullptr;
    RegKey* key = &tree[parts[0]];
    if (key->name.empty()) key->name = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::unique_ptr<RegKey>& child = key->children[parts[i]];
        if (!child) {
            child = std::make_unique<RegKey>();
            child->name = parts[i];
        }
        key = child.get();
    }
    return key;
}

void DeletePath(RegTree& tree, const std::vector<std::string>& parts) {
    if (parts.size() < 2) return;  // roots cannot be deleted
    auto root = tree.find(parts[0]);
    if (root == tree.end()) return;
    RegKey* key = &root->second;
    // Stops at the parent of the last part: for root, A, B the loop enters only A, and the erase
    // then removes B with its whole subtree. A missing part on the way ends the call with nothing
    // changed.
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        auto it = key->children.find(parts[i]);
        if (it == key->children.end()) return;
        key = it->second.get();
    }
    key->children.erase(parts.back());
}

std::string Escape(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The data of a string value as UTF-8, or false when a quoted form would not give it back exactly.
bool StringText(const std::vector<BYTE>& data, std::string& text) {
    if (data.size() < 2 || data.size() % 2 != 0) return false;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    if (units.back() != 0) return false;
    units.pop_back();
    // Zero units and line breaks cannot stand inside a quoted line. Surrogates are refused even in
    // valid pairs, so such strings are written as hex.
    for (const char16_t u : units)
        if (u == 0 || u == u'\n' || u == u'\r' || (u >= 0xD800 && u <= 0xDFFF)) return false;
    text = Utf16ToUtf8(units);
    return true;
}

// Writes one value line, choosing the readable form only when the data fits it. A string that
// StringText refuses comes out as "hex(1):", and a DWORD whose data is not four bytes long as
// "hex(4):", so the bytes survive unchanged.
void FormatValue(const RegValue& value, std::string& out) {
    out += value.name.empty() ? std::string("@") : "\"" + Escape(value.name) + "\"";
    out += '=';
    std::string text;
    if (value.type == kString && StringText(value.data, text)) {
        out += "\"" + Escape(text) + "\"";
    } else if (value.type == kDword && value.data.size() == 4) {
        char digits[16];
        const DWORD v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                        (static_cast<DWORD>(value.data[3]) << 24);
        std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<unsigned>(v));
        out += digits;
    } else {
        // Room for the longest prefix: "hex(ffffffff):" is 14 characters plus the terminator.
        char prefix[16];
        if (value.type == kBinary)
            std::snprintf(prefix, sizeof prefix, "hex:");
        else
            std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
        out += prefix;
        for (std::size_t i = 0; i < value.data.size(); ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x", value.data[i]);
            out += byte;
        }
    }
    out += '\n';
}

// Writes a key before its children. A subkey gets its header even when it has no values, so empty
// keys survive a round trip; a root without values gets none.
void FormatKey(const RegKey& key, const std::string& path, bool isRoot, std::string& out) {
    if (!isRoot || !key.values.empty()) {
        out += "[" + path + "]\n";
        for (const auto& entry : key.values) FormatValue(entry.second, out);
        out += '\n';
    }
    for (const auto& entry : key.children)
        FormatKey(*entry.second, path + "\\" + entry.second->name, false, out);
}

}  // namespace

// Compares folded bytes as unsigned, so those above 0x7F sort after ASCII whether or not char is
// signed. When one name is a prefix of the other the shorter comes first: "abc" sorts before
// "ABCD", while "abc" and "ABC" are equal and share one map entry.
bool NameLess::operator()(const std::string& a, const std::string& b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char x = Fold(a[i]);
        const char y = Fold(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

bool IsRootName(std::string_view name) {
    for (const char* root : kRoots) {
        const std::string_view r(root);
        if (r.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < r.size() && same; ++i) same = Fold(name[i]) == r[i];
        if (same) return true;
    }
    return false;
}

// Empty parts are dropped, so leading, trailing and doubled backslashes make no difference:
// `A\\B\` gives A and B.
std::vector<std::string> SplitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const std::size_t sep = path.find('\\');
        const std::string_view part = path.substr(0, sep);
        if (!part.empty()) parts.emplace_back(part);
        if (sep == std::string_view::npos) break;
        path.remove_prefix(sep + 1);
    }
    return parts;
}

void ParseRegText(std::string_view text, RegTree& tree) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    RegKey* current = nullptr;
    for (const std::string& line : LogicalLines(text)) {
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                current = nullptr;
                continue;
            }
            // A lone "[" has already failed the closing bracket test, so the line has at least two
            // characters here.
            std::string_view inner = std::string_view(line).substr(1, line.size() - 2);
            if (!inner.empty() && inner.front() == '-') {
                DeletePath(tree, SplitKeyPath(inner.substr(1)));
                // The deleted subtree may contain the current key, so the pointer is dropped;
                // value lines are then skipped until the next header.
                current = nullptr;
            } else {
                current = CreatePath(tree, SplitKeyPath(inner));
            }
            continue;
        }
        // The "REGEDIT4" line itself ends here, since no key has been selected yet.
        if (current == nullptr) continue;
        std::string name;
        std::size_t pos = 0;
        if (line.front() == '@') {
            // The name stays empty, which is how the default value is keyed.
            pos = 1;
        } else if (!ReadQuoted(line, pos, name)) {
            continue;
        }
        const std::string_view rest = Trim(std::string_view(line).substr(pos));
        if (rest.empty() || rest.front() != '=') continue;
        const std::string_view data = Trim(rest.substr(1));
        // Only a bare dash deletes; a quoted "-" still has its quotes here and is stored as a
        // string.
        if (data == "-") {
            current->values.erase(name);
            continue;
        }
        RegValue value;
        value.name = name;
        // Stored only after a full parse, so a malformed line leaves an earlier value of that name
        // in place.
        if (ParseData(data, value)) current->values[name] = std::move(value);
    }
}

std::string FormatRegText(const RegTree& tree) {
    std::string out = "REGEDIT4\n\n";
    for (const auto& entry : tree) FormatKey(entry.second, entry.second.name, true, out);
    return out;
}

}  // namespace qvm_platform

#endif  // _WIN32
