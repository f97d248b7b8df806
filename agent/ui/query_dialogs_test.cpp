/*
 * Exercises the windowed question dialogs and interactions. Each test builds a dialog or an
 * interaction over the fixture's environment and manager and drives it with keys, clicks and
 * commands while the dialog runs. It then checks both the answer and what was written back into
 * the caller's byte, index, buffer or table. Dialog tests hand their actions to RunWith, which
 * runs them while the dialog is up and returns the answer; interaction tests queue actions with
 * PostStep before calling the Ask or Select method, which runs the dialog itself. The dialogs
 * return 1 for Cancel, 2 for No, 4 for Yes and 8 for OK, and golden tests compare captures of the
 * main window with stored pictures.
 */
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

// Reads at most 511 characters of the window's text; the zeroed buffer makes a failed read come
// back as an empty string.
std::string TextOfWindow(plat::HWND window) {
  char text[512] = {};
  plat::GetWindowTextA(window, text, sizeof(text));
  return text;
}

// True only for BST_CHECKED, so an indeterminate button counts as unchecked.
bool Checked(plat::HWND button) {
  return plat::SendMessageA(button, plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED;
}

// In "Fish && &Chips" the first '&' is followed by another, so the second one is taken and gives
// the space after it; "&&Rest" gives R the same way. A trailing '&' has nothing after it and
// yields 0, as do a caption without '&', an empty caption and null.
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

// Each case runs a fresh dialog offering four buttons (0xF) with default 1, toggles the box by
// Alt+R the given number of times and answers by command. The byte is written from the box on OK
// and Yes only: before 1 with two toggles on OK stays 1, and before 1 with one toggle on Yes
// becomes 0. Cancel and No leave the byte as it was even though the box changed.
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
      // The box starts checked exactly when the byte is nonzero.
      EXPECT_EQ(Checked(dialog.check_box()), c.before != 0);
      for (int i = 0; i < c.toggles; ++i) Press('R', true);
      plat::SendMessageA(dialog.window(), plat::WM_COMMAND, c.answer_command, 0);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(state, c.after) << c.answer_command << " " << c.toggles;
    // Each case closes its dialog before the next one is built on the same fixture.
    dialog.Close();
  }
}

// Advancing the test clock by 1000 and pumping is expected to end the dialog with its default, 8.
// The toggle made just before is not stored, so a time-out leaves the byte as Cancel does.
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

// One radio case: the choice string, the index passed in, the number of buttons expected, and the
// index the dialog should settle on.
struct RadioCaseT {
  const char* choices;
  std::int32_t chosen;
  std::size_t buttons;
  std::int32_t checked;  // the button checked at the start, and the index then
};

// Choices are split at each ';', so an empty string still gives one button and ";;" gives three
// empty ones. An out-of-range index (3 or -1 with two buttons) falls back to the first button and
// is written back as 0 before any answer. Clicking the last button and pressing OK then stores its
// index, buttons - 1.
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
    // After OK the index is that of the last button clicked, and checking it cleared the first, so
    // the radios act as one group.
    EXPECT_EQ(chosen, static_cast<std::int32_t>(c.buttons) - 1) << c.choices;
    EXPECT_TRUE(Checked(dialog.radio_buttons().back()));
    if (c.buttons > 1) {
      EXPECT_FALSE(Checked(dialog.radio_buttons().front()));
    }
    dialog.Close();
  }
}

// The 12-byte buffer holds 11 characters, so "D:\\Programs\\Very long folder" typed into the edit
// is stored on OK as its first 11, "D:\\Programs". The edit starts out showing the buffer's text.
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

// The browse button opens the folder browser. Its step is set on the fixture's script and a WM_APP
// is posted to the script window, so the keys are typed once the browser's own loop runs. Return
// on the starting drive gives "C:\\" with its backslash, two Rights reach the drive's first
// folder, and Escape leaves the edit's text alone; OK then copies the edit into the buffer in each
// case.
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
                        // The browser has closed by the time this returns, so the edit can be read
                        // at once.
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

// Yes and No are offered with default 2, and Alt+Y answers 4. The text control shows the lines
// unchanged, CR-LF included, and carries ES_READONLY.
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

// Through the interaction, Alt+N answers No. Afterwards the fixture's holder still keeps the
// dialog, whose window is the main window's RegionWindow(3).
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
    // env_.current_dialog is the running dialog, so a command for the second radio id
    // (kFirstRadioId + 1) selects index 1 before Return answers OK.
    plat::SendMessageA(env_.current_dialog, plat::WM_COMMAND, kFirstRadioId + 1, 0);
    Press(plat::VK_RETURN);
  });
  EXPECT_EQ(query.AskRadioSelection(kButtonsOk, QueryAnswerOk, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, &choices, &chosen),
            QueryAnswerOk);
  EXPECT_EQ(chosen, 1);
  char directory[260] = "C:\\";
  ngw_FileSystemInteractionC files(&env_, &log, &manager_);
  // Escape answers Cancel, and the directory buffer keeps "C:\\".
  PostStep([&] { Press(plat::VK_ESCAPE); });
  EXPECT_EQ(files.SelectDirectory(directory, sizeof(directory), nullptr, nullptr,
                                  kButtonsOk | kButtonsCancel, QueryAnswerOk),
            QueryAnswerCancel);
  EXPECT_STREQ(directory, "C:\\");
}

// 300 choices that each end in ';' give 301 buttons, the last one from the empty text after the
// final ';'. The command for id kFirstRadioId + 280 stores 280 over the initial 250. The
// 10000-character message and caption must not break layout or answers, and the untoggled check
// box keeps state 1 on OK.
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
  // Captures the whole main window while the dialog is shown and compares it with the named golden
  // picture. It then cancels and closes, so each picture shows exactly one dialog.
  void Expect(ngw_ChildDialogI* dialog, const char* name) {
    RunWith(dialog, [&] {
      EXPECT_TRUE(plat::testing::MatchesGolden(UI_GOLDEN_DIR, name,
                                               plat::testing::CaptureWindow(main_->window())));
      plat::SendMessageA(dialog->window(), plat::WM_COMMAND, kButtonCancel, 0);
    });
    dialog->Close();
  }
};

// One picture per dialog kind, all with the same title and message; the check box starts checked
// and the radio group on Custom (index 1).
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

namespace {

using TableDialogTest = ui_testing::ChildDialogFixture;

// A table of components: a check column when asked, a name and a size.
QueryTableC MakeComponents(bool checks, int rows) {
  // Both flags go straight to QueryTableC. With checks, column 0 is an untitled, 40-wide column
  // whose cells read "True" on even rows and "FALSE" on odd ones, so mixed letter case is
  // exercised.
  QueryTableC table(true, checks);
  if (checks) table.AddColumn("", 40.0f);
  table.AddColumn("Component", 150.7f);
  table.AddColumn("Size", 80.0f);
  for (int row = 0; row < rows; ++row) {
    std::vector<std::string> cells;
    if (checks) cells.push_back(row % 2 == 0 ? "True" : "FALSE");
    cells.push_back("Part " + std::to_string(row));
    cells.push_back(std::to_string(row * 100) + " KB");
    table.AddRow(std::move(cells));
  }
  return table;
}

// The state image index sits in bits 12 to 15 of the item state: in a list with check boxes, 0 is
// no image, 1 unchecked and 2 checked.
plat::UINT CheckImage(plat::HWND list, int row) {
  return static_cast<plat::UINT>(plat::SendMessageA(list, plat::LVM_GETITEMSTATE,
                                                   static_cast<plat::WPARAM>(row),
                                                   plat::LVIS_STATEIMAGEMASK)) >>
         12;
}

// Starting from -1 returns the first selected row, or -1 when none is selected.
int SelectedRow(plat::HWND list) {
  return static_cast<int>(plat::SendMessageA(list, plat::LVM_GETNEXTITEM,
                                             static_cast<plat::WPARAM>(-1), plat::LVNI_SELECTED));
}

// At most 63 characters come back through the 64-byte buffer; the long-text test relies on this.
std::string ListText(plat::HWND list, int row, int column) {
  char buffer[64] = {};
  plat::LVITEMA item{};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = sizeof buffer;
  plat::SendMessageA(list, plat::LVM_GETITEMTEXTA, static_cast<plat::WPARAM>(row),
                     reinterpret_cast<plat::LPARAM>(&item));
  return buffer;
}

// Rows and columns count from 0, and out-of-range titles and cells read as null; GetCell takes the
// row first. SetCell on a missing row does nothing. Spare rows are the rows less the locked ones,
// never below 0: 3 - 1 = 2, and 3 - 5 gives 0.
TEST(QueryTableTest, CellsTitlesAndSpareRows) {
  QueryTableC table = MakeComponents(true, 3);
  EXPECT_EQ(table.column_count(), 3);
  EXPECT_EQ(table.row_count(), 3);
  EXPECT_STREQ(table.GetColumnTitle(1), "Component");
  EXPECT_EQ(table.GetColumnTitle(3), nullptr);
  EXPECT_FLOAT_EQ(table.GetColumnWidth(1), 150.7f);
  EXPECT_STREQ(table.GetCell(1, 1), "Part 1");
  EXPECT_EQ(table.GetCell(3, 0), nullptr);
  EXPECT_EQ(table.GetCell(0, 7), nullptr);
  table.SetCell(1, 0, "True");
  EXPECT_STREQ(table.GetCell(1, 0), "True");
  table.SetCell(9, 0, "x");  // no such row: nothing
  EXPECT_EQ(table.GetSpareRowCount(), 3);
  table.SetLockedRowCount(1);
  EXPECT_EQ(table.GetSpareRowCount(), 2);
  table.SetLockedRowCount(5);
  EXPECT_EQ(table.GetSpareRowCount(), 0);
}

// Each key path runs through both AskTable and AskTableAndCheckbox, reusing the same table. With
// OK and Cancel, Tab then Return presses OK, two Tabs reach Cancel, Return in the list answers
// nothing so the Escape after it answers Cancel, and Alt+F4 answers Cancel. With Yes and No,
// Escape and Alt+F4 answer No, and Alt+N or Alt+Y answer by mnemonic whatever the default.
TEST_F(TableDialogTest, EachKeyPathAnswersThroughTheInteraction) {
  ngi_LogInteractionC log;
  ngw_QueryInteractionC query(&env_, &log, &manager_);
  const ngi_OutputStringC message("These components will be installed.");
  // Enter in the list is the list's (NM_RETURN to the dialog, which answers nothing); Tab leads
  // to the buttons, where Enter presses the focused one.
  struct CaseT {
    std::uint32_t offered;
    std::int32_t default_answer;
    std::vector<plat::UINT> keys;
    bool alt;
    std::int32_t answer;
  };
  const CaseT cases[] = {
      {kButtonsOk | kButtonsCancel, QueryAnswerOk, {plat::VK_TAB, plat::VK_RETURN}, false,
       QueryAnswerOk},
      {kButtonsOk | kButtonsCancel, QueryAnswerOk,
       {plat::VK_TAB, plat::VK_TAB, plat::VK_RETURN}, false, QueryAnswerCancel},
      {kButtonsOk | kButtonsCancel, QueryAnswerOk, {plat::VK_RETURN, plat::VK_ESCAPE}, false,
       QueryAnswerCancel},
      {kButtonsOk | kButtonsCancel, QueryAnswerOk, {plat::VK_F4}, true, QueryAnswerCancel},
      {kButtonsYes | kButtonsNo, QueryAnswerYes, {plat::VK_TAB, plat::VK_RETURN}, false,
       QueryAnswerYes},
      {kButtonsYes | kButtonsNo, QueryAnswerYes, {plat::VK_ESCAPE}, false, QueryAnswerNo},
      {kButtonsYes | kButtonsNo, QueryAnswerYes, {plat::VK_F4}, true, QueryAnswerNo},
      {kButtonsYes | kButtonsNo, QueryAnswerYes, {'N'}, true, QueryAnswerNo},
      {kButtonsYes | kButtonsNo, QueryAnswerNo, {'Y'}, true, QueryAnswerYes},
  };
  for (const CaseT& c : cases) {
    const auto press = [&] {
      for (const plat::UINT key : c.keys) Press(key, c.alt);
    };
    // With a check box after the list, Tab passes it first.
    const auto press_past_box = [&] {
      // Only paths that start with Tab need the extra Tab; mnemonics and Escape work wherever the
      // focus is.
      if (c.keys.front() == plat::VK_TAB) Press(plat::VK_TAB);
      press();
    };
    QueryTableC table = MakeComponents(false, 3);
    PostStep(press);
    EXPECT_EQ(query.AskTable(c.offered, c.default_answer, &table, &message, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              c.answer)
        << c.offered << " key " << c.keys.front();
    std::uint8_t state = 0;
    const ngi_OutputStringC box("&Remember");
    PostStep(press_past_box);
    EXPECT_EQ(query.AskTableAndCheckbox(c.offered, c.default_answer, &table, &state, &message,
                                        nullptr, &box, nullptr, nullptr, nullptr, nullptr,
                                        nullptr),
              c.answer)
        << c.offered << " key " << c.keys.front() << " with a check box";
  }
  // A time-out answers the default.
  QueryTableC table = MakeComponents(true, 2);
  // With nothing pressed, advancing the clock by 1000 lets the dialog answer the default it was
  // given, here Cancel.
  PostStep([&] {
    plat::uitest::AdvanceClock(1000);
    Pump();
  });
  EXPECT_EQ(query.AskTable(kButtonsOk | kButtonsCancel, QueryAnswerCancel, &table, &message,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            QueryAnswerCancel);
}

// What the click handlers saw: the rows of left clicks, the rows of right clicks, and the list
// handle last passed.
struct Clicks {
  std::vector<int> rows;
  std::vector<int> right_rows;
  plat::HWND list = nullptr;
};

// The unnamed second argument is ignored; only the row and the list are recorded.
void RecordClick(std::int32_t row, std::int32_t, plat::HWND list, void* context) {
  static_cast<Clicks*>(context)->rows.push_back(row);
  static_cast<Clicks*>(context)->list = list;
}

void RecordRightClick(std::int32_t row, std::int32_t, plat::HWND, void* context) {
  static_cast<Clicks*>(context)->right_rows.push_back(row);
}

// Row 3's empty first cell gives it no check image and refuses a check. One locked row leaves rows
// 0 to 3 selectable, so row 4 cannot be selected. The handlers receive &clicks as their context.
TEST_F(TableDialogTest, ChecksAreWrittenIntoTheTableAndTheSelectionKeptToSpareRows) {
  QueryTableC table = MakeComponents(true, 5);
  table.SetCell(3, 0, "");  // no check box; refuses one
  table.SetLockedRowCount(1);  // row 4 cannot be selected
  Clicks clicks;
  int hit_row = -1;
  int selected_after_click = -1;
  const ngi_OutputStringC caption("Components");
  ngw_TableChildDlgBoxC dialog(&env_, &manager_, kButtonsOk | kButtonsCancel, 8, &table, nullptr,
                               &caption, nullptr, nullptr, nullptr, &RecordClick,
                               &RecordRightClick, &clicks);
  const std::int32_t result = RunWith(&dialog, [&] {
    const plat::HWND list = dialog.list();
    ASSERT_NE(list, nullptr);
    // "True" maps to image 2 and "FALSE" to image 1 whatever the letter case; an empty cell maps
    // to no image.
    EXPECT_EQ(CheckImage(list, 0), 2u);
    EXPECT_EQ(CheckImage(list, 1), 1u);  // "FALSE" in any case
    EXPECT_EQ(CheckImage(list, 3), 0u);
    EXPECT_EQ(ListText(list, 0, 0), "");  // the check column shows no text
    EXPECT_EQ(ListText(list, 2, 1), "Part 2");
    EXPECT_EQ(ListText(list, 2, 2), "200 KB");
    plat::SetFocus(list);
    // The first Down selects row 0 and the second moves to row 1. Space then toggles the check and
    // writes "True" or "False" back into column 0.
    Press(plat::VK_DOWN);  // to row 0
    Press(plat::VK_DOWN);
    EXPECT_EQ(SelectedRow(list), 1);
    Press(plat::VK_SPACE);
    EXPECT_STREQ(table.GetCell(1, 0), "True");
    Press(plat::VK_SPACE);
    EXPECT_STREQ(table.GetCell(1, 0), "False");
    // Checking the row without a first cell is refused.
    plat::LVITEMA check{};
    check.state = plat::INDEXTOSTATEIMAGEMASK(2);
    check.stateMask = plat::LVIS_STATEIMAGEMASK;
    plat::SendMessageA(list, plat::LVM_SETITEMSTATE, 3, reinterpret_cast<plat::LPARAM>(&check));
    EXPECT_EQ(CheckImage(list, 3), 0u);
    EXPECT_STREQ(table.GetCell(3, 0), "");
    // End aims at the locked last row; the move is refused and row 1 stays selected. Two Downs
    // then reach row 3, which current_row also reports.
    Press(plat::VK_END);  // the locked row: the selection stays
    EXPECT_EQ(SelectedRow(list), 1);
    Press(plat::VK_DOWN);
    Press(plat::VK_DOWN);
    EXPECT_EQ(SelectedRow(list), 3);
    EXPECT_EQ(dialog.current_row(), 3);
    // Clicks tell the handler the row under the pointer; a double click the selected row.
    plat::RECT client{};
    plat::GetClientRect(list, &client);
    plat::LVHITTESTINFO hit{};
    hit.pt = plat::POINT{client.right / 2, client.bottom / 2};
    hit_row = static_cast<int>(
        plat::SendMessageA(list, plat::LVM_HITTEST, 0, reinterpret_cast<plat::LPARAM>(&hit)));
    plat::uitest::ClickWindow(list);
    Pump();
    selected_after_click = SelectedRow(list);
    // A double click sent with lparam 0 reports the selected row. The right-button press gives
    // exactly one right-click report.
    plat::SendMessageA(list, plat::WM_LBUTTONDBLCLK, 0, 0);
    plat::SendMessageA(list, plat::WM_RBUTTONDOWN, 0, 0);
    plat::SendMessageA(dialog.window(), plat::WM_COMMAND, kButtonOk, 0);
  });
  EXPECT_EQ(result, 8);
  ASSERT_GE(hit_row, 0);
  EXPECT_EQ(clicks.rows, (std::vector<int>{hit_row, selected_after_click}));
  EXPECT_EQ(selected_after_click, hit_row < 4 ? hit_row : 3);
  EXPECT_EQ(clicks.list, dialog.list());
  ASSERT_EQ(clicks.right_rows.size(), 1u);
  dialog.Close();
}

int g_check_table_clicks = 0;

// Counts only the calls that carry a non-negative row.
void CountCheckTableClick(std::int32_t row, std::int32_t) { g_check_table_clicks += row >= 0 ? 1 : 0; }

// Alt+K toggles the box, which is stored only on OK: one toggle from 0 gives 1, two give 0, and
// Cancel leaves 0. The table's checks are written as they change, so row 0 reads "False" after
// Space even on Cancel. The double click reaches the check-table handler once.
TEST_F(TableDialogTest, TheTableWithACheckBoxStoresTheBoxOnOkAndTheChecksInTheTable) {
  struct CaseT {
    std::uint16_t command;
    int toggles;
    std::int32_t result;
    std::uint8_t after;
  };
  const CaseT cases[] = {{kButtonOk, 1, 8, 1}, {kButtonOk, 2, 8, 0}, {kButtonCancel, 1, 1, 0}};
  for (const CaseT& c : cases) {
    QueryTableC table = MakeComponents(true, 3);
    std::uint8_t state = 0;
    const ngi_OutputStringC message("Choose the components.");
    const ngi_OutputStringC box("&Keep the settings");
    g_check_table_clicks = 0;
    ngw_TableAndCheckboxChildDlgBoxC dialog(&env_, &manager_, kButtonsOk | kButtonsCancel, 8,
                                            &table, &state, &message, nullptr, &box, nullptr,
                                            nullptr, nullptr, &CountCheckTableClick, nullptr);
    const std::int32_t result = RunWith(&dialog, [&] {
      ASSERT_NE(dialog.list(), nullptr);
      ASSERT_NE(dialog.check_box(), nullptr);
      plat::RECT list{};
      plat::RECT box_rect{};
      plat::GetWindowRect(dialog.list(), &list);
      plat::GetWindowRect(dialog.check_box(), &box_rect);
      // The box lies below the list. This dialog shows the check column's text ("FALSE"), where
      // the plain table dialog shows none.
      EXPECT_LE(list.bottom, box_rect.top);  // the box follows the list
      EXPECT_EQ(ListText(dialog.list(), 1, 0), "FALSE");  // every column's text is shown
      for (int i = 0; i < c.toggles; ++i) Press('K', true);
      plat::SetFocus(dialog.list());
      Press(plat::VK_DOWN);
      Press(plat::VK_SPACE);  // row 0 unchecked
      plat::SendMessageA(dialog.list(), plat::WM_LBUTTONDBLCLK, 0, 0);
      plat::SendMessageA(dialog.window(), plat::WM_COMMAND, c.command, 0);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(state, c.after) << c.toggles;
    EXPECT_STREQ(table.GetCell(0, 0), "False");
    EXPECT_EQ(g_check_table_clicks, 1);
    dialog.Close();
  }
}

// Extreme widths (1e9 and -5), 1000 rows and 10000-character titles and texts must not break the
// dialog. Focus starts in the list, and End reaches row 999, whose "True" Space turns into
// "False". Its second column reads back as 63 'w's because of ListText's buffer.
TEST_F(TableDialogTest, ManyRowsAndLongTextsDoNoHarm) {
  const std::string long_text(10000, 'w');
  QueryTableC table(true, true);
  table.AddColumn(long_text, 1e9f);
  table.AddColumn(long_text, -5.0f);
  for (int row = 0; row < 1000; ++row) {
    table.AddRow({row % 3 == 0 ? "True" : row % 3 == 1 ? "false" : long_text, long_text});
  }
  const ngi_OutputStringC text(long_text.c_str());
  ngi_LogInteractionC log;
  ngw_QueryInteractionC query(&env_, &log, &manager_);
  PostStep([&] {
    const plat::HWND list = plat::GetFocus();
    EXPECT_EQ(plat::SendMessageA(list, plat::LVM_GETITEMCOUNT, 0, 0), 1000);
    Press(plat::VK_END);
    Press(plat::VK_SPACE);
    EXPECT_EQ(ListText(list, 999, 1), std::string(63, 'w'));
    EXPECT_GT(plat::testing::CaptureWindow(plat::GetAncestor(list, plat::GA_ROOT)).width, 0);
    Press(plat::VK_TAB);
    Press(plat::VK_RETURN);
  });
  EXPECT_EQ(query.AskTable(kButtonsOk | kButtonsCancel, QueryAnswerCancel, &table, &text, &text,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            QueryAnswerOk);
  EXPECT_STREQ(table.GetCell(999, 0), "False");
  std::uint8_t state = 0;
  PostStep([&] { Press(plat::VK_ESCAPE); });
  EXPECT_EQ(query.AskTableAndCheckbox(kButtonsOk | kButtonsCancel, QueryAnswerOk, &table, &state,
                                      &text, &text, &text, nullptr, nullptr, nullptr, nullptr,
                                      nullptr),
            QueryAnswerCancel);
  // No table at all: an empty dialog that still answers.
  PostStep([&] { Press(plat::VK_ESCAPE); });
  // With no table and only OK offered, Escape still answers Cancel.
  EXPECT_EQ(query.AskTable(kButtonsOk, QueryAnswerOk, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr),
            QueryAnswerCancel);  // Escape with OK alone
}

// Golden pictures of the plain table with four rows and of the check-table dialog with twelve rows
// and a checked box.
TEST_F(QueryGoldenTest, EachTableKind) {
  const ngi_OutputStringC caption("Installation options");
  const ngi_OutputStringC message("Choose the components to install.");
  QueryTableC plain = MakeComponents(false, 4);
  ngw_TableChildDlgBoxC table(&env_, &manager_, kButtonsOk | kButtonsCancel, 8, &plain, &message,
                              &caption, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  Expect(&table, "query_table");
  QueryTableC checks = MakeComponents(true, 12);
  std::uint8_t state = 1;
  const ngi_OutputStringC box("&Keep the settings for the next installation");
  ngw_TableAndCheckboxChildDlgBoxC both(&env_, &manager_, kButtonsOk | kButtonsCancel, 8, &checks,
                                        &state, &message, &caption, &box, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  Expect(&both, "query_table_checkbox");
}

}  // namespace
