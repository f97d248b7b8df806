/*
 * Tests the windowless manager, built with level 0x101, against what its header promises. One test
 * walks the ids and the manager's fixed answers. Another puts every kind of request and checks
 * that each returns at once with its default, leaves its buffers alone and logs nothing. The last
 * checks that the progress keeps its values with no window, and that refreshing and pumping leave
 * the thread's queue as it was.
 */
#include "agent/ui/windowless_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/ui/testing/ui_test_util.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "platform/ui.h"

namespace {

class WindowlessManagerTest : public ui_testing::UiLogTest {
 protected:
  template <typename T>
  T* Get(std::int32_t id) {
    return static_cast<T*>(manager_.GetInteraction(id));
  }

  ngi_InteractionManagerC manager_{0x101};
};

TEST_F(WindowlessManagerTest, HandsOutOneBaseInteractionPerIdAndNoTrayIcon) {
  // Walks from one id below 0 to well past 6. A second lookup must give the same object, so each
  // id has exactly one member.
  for (std::int32_t id = -1; id <= 10; ++id) {
    SCOPED_TRACE(id);
    ngi_InteractionI* interaction = manager_.GetInteraction(id);
    if (id >= 0 && id <= 6) {
      ASSERT_NE(interaction, nullptr);
      EXPECT_EQ(interaction->GetInterfaceId(), id);
      EXPECT_EQ(manager_.GetInteraction(id), interaction);
    } else {
      EXPECT_EQ(interaction, nullptr);
    }
  }
  // The acquired image is the second one, whatever the kind.
  ngi_ImageInteractionI* acquired = manager_.AcquireImageInteraction(1);
  ASSERT_NE(acquired, nullptr);
  // The acquired image is compared as a base interaction because the two pointers have different
  // static types.
  EXPECT_NE(static_cast<ngi_InteractionI*>(acquired), manager_.GetInteraction(InteractionIdImage));
  EXPECT_EQ(manager_.AcquireImageInteraction(2), acquired);
  EXPECT_EQ(manager_.AcquireImageInteraction(99), acquired);
  manager_.ReleaseImageInteraction(1);
  EXPECT_EQ(manager_.GetInteractionLevel(), 0x101u);
  // A temporary manager shows that the level is whatever the constructor was given.
  EXPECT_EQ(ngi_InteractionManagerC(0x1234).GetInteractionLevel(), 0x1234u);
  EXPECT_FALSE(manager_.IsMainWindowVisible());
  // Showing is ignored, so the window is still reported hidden afterwards.
  manager_.ShowMainWindow(true);
  EXPECT_FALSE(manager_.IsMainWindowVisible());
  EXPECT_TRUE(manager_.CanHideMainWindow());
  EXPECT_NE(manager_.GetStringManager(), nullptr);
}

TEST_F(WindowlessManagerTest, EveryRequestIsAnsweredAtOnceAndNothingIsLogged) {
  const ngi_OutputStringC message("Replace the running suite?");
  const ngi_OutputStringC caption("Upgrade");
  auto* query = Get<ngi_QueryInteractionI>(InteractionIdQuery);
  struct Case {
    std::uint32_t offered;
    std::int32_t default_answer;
  };
  // The offered flag sets and defaults vary, zero offered included. Every ask must return the
  // default as given.
  for (const Case c : {Case{0x0A, 2}, Case{0x0C, 4}, Case{0x49, 8}, Case{0x89, 1}, Case{0, 3}}) {
    SCOPED_TRACE(c.offered);
    // Start values the asks must not change: the checkbox stays 1 and the radio choice stays 2.
    std::uint8_t check = 1;
    std::int32_t chosen = 2;
    EXPECT_EQ(query->AskMessage(c.offered, c.default_answer, &message, &caption, nullptr, nullptr,
                                nullptr),
              c.default_answer);
    EXPECT_EQ(query->AskTable(c.offered, c.default_answer, nullptr, &message, &caption, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr),
              c.default_answer);
    EXPECT_EQ(query->AskCheckbox(c.offered, c.default_answer, &check, &message, &caption, nullptr,
                                 nullptr, nullptr, nullptr),
              c.default_answer);
    EXPECT_EQ(
        query->AskTableAndCheckbox(c.offered, c.default_answer, nullptr, &check, &message, &caption,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        c.default_answer);
    EXPECT_EQ(query->AskScrollableText(c.offered, c.default_answer, &message, &caption, nullptr,
                                       nullptr, nullptr, nullptr),
              c.default_answer);
    EXPECT_EQ(query->AskRadioSelection(c.offered, c.default_answer, &message, &caption, nullptr,
                                       nullptr, nullptr, nullptr, &chosen),
              c.default_answer);
    EXPECT_EQ(check, 1);
    EXPECT_EQ(chosen, 2);
  }

  char directory[16] = "C:\\Suite";
  // The last argument, 8, is what comes back, and the buffer keeps its text.
  EXPECT_EQ(Get<ngi_FileSystemInteractionI>(InteractionIdFileSystem)
                ->SelectDirectory(directory, sizeof directory, &message, &caption, 9, 8),
            8);
  EXPECT_STREQ(directory, "C:\\Suite");

  char user[8] = "u";
  char password[8] = "p";
  auto* auth = Get<ngi_AuthRequestInteractionI>(InteractionIdAuthRequest);
  // Both prompts answer true, leaving the user, the password and the remember flag as they were.
  EXPECT_TRUE(
      auth->AskCredentials(user, sizeof user, password, sizeof password, &message, &caption));
  std::uint8_t remember = 0;
  EXPECT_TRUE(auth->AskCredentialsEx(user, sizeof user, password, sizeof password, &remember,
                                     nullptr, &message, &caption));
  EXPECT_STREQ(user, "u");
  EXPECT_STREQ(password, "p");
  EXPECT_EQ(remember, 0);

  auto* inform = Get<ngi_InformInteractionI>(InteractionIdInform);
  inform->Report(InformKindError, 0xE0620001, &message, &caption, 0xC0, nullptr, nullptr, nullptr);
  {
    ErrBufMarkC mark;
    GetThreadErrorBuffer(2)->AddError(0xE0750002, 4, StringC::FromText("failed", "ascii"));
    // ReportThreadError answers with the error kind and empties the thread's error buffer, as the
    // count of 0 afterwards shows.
    EXPECT_EQ(inform->ReportThreadError(nullptr, 0, nullptr, nullptr, nullptr), InformKindError);
    EXPECT_EQ(GetThreadErrorBuffer(2)->GetCount(), 0u);
  }
  Get<ngi_LogInteractionI>(InteractionIdLog)->Log(&message);

  // The log interaction is the base one: a text handed to it directly is the only line.
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Replace the running suite?"});
}

TEST_F(WindowlessManagerTest, ProgressIsKeptWithoutAnOwnerAndPumpingDoesNothing) {
  auto* progress = Get<ngi_ProgressInteractionI>(InteractionIdProgress);
  const ngi_OutputStringC title("Upgrading");
  progress->SetHeadingTitle(&title);
  progress->SetRangeEnd(10);
  // A position of 20 past a range end of 10 reads back as 10, so the position is held inside the
  // range.
  progress->SetPosition(20);
  EXPECT_EQ(progress->GetPosition(), 10);
  EXPECT_STREQ(progress->GetHeadingTitle()->GetText(), "Upgrading");
  // A thread message posted before the refresh and the pump must still be waiting afterwards,
  // showing that neither touched the queue.
  ASSERT_TRUE(plat::PostMessageA(nullptr, plat::WM_USER + 3, 0, 0));
  progress->RefreshProgress(true);
  manager_.PumpMessages();
  plat::MSG left{};
  ASSERT_TRUE(plat::PeekMessageA(&left, nullptr, 0, 0, plat::PM_REMOVE));
  EXPECT_EQ(left.message, plat::WM_USER + 3);
  // The message has no window, so dispatching it only runs it through the translate-and-dispatch
  // path.
  manager_.DispatchMessage(&left);
}

}  // namespace
