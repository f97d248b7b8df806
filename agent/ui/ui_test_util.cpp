/*
 * Implements the log fixture, which reads the log file back with each line's time stamp and
 * category stripped. Also implements the fake windowed manager's lookup of its recording
 * interactions by id.
 */
#include "agent/ui/ui_test_util.h"

#include "common/log/log_manager.h"

namespace ui_testing {

void UiLogTest::SetUp() { ReleaseLogManager(true); }

void UiLogTest::TearDown() { ReleaseLogManager(true); }

std::vector<std::string> UiLogTest::LogTexts() {
  // Releasing the log manager closes the log first, so every line written so far is in the file
  // before it is read.
  ReleaseLogManager(true);
  std::vector<std::string> texts;
  for (const std::string& line : log_testing::ReadLines(log_testing::kLogFile)) {
    const std::size_t end = line.find("] ");
    // Keeps what follows the first "] ". A line such as "[stamp cat] text" gives "text", and a
    // line without "] " is kept whole.
    texts.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return texts;
}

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
      return progress;
    case InteractionIdTrayIcon:
      return &tray;
    default:
      return nullptr;
  }
}

}  // namespace ui_testing
