/*
 * Resets the log manager around each test for the log fixture, and gives the fake windowed manager
 * its lookup of recording interactions by id.
 */
#include "agent/ui/testing/ui_test_util.h"

#include "common/log/log_manager.h"

namespace ui_testing {

// Released both before and after each test, so no log manager state carries over from one test to
// the next.
void UiLogTest::SetUp() { ReleaseLogManager(true); }

void UiLogTest::TearDown() { ReleaseLogManager(true); }

std::vector<std::string> UiLogTest::LogTexts() { return log_testing::ReadLogTexts(); }

ngi_InteractionI* FakeWindowedManagerC::GetInteraction(std::int32_t id) {
  switch (id) {
    case InteractionIdInform:
      return &inform;
    case InteractionIdQuery:
      return &query;
    case InteractionIdAuthRequest:
      return &auth;
    case InteractionIdFileSystem:
      return &file_system;
    case InteractionIdLog:
      return &log;
    case InteractionIdProgress:
      // Returned as held rather than by address, so a test can point the progress member at
      // another interaction.
      return progress;
    case InteractionIdTrayIcon:
      return &tray;
    default:
      return nullptr;
  }
}

}  // namespace ui_testing
