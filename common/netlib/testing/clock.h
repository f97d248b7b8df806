// Test support of the network library's users: a library clock that a test moves on.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/netlib/net_library.h"

namespace netlib_testing {

// The system's time plus the seconds the test added, given to the library of the current process
// object for the clock's lifetime. Installing it, moving it and taking it back each make the
// library read its clock afresh, so the library has no last step or stop to wait a second after.
class ShiftedNetClockC : public NetClockI {
 public:
  explicit ShiftedNetClockC(std::int64_t offset_seconds = 0)
      : offset_(offset_seconds), previous_(NetLibraryC::Current().GetClock()) {
    NetLibraryC::Current().SetClock(this);
  }
  ~ShiftedNetClockC() override { NetLibraryC::Current().SetClock(previous_); }
  ShiftedNetClockC(const ShiftedNetClockC&) = delete;
  ShiftedNetClockC& operator=(const ShiftedNetClockC&) = delete;

  std::uint32_t Seconds() override {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return static_cast<std::uint32_t>(now + offset_);
  }
  void Advance(std::int64_t seconds) {
    offset_ += seconds;
    NetLibraryC::Current().SetClock(this);
  }

 private:
  std::int64_t offset_;
  NetClockI* previous_;
};

}  // namespace netlib_testing
