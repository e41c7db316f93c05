#include "engine/file_source_count.h"

namespace {

// Releases a COM reference when it goes out of scope.
template <typename T>
class Ref {
  public:
    Ref() = default;
    ~Ref() {
        if (p_ != nullptr) p_->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T** Out() { return &p_; }
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

  private:
    T* p_ = nullptr;
};

bool HasConnectedReaderOutput(IBaseFilter* filter) {
    Ref<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Out())) || pins.get() == nullptr) return false;
    for (;;) {
        Ref<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, pin.Out(), &fetched) != S_OK || fetched != 1 || pin.get() == nullptr) return false;
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
        Ref<IAsyncReader> reader;
        if (FAILED(pin->QueryInterface(IID_IAsyncReader, reader.OutVoid())) || reader.get() == nullptr)
            continue;
        Ref<IPin> peer;
        if (SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer.get() != nullptr) return true;
    }
}

}  // namespace

int CountFileSources(IBaseFilter* filter) {
    if (filter == nullptr) return -1;
    FILTER_INFO info = {};
    if (FAILED(filter->QueryFilterInfo(&info))) return -1;
    Ref<IFilterGraph> graph;
    *graph.Out() = info.pGraph;
    if (graph.get() == nullptr) return -1;
    Ref<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.Out())) || filters.get() == nullptr) return -1;
    int count = 0;
    while (count < 2) {
        Ref<IBaseFilter> candidate;
        ULONG fetched = 0;
        if (filters->Next(1, candidate.Out(), &fetched) != S_OK || fetched != 1 ||
            candidate.get() == nullptr) {
            break;
        }
        Ref<IFileSourceFilter> source;
        if (FAILED(candidate->QueryInterface(IID_IFileSourceFilter, source.OutVoid())) ||
            source.get() == nullptr) {
            continue;
        }
        if (HasConnectedReaderOutput(candidate.get())) ++count;
    }
    return count;
}
