/*
 * Walks the filters of the graph and, for each file source, its pins; failing to reach the graph
 * gives -1, while an enumeration that breaks off keeps the count so far.
 */
#include "engine/file_source_count.h"

#include "platform/com_ptr.h"

namespace {

bool HasConnectedReaderOutput(IBaseFilter* filter) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Out())) || pins.get() == nullptr) return false;
    for (;;) {
        ComPtr<IPin> pin;
        ULONG fetched = 0;
        // The end of the list and a failed enumeration both end the search with false.
        if (pins->Next(1, pin.Out(), &fetched) != S_OK || fetched != 1 || pin.get() == nullptr) return false;
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
        ComPtr<IAsyncReader> reader;
        if (FAILED(pin->QueryInterface(IID_IAsyncReader, reader.OutVoid())) || reader.get() == nullptr)
            continue;
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer.get() != nullptr) return true;
    }
}

}  // namespace

int CountFileSources(IBaseFilter* filter) {
    if (filter == nullptr) return -1;
    FILTER_INFO info = {};
    if (FAILED(filter->QueryFilterInfo(&info))) return -1;
    // QueryFilterInfo adds a reference to pGraph that the caller must release; pGraph is null
    // while the filter is in no graph.
    ComPtr<IFilterGraph> graph(info.pGraph);
    if (graph.get() == nullptr) return -1;
    ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.Out())) || filters.get() == nullptr) return -1;
    int count = 0;
    // StallSwitchFor only asks whether there are two or more, so a third source would not change
    // its answer.
    while (count < 2) {
        ComPtr<IBaseFilter> candidate;
        ULONG fetched = 0;
        if (filters->Next(1, candidate.Out(), &fetched) != S_OK || fetched != 1 ||
            candidate.get() == nullptr) {
            break;
        }
        ComPtr<IFileSourceFilter> source;
        if (FAILED(candidate->QueryInterface(IID_IFileSourceFilter, source.OutVoid())) ||
            source.get() == nullptr) {
            continue;
        }
        if (HasConnectedReaderOutput(candidate.get())) ++count;
    }
    return count;
}
