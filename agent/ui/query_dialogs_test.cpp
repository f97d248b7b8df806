#include "agent/ui/query_dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ui/testing/dialog_test_util.h"
#include "common/interact_api/interactions.h"
#include "platform/testing/ui_pictures.h"
#include "platform/ui.h"

namespace {

using QueryDialogTest = ui_testing::ChildDialogFixture;

std::string TextOfWindow(plat::HWND window) {
  char text[512] = {};
  plat::GetWindowTextA(window, text, sizeof(text));
  return text;
}

bool Checked(plat::HWND button) {
  return plat::SendMessageA(button, plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED;
}

TEST(QueryDialogMnemonicTest, TheFirstAmpersandNotFollowedByAnotherQualifies) {
  struct CaseT {
    const char* caption;
    char mnemonic;
  };
  for (const CaseT& c :
       {CaseT{"&Remember", 'R'}, CaseT{"Save &password", 'p'}, CaseT{"Fish && &Chips", ' '},
        CaseT{"&&Rest", 'R'}, CaseT{"none", 0}, CaseT{"end&", 0}, CaseT{"", 0}}) {
    EXPECT_EQ(CheckboxMnemonic(c.caption), c.mnemonic) << c.caption;
  }
  EXPECT_EQ(CheckboxMnemonic(nullptr), 0);
}

TEST_F(QueryDialogTest, ACheckBoxTogglesByItsMnemonicAndIsStoredOnOk) {
  struct CaseT {
    std::uint16_t answer_command;
    std::uint8_t before;
    int toggles;
    std::int32_t result;
    std::uint8_t after;
  };
  const CaseT cases[] = {
      {kButtonOk, 0, 1, 8, 1},     {kButtonOk, 1, 2, 8, 1}, {kButtonYes, 1, 1, 4, 0},
      {kButtonCancel, 0, 1, 1, 0}, {kButtonNo, 1, 1, 2, 1},
  };
  for (const CaseT& c : cases) {
    std::uint8_t state = c.before;
    const ngi_OutputStringC caption("Remember");
    const ngi_OutputStringC box_caption("&Remember this answer");
    ngw_CheckboxChildDlgBoxC dialog(&env_, &manager_, 0xF, 1, &state, nullptr, &caption,
                                    &box_caption, nullptr, nullptr, nullptr);
    const std::int32_t result = RunWith(&dialog, [&] {
      EXPECT_EQ(Checked(dialog.check_box()), c.before != 0);
      for (int i = 0; i < c.toggles; ++i) Press('R', true);
      plat::SendMessageA(dialog.window(), plat::WM_COMMAND, c.answer_command, 0);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(state, c.after) << c.answer_command << " " << c.toggles;
    dialog.Close();
  }
}

TEST_F(QueryDialogTest, ACheckBoxAnsweredByTimeOutLeavesTheByte) {
  std::uint8_t state = 0;
  const ngi_OutputStringC box_caption("&Remember");
  ngw_CheckboxChildDlgBoxC dialog(&env_, &manager_, kButtonsOk | kButtonsCancel, 8, &state, nullptr,
                                  nullptr, &box_caption, nullptr, nullptr, nullptr);
  EXPECT_EQ(RunWith(&dialog,
                    [&] {
                      Press('R', true);
                      plat::uitest::AdvanceClock(1000);
                      Pump();
                    }),
            8);
  EXPECT_EQ(state, 0);
}

struct RadioCaseT {
  const char* choices;
  std::int32_t chosen;
  std::size_t buttons;
  std::int32_t checked;  // the button checked at the start, and the index then
};

TEST_F(QueryDialogTest, RadioChoicesAreSplitAtSemicolonsAndTheChosenOneChecked) {
  const RadioCaseT cases[] = {
      {"Typical;Custom;Minimal", 1, 3, 1},
      {"Only one", 0, 1, 0},
      {"", 0, 1, 0},
      {"a;b", 3, 2, 0},
      {"a;b", -1, 2, 0},
      {";;", 2, 3, 2},
  };
  for (const RadioCaseT& c : cases) {
    std::int32_t chosen = c.chosen;
    const ngi_OutputStringC choices(c.choices);
    ngw_RadioSelectionChildDlgBoxC dialog(&env_, &manager_, kButtonsOk, 8, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, &choices, &chosen);
    RunWith(&dialog, [&] {
      ASSERT_EQ(dialog.radio_buttons().size(), c.buttons) << c.choices;
      for (std::size_t k = 0; k < c.buttons; ++k) {
        EXPECT_EQ(Checked(dialog.radio_buttons()[k]), static_cast<std::int32_t>(k) == c.checked);
      }
      EXPECT_EQ(chosen, c.checked);
      plat::uitest::ClickWindow(dialog.radio_buttons().back());
      Pump();
      plat::SendMessageA(dialog.window(), plat::WM_COMMAND, kButtonOk, 0);
    });
    EXPECT_EQ(chosen, static_cast<std::int32_t>(c.buttons) - 1) << c.choices;
    EXPECT_TRUE(Checked(dialog.radio_buttons().back()));
    if (c.buttons > 1) EXPECT_FALSE(Checked(dialog.radio_buttons().front()));
    dialog.Close();
  }
}

TEST_F(QueryDialogTest, TheDirectoryIsTakenFromTheEditCutToTheBuffer) {
  char directory[12] = "C:\\Apps";
  const ngi_OutputStringC caption("Where to install");
  ngw_SelDirChildDlgBoxC dialog(&env_, &manager_, kButtonsOk | kButtonsCancel, 1, directory,
                                sizeof(directory), nullptr, &caption);
  EXPECT_EQ(RunWith(&dialog,
                    [&] {
                      ASSERT_NE(dialog.edit(), nullptr);
                      EXPECT_EQ(TextOfWindow(dialog.edit()), "C:\\Apps");
                      plat::SetWindowTextA(dialog.edit(), "D:\\Programs\\Very long folder");
                      plat::SendMessageA(dialog.window(), plat::WM_COMMAND, kButtonOk, 0);
                    }),
            8);
  EXPECT_STREQ(directory, "D:\\Programs");
}

TEST_F(QueryDialogTest, BrowseChoosesAFolderIntoTheEditOrLeavesItOnCancel) {
  struct CaseT {
    const char* name;
    std::vector<plat::UINT> keys;
    const char* edit;
  };
  // The browser starts on drive C:, whose first folders are "Program Files" and "ProgramData".
  const std::vector<CaseT> cases = {
      {"a drive's root ends in a backslash", {plat::VK_RETURN}, "C:\\"},
      {"a folder", {plat::VK_RIGHT, plat::VK_RIGHT, plat::VK_RETURN}, "C:\\Program Files"},
      {"cancelled", {plat::VK_RIGHT, plat::VK_DOWN, plat::VK_ESCAPE}, "D:\\Typed"},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.name);
    char directory[64] = "D:\\Typed";
    ngw_SelDirChildDlgBoxC dialog(&env_, &manager_, kButtonsOk | kButtonsCancel, 1, directory,
                                  sizeof(directory), nullptr, nullptr);
    std::string browsed;
    std::string title;
    EXPECT_EQ(RunWith(&dialog,
                      [&] {
                        plat::HWND button = plat::GetDlgItem(dialog.window(), kBrowseButtonId);
                        ASSERT_NE(button, nullptr);
                        title = TextOfWindow(button);
                        // Run by the browser's loop once it is up.
                        script_->step = [&] {
                          for (plat::UINT key : c.keys) plat::uitest::PressKey(key);
                        };
                        plat::PostMessageA(script_->window, plat::WM_APP, 0, 0);
                        plat::SendMessageA(dialog.window(), plat::WM_COMMAND, kBrowseButtonId, 0);
                        browsed = TextOfWindow(dialog.edit());
                        plat::SendMessageA(dialog.window(), plat::WM_COMMAND, kButtonOk, 0);
                      }),
              8);
    EXPECT_EQ(title, "&Browse...");
    EXPECT_EQ(browsed, c.edit);
    EXPECT_STREQ(directory, c.edit);
    dialog.Close();
  }
}

TEST_F(QueryDialogTest, TheScrollableTextShowsItsLinesReadOnly) {
  const ngi_OutputStringC lines("Licence\r\nline two\r\nline three");
  ngw_ScrollableTextChildDlgBoxC dialog(&env_, &manager_, kButtonsYes | kButtonsNo, 2, nullptr,
                                        nullptr, &lines, nullptr, nullptr, nullptr);
  EXPECT_EQ(
      RunWith(&dialog,
              [&] {
                ASSERT_NE(dialog.text(), nullptr);
                EXPECT_EQ(TextOfWindow(dialog.text()), lines.GetText());
                EXPECT_NE(
                    plat::GetWindowLongPtrA(dialog.text(), plat::GWL_STYLE) & plat::ES_READONLY, 0);
                Press('Y', true);
              }),
      4);
}

TEST_F(QueryDialogTest, TheInteractionAnswersWithTheButtonAndKeepsTheDialogShown) {
  ngi_LogInteractionC log;
  ngw_QueryInteractionC query(&env_, &log, &manager_);
  const ngi_OutputStringC message("Install the package now?");
  PostStep([&] { Press('N', true); });
  EXPECT_EQ(query.AskMessage(kButtonsYes | kButtonsNo, QueryAnswerYes, &message, nullptr, nullptr,
                             nullptr, nullptr),
            QueryAnswerNo);
  ASSERT_NE(holder_->held(), nullptr);
  EXPECT_EQ(holder_->held()->window(), main_->RegionWindow(3));
  std::int32_t chosen = 0;
  const ngi_OutputStringC choices("One;Two");
  PostStep([&] {
    plat::SendMessageA(env_.current_dialog, plat::WM_COMMAND, kFirstRadioId + 1, 0);
    Press(plat::VK_RETURN);
  });
  EXPECT_EQ(query.AskRadioSelection(kButtonsOk, QueryAnswerOk, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, &choices, &chosen),
            QueryAnswerOk);
  EXPECT_EQ(chosen, 1);
  char directory[260] = "C:\\";
  ngw_FileSystemInteractionC files(&env_, &log, &manager_);
  PostStep([&] { Press(plat::VK_ESCAPE); });
  EXPECT_EQ(files.SelectDirectory(directory, sizeof(directory), nullptr, nullptr,
                                  kButtonsOk | kButtonsCancel, QueryAnswerOk),
            QueryAnswerCancel);
  EXPECT_STREQ(directory, "C:\\");
}

TEST_F(QueryDialogTest, LongTextsAndManyChoicesDoNoHarm) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += "choice " + std::to_string(i) + ";";
  const ngi_OutputStringC choices(many.c_str());
  const ngi_OutputStringC long_text(std::string(10000, 'w').c_str());
  std::int32_t chosen = 250;
  ngw_RadioSelectionChildDlgBoxC dialog(&env_, &manager_, kButtonsOk, 8, &long_text, &long_text,
                                        nullptr, nullptr, nullptr, &choices, &chosen);
  RunWith(&dialog, [&] {
    plat::SendMessageA(dialog.window(), plat::WM_COMMAND, kFirstRadioId + 280, 0);
    Press(plat::VK_RETURN);
  });
  EXPECT_EQ(dialog.radio_buttons().size(), 301u);
  EXPECT_EQ(chosen, 280);
  std::uint8_t state = 1;
  ngw_CheckboxChildDlgBoxC box(&env_, &manager_, kButtonsOk, 8, &state, &long_text, &long_text,
                               &long_text, nullptr, nullptr, nullptr);
  EXPECT_EQ(RunWith(&box, [&] { Press(plat::VK_RETURN); }), 8);
  EXPECT_EQ(state, 1);
}

}  // namespace

namespace {

// Golden pictures of each question's dialog, on the memory desktop with the pinned fonts.
class QueryGoldenTest : public ui_testing::ChildDialogFixture {
 protected:
  void Expect(ngw_ChildDialogI* dialog, const char* name) {
    RunWith(dialog, [&] {
      EXPECT_TRUE(plat::testing::MatchesGolden(UI_GOLDEN_DIR, name,
                                               plat::testing::CaptureWindow(main_->window())));
      plat::SendMessageA(dialog->window(), plat::WM_COMMAND, kButtonCancel, 0);
    });
    dialog->Close();
  }
};

TEST_F(QueryGoldenTest, EachQueryKind) {
  const ngi_OutputStringC caption("Installation options");
  const ngi_OutputStringC message("Choose how the package is installed on this computer.");
  std::uint8_t state = 1;
  const ngi_OutputStringC box("&Restart the computer when the installation needs it");
  ngw_CheckboxChildDlgBoxC check(&env_, &manager_, kButtonsOk | kButtonsCancel, 8, &state, &message,
                                 &caption, &box, nullptr, nullptr, nullptr);
  Expect(&check, "query_checkbox");
  std::int32_t chosen = 1;
  const ngi_OutputStringC choices("Typical;Custom;Minimal");
  ngw_RadioSelectionChildDlgBoxC radio(&env_, &manager_, kButtonsOk | kButtonsCancel, 8, &message,
                                       &caption, nullptr, nullptr, nullptr, &choices, &chosen);
  Expect(&radio, "query_radio");
  const ngi_OutputStringC lines(
      "LICENCE AGREEMENT\r\n\r\nThe software is provided as it is, without warranty of any "
      "kind.\r\nYou may install it on any number of computers of your organisation.");
  ngw_ScrollableTextChildDlgBoxC text(&env_, &manager_, kButtonsYes | kButtonsNo, 2, &message,
                                      &caption, &lines, nullptr, nullptr, nullptr);
  Expect(&text, "query_scrollable_text");
  char directory[260] = "C:\\Program Files\\Sample";
  ngw_SelDirChildDlgBoxC folder(&env_, &manager_, kButtonsOk | kButtonsCancel, 8, directory,
                                sizeof(directory), &message, &caption);
  Expect(&folder, "query_directory");
}

}  // namespace
