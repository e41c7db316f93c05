/*
 * Checks the module's COM entry points and its class factory: lookup, creation, aggregation,
 * unloading and registration. Most tests obtain a factory from DllGetClassObject through the
 * Factory helper, create objects with it and watch the live object count or DllCanUnloadNow. Those
 * figures, the init counters and g_hInst belong to the whole module and outlast a single test. A
 * test must therefore release whatever it made, or the unload checks fail, and it compares
 * counters with values read beforehand.
 */
#include <gtest/gtest.h>

#include "module_templates.h"

namespace {

ComPtr<IClassFactory> Factory(const CLSID& clsid) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, factory.OutVoid()), S_OK);
    return factory;
}

TEST(ClassFactory, LookupByClassAndInterface) {
    ComPtr<IUnknown> object;
    const CLSID unknownClass = {0x5a0c1e01, 0x7b3d, 0x4c2a, {0x9e, 0x11, 0, 0, 0, 0, 0, 0x2F}};
    EXPECT_EQ(DllGetClassObject(unknownClass, IID_IClassFactory, object.OutVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object.get(), nullptr);
    // The class is known here, so the error concerns the interface: what is looked up is the
    // factory, not the filter it makes, and a factory is no IBaseFilter.
    EXPECT_EQ(DllGetClassObject(kTestSinkClsid, IID_IBaseFilter, object.OutVoid()), E_NOINTERFACE);
    EXPECT_EQ(DllGetClassObject(kTestSinkClsid, IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(DllGetClassObject(kTestSinkClsid, IID_IUnknown, object.OutVoid()), S_OK);
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, factory.OutVoid()), S_OK);
}

TEST(ClassFactory, CreatesWithoutOuter) {
    ComPtr<IClassFactory> factory = Factory(kTestSinkClsid);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
    // The ComPtr holds the only reference, so creation must not leave one of its own behind, which
    // would leak the filter.
    EXPECT_EQ(RefCount(filter.get()), 1u);
    CLSID clsid{};
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);

    ComPtr<IPersist> persist;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, persist.OutVoid()), S_OK);
    // Each call must make a new object. The casts bring two different interface types to a common
    // one for comparison.
    EXPECT_NE(static_cast<IUnknown*>(persist.get()), static_cast<IUnknown*>(filter.get()));

    // A failing query frees the object it made.
    const LONG live = CUnknown::ObjectCount();
    ComPtr<IUnknown> none;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, none.OutVoid()), E_NOINTERFACE);
    EXPECT_EQ(CUnknown::ObjectCount(), live);
}

// An outer object that aggregates the sink through the class factory.
class Aggregator final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // Only IUnknown is answered here, which makes the outer object the identity of the whole.
        // Other requests go to the inner object, so inner must be set before they are made.
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Release only counts and never deletes, because the test keeps this object on the stack.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 1;
    IUnknown* inner = nullptr;
};

TEST(ClassFactory, AggregationRules) {
    ComPtr<IClassFactory> factory = Factory(kTestSinkClsid);
    Aggregator outer;
    // Starts as a non-null value so that the check below proves the failed call cleared it.
    void* result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &result), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(result, nullptr);

    const LONG live = CUnknown::ObjectCount();
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    EXPECT_GT(CUnknown::ObjectCount(), live);
    // The two counts are separate: inner is the aggregated object's own reference, while
    // interfaces obtained from it count on the outer object, as the step from 1 to 2 below shows.
    EXPECT_EQ(RefCount(outer.inner), 1u);
    EXPECT_EQ(outer.refs, 1u);

    IBaseFilter* filter = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    EXPECT_EQ(outer.refs, 2u);
    IUnknown* identity = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // Asking an inner interface for IUnknown must lead back to the outer object, or a client could
    // tell that two objects are involved.
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    filter->Release();
    EXPECT_EQ(outer.refs, 1u);

    // This is the reference the factory returned. Dropping it frees the inner object, as the outer
    // one never does so itself.
    outer.inner->Release();
    EXPECT_EQ(CUnknown::ObjectCount(), live);
}

TEST(ClassFactory, CreateFailureIsReported) {
    ComPtr<IClassFactory> factory = Factory(kFailingClsid);
    ComPtr<IUnknown> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.OutVoid()), E_OUTOFMEMORY);
    // The null pointer is reported even though creating this class would fail as well.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

TEST(ClassFactory, CanUnloadOnlyWithoutObjectsFactoriesOrLocks) {
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    {
        ComPtr<IClassFactory> factory = Factory(kTestSinkClsid);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        factory->LockServer(TRUE);
        factory.Reset();
        // No factory or object is left at this point, so the lock alone keeps the module loaded.
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        ComPtr<IClassFactory> again = Factory(kTestSinkClsid);
        // A lock taken through one factory is undone through another, so the lock count must be
        // shared by the module. From here on only the factory and then the filter hold it.
        again->LockServer(FALSE);
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(again->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
        again.Reset();
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ClassFactory, EntryPointKeepsTheInstanceAndRunsInitRoutines) {
    const int loads = g_initLoads;
    const int unloads = g_initUnloads;
    auto* const instance = reinterpret_cast<HINSTANCE>(0x1234);
    EXPECT_EQ(DllEntryPoint(instance, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(g_hInst, instance);
    EXPECT_EQ(g_initLoads, loads + 1);
    EXPECT_EQ(DllEntryPoint(instance, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(g_initUnloads, unloads + 1);
    // Removes the made-up handle so that later code does not find it in the global.
    g_hInst = nullptr;
}

TEST(ClassFactory, InProcessRegistrationServesCoCreateInstance) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(RegisterModuleClassesInProcess(), S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(
        CoCreateInstance(kTestSinkClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.OutVoid()),
        S_OK);
    CLSID clsid{};
    filter->GetClassID(&clsid);
    // The filter must go before CoUninitialize, since objects should not outlive the COM session
    // that supplied them.
    filter.Reset();
    CoUninitialize();
}

}  // namespace
