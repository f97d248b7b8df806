/*
 * Tests the reporter by installing it in a pushed copy of the current context and raising an error
 * through ReportFatalError. It checks what a recording inform received and how often a stub
 * manager lent and took back the interaction. It also checks that the thread's error buffer is
 * empty afterwards. A second test gives the reporter no manager and checks only that the errors
 * are still gone.
 */
#include "agent/install/installer/fatal_error_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ui/interaction_base.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/interact_api/interaction_manager.h"
#include "common/kit/fatal_error.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/prefs/kit_context.h"

namespace {

// An inform that keeps what it is asked to report.
class RecordingInformC : public ngi_InformInteractionC {
 public:
  RecordingInformC() : ngi_InformInteractionC(nullptr, nullptr) {}
  void Report(std::int32_t, std::uint32_t status, const ngi_OutputStringI* message,
              const ngi_OutputStringI* caption, std::uint32_t, const char*, const HelpTopicC*,
              const ngi_OutputStringI*) override {
    reports.push_back(std::to_string(status) + " " +
                      (message != nullptr ? message->GetText() : "<none>") + " | " +
                      (caption != nullptr ? caption->GetText() : "<none>"));
  }
  std::vector<std::string> reports;
};

// A manager with only the inform interaction, counting what is borrowed and given back.
class InformOnlyManagerC : public ngi_InteractionManagerI {
 public:
  // Lends the inform only for InteractionIdInform, counting each loan so the test can match it
  // against the returns.
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    if (id != InteractionIdInform) return nullptr;
    ++borrowed;
    return &inform;
  }
  void ReleaseInteraction(ngi_InteractionI* interaction) override {
    // Counts only the return of its own inform, so giving back anything else would leave the
    // counts unequal.
    if (interaction == &inform) ++returned;
  }
  ngi_ImageInteractionI* AcquireImageInteraction(std::int32_t) override { return nullptr; }
  void ReleaseImageInteraction(std::int32_t) override {}
  ngi_StringManagerI* GetStringManager() override { return nullptr; }
  void ReleaseStringManager() override {}
  void PumpMessages() override {}
  std::uint32_t GetInteractionLevel() override { return 0x101; }
  void DispatchMessage(const plat::MSG*) override {}

  RecordingInformC inform;
  int borrowed = 0;
  int returned = 0;
};

TEST(FatalErrorHookTest, TheRecordedErrorsAreShownThroughTheInformInteraction) {
  // Cleared first so that errors left by earlier tests cannot show up in the report or the buffer
  // count.
  foundation_testing::ClearThreadErrors();
  InformOnlyManagerC manager;
  InformFatalErrorReporterC reporter(&manager);
  // The reporter is installed only in this pushed copy, and the copy is popped before the
  // stack-held reporter and manager go away.
  KRContextC* context = GetCurrentContext()->PushCopy();
  context->SetFatalErrorReporter(&reporter);
  // The message's placeholder is filled with "the cache", giving the text searched for below.
  EXPECT_FALSE(ReportFatalError(0xE0690099, "\1\1e\1Cannot open %1$s", "the cache"));
  context->Pop();
  ASSERT_EQ(manager.inform.reports.size(), 1u);
  EXPECT_NE(manager.inform.reports[0].find("Cannot open the cache"), std::string::npos)
      << manager.inform.reports[0];
  EXPECT_EQ(manager.borrowed, 1);
  EXPECT_EQ(manager.returned, 1);
  // After the report the calling thread's recorded errors are gone.
  EXPECT_EQ(GetThreadErrorBuffer(2)->GetCount(), 0u);
}

TEST(FatalErrorHookTest, WithoutAManagerNothingIsShownAndTheErrorsStillGo) {
  foundation_testing::ClearThreadErrors();
  // A null manager makes OnFatalError return at once, so nothing is shown.
  InformFatalErrorReporterC reporter(nullptr);
  KRContextC* context = GetCurrentContext()->PushCopy();
  context->SetFatalErrorReporter(&reporter);
  EXPECT_FALSE(ReportFatalError(0xE0690099, "\1\1e\1Cannot"));
  context->Pop();
  EXPECT_EQ(GetThreadErrorBuffer(2)->GetCount(), 0u);
}

}  // namespace
