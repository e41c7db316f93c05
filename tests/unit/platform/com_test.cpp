/*
 * Checks the COM layer behind platform/dshow.h: class registration and creation, initialisation
 * per thread, GUID text, strings, task memory and the layout of format records. Creation runs from
 * CoCreateInstance through the registered GetThingClassObject to the static ThingFactory, which
 * makes a Thing and hands out one reference. g_liveThings counts the Things in existence, so a
 * test can see whether an object was released. ComTest initialises COM and registers the class
 * around each of its tests; the plain tests after it use neither.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dshow.h"

namespace {

inline constexpr GUID CLSID_TestThing = {
    0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};

// Atomic because Things are also created and destroyed on a second thread.
std::atomic<int> g_liveThings{0};

// A COM object exposing IPersist, whose GetClassID proves which class was created.
class Thing final : public IPersist {
  public:
    Thing() { ++g_liveThings; }
    ~Thing() { --g_liveThings; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist) {
            *ppv = static_cast<IPersist*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because refs_ must not be read once delete this has
        // run.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = CLSID_TestThing;
        return S_OK;
    }

  private:
    // Starts at zero, so whoever creates a Thing has to call AddRef before a Release can balance
    // it.
    std::atomic<ULONG> refs_{0};
};

// Meant for one static object that is not reference counted: AddRef and Release return fixed
// values, and QueryInterface hands out the pointer without counting.
class ThingFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        Thing* thing = new Thing;
        // Holds the object during QueryInterface. On success the count goes 1, 2 and back to 1,
        // which is the caller's reference; on failure the Release takes it from 1 to 0 and deletes
        // the Thing.
        thing->AddRef();
        const HRESULT hr = thing->QueryInterface(riid, ppv);
        thing->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ThingFactory g_factory;

HRESULT STDAPICALLTYPE GetThingClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (clsid != CLSID_TestThing) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

class ComTest : public ::testing::Test {
  protected:
    // CoInitialize returns S_OK for the first call on a thread and S_FALSE for a repeated one, so
    // COM left initialised by an earlier test would fail here.
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(RegisterInProcServer(CLSID_TestThing, GetThingClassObject), S_OK);
    }
    void TearDown() override {
        // The result is ignored because a test may already have removed the class itself.
        UnregisterInProcServer(CLSID_TestThing);
        CoUninitialize();
    }
};

TEST_F(ComTest, CreatesARegisteredClassByItsClsid) {
    IPersist* persist = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               reinterpret_cast<void**>(&persist)),
              S_OK);
    ASSERT_NE(persist, nullptr);
    CLSID id{};
    persist->GetClassID(&id);
    EXPECT_TRUE(IsEqualCLSID(id, CLSID_TestThing));
    EXPECT_EQ(g_liveThings.load(), 1);
    // The test holds the one reference, so this call must destroy the object.
    persist->Release();
    EXPECT_EQ(g_liveThings.load(), 0);
}

TEST_F(ComTest, FailuresOfCreation) {
    // Starts non-null so that the null check below proves the failed call wrote to it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_liveThings.load(), 0);  // the refused object was released
    const GUID unknown = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 4}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);
    // The class is registered as an in-process server, so a request for a local server does not
    // find it.
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);
    // Lives on the stack with a count of zero, so an AddRef and Release pair would wrongly delete
    // it. The factory refuses an outer object before using it.
    Thing outer;
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);
    EXPECT_EQ(UnregisterInProcServer(CLSID_TestThing), S_OK);
    EXPECT_EQ(UnregisterInProcServer(CLSID_TestThing), S_FALSE);
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(RegisterInProcServer(CLSID_TestThing, nullptr), E_POINTER);
}

TEST_F(ComTest, ThreadsMustInitialiseBeforeCreating) {
    // Each result starts with a value other than the expected one, so a call that did not run
    // shows up.
    HRESULT withoutInit = S_OK, withInit = E_FAIL, second = E_FAIL;
    // The fixture's initialisation belongs to the main thread and does not count for this one. The
    // results are read after join, so no further locking is needed.
    std::thread([&] {
        void* out = nullptr;
        withoutInit = CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A repeated call returns S_FALSE but still counts, which is why two CoUninitialize calls
        // follow.
        second = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        withInit = CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out);
        if (out != nullptr) static_cast<IUnknown*>(out)->Release();
        CoUninitialize();
        CoUninitialize();
    }).join();
    EXPECT_EQ(withoutInit, CO_E_NOTINITIALIZED);
    EXPECT_EQ(second, S_FALSE);
    EXPECT_EQ(withInit, S_OK);
}

TEST(Guids, TextFormRoundTripsAndRejectsMalformedText) {
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters, and the terminator makes
    // 39. With room for 38 the call returns 0.
    WCHAR text[39];
    ASSERT_EQ(StringFromGUID2(MEDIATYPE_Stream, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{E436EB83-524F-11CE-9F53-0020AF0BA770}");
    EXPECT_EQ(StringFromGUID2(MEDIATYPE_Stream, text, 38), 0);
    CLSID parsed{};
    ASSERT_EQ(CLSIDFromString(u"{e436eb83-524f-11ce-9f53-0020af0ba770}", &parsed), S_OK);
    EXPECT_TRUE(parsed == MEDIATYPE_Stream);
    // In turn: no braces, a last digit that is not hexadecimal, a plus in place of a hyphen, and
    // braces with nothing between them.
    for (const char16_t* bad :
         {u"e436eb83-524f-11ce-9f53-0020af0ba770", u"{e436eb83-524f-11ce-9f53-0020af0ba77g}",
          u"{e436eb83-524f-11ce-9f53+0020af0ba770}", u"{}"}) {
        EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING);
    }
    EXPECT_FALSE(MEDIASUBTYPE_PCM == MEDIASUBTYPE_RAW_AAC1);
    EXPECT_TRUE(MEDIASUBTYPE_NULL == GUID_NULL);
}

TEST(Bstr, KeepsItsLengthAndText) {
    BSTR text = SysAllocString(u"muxer");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 5u);
    EXPECT_EQ(std::u16string(text), u"muxer");
    SysFreeString(text);
    // A null source reserves the given number of characters. The terminator follows them at index
    // 3 and is not part of the length.
    BSTR empty = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(SysStringLen(empty), 3u);
    EXPECT_EQ(empty[3], 0);
    SysFreeString(empty);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
}

TEST(TaskMemory, ZeroBytesStillGivesAFreeableBlock) {
    void* block = CoTaskMemAlloc(0);
    EXPECT_NE(block, nullptr);
    // The pointer is replaced because reallocation may move the block, after which the old address
    // is no longer valid.
    block = CoTaskMemRealloc(block, 64);
    ASSERT_NE(block, nullptr);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
}

// Format blocks are passed as raw bytes, so the fields have to sit at fixed offsets. Two 16-byte
// rectangles and two 4-byte rates put AvgTimePerFrame at 40, and its 8 bytes put the bitmap header
// at 48.
TEST(FormatRecords, HaveTheWindowsLayout) {
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, AvgTimePerFrame), 40u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, bmiHeader), 48u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER2, dwControlFlags), 64u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER2, bmiHeader), 72u);
    EXPECT_EQ(offsetof(MPEG2VIDEOINFO, cbSequenceHeader), 116u);
    EXPECT_EQ(offsetof(MPEG2VIDEOINFO, dwSequenceHeader), 132u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, nSamplesPerSec), 4u);
    EXPECT_EQ(offsetof(WAVEFORMATEX, cbSize), 16u);
}

}  // namespace
