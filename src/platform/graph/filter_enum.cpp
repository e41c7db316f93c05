/*
 * Walks a private list of filter pointers with a cursor, position_. Construction adds one
 * reference per list entry and destruction gives it back, while Next adds a further one for each
 * pointer it hands out. Clone copies both list and cursor, after which the two advance
 * independently.
 */
#include "platform/graph/filter_enum.h"

#include <new>

FilterEnum::FilterEnum(const std::vector<IBaseFilter*>& filters, std::size_t position)
    : filters_(filters), position_(position) {
    for (IBaseFilter* filter : filters_) filter->AddRef();
}

FilterEnum::~FilterEnum() {
    for (IBaseFilter* filter : filters_) filter->Release();
}

HRESULT STDMETHODCALLTYPE FilterEnum::Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) {
    if (ppFilter == nullptr) return E_POINTER;
    // Without a count the caller could not tell how many of several slots were filled.
    if (cFilters != 1 && pcFetched == nullptr) return E_INVALIDARG;
    ULONG fetched = 0;
    while (fetched < cFilters && position_ < filters_.size()) {
        ppFilter[fetched] = filters_[position_++];
        ppFilter[fetched]->AddRef();
        ++fetched;
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    return fetched == cFilters ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE FilterEnum::Skip(ULONG cFilters) {
    // position_ stays at or below the list size, so this cannot wrap. With 5 filters and position_
    // 3, Skip(4) finds 2 left, parks at 5 and returns S_FALSE.
    const std::size_t left = filters_.size() - position_;
    if (cFilters > left) {
        position_ = filters_.size();
        return S_FALSE;
    }
    position_ += cFilters;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterEnum::Reset() {
    position_ = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterEnum::Clone(IEnumFilters** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = new (std::nothrow) FilterEnum(filters_, position_);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}
