/*
 * Checks GetProcessTimes on the current process. Busy work makes its user time grow by at least 20
 * ms, its creation time lies less than an hour before now, and a foreign handle or a null output
 * is refused with the matching last error. All times are compared as 100 ns counts through Ticks.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>

namespace {

std::uint64_t Ticks(const plat::FILETIME& time) { return plat::FileTimeToUInt64(time); }

TEST(ProcessTimesTest, UserTimeGrowsWithWork) {
  plat::FILETIME creation{}, exit{}, kernel{}, user{};
  ASSERT_TRUE(plat::GetProcessTimes(plat::GetCurrentProcess(), &creation, &exit, &kernel, &user));
  const std::uint64_t user_before = Ticks(user);
  // Spin until the process has spent at least 20 ms more in user mode (at most 10 s).
  volatile std::uint64_t sink = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  plat::FILETIME user_after{};
  do {
    // Each addition writes the volatile sink, so all million of them are carried out in every
    // round.
    for (int i = 0; i < 1000000; ++i) sink = sink + static_cast<std::uint64_t>(i);
    ASSERT_TRUE(
        plat::GetProcessTimes(plat::GetCurrentProcess(), &creation, &exit, &kernel, &user_after));
  } while (Ticks(user_after) < user_before + 200000 && std::chrono::steady_clock::now() < give_up);
  // 200000 units of 100 ns are 20 ms.
  EXPECT_GE(Ticks(user_after), user_before + 200000);
  EXPECT_EQ(Ticks(exit), 0u);
}

TEST(ProcessTimesTest, CreationTimeIsInThePast) {
  plat::FILETIME creation{}, exit{}, kernel{}, user{};
  ASSERT_TRUE(plat::GetProcessTimes(plat::GetCurrentProcess(), &creation, &exit, &kernel, &user));
  // FILETIME of now: 100 ns units since 1601.
  const std::uint64_t now =
      static_cast<std::uint64_t>(std::time(nullptr)) * 10000000 + 116444736000000000ULL;
  // 20000000 units are 2 s, because now is built from whole seconds.
  EXPECT_LE(Ticks(creation), now + 20000000);        // clock granularity: 2 s of slack
  // 36000000000 units are 3600 s, one hour.
  EXPECT_GT(Ticks(creation), now - 36000000000ULL);  // a test process is less than an hour old
}

TEST(ProcessTimesTest, RefusesOtherHandlesAndNullOutputs) {
  plat::FILETIME creation{}, exit{}, kernel{}, user{};
  int dummy = 0;
  // The last error is cleared first, so the check below shows that GetProcessTimes set it.
  plat::SetLastError(0);
  // The address of a local int is no handle the layer gave out.
  EXPECT_FALSE(plat::GetProcessTimes(reinterpret_cast<plat::HANDLE>(&dummy), &creation, &exit,
                                     &kernel, &user));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
  // A single null output, the kernel time, is enough for ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(plat::GetProcessTimes(plat::GetCurrentProcess(), &creation, &exit, nullptr, &user));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

}  // namespace
