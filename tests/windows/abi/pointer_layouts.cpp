// The whole layouts of the records that hold pointers, as a 64-bit application sees them: each field
// after the first pointer included. They match where the pointer widths do (see abi_report.h).
#include "abi_report.h"
#include "qvm4muxer.h"

// Each QVM_ABI_PFIELD line gives a field's offset and size, and the QVM_ABI_PRECORD line that
// closes a group gives the size and alignment of the whole record. The compiler supplies the
// numbers, so no record is created. The order of the calls is the order of the report's lines, so
// it must be the same in both builds.
void abi::ReportPointerLayouts() {
    // On 64-bit Windows the 60 bytes before pUnk are padded to 64; with 4-byte pointers it sits at
    // 60.
    QVM_ABI_PFIELD(AM_MEDIA_TYPE, pUnk);
    QVM_ABI_PFIELD(AM_MEDIA_TYPE, cbFormat);
    QVM_ABI_PFIELD(AM_MEDIA_TYPE, pbFormat);
    // The total size also shows padding after the last field, which the field lines cannot.
    QVM_ABI_PRECORD(AM_MEDIA_TYPE);
    QVM_ABI_PFIELD(AM_SAMPLE2_PROPERTIES, pMediaType);
    QVM_ABI_PFIELD(AM_SAMPLE2_PROPERTIES, pbBuffer);
    QVM_ABI_PFIELD(AM_SAMPLE2_PROPERTIES, cbBuffer);
    QVM_ABI_PRECORD(AM_SAMPLE2_PROPERTIES);
    QVM_ABI_PFIELD(REGPINTYPES, clsMajorType);
    QVM_ABI_PFIELD(REGPINTYPES, clsMinorType);
    QVM_ABI_PRECORD(REGPINTYPES);
    QVM_ABI_PFIELD(REGFILTERPINS, strName);
    // Four 4-byte BOOLs follow the 8-byte name pointer, at 8, 12, 16 and 20, so the next pointer
    // falls on 24 without padding.
    QVM_ABI_PFIELD(REGFILTERPINS, bRendered);
    QVM_ABI_PFIELD(REGFILTERPINS, bOutput);
    QVM_ABI_PFIELD(REGFILTERPINS, bZero);
    QVM_ABI_PFIELD(REGFILTERPINS, bMany);
    QVM_ABI_PFIELD(REGFILTERPINS, clsConnectsToFilter);
    QVM_ABI_PFIELD(REGFILTERPINS, strConnectsToPin);
    QVM_ABI_PFIELD(REGFILTERPINS, nMediaTypes);
    QVM_ABI_PFIELD(REGFILTERPINS, lpMediaType);
    QVM_ABI_PRECORD(REGFILTERPINS);
    QVM_ABI_PFIELD(REGFILTERPINS2, dwFlags);
    QVM_ABI_PFIELD(REGFILTERPINS2, cInstances);
    QVM_ABI_PFIELD(REGFILTERPINS2, nMediaTypes);
    QVM_ABI_PFIELD(REGFILTERPINS2, lpMediaType);
    QVM_ABI_PFIELD(REGFILTERPINS2, nMediums);
    QVM_ABI_PFIELD(REGFILTERPINS2, lpMedium);
    QVM_ABI_PFIELD(REGFILTERPINS2, clsPinCategory);
    QVM_ABI_PRECORD(REGFILTERPINS2);
    QVM_ABI_PFIELD(REGFILTER2, cPins);
    QVM_ABI_PFIELD(REGFILTER2, rgPins);
    // cPins2 and rgPins2 share a union with cPins and rgPins, so each pair reports equal offsets.
    QVM_ABI_PFIELD(REGFILTER2, cPins2);
    QVM_ABI_PFIELD(REGFILTER2, rgPins2);
    QVM_ABI_PRECORD(REGFILTER2);

    QVM_ABI_PFIELD(M4MuxPayloadRecord, data);
    QVM_ABI_PFIELD(M4MuxPayloadRecord, size);
    QVM_ABI_PRECORD(M4MuxPayloadRecord);
    QVM_ABI_PFIELD(M4MuxSphericalVideoRecord, mesh);
    QVM_ABI_PFIELD(M4MuxSphericalVideoRecord, unused2);
    QVM_ABI_PRECORD(M4MuxSphericalVideoRecord);
}
