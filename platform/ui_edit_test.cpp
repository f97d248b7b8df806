// The "edit" control on the memory desktop: typing and the editing keys against the selection,
// EM_SETSEL / EM_GETSEL, text messages and their notifications, select-all on focus through a
// subclass, clicks, refusal without ES_AUTOHSCROLL, passwords, long text, and a golden picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/ui_pictures.h"
#include "platform/ui.h"

namespace plat {
namespace {

// Points at the fixture's commands_ from SetUp to TearDown and is null otherwise, so ParentProc
// never writes into a vector that no longer exists.
std::vector<WPARAM>* g_commands = nullptr;

// Records each WM_COMMAND's wParam, which holds the control id in its low word and the
// notification code in its high word, and passes every message on to DefWindowProcA.
LRESULT ParentProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && g_commands != nullptr) g_commands->push_back(wparam);
  return DefWindowProcA(window, message, wparam, lparam);
}

constexpr int kEditId = 8002;

class UiEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::UseMemoryDesktop();
    // The recorder is set before any window is created, so notifications sent while the edits are
    // being built are counted too.
    g_commands = &commands_;
    WNDCLASSA panel{};
    panel.lpfnWndProc = ParentProc;
    panel.lpszClassName = "UiEditTestPanel";
    panel.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    // The result is not checked, so a later registration of the same class in the same process
    // does no harm.
    RegisterClassA(&panel);  // once per process
    // The panel sits at the screen origin, so its client coordinates serve as the click
    // coordinates in the tests.
    top_ = CreateWindowExA(0, "UiEditTestPanel", "Edits", WS_POPUP | WS_BORDER | WS_VISIBLE, 0, 0,
                           240, 100, nullptr, nullptr, nullptr, nullptr);
  }
  // Windows are destroyed and their leftover messages dispatched while g_commands is still valid,
  // and only then is the recorder cleared and the desktop ended.
  void TearDown() override {
    DestroyWindow(top_);
    Drain();
    g_commands = nullptr;
    uitest::EndMemoryDesktop();
  }
  // Every edit is a 21-pixel-high child with the same id, kEditId, placed at x = 10 in the panel,
  // so Changes counts the notifications of all of them. The font is set with an lParam of 0, which
  // means no redraw.
  HWND MakeEdit(const char* text, DWORD style, int y = 10, int width = 200) {
    HWND edit = CreateWindowExA(WS_EX_CLIENTEDGE, "edit", text, WS_CHILD | WS_VISIBLE | style, 10,
                                y, width, 21, top_, reinterpret_cast<HMENU>(kEditId), nullptr,
                                nullptr);
    SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return edit;
  }
  // TranslateMessage is needed so that the WM_KEYDOWN messages queued by PressKey produce the
  // WM_CHAR messages that type text.
  void Drain() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  // Keys as the user presses them (with Shift held when asked), through the thread's queue.
  void Keys(const std::vector<UINT>& keys, bool shift = false) {
    // Shift is held down around the whole key sequence so that every key extends the selection.
    if (shift) uitest::InjectKey(VK_SHIFT, true);
    for (UINT key : keys) uitest::PressKey(key);
    if (shift) uitest::InjectKey(VK_SHIFT, false);
    Drain();
  }
  // Reads at most 255 characters plus the terminator; longer texts are measured with
  // GetWindowTextLengthA instead.
  static std::string Text(HWND edit) {
    char buffer[256] = {};
    SendMessageA(edit, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
    return buffer;
  }
  // Both outputs start at 99, so an EM_GETSEL that fails to write them shows up. The packed return
  // value must agree with them: the start in the low word and the end in the high word.
  static std::pair<DWORD, DWORD> Selection(HWND edit) {
    DWORD from = 99;
    DWORD to = 99;
    const LRESULT both = SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                                      reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(both)), from);
    EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(both)), to);
    return {from, to};
  }
  int Changes() const {
    int count = 0;
    for (WPARAM command : commands_) {
      if (command == MAKEWPARAM(kEditId, EN_CHANGE)) ++count;
    }
    return count;
  }

  HWND top_ = nullptr;
  std::vector<WPARAM> commands_;
};

// A sel_start of -1 is a special case in the test loop, and a sel_end of -1 selects to the end of
// the text.
struct EditCase {
  const char* name;
  const char* text;
  int sel_start;  // EM_SETSEL before the keys
  int sel_end;
  const char* typed;  // characters typed first (WM_CHAR)
  std::vector<UINT> keys;
  bool shift;
  DWORD style;
  const char* want_text;
  DWORD want_from;
  DWORD want_to;
};

TEST_F(UiEditTest, KeysAndTypingWorkOnTheSelection) {
  // Each row is traced from its text and selection. For example, "backspace the selection" removes
  // bcd from 1..4 and leaves aef with the caret at 1. "Reversed selection" sets an anchor of 4 and
  // a caret of 1, so Shift+Left gives 0..4. "Password" types d into pw, deletes it and then w, and
  // types X, giving pX with the caret at 2.
  const std::vector<EditCase> cases = {
      {"type at the end", "abc", 3, 3, "d", {}, false, ES_AUTOHSCROLL, "abcd", 4, 4},
      {"type over all", "abc", 0, -1, "xy", {}, false, ES_AUTOHSCROLL, "xy", 2, 2},
      {"type in the middle", "abc", 1, 2, "Z", {}, false, ES_AUTOHSCROLL, "aZc", 2, 2},
      {"backspace", "abc", 3, 3, "\b", {}, false, 0, "ab", 2, 2},
      {"backspace at the start", "abc", 0, 0, "\b", {}, false, 0, "abc", 0, 0},
      {"backspace the selection", "abcdef", 1, 4, "\b", {}, false, 0, "aef", 1, 1},
      {"delete after the caret", "abc", 1, 1, "", {VK_DELETE}, false, 0, "ac", 1, 1},
      {"delete at the end", "abc", 3, 3, "", {VK_DELETE}, false, 0, "abc", 3, 3},
      {"delete all", "abc", 0, -1, "", {VK_DELETE}, false, 0, "", 0, 0},
      {"shift left twice", "abcdef", 3, 3, "", {VK_LEFT, VK_LEFT}, true, 0, "abcdef", 1, 3},
      {"shift right past the end", "ab", 1, 1, "", {VK_RIGHT, VK_RIGHT}, true, 0, "ab", 1, 2},
      {"left at the start", "ab", 0, 0, "", {VK_LEFT}, false, 0, "ab", 0, 0},
      {"left ends a selection at its start", "abcdef", 1, 4, "", {VK_LEFT}, false, 0, "abcdef", 1, 1},
      {"right ends a selection at its end", "abcdef", 1, 4, "", {VK_RIGHT}, false, 0, "abcdef", 4, 4},
      {"home", "abcdef", 4, 4, "", {VK_HOME}, false, 0, "abcdef", 0, 0},
      {"end", "abcdef", 2, 2, "", {VK_END}, false, 0, "abcdef", 6, 6},
      {"shift home", "abcdef", 2, 2, "", {VK_HOME}, true, 0, "abcdef", 0, 2},
      {"shift end", "abcdef", 2, 2, "", {VK_END}, true, 0, "abcdef", 2, 6},
      {"reversed selection", "abcdef", 4, 1, "", {VK_LEFT}, true, 0, "abcdef", 0, 4},
      {"end past the text", "abc", 1, 100, "", {}, false, 0, "abc", 1, 3},
      {"start -1 keeps the caret", "abc", -1, 0, "", {}, false, 0, "abc", 3, 3},
      {"read-only refuses typing", "abc", 0, -1, "x\b", {VK_DELETE}, false, ES_READONLY, "abc", 0, 3},
      {"read-only moves the caret", "abc", 0, 0, "", {VK_END}, false, ES_READONLY, "abc", 3, 3},
      {"password edits the text", "pw", 2, 2, "d\b\bX", {}, false, ES_PASSWORD, "pX", 2, 2},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    HWND edit = MakeEdit(c.text, c.style);
    SetFocus(edit);
    // A caret is placed at 3 first, so that the start of -1 in the next call is seen to keep the
    // existing caret rather than move it.
    if (c.sel_start == -1) SendMessageA(edit, EM_SETSEL, 3, 3);
    SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(c.sel_start), c.sel_end);
    // These characters are sent straight to the edit as WM_CHAR, bypassing the queue, and '\b'
    // stands for backspace.
    for (const char* typed = c.typed; *typed != '\0'; ++typed) {
      SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(*typed), 0);
    }
    Keys(c.keys, c.shift);
    EXPECT_EQ(Text(edit), c.want_text);
    EXPECT_EQ(Selection(edit), std::make_pair(c.want_from, c.want_to));
    DestroyWindow(edit);
  }
}

TEST_F(UiEditTest, TypedKeysComeThroughTheQueue) {
  HWND edit = MakeEdit("", ES_AUTOHSCROLL);
  SetFocus(edit);
  // Without Shift the letters arrive in lower case. The '2' is typed and then backspaced away, and
  // each of the five keys sends one EN_CHANGE.
  Keys({'H', 'I', VK_SPACE, '2', VK_BACK});
  EXPECT_EQ(Text(edit), "hi ");
  EXPECT_EQ(Changes(), 5);  // each typed character and the backspace
}

TEST_F(UiEditTest, SetTextResetsTheCaretAndNotifies) {
  HWND edit = MakeEdit("first", ES_AUTOHSCROLL);
  SendMessageA(edit, EM_SETSEL, 2, 4);
  commands_.clear();
  // Setting the text sends exactly one EN_CHANGE and resets the selection to 0,0. The focus
  // changes that follow add EN_SETFOCUS and then EN_KILLFOCUS, in that order.
  SetWindowTextA(edit, "second text");
  EXPECT_EQ(Text(edit), "second text");
  EXPECT_EQ(GetWindowTextLengthA(edit), 11);
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{0}, DWORD{0}));
  EXPECT_EQ(Changes(), 1);
  SetFocus(edit);
  SetFocus(nullptr);
  EXPECT_EQ(commands_, (std::vector<WPARAM>{MAKEWPARAM(kEditId, EN_CHANGE),
                                            MAKEWPARAM(kEditId, EN_SETFOCUS),
                                            MAKEWPARAM(kEditId, EN_KILLFOCUS)}));
}

// Holds the edit's procedure as it was before subclassing, which SelectAllOnFocus needs in order
// to pass messages on.
WNDPROC g_edit_procedure = nullptr;

// Selects the whole text before the edit's own procedure handles the focus. Every message,
// WM_SETFOCUS included, is then passed to the saved procedure.
LRESULT SelectAllOnFocus(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETFOCUS) SendMessageA(window, EM_SETSEL, 0, -1);
  return CallWindowProcA(g_edit_procedure, window, message, wparam, lparam);
}

TEST_F(UiEditTest, SubclassSelectsAllOnFocusAndAClickPlacesTheCaret) {
  HWND edit = MakeEdit("select me", ES_AUTOHSCROLL);
  HWND other = MakeEdit("other", ES_AUTOHSCROLL, 40);
  g_edit_procedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SelectAllOnFocus)));
  ASSERT_NE(g_edit_procedure, nullptr);
  // The focus first goes to the other edit, so that focusing this one is a real change that
  // delivers WM_SETFOCUS.
  SetFocus(other);
  SetFocus(edit);
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{0}, DWORD{9}));
  // A click on the far right of the focused edit: the caret at the end; on the left: at 0.
  RECT client;
  GetClientRect(edit, &client);
  // The x coordinate is the edit's 10 plus its 2-pixel client edge plus a point just inside the
  // right end, and y = 20 lies within the edit's 10..31. Clicking the already focused edit
  // replaces the select-all with a caret.
  uitest::Click(top_, 10 + 2 + client.right - 3, 20);
  Drain();
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{9}, DWORD{9}));
  uitest::Click(top_, 10 + 2, 20);
  Drain();
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{0}, DWORD{0}));
  EXPECT_EQ(SendMessageA(edit, WM_GETDLGCODE, 0, 0) & (DLGC_HASSETSEL | DLGC_WANTCHARS),
            DLGC_HASSETSEL | DLGC_WANTCHARS);
}

TEST_F(UiEditTest, WithoutAutoScrollWhatDoesNotFitIsRefused) {
  // Two edits only 40 pixels wide: the one without ES_AUTOHSCROLL keeps only what fits, more than
  // one but fewer than 15 of the 30 characters typed, while the one with it keeps all 30.
  HWND fixed = MakeEdit("", 0, 10, 40);
  HWND scrolling = MakeEdit("", ES_AUTOHSCROLL, 40, 40);
  for (HWND edit : {fixed, scrolling}) {
    SetFocus(edit);
    for (int i = 0; i < 30; ++i) SendMessageA(edit, WM_CHAR, 'w', 0);
  }
  const std::string kept = Text(fixed);
  EXPECT_GT(kept.size(), 1u);
  EXPECT_LT(kept.size(), 15u);
  EXPECT_EQ(Text(scrolling), std::string(30, 'w'));
}

TEST_F(UiEditTest, MarginsComeFromTheMessages) {
  HWND edit = MakeEdit("", 0);
  // Margins taken from the font are positive and equal on both sides.
  SendMessageA(edit, EM_SETMARGINS, EC_USEFONTINFO, 0);
  const LRESULT font = SendMessageA(edit, EM_GETMARGINS, 0, 0);
  EXPECT_GT(LOWORD(static_cast<std::uintptr_t>(font)), 0);
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(font)), HIWORD(static_cast<std::uintptr_t>(font)));
  SendMessageA(edit, EM_SETMARGINS, EC_LEFTMARGIN, 1);
  SendMessageA(edit, EM_SETMARGINS, EC_RIGHTMARGIN, 1);  // the right margin is the high word: 0
  EXPECT_EQ(SendMessageA(edit, EM_GETMARGINS, 0, 0), MAKELPARAM(1, 0));
}

TEST_F(UiEditTest, APasswordLooksLikeStars) {
  // The password edit holding "abc" must draw exactly like a plain edit holding "***".
  HWND edit = MakeEdit("abc", ES_PASSWORD);
  const testing::Picture password = testing::CaptureWindow(top_);
  DestroyWindow(edit);
  MakeEdit("***", 0);
  EXPECT_EQ(testing::CaptureWindow(top_), password);
  EXPECT_NE(Text(edit), "***");
}

TEST_F(UiEditTest, LongAndOddTextIsEditedAndDrawnCut) {
  HWND edit = MakeEdit("", ES_AUTOHSCROLL);
  std::string odd(10000, '%');
  // Every seventh byte is set to a value at or above 0x80, so that text other than plain ASCII is
  // handled too.
  for (std::size_t i = 0; i < odd.size(); i += 7) odd[i] = static_cast<char>(0x80 + i % 128);
  SetWindowTextA(edit, odd.c_str());
  SetFocus(edit);
  // End puts the caret at 10000, Backspace leaves 9999 characters with the caret at 9999, Left
  // moves it to 9998, and Shift+Home then selects 0..9998.
  Keys({VK_END, VK_BACK, VK_LEFT});
  Keys({VK_HOME}, true);
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{0}, DWORD{9998}));
  EXPECT_EQ(GetWindowTextLengthA(edit), 9999);
  // The capture stays the panel's 240 pixels wide, so the long text is drawn cut off at the
  // window's edge.
  EXPECT_EQ(testing::CaptureWindow(top_).width, 240);
}

// Three edits at y = 10, 38 and 66. The last is only 120 pixels wide and is typed past its width
// so that it scrolls, and Shift+Left three times selects the last three characters. The result is
// compared with the golden picture "edits".
TEST_F(UiEditTest, EditsDrawInTheClassicLook) {
  HWND name = MakeEdit("Name", ES_AUTOHSCROLL, 10);
  HWND password = MakeEdit("secret", ES_PASSWORD | ES_AUTOHSCROLL, 38);
  HWND typing = MakeEdit("", ES_AUTOHSCROLL, 66, 120);
  SendMessageA(name, EM_SETMARGINS, EC_LEFTMARGIN, 1);
  SendMessageA(password, EM_SETMARGINS, EC_LEFTMARGIN, 1);
  SetFocus(typing);
  for (const char c : std::string("A line too long for its edit, scrolled")) {
    SendMessageA(typing, WM_CHAR, static_cast<unsigned char>(c), 0);
  }
  Keys({VK_LEFT, VK_LEFT, VK_LEFT}, true);
  const testing::Picture picture = testing::CaptureWindow(top_);
  EXPECT_EQ(picture.width, 240);
  EXPECT_TRUE(testing::MatchesGolden(UI_GOLDEN_DIR, "edits", picture));
}

}  // namespace
}  // namespace plat
