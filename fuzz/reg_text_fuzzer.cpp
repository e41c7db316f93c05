// Feeds arbitrary text to the native registry's .reg reader. Whatever it accepts must write out in a
// form that reads back to the same tree: formatting the reparsed tree gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qvm_platform::RegTree tree;
    qvm_platform::ParseRegText(std::string_view(reinterpret_cast<const char*>(data), size), tree);
    const std::string once = qvm_platform::FormatRegText(tree);
    qvm_platform::RegTree again;
    qvm_platform::ParseRegText(once, again);
    if (qvm_platform::FormatRegText(again) != once) __builtin_trap();
    return 0;
}
