/*
 * Passes a scan's frames to its sink, fetching their bytes only when wanted, held and small
 * enough.
 */
#include "es/frame_out.h"

void FrameOut::Put(const EsFrame& frame, bool held) {
    if (stopped_) return;
    const std::uint8_t* bytes = nullptr;
    if (held && sink_.WantsBytes() && frame.size <= ByteWindow::kLargestRequest)
        bytes = window_.Get(frame.offset, frame.size);
    ++count_;
    if (!sink_.Take(frame, bytes)) stopped_ = true;
}
