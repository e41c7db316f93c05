/*
 * Checks how an output and an input pin agree on a media type, connect, refuse and part, and how
 * pins and types are described and enumerated. Most tests take a Chain, which holds a source and a
 * sink filter, change what its pins offer, accept or return, then connect and look at both ends.
 * Type negotiation is driven by a table whose rows each run as a separate test. GrowingFilter adds
 * pins at run time, which shows when a pin enumerator goes stale and how Reset revives it.
 */
#include <gtest/gtest.h>

#include "test_filters.h"

namespace {

// Subtypes offered by the two sides in the negotiation cases.
const GUID kA = MEDIASUBTYPE_H264;
const GUID kB = MEDIASUBTYPE_MPEG2_VIDEO;
const GUID kC = MEDIASUBTYPE_MPEG1Payload;

// One row of the negotiation table. The given type wins over the partial one if both are set, and
// with neither the pins choose freely.
struct NegotiationCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::vector<GUID> sinkOffers;
    std::vector<GUID> sinkAccepts;  // empty: any video
    std::vector<GUID> sourceOffers;
    const GUID* given;         // fully specified type passed to Connect, or null
    const GUID* partialMajor;  // partial type (major only), or null
    HRESULT expected;
    // Null when no connection may result; the test then checks that both pins are free and stops
    // there.
    const GUID* agreed;
};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(Negotiation, AgreesOnTheExpectedType) {
    const NegotiationCase& c = GetParam();
    Chain chain;
    for (const GUID& g : c.sinkOffers) {
        chain.sink->pin.offered.push_back(VideoType(g));
    }
    chain.sink->pin.acceptedSubtypes = c.sinkAccepts;
    // The source starts with a type of its own to offer, which would distort the row if it stayed.
    chain.source->pin.offered.clear();
    for (const GUID& g : c.sourceOffers) {
        chain.source->pin.offered.push_back(VideoType(g));
    }
    HRESULT hr;
    if (c.given != nullptr) {
        const CMediaType given = VideoType(*c.given);
        hr = chain.Connect(&given);
    } else if (c.partialMajor != nullptr) {
        // Only the major type is set, so the type acts as a filter on the candidates rather than
        // as a type to connect with.
        const CMediaType partial(c.partialMajor);
        hr = chain.Connect(&partial);
    } else {
        hr = chain.Connect();
    }
    EXPECT_EQ(hr, c.expected);
    if (c.agreed == nullptr) {
        EXPECT_FALSE(chain.source->pin.IsConnected());
        EXPECT_FALSE(chain.sink->pin.IsConnected());
        return;
    }
    ASSERT_TRUE(chain.source->pin.IsConnected());
    // Both ends are asked because each reports the connection type separately. The structures are
    // on the stack, so FreeMediaType releases just their contents, where DeleteMediaType would
    // free the structure too.
    AM_MEDIA_TYPE out{}, in{};
    ASSERT_EQ(chain.source->pin.ConnectionMediaType(&out), S_OK);
    ASSERT_EQ(chain.sink->pin.ConnectionMediaType(&in), S_OK);
    EXPECT_TRUE(out.subtype == *c.agreed);
    EXPECT_TRUE(in.subtype == *c.agreed);
    FreeMediaType(out);
    FreeMediaType(in);
}

// The sink's list is tried before the source's. In the first row the sink offers kB then kA and
// the source kA then kB, so kB wins. In the fourth the sink offers nothing and accepts only kB, so
// the source's kA is passed over. In the sixth kA would suit both sides, yet the given kB is
// refused and nothing else is tried.
const NegotiationCase kNegotiationCases[] = {
    {"ReceiverTypesFirst", {kB, kA}, {}, {kA, kB}, nullptr, nullptr, S_OK, &kB},
    {"SkipsReceiverTypesTheSourceRefuses", {kC, kA}, {}, {kA}, nullptr, nullptr, S_OK, &kA},
    {"FallsBackToSourceTypes", {}, {}, {kA, kB}, nullptr, nullptr, S_OK, &kA},
    {"SourceTypeTheSinkAccepts", {}, {kB}, {kA, kB}, nullptr, nullptr, S_OK, &kB},
    {"GivenTypeIsUsedAlone", {kA}, {}, {kA, kB}, &kB, nullptr, S_OK, &kB},
    {"GivenTypeRefusedDoesNotFallBack", {kA}, {kA}, {kA, kB}, &kB, nullptr, VFW_E_TYPE_NOT_ACCEPTED, nullptr},
    {"PartialTypeFiltersCandidates",
     {kA},
     {},
     {kA},
     nullptr,
     &MEDIATYPE_Audio,
     VFW_E_NO_ACCEPTABLE_TYPES,
     nullptr},
    {"PartialTypeMatching", {kB}, {}, {kA, kB}, nullptr, &MEDIATYPE_Video, S_OK, &kB},
    {"NothingFits", {kC}, {kC}, {kA}, nullptr, nullptr, VFW_E_NO_ACCEPTABLE_TYPES, nullptr},
};

// Uses the row's name in place of a running number, so a failure names its case.
INSTANTIATE_TEST_SUITE_P(Pins, Negotiation, ::testing::ValuesIn(kNegotiationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Connection, WrongMajorTypeIsRefusedAndLeavesBothSidesFree) {
    Chain chain;
    chain.sink->pin.acceptedMajor = MEDIATYPE_Audio;
    EXPECT_EQ(chain.Connect(), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(chain.source->pin.IsConnected());
    EXPECT_FALSE(chain.sink->pin.IsConnected());
    // A non-null start value, so that the null seen afterwards must come from the failed call.
    IPin* peer = reinterpret_cast<IPin*>(0x1);
    EXPECT_EQ(chain.sink->pin.ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);
    // Left uninitialised on purpose of the check below: a failed query must still clear the
    // structure, so that a caller may free it without harm.
    AM_MEDIA_TYPE mt;
    EXPECT_EQ(chain.sink->pin.ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(mt.pbFormat, nullptr);
}

TEST(Connection, AlreadyConnectedPinsRefuseAnotherConnection) {
    Chain chain;
    ASSERT_EQ(chain.Connect(), S_OK);
    Chain other;
    // Tries the busy pin in both roles, first as the one that connects and then as the one that
    // receives. The existing connection must survive both attempts, as the peer check at the end
    // confirms.
    EXPECT_EQ(chain.source->pin.Connect(&other.sink->pin, nullptr), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(other.source->pin.Connect(&chain.sink->pin, nullptr), VFW_E_ALREADY_CONNECTED);
    EXPECT_FALSE(other.source->pin.IsConnected());
    EXPECT_FALSE(other.sink->pin.IsConnected());

    ComPtr<IPin> peer;
    ASSERT_EQ(chain.sink->pin.ConnectedTo(peer.Out()), S_OK);
    EXPECT_EQ(peer.get(), static_cast<IPin*>(&chain.source->pin));
}

TEST(Connection, SameDirectionIsRefused) {
    Chain first;
    Chain second;
    EXPECT_EQ(first.source->pin.Connect(&second.source->pin, nullptr), VFW_E_INVALID_DIRECTION);
    // A fully specified type must not change the answer: the direction is reported, not a type
    // error.
    const CMediaType given = VideoType(kA);
    EXPECT_EQ(first.source->pin.Connect(&second.source->pin, &given), VFW_E_INVALID_DIRECTION);
    EXPECT_FALSE(first.source->pin.IsConnected());
}

TEST(Connection, RefusalAtCompleteConnectUndoesBothSides) {
    Chain chain;
    // The types match here and the refusal comes at the last step, when the source already has an
    // allocator and both sides have state to undo.
    chain.sink->pin.completeResult = E_FAIL;
    // The sink's E_FAIL does not reach the caller. It only rules out that candidate type, and the
    // search ends with none left.
    EXPECT_EQ(chain.Connect(), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_EQ(chain.sink->pin.completeConnectCalls, 1);
    EXPECT_FALSE(chain.sink->pin.IsConnected());
    EXPECT_FALSE(chain.source->pin.IsConnected());
    // The source gave its allocator back.
    IMediaSample* sample = nullptr;
    EXPECT_EQ(chain.source->pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NO_ALLOCATOR);

    chain.sink->pin.completeResult = S_OK;
    EXPECT_EQ(chain.Connect(), S_OK);
}

TEST(Connection, OnlyStoppedPinsConnectAndDisconnect) {
    Chain chain;
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    EXPECT_EQ(chain.sink->pin.Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_TRUE(chain.sink->pin.IsConnected());

    // Separate chains are used because only one end is active in each: first the receiving filter,
    // then the connecting one. Either is enough to refuse.
    Chain receiverActive;
    ASSERT_EQ(receiverActive.sink->Pause(), S_OK);
    EXPECT_EQ(receiverActive.Connect(), VFW_E_NOT_STOPPED);
    EXPECT_FALSE(receiverActive.source->pin.IsConnected());
    Chain connectorActive;
    ASSERT_EQ(connectorActive.source->Pause(), S_OK);
    EXPECT_EQ(connectorActive.Connect(), VFW_E_NOT_STOPPED);

    ASSERT_EQ(chain.Stop(), S_OK);
    // Compared with a count read beforehand, because earlier steps may already have called it.
    const int breaks = chain.sink->pin.breakConnectCalls;
    EXPECT_EQ(chain.sink->pin.Disconnect(), S_OK);
    EXPECT_EQ(chain.sink->pin.breakConnectCalls, breaks + 1);
    // Disconnecting a free pin is no error, just S_FALSE. The source then still disconnects with
    // S_OK, so each end must be disconnected on its own.
    EXPECT_EQ(chain.sink->pin.Disconnect(), S_FALSE);
    EXPECT_EQ(chain.source->pin.Disconnect(), S_OK);
}

TEST(Connection, PinDescription) {
    Chain chain;
    PIN_INFO info{};
    ASSERT_EQ(chain.sink->pin.QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(std::u16string(info.achName), u"In");
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(chain.sink));
    // QueryPinInfo returns the filter with a reference that the caller must release.
    info.pFilter->Release();

    LPWSTR id = nullptr;
    ASSERT_EQ(chain.source->pin.QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), u"Out");
    // The identifier is a copy from the COM task allocator and belongs to the caller.
    CoTaskMemFree(id);

    PIN_DIRECTION dir{};
    ASSERT_EQ(chain.source->pin.QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_OUTPUT);

    ComPtr<IPin> found;
    EXPECT_EQ(chain.sink->FindPin(u"In", found.Out()), S_OK);
    EXPECT_EQ(found.get(), static_cast<IPin*>(&chain.sink->pin));
    EXPECT_EQ(chain.sink->FindPin(u"Out", found.Out()), VFW_E_NOT_FOUND);

    const CMediaType video = VideoType(kA);
    const CMediaType audio = AudioType();
    EXPECT_EQ(chain.sink->pin.QueryAccept(&video), S_OK);
    // A refused type gives S_FALSE, which is a success code, so callers must compare with S_OK
    // instead of testing for failure.
    EXPECT_EQ(chain.sink->pin.QueryAccept(&audio), S_FALSE);
}

TEST(Connection, PinReferencesAreTheFiltersReferences) {
    Chain chain;
    // The pin has no lifetime of its own: a reference to it counts on the filter and so keeps the
    // filter alive.
    const ULONG before = RefCount(chain.sinkRef.get());
    chain.sink->pin.AddRef();
    EXPECT_EQ(RefCount(chain.sinkRef.get()), before + 1);
    chain.sink->pin.Release();
    EXPECT_EQ(RefCount(chain.sinkRef.get()), before);

    // A pin is an object of its own for QueryInterface.
    ComPtr<IUnknown> pinIdentity, filterIdentity;
    ASSERT_EQ(chain.sink->pin.QueryInterface(IID_IUnknown, pinIdentity.OutVoid()), S_OK);
    ASSERT_EQ(chain.sinkRef->QueryInterface(IID_IUnknown, filterIdentity.OutVoid()), S_OK);
    EXPECT_NE(pinIdentity.get(), filterIdentity.get());
    ComPtr<IMemInputPin> memInput;
    EXPECT_EQ(pinIdentity->QueryInterface(IID_IMemInputPin, memInput.OutVoid()), S_OK);
    EXPECT_EQ(chain.source->pin.QueryInterface(IID_IMemInputPin, memInput.OutVoid()), E_NOINTERFACE);
}

TEST(Connection, MediaTypeEnumeration) {
    Chain chain;
    // The source already offers kA, so this makes two types, in the order kA, kB.
    chain.source->pin.offered.push_back(VideoType(kB));
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(chain.source->pin.EnumMediaTypes(types.Out()), S_OK);
    AM_MEDIA_TYPE* got[3] = {};
    ULONG fetched = 0;
    // Asking for three when two exist gives S_FALSE with the two delivered, so fetched must be
    // read even without S_OK. The caller frees each type returned.
    EXPECT_EQ(types->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_TRUE(got[0]->subtype == kA);
    EXPECT_TRUE(got[1]->subtype == kB);
    DeleteMediaType(got[0]);
    DeleteMediaType(got[1]);

    ASSERT_EQ(types->Reset(), S_OK);
    EXPECT_EQ(types->Skip(1), S_OK);
    // The fetched pointer may be null when a single item is requested.
    EXPECT_EQ(types->Next(1, got, nullptr), S_OK);
    EXPECT_TRUE(got[0]->subtype == kB);
    DeleteMediaType(got[0]);

    // Marks the type list as changed. The enumerator must then refuse to go on until Reset brings
    // it up to date.
    chain.source->pin.IncrementTypeVersion();
    EXPECT_EQ(types->Next(1, got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    ASSERT_EQ(types->Reset(), S_OK);
    // Skipping exactly to the end still succeeds; only a step past it gives S_FALSE.
    EXPECT_EQ(types->Skip(2), S_OK);
    EXPECT_EQ(types->Skip(1), S_FALSE);
}

// A filter whose pins come and go, like a muxer offering a fresh input after each connection.
class GrowingFilter : public CBaseFilter {
  public:
    // The first pin is added in the body, when the lock and the pin list have been constructed;
    // the base class before that gets only the lock's address.
    GrowingFilter() : CBaseFilter("growing", nullptr, &lock, GUID_NULL) { AddPin(); }
    ~GrowingFilter() override {
        // The filter owns its pins, which live until it is destroyed.
        for (SinkPin* pin : pins) {
            delete pin;
        }
    }
    void AddPin() {
        pins.push_back(new SinkPin(this, &lock, nullptr));
        // Without the new version, an enumerator made earlier would not notice the added pin.
        IncrementPinVersion();
    }
    int GetPinCount() override { return static_cast<int>(pins.size()); }
    CBasePin* GetPin(int n) override { return n < GetPinCount() ? pins[static_cast<size_t>(n)] : nullptr; }

    CCritSec lock;
    std::vector<SinkPin*> pins;
};

TEST(PinEnumeration, RefreshesByPinVersion) {
    auto* filter = new GrowingFilter;
    ComPtr<IBaseFilter> ref;
    // This reference keeps the filter alive; the raw pointer stays valid only as long as it does.
    filter->NonDelegatingQueryInterface(IID_IBaseFilter, ref.OutVoid());

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(ref->EnumPins(pins.Out()), S_OK);
    IPin* got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    got[0]->Release();

    const int version = filter->GetPinVersion();
    filter->AddPin();
    EXPECT_EQ(filter->GetPinVersion(), version + 1);
    EXPECT_EQ(pins->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(fetched, 0u);
    // Skip and Clone must refuse a stale enumerator just as Next does, so that no position in the
    // old list is carried over.
    EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    ComPtr<IEnumPins> clone;
    EXPECT_EQ(pins->Clone(clone.Out()), VFW_E_ENUM_OUT_OF_SYNC);

    ASSERT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[1], static_cast<IPin*>(filter->pins[1]));
    got[0]->Release();
    got[1]->Release();

    ASSERT_EQ(pins->Reset(), S_OK);
    // The clone is taken right after Reset and starts at the first pin, so skipping two reaches
    // the end and one more gives S_FALSE.
    ASSERT_EQ(pins->Clone(clone.Out()), S_OK);
    EXPECT_EQ(clone->Skip(2), S_OK);
    EXPECT_EQ(clone->Skip(1), S_FALSE);
}

}  // namespace
