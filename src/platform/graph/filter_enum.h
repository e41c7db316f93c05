// IEnumFilters over a snapshot of the graph's filters, each held with a reference.
#pragma once

#include <vector>

#include "platform/dshow.h"
#include "platform/unknown_impl.h"

class FilterEnum final : public UnknownImpl<IEnumFilters, IID_IEnumFilters> {
  public:
    // Takes a reference on every filter; the enumerator starts with one reference of its own.
    FilterEnum(const std::vector<IBaseFilter*>& filters, std::size_t position);
    ~FilterEnum() override;
    FilterEnum(const FilterEnum&) = delete;
    FilterEnum& operator=(const FilterEnum&) = delete;

    HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) override;

  private:
    std::vector<IBaseFilter*> filters_;
    std::size_t position_;
};
