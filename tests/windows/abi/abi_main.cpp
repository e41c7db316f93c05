// platform_abi: prints the ABI report (see abi_report.h) and a closing line with the count of facts,
// so that a report cut short cannot pass for a complete one.
#include <cstdio>

#include "abi_report.h"

namespace abi {
namespace {

// The Report functions turn a fact into text and hand it to Emit, which writes the line and adds
// it to g_lines. main emits the pointer width first, runs the sections in a fixed order and prints
// the total last. The order matters because two reports are compared line by line.
long g_lines = 0;

// The format must take exactly one unsigned long long. Text beyond 31 characters is cut off.
std::string Format(const char* format, unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

void Emit(const char* kind, const std::string& name, const std::string& value) {
    std::string line = std::string(kind) + " " + name + " " + value + "\n";
    std::fputs(line.c_str(), stdout);
    ++g_lines;
}

void ReportGuid(const char* name, const GUID& guid) {
    // The braced form takes 38 characters, 32 digits with four hyphens and two braces, plus the
    // terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    Emit("guid", name, text);
}

void ReportValue(const char* name, long long value) {
    Emit("value", name, std::to_string(value));
}

void ReportPointerUnits(const char* name, long long value) {
    // Offset 16 with 8-byte pointers and offset 8 with 4-byte pointers both print as "2 pointers".
    // The division drops any remainder.
    Emit("value", name, std::to_string(value / static_cast<long long>(sizeof(void*))) + " pointers");
}

void ReportHandle(const char* name, std::uintptr_t value) {
    // A sign-extended 0xFFFFFFFF80000001 prints as 0x80000001, the same as on a 32-bit build.
    Emit("handle", name, Format("0x%08llX", value & 0xFFFFFFFFu));
}

void ReportSlot(const char* name, long slot) {
    Emit("slot", name, std::to_string(slot));
}

void ReportRecord(const char* kind, const char* name, std::size_t size, std::size_t align) {
    Emit(kind, name, "size " + std::to_string(size) + " align " + std::to_string(align));
}

void ReportField(const char* kind, const char* name, std::size_t offset, std::size_t size) {
    Emit(kind, name, "offset " + std::to_string(offset) + " size " + std::to_string(size));
}

void ReportType(const char* name, const std::string& width, const char* kind) {
    Emit("type", name, width + " " + kind);
}

}  // namespace abi

int main() {
    abi::Emit("pointer", "width", std::to_string(sizeof(void*)));
    abi::ReportTypes();
    abi::ReportGuids();
    abi::ReportConstants();
    abi::ReportSlots();
    abi::ReportLayouts();
    abi::ReportPointerLayouts();
    // Printed directly rather than through Emit, so the total leaves this line out but includes
    // the pointer width line.
    std::printf("end %ld facts\n", abi::g_lines);
    return 0;
}
