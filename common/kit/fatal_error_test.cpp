#include "common/kit/fatal_error.h"

#include <gtest/gtest.h>

#include "common/foundation/testing/thread_errors.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"

namespace {

int g_hook_calls = 0;
std::uint32_t g_errors_seen_by_hook = 0;

bool CountingHook() {
  ++g_hook_calls;
  g_errors_seen_by_hook = GetThreadErrorBuffer(2)->GetCount();
  return true;
}

TEST(FatalErrorTest, ReportCallsTheHookOnceWithTheErrorRecordedAndEmptiesTheBuffer) {
  foundation_testing::ClearThreadErrors();
  g_hook_calls = 0;
  EXPECT_EQ(SetFatalErrorHook(&CountingHook), nullptr);
  EXPECT_FALSE(ReportFatalError(0xE0690099, "\1\1e\1Cannot do %1$s with %2$d", "it", 3));
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(g_errors_seen_by_hook, 1u);
  EXPECT_EQ(GetThreadErrorBuffer(2)->GetCount(), 0u);
  // Without a hook the report still empties the buffer.
  EXPECT_EQ(SetFatalErrorHook(nullptr), &CountingHook);
  EXPECT_FALSE(ReportFatalError(0xE0690099, "\1\1e\1Cannot"));
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(GetThreadErrorBuffer(2)->GetCount(), 0u);
}

TEST(FatalErrorTest, SystemTextsAndTheFallbackForUnknownCodes) {
  EXPECT_STREQ(GetSystemErrorText(5), "Access is denied.");
  EXPECT_STREQ(GetSystemErrorText(0x80070002), "The system cannot find the file specified.");
  EXPECT_STREQ(GetSystemErrorText(0x1234ABC), "Error code 0x1234ABC");
  EXPECT_STREQ(GetSystemErrorText(0xE0000001), "Error code 0xE0000001");
}

}  // namespace
