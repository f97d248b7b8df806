// Test support of the tests that need the network library running: started at 50 ms over a
// recording host, with the name cache empty before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "common/netlib/inet_address.h"
#include "common/netlib/net_library.h"
#include "common/netlib/testing/host.h"

namespace netlib_testing {

// Makes the library forget when it last stopped, so that its next start does not wait the second
// that a start waits after a stop of a library with a host of its caller's (which every test
// fixture's stop is): the clock given again is read afresh. A test of that wait itself leaves this
// out.
inline void ForgetLastLibraryStop() {
  NetLibraryC& library = NetLibraryC::Current();
  library.SetClock(library.GetClock());
}

// Starts the library as NetLibraryStartup does, after ForgetLastLibraryStop.
inline bool StartLibraryForTest(std::int32_t select_timeout_ms, NetIfC* host) {
  ForgetLastLibraryStop();
  return NetLibraryStartup(select_timeout_ms, host);
}

class RunningLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearNameCache();
    ASSERT_TRUE(StartLibraryForTest(50, &host_));
  }
  void TearDown() override {
    NetLibraryShutdown();
    SetEventLoopDone(false);
    ClearNameCache();
  }

  RecordingHostC host_;
};

}  // namespace netlib_testing
