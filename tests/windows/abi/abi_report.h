// The ABI report: one line per fact the filter relies on, "<kind> <name> <value>", printed by the same
// sources against our native stand-in and against the Windows toolchain's headers. The windows test
// platform_abi compares the two reports line by line; every value is printed so that it reads the same
// on a 64-bit native build and on 32-bit Windows when the stand-in is right. The layouts of records that
// hold pointers (kinds "pfield" and "precord") follow the pointer width, which the report states as
// "pointer width <bytes>": they are compared where both sides have the same width (64-bit Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dshow.h"

namespace abi {

// Writes one line of the report.
void Emit(const char* kind, const std::string& name, const std::string& value);

void ReportGuid(const char* name, const GUID& guid);

void ReportValue(const char* name, long long value);

// A value that grows with the pointer width (a dialog-data offset), in units of a pointer.
void ReportPointerUnits(const char* name, long long value);

// A predefined handle value: its low 32 bits, which is all a handle of this kind carries.
void ReportHandle(const char* name, std::uintptr_t value);

void ReportSlot(const char* name, long slot);

// kind "record"/"field", or "precord"/"pfield" for a record that holds pointers.
void ReportRecord(const char* kind, const char* name, std::size_t size, std::size_t align);

void ReportField(const char* kind, const char* name, std::size_t offset, std::size_t size);

void ReportType(const char* name, const std::string& width, const char* kind);

// The vtable slot of a virtual member function. g++ on both targets follows the Itanium C++ ABI: a
// pointer to a virtual member holds 1 + the byte offset of its vtable entry, then a this-adjustment
// that single inheritance keeps at 0. Anything else (a non-virtual member, an adjusted base) is -1.
template <typename Method>
long VtableSlot(Method method) {
    static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t), "Itanium member-function pointer");
    std::uintptr_t parts[2];
    std::memcpy(parts, &method, sizeof parts);
    if ((parts[0] & 1) == 0 || parts[1] != 0) {
        return -1;
    }
    return static_cast<long>((parts[0] - 1) / sizeof(void*));
}

template <typename T>
const char* TypeKind() {
    if constexpr (std::is_enum_v<T>) {
        return std::is_signed_v<std::underlying_type_t<T>> ? "signed-enum" : "unsigned-enum";
    } else if constexpr (std::is_pointer_v<T>) {
        return "pointer";
    } else if constexpr (std::is_floating_point_v<T>) {
        return "float";
    } else {
        return std::is_signed_v<T> ? "signed" : "unsigned";
    }
}

void ReportGuids();
void ReportConstants();
void ReportSlots();
void ReportLayouts();
void ReportPointerLayouts();
void ReportTypes();

}  // namespace abi

#define QVM_ABI_GUID(g) abi::ReportGuid(#g, g)
#define QVM_ABI_VALUE(c) abi::ReportValue(#c, static_cast<long long>(c))
#define QVM_ABI_POINTER_UNITS(c) abi::ReportPointerUnits(#c, static_cast<long long>(c))
#define QVM_ABI_HANDLE(h) abi::ReportHandle(#h, reinterpret_cast<std::uintptr_t>(h))
#define QVM_ABI_SLOT(I, M) abi::ReportSlot(#I "::" #M, abi::VtableSlot(&I::M))
#define QVM_ABI_RECORD_OF(kind, R) abi::ReportRecord(kind, #R, sizeof(R), alignof(R))
#define QVM_ABI_FIELD_OF(kind, R, F) \
    abi::ReportField(kind, #R "." #F, offsetof(R, F), sizeof(std::declval<R&>().F))
#define QVM_ABI_RECORD(R) QVM_ABI_RECORD_OF("record", R)
#define QVM_ABI_FIELD(R, F) QVM_ABI_FIELD_OF("field", R, F)
#define QVM_ABI_PRECORD(R) QVM_ABI_RECORD_OF("precord", R)
#define QVM_ABI_PFIELD(R, F) QVM_ABI_FIELD_OF("pfield", R, F)
// A type of a fixed width, and one as wide as a pointer.
#define QVM_ABI_TYPE(T) abi::ReportType(#T, std::to_string(sizeof(T)), abi::TypeKind<T>())
#define QVM_ABI_POINTER_WIDE_TYPE(T)                                                             \
    abi::ReportType(#T, sizeof(T) == sizeof(void*) ? "pointer-wide" : std::to_string(sizeof(T)), \
                    abi::TypeKind<T>())
