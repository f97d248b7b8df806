/*
 * Tests ReportFatalError's order of steps and how the reporter is found through pushed kit
 * contexts. Also tests GetSystemErrorText's system texts and its fallback.
 */
#include "common/kit/fatal_error.h"

#include <gtest/gtest.h>

#include "common/foundation/testing/thread_errors.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/kit_context.h"

namespace {

// Counts its calls and the errors recorded at each.
class CountingReporterC final : public FatalErrorReporterI {
 public:
  void OnFatalError() override {
    ++calls;
    // Read during the call, to show whether the error was recorded before the reporter was told.
    errors_seen = GetThreadErrorBuffer(2)->GetCount();
  }
  int calls = 0;
  std::uint32_t errors_seen = 0;
};

TEST(FatalErrorTest, ReportTellsTheContextsReporterOnceWithTheErrorRecordedAndEmptiesTheBuffer) {
  foundation_testing::ClearThreadErrors();
  CountingReporterC reporter;
  KRContextC* context = GetCurrentContext()->PushCopy();
  EXPECT_EQ(context->GetFatalErrorReporter(), nullptr);
  context->SetFatalErrorReporter(&reporter);
  EXPECT_FALSE(ReportFatalError(0xE0690099, "\1\1e\1Cannot do %1$s with %2$d", "it", 3));
  EXPECT_EQ(reporter.calls, 1);
  // One entry seen at the call and none after it: the buffer is reported and emptied after the
  // reporter runs.
  EXPECT_EQ(reporter.errors_seen, 1u);
  EXPECT_EQ(GetThreadErrorBuffer(2)->GetCount(), 0u);
  // A context pushed above reports to the same reporter.
  KRContextC* nested = context->PushCopy();
  EXPECT_FALSE(ReportFatalError(0xE0690099, "\1\1e\1Cannot"));
  EXPECT_EQ(reporter.calls, 2);
  nested->Pop();
  // After both pops the current context has no reporter.
  context->Pop();
  // Without a reporter the report still empties the buffer.
  EXPECT_FALSE(ReportFatalError(0xE0690099, "\1\1e\1Cannot"));
  EXPECT_EQ(reporter.calls, 2);
  EXPECT_EQ(GetThreadErrorBuffer(2)->GetCount(), 0u);
}

TEST(FatalErrorTest, SystemTextsAndTheFallbackForUnknownCodes) {
  EXPECT_EQ(GetSystemErrorText(5), "Access is denied.");
  EXPECT_EQ(GetSystemErrorText(0x80070002), "The system cannot find the file specified.");
  EXPECT_EQ(GetSystemErrorText(0x1234ABC), "Error code 0x1234ABC");
  // Codes the system has no text for get the catalogue fallback.
  EXPECT_EQ(GetSystemErrorText(0xE0000001), "Error code 0xE0000001");
}

}  // namespace
