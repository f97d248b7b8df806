// Test support of the tests that need the network library running: started at 50 ms over a
// recording host, with the name cache empty before and after each test.
#pragma once

#include <gtest/gtest.h>

#include "common/netlib/inet_address.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/host.h"

namespace netlib_testing {

class RunningLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearNameCache();
    ASSERT_TRUE(NetLibraryStartup(50, &host_));
  }
  void TearDown() override {
    NetLibraryShutdown();
    SetEventLoopDone(false);
    ClearNameCache();
  }

  RecordingHostC host_;
};

}  // namespace netlib_testing
