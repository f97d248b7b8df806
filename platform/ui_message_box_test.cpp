// Message boxes on the memory desktop: the buttons of each type and the answers of the keys and
// clicks, the owner disabled meanwhile, a quit inside the box, the service's box on standard
// error, and a golden picture. The user acts from a thread timer that the box's loop runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/ui_pictures.h"
#include "platform/ui.h"

namespace plat {
namespace {

// What the user does once the box is up (the active window).
std::function<void(HWND box)>* g_user = nullptr;

// The timer is killed before the user acts, so the user acts once per Show even though the box's
// loop goes on running after this returns. The active window at this point is the box.
void UserActs(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_user != nullptr) (*g_user)(GetActiveWindow());
}

class UiMessageBoxTest : public ::testing::Test {
 protected:
  // Each test gets a fresh memory desktop and a fake clock. Show moves that clock on by hand, so
  // the user's timer fires only when a test asks for it.
  void SetUp() override {
    uitest::UseMemoryDesktop();
    uitest::UseFakeClock(1000);
  }
  void TearDown() override {
    // Any messages still queued are dispatched before the desktop ends, so none of them reach the
    // next test.
    g_user = nullptr;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    uitest::EndMemoryDesktop();
  }
  // Shows the box; the user acts inside its loop.
  int Show(HWND owner, const char* text, const char* caption, UINT type,
           std::function<void(HWND)> user) {
    // g_user points at the parameter, which lives only until Show returns, so it is cleared again
    // before returning.
    g_user = &user;
    // This is a 10 ms thread timer, and the clock is moved on by 10 at once, so the timer is
    // already due when MessageBoxA's own loop first reads the queue. That loop dispatches WM_TIMER
    // to UserActs, so the user acts while the box is up and before MessageBoxA returns.
    SetTimer(nullptr, 0, 10, &UserActs);
    uitest::AdvanceClock(10);
    const int answer = MessageBoxA(owner, text, caption, type);
    g_user = nullptr;
    return answer;
  }
};

struct Press {
  std::vector<UINT> keys;  // pressed in turn; VK_F4 with Alt held
  int click = 0;           // then the button of this id, when not 0
};

struct BoxCase {
  const char* name;
  UINT type;
  Press press;
  std::vector<int> buttons;  // the ids shown, left to right
  int answer;
};

// Each standard button id is looked up in the box, and only the ids present are kept, each with
// its left edge. Sorting by that edge gives the buttons' order on screen. For example, a yes-no
// box gives {IDYES, IDNO}.
std::vector<int> ButtonIds(HWND box) {
  std::vector<std::pair<LONG, int>> placed;
  for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
    HWND button = GetDlgItem(box, id);
    RECT rect{};
    if (button != nullptr && GetWindowRect(button, &rect)) placed.emplace_back(rect.left, id);
  }
  std::sort(placed.begin(), placed.end());
  std::vector<int> ids;
  for (const auto& [left, id] : placed) ids.push_back(id);
  return ids;
}

TEST_F(UiMessageBoxTest, EachTypeShowsItsButtonsAndKeysAnswer) {
  // In "ok-cancel tab enter", Tab moves the focus from OK to Cancel, so Enter answers IDCANCEL
  // instead of the default. In "yes-no: no escape", Escape and Alt+F4 have no answer in a box
  // without Cancel, so the box stays up and the click on No decides.
  const std::vector<BoxCase> cases = {
      {"ok enter", MB_OK, {{VK_RETURN}, 0}, {IDOK}, IDOK},
      {"ok escape", MB_OK | MB_ICONERROR, {{VK_ESCAPE}, 0}, {IDOK}, IDOK},
      {"ok-cancel escape", MB_OKCANCEL, {{VK_ESCAPE}, 0}, {IDOK, IDCANCEL}, IDCANCEL},
      {"ok-cancel tab enter", MB_OKCANCEL, {{VK_TAB, VK_RETURN}, 0}, {IDOK, IDCANCEL}, IDCANCEL},
      {"yes-no enter", MB_YESNO, {{VK_RETURN}, 0}, {IDYES, IDNO}, IDYES},
      {"yes-no second default", MB_YESNO | MB_DEFBUTTON2, {{VK_RETURN}, 0}, {IDYES, IDNO}, IDNO},
      {"yes-no: no escape", MB_YESNO, {{VK_ESCAPE, VK_F4}, IDNO}, {IDYES, IDNO}, IDNO},
      {"yes-no-cancel alt-f4", MB_YESNOCANCEL, {{VK_F4}, 0}, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
      {"third",
       MB_ABORTRETRYIGNORE | MB_DEFBUTTON3,
       {{VK_RETURN}, 0},
       {IDABORT, IDRETRY, IDIGNORE},
       IDIGNORE},
      {"retry-cancel click", MB_RETRYCANCEL, {{}, IDRETRY}, {IDRETRY, IDCANCEL}, IDRETRY},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> shown;
    // The buttons are read inside the loop, while the box still exists.
    const int answer = Show(nullptr, "Text", "Caption", c.type, [&](HWND box) {
      shown = ButtonIds(box);
      for (UINT key : c.press.keys) {
        // Alt is held only around F4, to make Alt+F4; every other key is pressed alone.
        if (key == VK_F4) uitest::InjectKey(VK_MENU, true);
        uitest::PressKey(key);
        if (key == VK_F4) uitest::InjectKey(VK_MENU, false);
      }
      if (c.press.click != 0) uitest::ClickWindow(GetDlgItem(box, c.press.click));
    });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(shown, c.buttons);
    EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);  // gone
  }
}

// The owner only needs to exist as a top-level window, so every message goes to the default
// procedure.
LRESULT OwnerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(UiMessageBoxTest, TheOwnerWaitsDisabledAndTheBoxIsCentredOnIt) {
  WNDCLASSA owner_class{};
  owner_class.lpfnWndProc = OwnerProc;
  owner_class.lpszClassName = "UiMessageBoxOwner";
  RegisterClassA(&owner_class);
  HWND owner = CreateWindowExA(0, "UiMessageBoxOwner", "Owner", WS_POPUP | WS_VISIBLE, 100, 100,
                               400, 300, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExA(0, "button", "x", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, owner,
                               nullptr, nullptr, nullptr);
  bool owner_enabled = true;
  char title[64] = {};
  RECT place{};
  HWND box_owner = nullptr;
  // The child is passed as the owner. The test expects the box to belong to the child's top-level
  // window, to disable it and to centre on it. A null caption is expected to give the title
  // "Error".
  const int answer = Show(child, "Body", nullptr, MB_OK, [&](HWND box) {
    // This is sampled while the box is up. After Show it is checked again, to see that the owner
    // was enabled once more.
    owner_enabled = IsWindowEnabled(owner) != 0;
    GetWindowTextA(box, title, sizeof title);
    GetWindowRect(box, &place);
    box_owner = GetParent(box);
    uitest::PressKey(VK_RETURN);
  });
  EXPECT_EQ(answer, IDOK);
  EXPECT_FALSE(owner_enabled);
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_STREQ(title, "Error");
  EXPECT_EQ(box_owner, owner);
  // The owner spans 100 to 500 across and 100 to 400 down, so its centre is (300, 250). The
  // tolerance of 1 allows for halving an odd size.
  EXPECT_NEAR((place.left + place.right) / 2, 300, 1);
  EXPECT_NEAR((place.top + place.bottom) / 2, 250, 1);
  DestroyWindow(owner);
}

TEST_F(UiMessageBoxTest, AQuitEndsTheBoxAndIsPostedAgain) {
  // A quit posted inside the box's loop ends the box. A yes-no box has no Escape answer, so it
  // gives the default button, which here is the second one.
  const int answer =
      Show(nullptr, "Body", "Caption", MB_YESNO | MB_DEFBUTTON2, [](HWND) { PostQuitMessage(5); });
  EXPECT_EQ(answer, IDNO);  // no Escape answer: the default button's
  MSG message;
  // After the box returns, the quit is in the queue again, with the exit code 5 from
  // PostQuitMessage in wParam, for the caller's own loop.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 5u);
}

TEST_F(UiMessageBoxTest, AServiceBoxGoesToStandardErrorAndCapturingWins) {
  ::testing::internal::CaptureStderr();
  // A service box shows nothing. It writes the caption, ": ", the text and a newline to standard
  // error, and it answers IDOK even though it offers Yes and No.
  EXPECT_EQ(MessageBoxA(nullptr, "Stopped", "Agent", MB_SERVICE_NOTIFICATION | MB_YESNO), IDOK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Agent: Stopped\n");
  // While capturing is on, a box is recorded and answers IDOK. Capturing is turned off again just
  // after the boxes are taken, so it does not stay on for later tests.
  CaptureMessageBoxesForTesting(true);
  EXPECT_EQ(MessageBoxA(nullptr, "Recorded", "Agent", MB_YESNO), IDOK);
  const std::vector<CapturedMessageBox> boxes = TakeCapturedMessageBoxesForTesting();
  CaptureMessageBoxesForTesting(false);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Recorded");
}

TEST_F(UiMessageBoxTest, SystemIconsAreTheLayersOwnSharedPictures) {
  const struct {
    std::uint16_t oic;
    std::uint16_t idi;
    COLORREF centre;  // the colour at the icon's middle (16, 16)
    COLORREF left;    // and at (6, 16)
  } icons[] = {{OIC_INFORMATION, IDI_INFORMATION, RGB(255, 255, 255), RGB(32, 96, 224)},
               {OIC_WARNING, IDI_WARNING, RGB(0, 0, 0), RGB(255, 255, 255)},
               {OIC_ERROR, IDI_ERROR, RGB(255, 255, 255), RGB(216, 0, 0)},
               {OIC_QUES, IDI_QUESTION, RGB(255, 255, 255), RGB(32, 96, 224)}};
  // Every handle loaded is kept here, so each icon can be shown to differ from the ones before it.
  std::vector<HICON> seen;
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.oic);
    // With LR_SHARED, the OIC id must yield the same handle that LoadIconA returns for the
    // matching IDI id.
    auto* loaded = static_cast<HICON>(LoadImageA(nullptr, MakeIntResourceA(icon.oic), IMAGE_ICON,
                                                 0, 0, LR_SHARED));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(LoadIconA(nullptr, icon.idi), loaded);  // one shared handle
    EXPECT_EQ(std::find(seen.begin(), seen.end(), loaded), seen.end());
    seen.push_back(loaded);
    BITMAP info{};
    // The icon answers GetObjectA with a 32 by 32 bitmap.
    ASSERT_NE(GetObjectA(ToObject(loaded), sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 32);
    EXPECT_EQ(info.bmHeight, 32);
    // Drawn on white: the corners stay as they were, the middle is the icon's.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateCompatibleBitmap(dc, 32, 32);
    HGDIOBJ old = SelectObject(dc, ToObject(canvas));
    RECT all{0, 0, 32, 32};
    // The canvas is filled with white first, so that the corner at (0, 0), which the icon must
    // leave untouched, has a known colour.
    FillRect(dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    EXPECT_TRUE(DrawIcon(dc, 0, 0, loaded));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 16, 16), icon.centre);
    EXPECT_EQ(GetPixel(dc, 6, 16), icon.left);
    // The old bitmap is selected back before the canvas is deleted, because GDI does not delete a
    // bitmap that is still selected into a DC.
    SelectObject(dc, old);
    DeleteObject(ToObject(canvas));
    DeleteDC(dc);
  }
  // The error is cleared so that the next check sees only what this load sets.
  SetLastError(0);
  // An id that is not a system icon fails with ERROR_RESOURCE_NAME_NOT_FOUND. A system icon asked
  // for as a bitmap fails too.
  EXPECT_EQ(LoadImageA(nullptr, MakeIntResourceA(32600), IMAGE_ICON, 0, 0, LR_SHARED), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadImageA(nullptr, MakeIntResourceA(OIC_ERROR), IMAGE_BITMAP, 0, 0, 0), nullptr);
}

TEST_F(UiMessageBoxTest, ABoxDrawsInTheClassicLook) {
  testing::Picture picture;
  const int answer = Show(nullptr,
                          "The package could not be installed because another installation is "
                          "in progress. Try again?",
                          "Sample Package", MB_YESNO | MB_ICONWARNING, [&](HWND box) {
                            // The picture is taken inside the loop, while the box is drawn. Enter
                            // then gives the default first button, Yes.
                            picture = testing::CaptureWindow(box);
                            uitest::PressKey(VK_RETURN);
                          });
  EXPECT_EQ(answer, IDYES);
  // A width over 160 rules out an empty or tiny capture before the picture is compared with the
  // golden picture "message_box".
  EXPECT_GT(picture.width, 160);
  EXPECT_TRUE(testing::MatchesGolden(UI_GOLDEN_DIR, "message_box", picture));
}

}  // namespace
}  // namespace plat
