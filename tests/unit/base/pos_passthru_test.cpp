/*
 * Exercises the object made by CreatePosPassThru, which passes seeking calls arriving at a sink on
 * to the output pin connected upstream. A call on IMediaSeeking goes from the pass-through to the
 * sink's input pin, on to its connected peer, and ends in SeekingSourcePin, which records or
 * answers it. OuterFilter aggregates the pass-through, so the tests also check whose reference
 * count and identity the interfaces use. Aggregated interfaces have to be released before the
 * inner object they belong to.
 */
#include <gtest/gtest.h>

#include "test_filters.h"

namespace {

// An upstream output pin that can seek: reports a duration and keeps the rate it is given.
class SeekingSourcePin : public SourcePin, public IMediaSeeking {
  public:
    using SourcePin::SourcePin;
    // Both bases bring IUnknown methods; the macro overrides them once, so references taken
    // through either interface reach the same owner.
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // A null ppv falls through to the base class, which decides the answer.
        if (ppv != nullptr && riid == IID_IMediaSeeking) {
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        }
        return SourcePin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* d) override {
        *d = 12345678;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD, LONGLONG* stop, DWORD) override {
        // Only the two times are recorded and the flags are ignored, so both pointers must be
        // valid.
        positions = {*current, *stop};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRate(double r) override {
        rate = r;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRate(double* r) override {
        *r = rate;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

    double rate = 1.0;
    // The pair of -1 stands for no SetPositions call so far.
    std::pair<LONGLONG, LONGLONG> positions{-1, -1};
};

class SeekingSource : public CBaseFilter {
  public:
    SeekingSource() : CBaseFilter("seeking source", nullptr, &lock, GUID_NULL), pin(this, &lock, nullptr) {}
    int GetPinCount() override { return 1; }
    // There is a single pin at index 0; other indexes give null.
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    // Declared before the pin that receives its address, so the lock is constructed first and
    // destroyed last.
    CCritSec lock;
    SeekingSourcePin pin;
};

// The filter that aggregates the pass-through over its input pin.
class OuterFilter final : public IUnknown {
  public:
    // Answers IUnknown itself, which makes this object the identity of the aggregate, and hands
    // other requests to the inner object. passThru must therefore be set before another interface
    // is asked for.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return passThru->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, because the tests keep this object on the stack; the count
    // exists to be compared.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 1;
    IUnknown* passThru = nullptr;
};

TEST(PosPassThru, ForwardsToTheUpstreamPeer) {
    auto* source = new SeekingSource;
    ComPtr<IBaseFilter> sourceRef;
    // The ComPtr holds the reference that keeps the filter alive, while the raw pointer gives
    // access to the test's own members.
    source->NonDelegatingQueryInterface(IID_IBaseFilter, sourceRef.OutVoid());
    auto* sink = new SinkFilter;
    ComPtr<IBaseFilter> sinkRef;
    sink->NonDelegatingQueryInterface(IID_IBaseFilter, sinkRef.OutVoid());
    source->pin.offered.push_back(VideoType(MEDIASUBTYPE_H264));

    OuterFilter outer;
    // The inner IUnknown is written straight into outer.passThru, where
    // OuterFilter::QueryInterface looks for it.
    ASSERT_EQ(CreatePosPassThru(&outer, FALSE, &sink->pin, &outer.passThru), S_OK);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(outer.QueryInterface(IID_IMediaSeeking, seeking.OutVoid()), S_OK);
    // The new interface counts on the outer object, so its count goes from 1 to 2.
    EXPECT_EQ(outer.refs, 2u);

    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL);  // not connected yet

    // The pass-through was created before this connection, so the success below shows that it
    // looks up the peer when called, not at creation.
    ASSERT_EQ(source->pin.Connect(&sink->pin, nullptr), S_OK);
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 12345678);
    EXPECT_EQ(seeking->SetRate(2.0), S_OK);
    EXPECT_EQ(source->pin.rate, 2.0);
    LONGLONG current = 10, stop = 20;
    EXPECT_EQ(seeking->SetPositions(&current, 0, &stop, 0), S_OK);
    EXPECT_EQ(source->pin.positions, (std::pair<LONGLONG, LONGLONG>{10, 20}));
    // The peer does have this method, and its own answer is E_NOTIMPL.
    EXPECT_EQ(seeking->GetPreroll(&duration), E_NOTIMPL);

    // The peer has no IMediaPosition: those calls find nothing to forward to.
    ComPtr<IMediaPosition> position;
    ASSERT_EQ(seeking->QueryInterface(IID_IMediaPosition, position.OutVoid()), S_OK);
    REFTIME length = 0;
    EXPECT_EQ(position->get_Duration(&length), E_NOTIMPL);
    UINT typeInfos = 0;
    EXPECT_EQ(position->GetTypeInfoCount(&typeInfos), E_NOTIMPL);

    ComPtr<IUnknown> identity;
    ASSERT_EQ(seeking->QueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);
    // An aggregated interface must lead back to the outer object, not to the inner IUnknown.
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
    // These references count on the outer object but point into the pass-through, so they go
    // before its final Release.
    identity.Reset();
    position.Reset();
    seeking.Reset();
    EXPECT_EQ(outer.refs, 1u);

    sink->pin.Disconnect();
    source->pin.Disconnect();
    // The inner IUnknown has a count of its own; zero shows that this test held the last
    // reference.
    EXPECT_EQ(outer.passThru->Release(), 0u);
}

// A null pin is accepted at creation and shows only when a call finds nothing to forward to, while
// a null result pointer is refused at once.
TEST(PosPassThru, WithoutAPinEverythingIsNotImplemented) {
    OuterFilter outer;
    ASSERT_EQ(CreatePosPassThru(&outer, FALSE, nullptr, &outer.passThru), S_OK);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(outer.QueryInterface(IID_IMediaSeeking, seeking.OutVoid()), S_OK);
    double rate = 0;
    EXPECT_EQ(seeking->GetRate(&rate), E_NOTIMPL);
    ComPtr<IBaseFilter> none;
    EXPECT_EQ(outer.passThru->QueryInterface(IID_IBaseFilter, none.OutVoid()), E_NOINTERFACE);
    // Released by hand, since the ComPtr would otherwise call into the pass-through after the next
    // line gave it up.
    seeking.Reset();
    outer.passThru->Release();
    EXPECT_EQ(CreatePosPassThru(&outer, FALSE, nullptr, nullptr), E_POINTER);
}

}  // namespace
