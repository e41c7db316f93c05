// A test fixture holding the multiplexer filter, made through its create function, by one reference.
// The peers a test connects are disconnected from it first and released after it.
#pragma once

#include <gtest/gtest.h>

#include "filter/isommf.h"
#include "support/peer_filters.h"

class MuxerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HRESULT hr = E_FAIL;
        filter = static_cast<CISOMMF*>(CISOMMF::CreateInstance(nullptr, &hr));
        ASSERT_NE(filter, nullptr);
        ASSERT_EQ(hr, S_OK);
        filter->NonDelegatingAddRef();
    }
    void TearDown() override {
        if (filter == nullptr) return;
        for (int i = 0; filter->InputPinAt(i) != nullptr; ++i) DisconnectBothSides(filter->InputPinAt(i));
        DisconnectBothSides(&filter->OutputPin());
        filter->NonDelegatingRelease();
    }
    void Keep(IBaseFilter* peer) { peers.Keep(peer); }

    PeerSet peers;  // released after the filter
    CISOMMF* filter = nullptr;
};
