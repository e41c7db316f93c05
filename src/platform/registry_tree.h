// The native registry's key tree and its REGEDIT4 text form. Internal to the stand-in.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

namespace qvm_platform {

// Orders names the way the registry compares them: ASCII case folded.
struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct RegValue {
    std::string name;  // as written; "" is the default value
    DWORD type = 0;
    std::vector<BYTE> data;  // REG_SZ and friends as UTF-16LE with the terminator, as on Windows
};

struct RegKey {
    std::string name;  // as written
    std::map<std::string, RegValue, NameLess> values;
    std::map<std::string, std::unique_ptr<RegKey>, NameLess> children;
};

// The roots are keyed by their full names ("HKEY_LOCAL_MACHINE", ...).
using RegTree = std::map<std::string, RegKey, NameLess>;

// Reads REGEDIT4 text into the tree (merging; "[-key]" and "name"=- delete). Malformed lines are
// skipped; keys under an unknown root are ignored.
void ParseRegText(std::string_view text, RegTree& tree);
std::string FormatRegText(const RegTree& tree);

bool IsRootName(std::string_view name);
std::vector<std::string> SplitKeyPath(std::string_view path);

}  // namespace qvm_platform
