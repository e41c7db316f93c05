/*
 * Puts a run of bytes at the running output position, either as media samples for a receiving pin
 * or through seek and write on the peer's stream. Both functions loop over chunks sized by what
 * the other side takes. The caller's position and the loop's own counters move together after a
 * chunk is accepted, so a failure midway leaves the position just past the last accepted chunk.
 */
#include "engine/output_writer.h"

#include <algorithm>
#include <cstring>

HRESULT DeliverSequential(IMemAllocator* allocator, IMemInputPin* receiver, const std::uint8_t* bytes,
                          std::uint32_t length, std::int64_t& bytesWritten, std::int64_t* offset) {
    if (offset != nullptr) *offset = bytesWritten;
    HRESULT hr = S_OK;
    std::uint32_t remaining = length;
    while (remaining > 0) {
        // The pointer checks sit inside the loop, so a zero length returns S_OK even with null
        // pointers.
        if (allocator == nullptr) return VFW_E_NO_ALLOCATOR;
        if (receiver == nullptr) return VFW_E_NOT_CONNECTED;
        if (bytes == nullptr) return E_POINTER;
        IMediaSample* sample = nullptr;
        hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        if (sample == nullptr) return E_POINTER;
        BYTE* buffer = nullptr;
        const LONG capacity = sample->GetSize();
        if (FAILED(sample->GetPointer(&buffer)) || buffer == nullptr || capacity <= 0) {
            sample->Release();
            return E_FAIL;
        }
        // 150000 bytes through 65536-byte buffers go out as 65536, 65536 and 18928.
        const std::uint32_t n = std::min(remaining, static_cast<std::uint32_t>(capacity));
        std::memcpy(buffer, bytes, n);
        sample->SetActualDataLength(static_cast<LONG>(n));
        REFERENCE_TIME start = bytesWritten;
        REFERENCE_TIME stop = bytesWritten + n;
        sample->SetTime(&start, &stop);
        hr = receiver->Receive(sample);
        if (SUCCEEDED(hr)) {
            bytesWritten += n;
            remaining -= n;
            bytes += n;
        }
        // Released before the result is tested, so a failed delivery also gives its buffer back to
        // the allocator.
        sample->Release();
        if (FAILED(hr)) return hr;
    }
    return hr;
}

HRESULT WriteDirect(IUnknown* peer, const std::uint8_t* bytes, std::uint32_t length,
                    std::int64_t& bytesWritten, std::int64_t* offset) {
    if (offset != nullptr) *offset = bytesWritten;
    if (peer == nullptr) return E_FAIL;
    IStream* stream = nullptr;
    HRESULT hr = peer->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
    if (FAILED(hr)) return hr;
    if (stream == nullptr) return E_NOINTERFACE;
    std::uint32_t remaining = length;
    while (remaining > 0) {
        if (bytes == nullptr) {
            hr = E_POINTER;
            break;
        }
        LARGE_INTEGER position;
        position.QuadPart = bytesWritten;
        // Seeking in each round makes the write land at bytesWritten, wherever the stream's own
        // pointer stands.
        hr = stream->Seek(position, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) break;
        ULONG written = 0;
        hr = stream->Write(bytes, remaining, &written);
        if (FAILED(hr)) break;
        // A stream that accepts nothing would otherwise be asked again for ever.
        if (written == 0) {
            hr = E_FAIL;
            break;
        }
        // The clamp keeps remaining from wrapping below zero if the stream reports more than it
        // was given.
        written = std::min<ULONG>(written, remaining);
        bytesWritten += written;
        remaining -= written;
        bytes += written;
    }
    stream->Release();
    return hr;
}
