/*
 * Checks the COM rules of CUnknown on a small IPersist object: one identity pointer, symmetric
 * queries, refused interfaces and reference counts. Two tests use the object alone; the third puts
 * it behind a hand-written outer that passes IPersist on. In both setups the first reference comes
 * from a non-delegating query, not from new. Where ObjectCount is compared before and after, it
 * shows whether the last Release destroyed the object.
 */
#include <gtest/gtest.h>

#include "test_filters.h"

namespace {

const CLSID kInnerClsid = {0x5a0c1e01, 0x7b3d, 0x4c2a, {0x9e, 0x11, 0, 0, 0, 0, 0, 0x10}};

// An aggregatable object offering IPersist.
class Inner : public CUnknown, public IPersist {
  public:
    explicit Inner(IUnknown* outer) : CUnknown("inner", outer) {}
    // The IUnknown methods reached through IPersist go to the owner: the outer when one was passed
    // in, otherwise the object itself.
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // A null ppv falls through to the base class, which answers E_POINTER.
        if (ppv != nullptr && riid == IID_IPersist) {
            return GetInterface(static_cast<IPersist*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClsID) override {
        *pClsID = kInnerClsid;
        return S_OK;
    }
};

// A hand-written outer object that exposes the inner object's IPersist as its own.
class Outer final : public IUnknown {
  public:
    Outer() {
        // m_cRef is already 1 here, as member initializers run before the constructor body. The
        // query must be the non-delegating one: it yields the inner's own IUnknown, while a
        // delegating query would return this outer and leave it holding a reference to itself.
        auto* inner = new Inner(this);
        inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_inner));
    }
    ~Outer() { m_inner->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        if (riid == IID_IPersist) {
            return m_inner->QueryInterface(riid, ppv);
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because m_cRef is gone once the object has deleted itself.
        const ULONG r = --m_cRef;
        if (r == 0) {
            delete this;
        }
        return r;
    }
    IUnknown* inner() const { return m_inner; }

  private:
    ULONG m_cRef = 1;
    IUnknown* m_inner = nullptr;
};

TEST(Unknown, IdentityAndReferenceCountsOfAPlainObject) {
    const LONG before = CUnknown::ObjectCount();
    auto* object = new Inner(nullptr);
    EXPECT_EQ(CUnknown::ObjectCount(), before + 1);

    ComPtr<IPersist> persist;
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IPersist, persist.OutVoid()), S_OK);
    EXPECT_EQ(RefCount(persist.get()), 1u);

    ComPtr<IUnknown> fromPersist;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, fromPersist.OutVoid()), S_OK);
    ComPtr<IUnknown> again;
    ASSERT_EQ(fromPersist->QueryInterface(IID_IUnknown, again.OutVoid()), S_OK);
    EXPECT_EQ(fromPersist.get(), again.get());
    EXPECT_EQ(object->GetOwner(), fromPersist.get());
    // One count each for persist, fromPersist and again.
    EXPECT_EQ(RefCount(persist.get()), 3u);

    // Symmetric and transitive: IPersist is reachable again from the identity pointer.
    ComPtr<IPersist> back;
    ASSERT_EQ(again->QueryInterface(IID_IPersist, back.OutVoid()), S_OK);
    EXPECT_EQ(back.get(), persist.get());

    back.Reset();
    again.Reset();
    fromPersist.Reset();
    persist.Reset();
    EXPECT_EQ(CUnknown::ObjectCount(), before);
}

TEST(Unknown, RefusesUnknownInterfacesAndNullResults) {
    auto* object = new Inner(nullptr);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);

    // Starts non-null so that the check below proves the refusal cleared it.
    void* result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(identity->QueryInterface(IID_IBaseFilter, &result), E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(identity->QueryInterface(IID_IPersist, nullptr), E_POINTER);
    EXPECT_EQ(RefCount(identity.get()), 1u);
}

TEST(Unknown, AggregatedObjectDelegatesToItsOuter) {
    const LONG before = CUnknown::ObjectCount();
    auto* outer = new Outer;
    // Outer is no CUnknown, so only the inner object adds to the count.
    EXPECT_EQ(CUnknown::ObjectCount(), before + 1);

    ComPtr<IPersist> persist;
    ASSERT_EQ(outer->QueryInterface(IID_IPersist, persist.OutVoid()), S_OK);
    // The inner interface's reference belongs to the outer object.
    EXPECT_EQ(RefCount(outer), 2u);

    ComPtr<IUnknown> identity;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(outer));

    // The inner object's own IUnknown is distinct and counts only the outer's reference.
    EXPECT_NE(outer->inner(), static_cast<IUnknown*>(outer));
    EXPECT_EQ(RefCount(outer->inner()), 1u);

    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == kInnerClsid);

    identity.Reset();
    persist.Reset();
    EXPECT_EQ(RefCount(outer), 1u);
    // Drops the last reference: Outer's destructor then releases the inner, which brings the count
    // back.
    outer->Release();
    EXPECT_EQ(CUnknown::ObjectCount(), before);
}

}  // namespace
