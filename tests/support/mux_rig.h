// The multiplexer filter wired for a test: upstream peers on its inputs, the memory file sink on its
// output, a minimal graph for its events, and helpers to walk the boxes of the file it wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "filter/isommf.h"
#include "support/event_graph.h"
#include "support/memory_file_sink.h"
#include "support/peer_filters.h"

class MuxRig {
  public:
    MuxRig() {
        HRESULT hr = E_FAIL;
        filter = static_cast<CISOMMF*>(CISOMMF::CreateInstance(nullptr, &hr));
        filter->NonDelegatingAddRef();
        filter->JoinFilterGraph(&graph, OLESTR("muxer"));
        sink = new MemoryFileSink();
        peers.Keep(sink);
    }
    ~MuxRig() {
        Stop();
        for (int i = 0; filter->InputPinAt(i) != nullptr; ++i) DisconnectBothSides(filter->InputPinAt(i));
        DisconnectBothSides(&filter->OutputPin());
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->NonDelegatingRelease();
    }
    MuxRig(const MuxRig&) = delete;
    MuxRig& operator=(const MuxRig&) = delete;

    // Connects a source of `type` to the next free input; null when refused.
    CISOMMIPin* Connect(const CMediaType& type) {
        filter->GetPinCount();
        CISOMMIPin* pin = filter->FindInputPin(false, 0);
        auto* source = new PeerSource(type);
        peers.Keep(source);
        return source->pin.Connect(pin, &source->pin.type) == S_OK ? pin : nullptr;
    }
    HRESULT ConnectOutput() { return filter->OutputPin().Connect(&sink->pin, nullptr); }
    // As a graph does: downstream first.
    HRESULT Start() {
        sink->Pause();
        sink->Run(0);
        const HRESULT hr = filter->Pause();
        return FAILED(hr) ? hr : filter->Run(0);
    }
    HRESULT Stop() {
        sink->Stop();
        return filter->Stop();
    }
    MemoryFile& File() { return sink->pin.file; }

    EventGraph graph;
    PeerSet peers;  // released after the filter
    CISOMMF* filter = nullptr;
    MemoryFileSink* sink = nullptr;
};

// One box of a byte image: where it starts, its header and its total size.
struct BoxSpan {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t header = 8;
    std::string type;
    std::uint64_t Body() const { return offset + header; }
    std::uint64_t End() const { return offset + size; }
};

inline std::uint64_t ReadBE(const std::vector<std::uint8_t>& b, std::uint64_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | b.at(static_cast<std::size_t>(at) + static_cast<std::size_t>(i));
    return v;
}

// The boxes between `begin` and `end`, in order; stops at anything that does not fit.
inline std::vector<BoxSpan> Boxes(const std::vector<std::uint8_t>& b, std::uint64_t begin,
                                  std::uint64_t end) {
    std::vector<BoxSpan> out;
    for (std::uint64_t at = begin; at + 8 <= end;) {
        BoxSpan box;
        box.offset = at;
        box.size = ReadBE(b, at, 4);
        box.type.assign(reinterpret_cast<const char*>(b.data() + at + 4), 4);
        if (box.size == 1 && at + 16 <= end) {
            box.size = ReadBE(b, at + 8, 8);
            box.header = 16;
        }
        if (box.size < box.header || box.size > end - at) break;
        out.push_back(box);
        at += box.size;
    }
    return out;
}

inline std::vector<BoxSpan> Boxes(const std::vector<std::uint8_t>& b) {
    return Boxes(b, 0, b.size());
}

// The children of `parent` of `type`.
inline std::vector<BoxSpan> Children(const std::vector<std::uint8_t>& b, const BoxSpan& parent,
                                     const std::string& type) {
    std::vector<BoxSpan> found;
    for (const BoxSpan& c : Boxes(b, parent.Body(), parent.End()))
        if (c.type == type) found.push_back(c);
    return found;
}

// Descends through `path` of box types from the children of `parent`, taking the first match of each.
inline bool FindPath(const std::vector<std::uint8_t>& b, BoxSpan parent, const std::vector<std::string>& path,
                     BoxSpan& found) {
    for (const std::string& type : path) {
        const std::vector<BoxSpan> children = Children(b, parent, type);
        if (children.empty()) return false;
        parent = children.front();
    }
    found = parent;
    return true;
}

// An Annex B NAL unit: 4-byte start code, the header byte, then `bodyBytes` bytes of 0x88 (no emulation
// bytes needed).
inline std::vector<std::uint8_t> AnnexB(std::uint8_t header, std::size_t bodyBytes = 12) {
    // Made at its full size: growing a 5-byte vector is what GCC 12 at -O3 misreads as out of bounds.
    std::vector<std::uint8_t> nal(5 + bodyBytes, 0x88);
    const std::uint8_t head[] = {0, 0, 0, 1, header};
    std::copy(std::begin(head), std::end(head), nal.begin());
    return nal;
}

inline std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
