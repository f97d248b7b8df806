// The layer's tool tip and trackbar controls, its dialogs from templates and its pop-up menus,
// on the memory desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace plat {
namespace {

class UiControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::UseMemoryDesktop();
    owner_ = CreateWindowExA(0, "static", "owner", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(owner_);
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    uitest::EndMemoryDesktop();
  }
  static void Relay(HWND tip, HWND window, UINT message, int x, int y) {
    MSG relayed{};
    relayed.hwnd = window;
    relayed.message = message;
    relayed.lParam = MAKELPARAM(x, y);
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
  }

  HWND owner_ = nullptr;
};

// Three tool additions check the checks in order: a cbSize one byte short is refused with 0, a
// full size with a null hwnd is refused too, and only the complete tool is accepted with 1.
TEST_F(UiControlsTest, ATipShowsItsToolsTextBesideThePointerInsideTheToolOnly) {
  HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(tip, nullptr);
  char text[] = "More about the product";
  TOOLINFOA tool{};
  tool.cbSize = sizeof tool - 1;
  tool.hwnd = owner_;
  tool.rect = RECT{10, 10, 60, 40};
  tool.lpszText = text;
  EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)), 0);
  tool.cbSize = sizeof tool;
  tool.hwnd = nullptr;
  EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)), 0);
  tool.hwnd = owner_;
  EXPECT_EQ(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)), 1);
  text[0] = 'X';  // the tool keeps its own copy
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  // The tip was created with TTS_ALWAYSTIP alone, yet it is expected to carry WS_POPUP.
  EXPECT_EQ(GetWindowLongPtrA(tip, GWL_STYLE) & WS_POPUP, static_cast<LONG_PTR>(WS_POPUP));

  struct CaseT {
    UINT message;
    int x;
    int y;
    bool shown;
  };
  // The coordinates are in the owner's client area, and the tool's rect {10,10,60,40} includes its
  // left and top edges but not its right and bottom ones: (10,10) and (59,39) are inside, while
  // (60,20) is outside. The cases run in order on one tip, so each one starts from the previous
  // state. For example, the button press at (20,20) hides the tip although the pointer is inside,
  // and the next move shows it again.
  const CaseT cases[] = {
      {WM_MOUSEMOVE, 5, 5, false},     // outside the tool
      {WM_MOUSEMOVE, 10, 10, true},    // its top left corner
      {WM_MOUSEMOVE, 59, 39, true},    // its bottom right pixel
      {WM_LBUTTONDOWN, 20, 20, false}, // a button hides it
      {WM_MOUSEMOVE, 20, 20, true},
      {WM_MOUSEMOVE, 60, 20, false},   // just beyond its right edge
  };
  for (const CaseT& c : cases) {
    Relay(tip, owner_, c.message, c.x, c.y);
    // The message and point are streamed so that a failing row can be identified.
    EXPECT_EQ(IsWindowVisible(tip) != 0, c.shown) << c.message << " " << c.x << "," << c.y;
  }
  // The tip is shown again at (30,20) so that its text and place can be read.
  Relay(tip, owner_, WM_MOUSEMOVE, 30, 20);
  char shown[64] = {};
  GetWindowTextA(tip, shown, sizeof shown);
  // The text is the one given at TTM_ADDTOOLA, not the buffer changed to start with 'X'.
  EXPECT_STREQ(shown, "More about the product");
  RECT place{};
  GetWindowRect(tip, &place);
  // These expectations take the owner's client origin to be its window position (100,100). The
  // tip's left edge is then at 100 + 30 = 130, and its top lies strictly below the pointer's
  // screen y of 120.
  EXPECT_EQ(place.left, 100 + 30);
  EXPECT_GT(place.top, 100 + 20);
  // A message of another window is not a tool's.
  Relay(tip, tip, WM_MOUSEMOVE, 30, 20);
  EXPECT_FALSE(IsWindowVisible(tip));
  DestroyWindow(tip);
}


// One WM_HSCROLL as RecordingDialogProc saw it: the low word of wParam (the scroll code) and the
// high word (the position).
struct ScrollSeen {
  WORD code;
  WORD position;
};
// Both recorders are null unless a test points them at one of its own vectors, and each test sets
// them back to null before that vector goes out of scope.
std::vector<ScrollSeen>* g_scrolls = nullptr;
std::vector<UINT>* g_dialog_messages = nullptr;

// Logs every message while g_dialog_messages is set. WM_HSCROLL is recorded and answered with 1
// only while g_scrolls is set, and otherwise falls through to 0. WM_INITDIALOG returns 1.
// WM_COMMAND stores 77 as the message result and returns 1, so whoever sent the command gets 77
// back. Every other message returns 0, leaving it to the dialog's default handling.
LONG_PTR RecordingDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_dialog_messages != nullptr) g_dialog_messages->push_back(message);
  if (message == WM_HSCROLL && g_scrolls != nullptr) {
    g_scrolls->push_back({LOWORD(wparam), HIWORD(wparam)});
    (void)lparam;
    return 1;
  }
  if (message == WM_INITDIALOG) return 1;
  if (message == WM_COMMAND) {
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 77);
    return 1;
  }
  return 0;
}

// The positions and sizes are in dialog units, and the tests use the ids: label 10, trackbar 11,
// button IDOK. The trackbar is the first item with WS_TABSTOP, which is why it gets the focus
// after WM_INITDIALOG.
const DLGITEMTEMPLATEA kItems[] = {
    {"static", "Label", WS_VISIBLE, 0, 4, 4, 40, 8, 10},
    {TRACKBAR_CLASSA, "", WS_VISIBLE | WS_TABSTOP | TBS_AUTOTICKS, 0, 4, 16, 100, 20, 11},
    {"button", "OK", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 60, 40, 40, 14, IDOK},
};
// A pop-up placed at (10,20) dialog units with a size of 120 by 60 and an 8-point font. The final
// 3 is the number of entries in kItems and must match it.
const DLGTEMPLATEA kTemplate = {WS_POPUP | WS_CAPTION | DS_SETFONT, 0, 10, 20, 120, 60,
                                "Template", "MS Shell Dlg", 8, kItems, 3};

TEST_F(UiControlsTest, ATemplateDialogIsLaidOutInDialogUnitsAndAnswersThroughItsProcedure) {
  std::vector<UINT> messages;
  g_dialog_messages = &messages;
  // The 5 is the init parameter passed along with WM_INITDIALOG.
  HWND dialog = CreateDialogIndirectParamA(nullptr, &kTemplate, owner_, RecordingDialogProc, 5);
  ASSERT_NE(dialog, nullptr);
  // A null template and a null procedure each make creation fail with a null handle.
  EXPECT_EQ(CreateDialogIndirectParamA(nullptr, nullptr, owner_, RecordingDialogProc, 0), nullptr);
  EXPECT_EQ(CreateDialogIndirectParamA(nullptr, &kTemplate, owner_, nullptr, 0), nullptr);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), WM_INITDIALOG);
  // The first tab stop has the focus, as WM_INITDIALOG answered 1.
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 11));
  // The trackbar's template rect in dialog units. MapDialogRect turns it into pixels with the
  // dialog's font, so the child's real place and size can be compared with it.
  RECT units{4, 16, 104, 36};
  ASSERT_TRUE(MapDialogRect(dialog, &units));
  RECT bar{};
  GetWindowRect(GetDlgItem(dialog, 11), &bar);
  POINT origin{0, 0};
  ClientToScreen(dialog, &origin);
  // The left edge is measured from the dialog's client origin, because item positions are
  // client-relative.
  EXPECT_EQ(bar.left - origin.x, units.left);
  EXPECT_EQ(bar.right - bar.left, units.right - units.left);
  EXPECT_EQ(bar.bottom - bar.top, units.bottom - units.top);
  // Only the template's x,y are converted here; the zero right and bottom edges are not used.
  RECT place{10, 20, 0, 0};
  MapDialogRect(dialog, &place);
  RECT frame{};
  GetWindowRect(dialog, &frame);
  // The dialog's frame is expected at the owner's x of 100 plus the template's x converted to
  // pixels.
  EXPECT_EQ(frame.left, 100 + place.left);
  // The owner is a plain "static" window, not a dialog, so it has no dialog units to map with.
  EXPECT_FALSE(MapDialogRect(owner_, &place));
  // A command the procedure answers gives its message result; WM_CLOSE becomes IDCANCEL.
  EXPECT_EQ(SendMessageA(dialog, WM_COMMAND, IDOK, 0), 77);
  messages.clear();
  // RecordingDialogProc never ends or destroys the dialog, so after WM_CLOSE has turned into a
  // command the window still exists.
  SendMessageA(dialog, WM_CLOSE, 0, 0);
  EXPECT_NE(std::find(messages.begin(), messages.end(), UINT{WM_COMMAND}), messages.end());
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_TRUE(SetDlgItemTextA(dialog, 10, "Changed"));
  char text[16] = {};
  GetWindowTextA(GetDlgItem(dialog, 10), text, sizeof text);
  EXPECT_STREQ(text, "Changed");
  // The recorder is cleared before the local vector is destroyed.
  g_dialog_messages = nullptr;
  DestroyWindow(dialog);
}

TEST_F(UiControlsTest, TheTrackbarMovesByKeysAndClicksInsideItsRangeAndTellsItsParent) {
  std::vector<ScrollSeen> scrolls;
  g_scrolls = &scrolls;
  HWND dialog = CreateDialogIndirectParamA(nullptr, &kTemplate, owner_, RecordingDialogProc, 0);
  ASSERT_NE(dialog, nullptr);
  HWND bar = GetDlgItem(dialog, 11);
  EXPECT_EQ(SendMessageA(bar, TBM_GETRANGEMIN, 0, 0), 0);
  EXPECT_EQ(SendMessageA(bar, TBM_GETRANGEMAX, 0, 0), 100);
  // A wParam of 1 asks for a redraw. The range becomes 20..60, so the position 5 set next is
  // clamped up to 20.
  SendMessageA(bar, TBM_SETRANGE, 1, MAKELPARAM(20, 60));
  SendMessageA(bar, TBM_SETPOS, 1, 5);
  EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 20);  // kept inside the range
  // Both setters return the previous size: the line size was 1 and the page size was 20. From here
  // on a line is 3 and a page is 10.
  EXPECT_EQ(SendMessageA(bar, TBM_SETLINESIZE, 0, 3), 1);
  EXPECT_EQ(SendMessageA(bar, TBM_SETPAGESIZE, 0, 10), 20);
  // The trackbar asks the dialog for the arrow keys only.
  EXPECT_EQ(SendMessageA(bar, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
  struct CaseT {
    UINT key;
    LRESULT position;
    WORD code;
  };
  // The cases run in order from 20: Right +3 gives 23, Down +3 gives 26, Left -3 gives 23, Page
  // Down +10 gives 33, Page Up -10 gives 23, End gives 60, and Right at the maximum stays at 60.
  // Home gives 20, and Up at the minimum stays at 20. Even the keys that cannot move the position
  // still send exactly one WM_HSCROLL.
  const CaseT cases[] = {
      {VK_RIGHT, 23, TB_LINEDOWN}, {VK_DOWN, 26, TB_LINEDOWN}, {VK_LEFT, 23, TB_LINEUP},
      {VK_NEXT, 33, TB_PAGEDOWN},  {VK_PRIOR, 23, TB_PAGEUP},  {VK_END, 60, TB_BOTTOM},
      {VK_RIGHT, 60, TB_LINEDOWN}, {VK_HOME, 20, TB_TOP},      {VK_UP, 20, TB_LINEUP},
  };
  for (const CaseT& c : cases) {
    scrolls.clear();
    SendMessageA(bar, WM_KEYDOWN, c.key, 0);
    EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), c.position) << c.key;
    ASSERT_EQ(scrolls.size(), 1u) << c.key;
    EXPECT_EQ(scrolls[0].code, c.code) << c.key;
  }
  scrolls.clear();
  // Releasing a key ends the keyboard move with TB_ENDTRACK.
  SendMessageA(bar, WM_KEYUP, VK_UP, 0);
  ASSERT_EQ(scrolls.size(), 1u);
  EXPECT_EQ(scrolls[0].code, TB_ENDTRACK);
  // A click right of the thumb moves a page towards it; dragging the thumb follows the pointer.
  RECT client{};
  GetClientRect(bar, &client);
  scrolls.clear();
  // The thumb is at 30's left neighbour, 20, on the far left, so a click near the right end pages
  // once toward it: 20 + 10 = 30. The press sends TB_PAGEDOWN and the release sends TB_ENDTRACK.
  SendMessageA(bar, WM_LBUTTONDOWN, 0, MAKELPARAM(client.right - 2, 10));
  SendMessageA(bar, WM_LBUTTONUP, 0, MAKELPARAM(client.right - 2, 10));
  EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 30);
  ASSERT_EQ(scrolls.size(), 2u);
  EXPECT_EQ(scrolls[0].code, TB_PAGEDOWN);
  EXPECT_EQ(scrolls[1].code, TB_ENDTRACK);
  SendMessageA(bar, TBM_SETPOS, 1, 20);
  scrolls.clear();
  SendMessageA(bar, WM_LBUTTONDOWN, 0, MAKELPARAM(8, 10));  // on the thumb at the left end
  // Dragging to the right end maps to the maximum, 60. The move sends TB_THUMBTRACK with 60, and
  // the release sends TB_THUMBPOSITION and then TB_ENDTRACK.
  SendMessageA(bar, WM_MOUSEMOVE, 0, MAKELPARAM(client.right - 8, 10));
  SendMessageA(bar, WM_LBUTTONUP, 0, MAKELPARAM(client.right - 8, 10));
  EXPECT_EQ(SendMessageA(bar, TBM_GETPOS, 0, 0), 60);
  ASSERT_EQ(scrolls.size(), 3u);
  EXPECT_EQ(scrolls[0].code, TB_THUMBTRACK);
  EXPECT_EQ(scrolls[0].position, 60);
  EXPECT_EQ(scrolls[1].code, TB_THUMBPOSITION);
  EXPECT_EQ(scrolls[2].code, TB_ENDTRACK);
  g_scrolls = nullptr;
  DestroyWindow(dialog);
}


// A menu like the tray's: a bar with one pop-up of three commands and a separator.
HMENU MakeTrayLikeMenu(HMENU* popup) {
  // The pop-up becomes the bar's only item, and destroying the bar takes it along. Its positions
  // are Show 0, Hide 1, the separator 2 and Bandwidth Usage 3; their mnemonics S, H and B are used
  // by the key tests.
  HMENU bar = CreateMenu();
  *popup = CreatePopupMenu();
  AppendMenuA(*popup, MF_STRING, 1000, "&Show");
  AppendMenuA(*popup, MF_STRING, 1001, "&Hide");
  AppendMenuA(*popup, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(*popup, MF_STRING, 1002, "&Bandwidth Usage");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(*popup), "Tray");
  return bar;
}

TEST_F(UiControlsTest, MenusKeepTheirItemsStatesAndDefault) {
  HMENU popup = nullptr;
  HMENU bar = MakeTrayLikeMenu(&popup);
  EXPECT_EQ(GetSubMenu(bar, 0), popup);
  EXPECT_EQ(GetSubMenu(bar, 1), nullptr);
  EXPECT_EQ(GetSubMenu(popup, 0), nullptr);
  // The separator counts as an item, giving 4.
  EXPECT_EQ(GetMenuItemCount(popup), 4);
  // EnableMenuItem returns the state the item had before, so enabling right after greying reports
  // MF_GRAYED.
  EXPECT_EQ(EnableMenuItem(popup, 1001, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(EnableMenuItem(popup, 1001, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
  // Position 3 is command 1002 because the separator takes position 2, and the next line confirms
  // 1002 is greyed.
  EXPECT_EQ(EnableMenuItem(popup, 3, MF_BYPOSITION | MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(GetMenuState(popup, 1002, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  // An unknown command id gives (UINT)-1, the same value that means "no default" below.
  EXPECT_EQ(EnableMenuItem(popup, 4711, MF_BYCOMMAND | MF_GRAYED), static_cast<UINT>(-1));
  EXPECT_EQ(GetMenuDefaultItem(popup, 0, 0), static_cast<UINT>(-1));
  EXPECT_TRUE(SetMenuDefaultItem(popup, 1001, 0));
  EXPECT_EQ(GetMenuDefaultItem(popup, 0, 0), 1001u);
  // With 1 as the second argument the default comes back as its position, 1, instead of its id.
  EXPECT_EQ(GetMenuDefaultItem(popup, 1, 0), 1u);
  EXPECT_FALSE(SetMenuDefaultItem(popup, 4711, 0));
  EXPECT_TRUE(DestroyMenu(bar));
  // The pop-up went with its bar.
  EXPECT_FALSE(DestroyMenu(popup));
  // A handle already destroyed with its bar is reported as an invalid menu.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  EXPECT_FALSE(AppendMenuA(popup, MF_STRING, 1, "x"));
}

TEST_F(UiControlsTest, APopUpMenuIsChosenFromByKeysAndCancelledByEscapeOrAClickElsewhere) {
  // The owner is made active and focused so that the keys pressed before each TrackPopupMenu reach
  // the menu loop.
  SetActiveWindow(owner_);
  SetFocus(owner_);
  struct CaseT {
    const char* name;
    std::vector<UINT> keys;
    UINT default_item;
    UINT greyed;
    BOOL chosen;
  };
  // The keys are queued before the menu opens and are read by its loop, and these cases take the
  // default item to start highlighted. For example, Down from 1000 skips the greyed 1001 and the
  // separator and lands on 1002, while Up from position 0 wraps to 1002. A result of 0 means
  // nothing was chosen.
  const CaseT cases[] = {
      {"Enter takes the default", {VK_RETURN}, 1001, 0, 1001},
      {"Down skips the greyed item and the separator", {VK_DOWN, VK_RETURN}, 1000, 1001, 1002},
      {"Up wraps to the last item", {VK_UP, VK_RETURN}, 1000, 0, 1002},
      {"a mnemonic chooses", {'B'}, 1000, 0, 1002},
      {"a greyed item's mnemonic does not", {'H', VK_ESCAPE}, 1000, 1001, 0},
      {"Enter without a highlight does nothing", {VK_RETURN, VK_ESCAPE}, static_cast<UINT>(-1), 0, 0},
      {"Escape cancels", {VK_ESCAPE}, 1000, 0, 0},
  };
  for (const CaseT& c : cases) {
    HMENU popup = nullptr;
    HMENU bar = MakeTrayLikeMenu(&popup);
    // A default of (UINT)-1 leaves the menu without a default, so nothing is highlighted.
    SetMenuDefaultItem(popup, c.default_item, 0);
    if (c.greyed != 0) EnableMenuItem(popup, c.greyed, MF_BYCOMMAND | MF_GRAYED);
    for (UINT key : c.keys) uitest::PressKey(key);
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTALIGN, 500, 400, 0,
                             owner_, nullptr),
              c.chosen)
        << c.name;
    // Destroying the bar frees the pop-up as well, so each case builds a fresh menu.
    DestroyMenu(bar);
  }
  // A click outside the menu cancels it.
  HMENU popup = nullptr;
  HMENU bar = MakeTrayLikeMenu(&popup);
  // The click at (10,10) in the owner's client area is at (110,110) on the screen, outside the
  // menu opened at (500,400), so it cancels. The cursor is expected to follow the click.
  uitest::Click(owner_, 10, 10);
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 500, 400, 0, owner_, nullptr), 0);
  POINT pointer{};
  ASSERT_TRUE(GetCursorPos(&pointer));
  EXPECT_EQ(pointer.x, 110);
  EXPECT_EQ(pointer.y, 110);
  // Without TPM_RETURNCMD the command goes to the owner.
  uitest::PressKey('S');
  // Without TPM_RETURNCMD the call returns 1, and 'S' chooses Show, whose WM_COMMAND with id 1000
  // is posted to the owner.
  EXPECT_EQ(TrackPopupMenu(popup, 0, 500, 400, 0, owner_, nullptr), 1);
  MSG message{};
  ASSERT_TRUE(PeekMessageA(&message, owner_, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(LOWORD(message.wParam), 1000);
  // WM_QUIT ends the menu and is posted again.
  PostQuitMessage(3);
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 500, 400, 0, owner_, nullptr), 0);
  // The exit code 3 given to PostQuitMessage survives the re-post.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 3u);
  DestroyMenu(bar);
}

// With no memory desktop and no owner window, TrackPopupMenu returns 0 at once instead of waiting
// for input.
TEST(UiMenuWithoutDesktopTest, NoMenuShowsAndNothingWaits) {
  HMENU popup = CreatePopupMenu();
  AppendMenuA(popup, MF_STRING, 1000, "&Show");
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0);
  DestroyMenu(popup);
}

}  // namespace
}  // namespace plat
