/*
 * Plays a list of frames held in memory into a connected input pin. Connect settles the type and
 * the allocator, Pause commits that allocator and starts a thread, and the thread copies each
 * frame into a sample and hands it to the receiver. Stop ends the thread and waits for it. The
 * thread uses the allocator and both receiver interfaces without a lock, so Stop has to come
 * before Disconnect.
 */
#include "stream_source.h"

#include <algorithm>

// {6F1B2C3D-8E4A-4B5C-9D6E-7F8091A2B3C4}: the example's source class (never registered).
static const CLSID kStreamSourceClass = {
    0x6f1b2c3d, 0x8e4a, 0x4b5c, {0x9d, 0x6e, 0x7f, 0x80, 0x91, 0xa2, 0xb3, 0xc4}};

class StreamSourcePin : public PinBase {
  public:
    StreamSourcePin(OnePinFilter* filter, const std::vector<std::uint8_t>& bytes,
                    const std::vector<Frame>& frames, const AM_MEDIA_TYPE& type)
        : PinBase(filter, PINDIR_OUTPUT, L"Output"), bytes_(bytes), frames_(frames) {
        CopyType(&offer_, type);
        // largest_ starts at 1, so even an empty frame list asks the allocator for a buffer of
        // nonzero size.
        for (const Frame& f : frames_) largest_ = (std::max)(largest_, f.size);
    }
    ~StreamSourcePin() override {
        ReleaseTransport();
        FreeType(offer_);
    }

    // Compares the three GUIDs only; a type with a different format block still passes.
    bool Accepts(const AM_MEDIA_TYPE& type) const override {
        return type.majortype == offer_.majortype && type.subtype == offer_.subtype &&
               type.formattype == offer_.formattype;
    }
    const AM_MEDIA_TYPE* Offered() const override { return &offer_; }

    // Offers the type, then takes the input pin's allocator with buffers that hold the largest frame.
    STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override {
        if (receiver == nullptr) return E_POINTER;
        if (peer_ != nullptr) return VFW_E_ALREADY_CONNECTED;
        if (type != nullptr && type->majortype != GUID_NULL && !Accepts(*type))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // The receiver is given offer_ even when the caller passed a type of its own, which serves
        // only as a check.
        HRESULT hr = receiver->ReceiveConnection(this, &offer_);
        if (FAILED(hr)) return hr;
        hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_));
        if (SUCCEEDED(hr)) hr = input_->GetAllocator(&allocator_);
        if (SUCCEEDED(hr)) {
            // Four buffers, alignment 1, no prefix. The allocator may settle on other values, so
            // the actual size is checked: with a largest frame of 50000 bytes, buffers of 40000
            // end in E_FAIL.
            ALLOCATOR_PROPERTIES wanted = {4, static_cast<LONG>(largest_), 1, 0}, actual{};
            hr = allocator_->SetProperties(&wanted, &actual);
            if (SUCCEEDED(hr) && actual.cbBuffer < static_cast<LONG>(largest_)) hr = E_FAIL;
        }
        if (SUCCEEDED(hr)) hr = input_->NotifyAllocator(allocator_, FALSE);
        if (SUCCEEDED(hr)) hr = CopyType(&type_, offer_);
        if (FAILED(hr)) {
            // The receiver has already accepted the connection by now, so it must be told to drop
            // it before this side lets go.
            receiver->Disconnect();
            ReleaseTransport();
            FreeType(type_);
            return hr;
        }
        peer_ = receiver;
        peer_->AddRef();
        return S_OK;
    }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override {
        const HRESULT hr = PinBase::Disconnect();
        ReleaseTransport();
        return hr;
    }

    // Each call starts a new thread at the first frame, so a Stop must come between two calls. The
    // commit comes first because GetBuffer fails on an uncommitted allocator, and stopping_ is
    // cleared first because the thread would otherwise return at once.
    HRESULT Pause() override {
        if (allocator_ == nullptr) return VFW_E_NOT_CONNECTED;
        HRESULT hr = allocator_->Commit();
        if (FAILED(hr)) return hr;
        stopping_ = false;
        thread_ = CreateThread(nullptr, 0, &StreamSourcePin::Deliver, this, 0, nullptr);
        return thread_ != nullptr ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }
    // Decommitting releases a thread waiting for a buffer; the muxer's Stop, which the graph calls
    // first, releases one held in its Receive.
    HRESULT Stop() override {
        // The flag is set before the wait so that a thread between two frames leaves at its next
        // check.
        stopping_ = true;
        if (allocator_ != nullptr) allocator_->Decommit();
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            // With the handle cleared, a second Stop has nothing to wait for.
            thread_ = nullptr;
        }
        return S_OK;
    }

  private:
    static DWORD WINAPI Deliver(void* self) {
        static_cast<StreamSourcePin*>(self)->DeliverAll();
        return 0;
    }
    void DeliverAll() {
        for (const Frame& f : frames_) {
            if (stopping_) return;
            IMediaSample* sample = nullptr;
            // Blocks while all buffers are in use, and fails once Stop has decommitted the
            // allocator.
            if (FAILED(allocator_->GetBuffer(&sample, nullptr, nullptr, 0))) return;
            BYTE* buffer = nullptr;
            HRESULT hr = sample->GetPointer(&buffer);
            if (SUCCEEDED(hr)) {
                // The frame fits because Connect refused any allocator with buffers smaller than
                // largest_.
                CopyMemory(buffer, bytes_.data() + f.offset, f.size);
                sample->SetActualDataLength(static_cast<LONG>(f.size));
                // SetTime takes pointers to non-const values, hence the copies.
                REFERENCE_TIME start = f.start, stop = f.stop;
                sample->SetTime(&start, &stop);
                sample->SetSyncPoint(f.sync ? TRUE : FALSE);
                hr = input_->Receive(sample);
            }
            // Gives up this thread's reference on failure too; the buffer becomes free again once
            // the receiver holds none.
            sample->Release();
            if (hr != S_OK) return;  // S_FALSE: the muxer wants no more of this stream
        }
        // Reached only when every frame got S_OK, or at once for an empty list; the early returns
        // above send no end of stream.
        peer_->EndOfStream();
    }
    // Clearing both pointers lets the destructor run this again after a Disconnect.
    void ReleaseTransport() {
        if (allocator_ != nullptr) allocator_->Release();
        if (input_ != nullptr) input_->Release();
        allocator_ = nullptr;
        input_ = nullptr;
    }

    // References to the caller's vectors, which must stay unchanged too: largest_ is computed
    // once, in the constructor.
    const std::vector<std::uint8_t>& bytes_;
    const std::vector<Frame>& frames_;
    AM_MEDIA_TYPE offer_{};
    std::size_t largest_ = 1;
    IMemInputPin* input_ = nullptr;
    IMemAllocator* allocator_ = nullptr;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stopping_{false};
};

StreamSource::StreamSource(const std::vector<std::uint8_t>& bytes, const std::vector<Frame>& frames,
                           const AM_MEDIA_TYPE& type)
    : OnePinFilter(kStreamSourceClass, false) {
    pin_ = new StreamSourcePin(this, bytes, frames, type);
}
