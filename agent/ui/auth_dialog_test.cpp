/*
 * Drives the credential prompt end to end. Each test queues a step with PostStep that runs while
 * the dialog is shown; the step fills the edits by handle and presses keys. The test then checks
 * what the call returned and what it wrote. The cases cover truncation to the caller's buffer, a
 * time-out and a cancel that leave the buffers and remember byte alone, saved credentials handed
 * out in order before any prompt, a plain request that always prompts, and a golden capture of the
 * prompt.
 */
#include "agent/ui/auth_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/ui/button_window.h"
#include "agent/ui/testing/dialog_test_util.h"
#include "agent/ui/windows_manager.h"
#include "platform/testing/ui_pictures.h"

namespace {

using AuthDialogTest = ui_testing::ChildDialogFixture;

// Types the answer into the prompt on show, then presses the key.
std::function<void()> Answer(ngw_WindowEnvC* env, const char* user, const char* password,
                             std::function<void()> finish) {
  return [=] {
    // The dialog object is found from the handle of the dialog being shown. A failed ASSERT
    // returns from this step only, without calling finish.
    auto* dialog = static_cast<ngw_AuthReqChildDlgBoxC*>(ngw_FindWindowObject(env->current_dialog));
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->user_edit(), nullptr);
    plat::SetWindowTextA(dialog->user_edit(), user);
    plat::SetWindowTextA(dialog->password_edit(), password);
    finish();
  };
}

TEST_F(AuthDialogTest, OkSuppliesWhatWasTypedCutToTheBuffers) {
  char user[8] = "keep";
  char password[32] = "keep";
  const ngi_OutputStringC resource("proxy.example.com:3128");
  PostStep(Answer(&env_, "administrator", "s3cret", [&] { Press(plat::VK_RETURN); }));
  EXPECT_TRUE(AskCredentialsInWindow(&env_, &manager_, user, sizeof(user), password,
                                     sizeof(password), &resource, nullptr, false, nullptr,
                                     nullptr));
  // The typed name has 13 characters but the buffer holds 8, so 7 characters and the terminator
  // remain.
  EXPECT_STREQ(user, "adminis");
  EXPECT_STREQ(password, "s3cret");
  auto* dialog = static_cast<ngw_AuthReqChildDlgBoxC*>(holder_->held());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->kind(), kDialogKey);
  // The button mask the dialog passed to its base class.
  EXPECT_EQ(dialog->buttons(), 0x129u);
  // The password edit must carry the masking style.
  EXPECT_NE(plat::GetWindowLongPtrA(dialog->password_edit(), plat::GWL_STYLE) & plat::ES_PASSWORD,
            0);
}

TEST_F(AuthDialogTest, ATimeOutOrCancelSuppliesNothing) {
  char user[32] = "caller's";
  char password[32] = "caller's";
  PostStep(Answer(&env_, "typed", "typed", [&] {
    plat::uitest::AdvanceClock(1000);  // nobody at the desktop: the prompt ends after a second
    Pump();
  }));
  // The time-out answers the dialog, but no OK press took place, so the supplied flag stays false.
  // The call fails and the buffers keep the caller's text.
  EXPECT_FALSE(AskCredentialsInWindow(&env_, &manager_, user, sizeof(user), password,
                                      sizeof(password), nullptr, nullptr, false, nullptr, nullptr));
  EXPECT_STREQ(user, "caller's");
  EXPECT_STREQ(password, "caller's");
  std::uint8_t remember = 0;
  const ngi_OutputStringC caption("&Remember my password");
  PostStep(Answer(&env_, "typed", "typed", [&] {
    // The caption's mnemonic checks the box through its accelerator, and Escape then cancels.
    Press('R', true);
    Press(plat::VK_ESCAPE);
  }));
  EXPECT_FALSE(AskCredentialsInWindow(&env_, &manager_, user, sizeof(user), password,
                                      sizeof(password), nullptr, nullptr, true, &caption,
                                      &remember));
  EXPECT_STREQ(user, "caller's");
  // Only the OK handler writes the remember byte, so the checked box is not reported after a
  // cancel.
  EXPECT_EQ(remember, 0);
}

TEST_F(AuthDialogTest, SavedCredentialsComeFirstThenThePromptWhichMaySaveTheAnswer) {
  ngi_LogInteractionC log;
  ngw_AuthRequestInteractionC auth(&strings_, &log, &env_, &manager_);
  auth.SavedCredentials().Add({"server", "first", "one"});
  // This upper-case entry sits between two entries that match the resource exactly.
  auth.SavedCredentials().Add({"SERVER", "other", "case"});
  auth.SavedCredentials().Add({"server", "second", "two"});
  auth.RewindSavedCredentials();
  const ngi_OutputStringC resource("server");
  const ngi_OutputStringC caption("&Save these credentials");
  char user[32] = {};
  char password[32] = {};
  std::uint8_t remember = 0;
  EXPECT_TRUE(auth.AskCredentialsEx(user, sizeof(user), password, sizeof(password), &remember,
                                    &caption, &resource, nullptr));
  EXPECT_STREQ(user, "first");
  EXPECT_TRUE(auth.AskCredentialsEx(user, sizeof(user), password, sizeof(password), &remember,
                                    &caption, &resource, nullptr));
  // The second request takes the next matching entry and passes over "SERVER"; both answers came
  // without a prompt.
  EXPECT_STREQ(user, "second");
  EXPECT_EQ(holder_->held(), nullptr);  // no prompt so far
  // Cancelled with the box checked: nothing is kept.
  PostStep(Answer(&env_, "typed", "pw", [&] {
    Press('S', true);
    Press(plat::VK_ESCAPE);
  }));
  EXPECT_FALSE(auth.AskCredentialsEx(user, sizeof(user), password, sizeof(password), &remember,
                                     &caption, &resource, nullptr));
  EXPECT_EQ(auth.SavedCredentials().Count(), 3u);
  // Answered with the box checked: kept for the server.
  PostStep(Answer(&env_, "third", "three", [&] {
    Press('S', true);
    Press(plat::VK_RETURN);
  }));
  EXPECT_TRUE(auth.AskCredentialsEx(user, sizeof(user), password, sizeof(password), &remember,
                                    &caption, &resource, nullptr));
  EXPECT_STREQ(user, "third");
  EXPECT_STREQ(password, "three");
  // The checked box comes back as 1, and the answer is added to the store.
  EXPECT_EQ(remember, 1);
  ASSERT_EQ(auth.SavedCredentials().Count(), 4u);
  // Walking the store from its start, the last entry is the new one, so answers are appended at
  // the end.
  auth.RewindSavedCredentials();
  SavedCredentialT entry;
  std::string last;
  while (auth.SavedCredentials().Next(&entry)) last = entry.server + "/" + entry.user;
  EXPECT_EQ(last, "server/third");
}

TEST_F(AuthDialogTest, APlainRequestAlwaysPrompts) {
  ngi_LogInteractionC log;
  ngw_AuthRequestInteractionC auth(&strings_, &log, &env_, &manager_);
  auth.SavedCredentials().Add({"server", "saved", "saved"});
  auth.RewindSavedCredentials();
  const ngi_OutputStringC resource("server");
  char user[32] = {};
  char password[32] = {};
  PostStep(Answer(&env_, "typed", "pw", [&] { Press(plat::VK_RETURN); }));
  // AskCredentials, unlike AskCredentialsEx, prompts even when a saved entry matches the resource,
  // and the typed name is returned.
  EXPECT_TRUE(
      auth.AskCredentials(user, sizeof(user), password, sizeof(password), &resource, nullptr));
  EXPECT_STREQ(user, "typed");
}

// The capture shows the box already checked, because the remember byte starts at 1, and a long
// resource text in its two-line area. Escape then closes the prompt, so the call returns false.
TEST_F(AuthDialogTest, GoldenPrompt) {
  const ngi_OutputStringC resource("https://downloads.example.com/packages/");
  const ngi_OutputStringC caption("&Remember my credentials");
  std::uint8_t remember = 1;
  char user[32] = {};
  char password[32] = {};
  PostStep([&] {
    EXPECT_TRUE(plat::testing::MatchesGolden(UI_GOLDEN_DIR, "auth_prompt",
                                             plat::testing::CaptureWindow(main_->window())));
    Press(plat::VK_ESCAPE);
  });
  EXPECT_FALSE(AskCredentialsInWindow(&env_, &manager_, user, sizeof(user), password,
                                      sizeof(password), &resource, nullptr, true, &caption,
                                      &remember));
}

}  // namespace
