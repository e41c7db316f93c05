// A downstream file writer for the engine tests: an input pin whose allocator hands out 65,536-byte
// buffers, taking byte-offset samples, and the pin's IStream; both write into one memory file that
// counts how often each byte was written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dshow.h"

class TestDownstream : public IMemInputPin, public IStream, public IMemAllocator {
  public:
    static constexpr LONG kBufferSize = 65536;

    TestDownstream() = default;

    IMemAllocator* Allocator() { return this; }
    IMemInputPin* Receiver() { return this; }
    IUnknown* Peer() { return static_cast<IMemInputPin*>(this); }

    // The file as written, and how often each byte of it was written.
    std::vector<std::uint8_t> Bytes() const;
    std::vector<std::uint32_t> WriteCounts() const;
    // [start, stop) of every delivered sample, in order.
    std::vector<std::pair<std::int64_t, std::int64_t>> Delivered() const;
    int DirectWrites() const;

    // Test switches: Receive fails with `hr` from the `n`-th call on (0 = never), for `count` calls (0 =
    // every later one); Write accepts at most
    // `limit` bytes per call (0 = all); the peer has no IStream.
    void FailReceiveFrom(int n, HRESULT hr, int count = 0);
    void LimitWrite(ULONG limit);
    void HideStream();
    // Receive calls from the `n`-th on wait until the hold moves past them (0 = none held).
    void HoldReceivesFrom(int n);
    // Samples handed out and not yet released.
    int OutstandingSamples() const;

    // IUnknown (shared by the three interfaces; the object lives on the test's stack).
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // IMemInputPin
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample**, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }

    // IStream
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                   ULARGE_INTEGER* plibNewPosition) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    // IMemAllocator
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Decommit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                        DWORD) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return S_OK; }

    void SampleReleased();

  private:
    void Store(std::int64_t position, const std::uint8_t* data, std::size_t n);

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> counts_;
    std::vector<std::pair<std::int64_t, std::int64_t>> delivered_;
    std::int64_t position_ = 0;
    int receives_ = 0;
    int failFrom_ = 0;
    int failCount_ = 0;
    HRESULT failResult_ = S_OK;
    ULONG writeLimit_ = 0;
    bool streamHidden_ = false;
    int outstanding_ = 0;
    std::condition_variable released_;
    int holdFrom_ = 0;
    int receiveCalls_ = 0;
    int directWrites_ = 0;
};
