// The COM plumbing the example's two filters share, in plain COM over the Windows SDK (no base classes):
// a filter with exactly one pin, the pin's common IPin half, and the enumerators of pins and media types.
// The source (elementary_stream_source.*) and the writer (stream_file_writer.*) add what differs.
#pragma once

#include <windows.h>

#include <dshow.h>

#include <atomic>

// Copies `from` into `to` (the format block too, with CoTaskMemAlloc); FreeType releases it.
HRESULT CopyType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE& from);
void FreeType(AM_MEDIA_TYPE& type);

class OnePinFilter;

// The IPin methods both pins answer alike. The filter owns the pin; the pin's reference count is the
// filter's.
class PinBase : public IPin {
  public:
    PinBase(OnePinFilter* filter, PIN_DIRECTION direction, const wchar_t* name);
    virtual ~PinBase();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // Whether the pin takes `type`, and the one type an output pin offers (null for an input pin).
    virtual bool Accepts(const AM_MEDIA_TYPE& type) const = 0;
    virtual const AM_MEDIA_TYPE* Offered() const { return nullptr; }
    // Filter state changes, on the application's thread.
    virtual HRESULT Pause() { return S_OK; }
    virtual HRESULT Stop() { return S_OK; }

  protected:
    OnePinFilter* filter_;
    PIN_DIRECTION direction_;
    const wchar_t* name_;
    IPin* peer_ = nullptr;
    AM_MEDIA_TYPE type_{};  // the connection's type, valid while peer_ is set
    CRITICAL_SECTION lock_;
};

class OnePinFilter : public IBaseFilter, public IAMFilterMiscFlags {
  public:
    OnePinFilter(const CLSID& clsid, bool renderer);
    virtual ~OnePinFilter();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    // A graph counts renderers for EC_COMPLETE: the writer is one, the sources are not.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // Sends an event to the graph the filter joined; E_UNEXPECTED outside a graph.
    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2);
    PinBase* Pin() const { return pin_; }

  protected:
    PinBase* pin_ = nullptr;  // set by the derived filter's constructor, deleted here

  private:
    std::atomic<ULONG> refs_{1};
    CLSID clsid_;
    bool renderer_;
    FILTER_STATE state_ = State_Stopped;
    IFilterGraph* graph_ = nullptr;  // not counted: the graph holds the filter
    IReferenceClock* clock_ = nullptr;
    WCHAR name_[MAX_FILTER_NAME] = {};
};
