// A stand-in for the filter's IQVM4MUXER that stores what the page sets, answers with chosen results and
// records the calls, and a page site that counts status changes. Both live on the test's stack: Release
// never deletes.
#pragma once

#include <string>
#include <vector>

#include "qvm4muxer.h"

// Each setter logs its name in calls, keeps its argument in a Sent field, and copies it into the
// state the getters read when its chosen result is S_OK. A refused call therefore shows in calls
// and the Sent fields while the getters go on returning the old state. A test sets the result
// fields before the page makes the call they should answer. Both classes count references in refs,
// which a test can read to see whether the page gave back what it took.
class FakeMuxer final : public IQVM4MUXER {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        // With offerMuxer false the object still answers IUnknown, so a page can be handed an
        // object that is not a muxer.
        if (IsEqualGUID(riid, IID_IUnknown) || (offerMuxer && IsEqualGUID(riid, IID_IQVM4MUXER))) {
            *ppv = static_cast<IQVM4MUXER*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

    HRESULT STDMETHODCALLTYPE GetSupportedFileTypes(DWORD* value) override {
        *value = mask;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFileType(DWORD value) override {
        calls.push_back("SetFileType");
        fileTypeSent = value;
        // The comparison is with S_OK itself, so S_FALSE leaves flag unchanged just as a failure
        // code does.
        if (setFileTypeResult == S_OK) flag = value;
        return setFileTypeResult;
    }
    HRESULT STDMETHODCALLTYPE GetFileType(DWORD* value) override {
        *value = flag;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBitrate(BitrateRecord* record) override {
        calls.push_back("SetBitrate");
        bitrateSent = *record;
        if (setBitrateResult == S_OK) {
            bitrates = *record;
            interleaveMode = record->dwReserved2;
        }
        return setBitrateResult;
    }
    HRESULT STDMETHODCALLTYPE GetBitrate(BitrateRecord* record) override {
        // Read first, because the next line overwrites the caller's whole record. With the default
        // mode, dwReserved1 1 comes back as 1 with dwReserved2 2; any value other than 1 comes
        // back as 0 and 0.
        const bool withMode = record->dwReserved1 == 1;
        *record = bitrates;
        record->dwReserved1 = withMode ? 1 : 0;
        record->dwReserved2 = withMode ? interleaveMode : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDescription(const WCHAR* text, MuxDateTime value) override {
        calls.push_back("SetDescription");
        // The marker keeps a null text apart from an empty one. The cast needs WCHAR to be 16 bits
        // wide.
        descriptionSent =
            text != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"<null>";
        dateTimeSent = value;
        if (setDescriptionResult == S_OK) {
            // assign cannot take a null pointer, so a null text is stored as an empty description.
            description.assign(text != nullptr ? text : OLESTR(""));
            dateTime = value;
        }
        return setDescriptionResult;
    }
    // The text stays owned by the fake: the pointer holds until a later SetDescription changes
    // description, and the caller must not free it.
    HRESULT STDMETHODCALLTYPE GetDescription(const WCHAR** text, MuxDateTime* value) override {
        *text = description.c_str();
        *value = dateTime;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamTime(DWORD, REFERENCE_TIME* time) override {
        *time = -1;
        return S_OK;
    }

    bool offerMuxer = true;
    long refs = 0;

    DWORD mask = M4MuxFileTypeAll;
    DWORD flag = M4MuxFileTypeMp4;
    BitrateRecord bitrates{};
    DWORD interleaveMode = 2;
    std::basic_string<WCHAR> description;
    MuxDateTime dateTime{};

    HRESULT setFileTypeResult = S_OK;
    HRESULT setBitrateResult = S_OK;
    HRESULT setDescriptionResult = S_OK;

    std::vector<std::string> calls;
    // Holds this value until the first SetFileType call, so a sent 0 can be told from no call.
    DWORD fileTypeSent = 0xFFFFFFFF;
    BitrateRecord bitrateSent{};
    std::u16string descriptionSent;
    MuxDateTime dateTimeSent{};
};

class FakeSite final : public IPropertyPageSite {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPropertyPageSite)) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
        // One entry per call, in order of arrival, so a test can check the flags as well as the
        // count.
        statusChanges.push_back(flags);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

    long refs = 0;
    std::vector<DWORD> statusChanges;
};
