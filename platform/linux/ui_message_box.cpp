// Message boxes: a modal window of text and buttons at a desktop; without one, a line on standard
// error (or a record, for tests).
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/console_internal.h"
#include "platform/linux/ui_internal.h"
#include "platform/ui.h"

namespace plat {
namespace {

// While capture is set, MessageBoxA records each box here and answers IDOK instead of showing
// anything.
struct CaptureState {
  std::mutex lock;
  bool capture = false;
  std::vector<CapturedMessageBox> boxes;
};

CaptureState& Captured() {
  static CaptureState* state = new CaptureState;  // used until the process ends
  return *state;
}

// Pixel sizes of the box layout; text wraps at kMaxTextWidth.
constexpr char kBoxClass[] = "#32770";
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kGap = 6;
constexpr int kMargin = 12;
constexpr int kMaxTextWidth = 420;

struct ButtonSpec {
  int id;
  const char* text;
};

// Buttons are listed in left-to-right order, and '&' marks a mnemonic. MB_OK and any unlisted type
// give a single OK.
std::vector<ButtonSpec> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL:
      return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
      return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default:
      return {{IDOK, "OK"}};
  }
}

// What Escape, the close box and Alt+F4 answer: Cancel when there is one, OK when it is the only
// button, else nothing (0).
int EscapeAnswer(const std::vector<ButtonSpec>& buttons) {
  // Yes/No gives 0, so Escape and the close box do nothing; OK alone gives IDOK; Yes/No/Cancel
  // gives IDCANCEL.
  for (const ButtonSpec& button : buttons) {
    if (button.id == IDCANCEL) return IDCANCEL;
  }
  return buttons.size() == 1 ? buttons.front().id : 0;
}

// The state of the box being shown on this thread (boxes nest: each loop keeps its own).
struct Box {
  // answer stays 0 while the box waits; setting it to a button id ends the box's loop.
  std::vector<ButtonSpec> buttons;
  int answer = 0;
  HICON icon = nullptr;  // at the top left, beside the text
};

constexpr int kBoxIconSize = 32;

// The system icon of the MB_ICON type, or null.
HICON BoxIconOf(UINT type) {
  // Only the icon bits of type choose an icon; any other value gives none, and the text then
  // starts at the margin.
  switch (type & 0xF0) {
    case MB_ICONERROR:
      return LoadIconA(nullptr, IDI_ERROR);
    case MB_ICONQUESTION:
      return LoadIconA(nullptr, IDI_QUESTION);
    case MB_ICONWARNING:
      return LoadIconA(nullptr, IDI_WARNING);
    case MB_ICONINFORMATION:
      return LoadIconA(nullptr, IDI_INFORMATION);
    default:
      return nullptr;
  }
}

// The box's record is bound through the window's user data.
Box* BoxOf(HWND window) { return reinterpret_cast<Box*>(GetWindowLongPtrA(window, GWLP_USERDATA)); }

LRESULT BoxProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Box* box = BoxOf(window);
  switch (message) {
    case WM_COMMAND: {
      if (box == nullptr) return 0;
      // IDCANCEL, which also comes from Escape via IsDialogMessageA, is mapped to the escape
      // answer. Ids that match none of the buttons are ignored.
      int id = LOWORD(wparam);
      if (id == IDCANCEL) id = EscapeAnswer(box->buttons);
      const bool known = std::any_of(box->buttons.begin(), box->buttons.end(),
                                     [id](const ButtonSpec& b) { return b.id == id; });
      if (known && id != 0) box->answer = id;
      return 0;
    }
    case WM_PAINT: {
      // Only the icon is painted here; the label and buttons paint themselves, and the background
      // comes from the class brush.
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      if (dc != nullptr && box != nullptr && box->icon != nullptr)
        DrawIcon(dc, kMargin, kMargin, box->icon);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_CLOSE:
      // WM_CLOSE is not passed to DefWindowProcA, so the window is not destroyed by it; it only
      // answers when an escape answer exists.
      if (box != nullptr && EscapeAnswer(box->buttons) != 0)
        box->answer = EscapeAnswer(box->buttons);
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

void RegisterBoxClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA box{};
    box.lpfnWndProc = &BoxProcedure;
    box.lpszClassName = kBoxClass;
    // COLOR_BTNFACE + 1 is the Win32 form for naming a system colour as a class brush.
    box.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassA(&box);
  });
}

int ConsoleAnswer(const char* text, const char* caption) {
  // A null text or caption becomes empty. The line "caption: text" is converted from the code page
  // to UTF-8, and the answer is always IDOK whatever the buttons.
  const std::string body = text != nullptr ? text : "";
  const std::string title = caption != nullptr ? caption : "";
  console::WriteToStandardError(console::CodePageToUtf8(title.data(), title.size()) + ": " +
                                console::CodePageToUtf8(body.data(), body.size()) + "\n");
  return IDOK;
}

int ShowBox(HWND owner, const char* text, const char* caption, UINT type) {
  RegisterBoxClass();
  Box box;
  box.buttons = ButtonsOf(type);
  box.icon = BoxIconOf(type);
  // With an icon, the text starts at 12 + 32 + 12 = 56.
  const int text_left = box.icon != nullptr ? 2 * kMargin + kBoxIconSize : kMargin;
  const std::string body = text != nullptr ? text : "";
  HFONT font = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // The text's size, wrapped at words no wider than the limit.
  RECT measured{0, 0, kMaxTextWidth, 0};
  {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, ToObject(font));
    DrawTextA(dc, body.c_str(), static_cast<int>(body.size()), &measured,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  // Width is clamped to 1..420 and height to 8..600; with an icon the height is at least 32.
  const int text_width = std::clamp(static_cast<int>(measured.right), 1, kMaxTextWidth);
  const int text_height = std::max(std::clamp(static_cast<int>(measured.bottom), 8, 600),
                                   box.icon != nullptr ? kBoxIconSize : 0);
  const int count = static_cast<int>(box.buttons.size());
  // Two buttons take 2 * 75 + 6 = 156.
  const int row_width = count * kButtonWidth + (count - 1) * kGap;
  // With no icon, text 200 wide and two buttons, the width is max(200, 156) + 24 = 224. With text
  // 40 tall, the height is 12 + 40 + 24 + 23 + 12 = 111.
  const int client_width = std::max(text_left - kMargin + text_width, row_width) + 2 * kMargin;
  const int client_height = kMargin + text_height + 2 * kMargin + kButtonHeight + kMargin;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD ex_style = (type & (MB_SYSTEMMODAL | MB_TOPMOST)) != 0 ? WS_EX_TOPMOST : 0;
  // The non-client insets turn the client size into the window size for this style.
  const RECT insets = ui::NonClientInsets(style, ex_style);
  const int width = client_width + insets.left + insets.right;
  const int height = client_height + insets.top + insets.bottom;
  // Centred on the owner, else on the screen.
  RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (owner != nullptr && IsWindow(owner)) GetWindowRect(GetAncestor(owner, GA_ROOT), &around);
  // Centred in around and clamped only at the left and top.
  const int x = std::max(0, static_cast<int>(around.left + around.right - width) / 2);
  const int y = std::max(0, static_cast<int>(around.top + around.bottom - height) / 2);
  HWND top_owner = owner != nullptr && IsWindow(owner) ? GetAncestor(owner, GA_ROOT) : nullptr;
  HWND window = CreateWindowExA(ex_style, kBoxClass, caption != nullptr ? caption : "Error", style,
                                x, y, width, height, top_owner, nullptr, nullptr, nullptr);
  if (window == nullptr) return 0;
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&box));
  HWND label =
      CreateWindowExA(0, "static", body.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                      text_left, kMargin, text_width, text_height, window, nullptr, nullptr, nullptr);
  SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  // The default-button field is counted in units of MB_DEFBUTTON2, so MB_DEFBUTTON1 gives 0 and
  // MB_DEFBUTTON3 gives 2. A button that does not exist falls back to the first.
  std::size_t chosen = (type & MB_DEFMASK) / MB_DEFBUTTON2;
  if (chosen >= box.buttons.size()) chosen = 0;
  HWND focus = nullptr;
  int button_x = (client_width - row_width) / 2;
  for (std::size_t i = 0; i < box.buttons.size(); ++i) {
    const DWORD kind = i == chosen ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    // Each button's control id is its answer, so a click reaches WM_COMMAND with that id in
    // LOWORD.
    HWND button = CreateWindowExA(
        0, "button", box.buttons[i].text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind, button_x,
        client_height - kMargin - kButtonHeight, kButtonWidth, kButtonHeight, window,
        reinterpret_cast<HMENU>(static_cast<std::intptr_t>(box.buttons[i].id)), nullptr, nullptr);
    SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    if (i == chosen) focus = button;
    button_x += kButtonWidth + kGap;
  }
  // The owner is disabled to make the box modal, and later re-enabled only if it was enabled
  // before.
  const bool owner_was_enabled = top_owner != nullptr && IsWindowEnabled(top_owner) != 0;
  if (owner_was_enabled) EnableWindow(top_owner, 0);
  ShowWindow(window, SW_SHOW);
  if ((type & (MB_SETFOREGROUND | MB_SYSTEMMODAL)) != 0) SetForegroundWindow(window);
  SetFocus(focus);
  // The box's own loop; a quit ends it and is posted again for the loop around it.
  bool quit = false;
  int quit_code = 0;
  MSG message;
  // The loop also ends if the window is destroyed from elsewhere.
  while (box.answer == 0 && IsWindow(window)) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      quit_code = static_cast<int>(message.wParam);
      break;
    }
    if (got < 0) break;
    // IsDialogMessageA handles Tab, and turns Enter and Escape into WM_COMMAND for the default
    // button and IDCANCEL.
    if (IsDialogMessageA(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  int answer = box.answer;
  if (answer == 0) {
    // Ended without a button: Escape's answer, else the default button's.
    answer = EscapeAnswer(box.buttons);
    // A Yes/No box ended by a quit has no escape answer, so it returns the default button; with
    // the first as default that is IDYES.
    if (answer == 0) answer = box.buttons[chosen].id;
  }
  // The owner is re-enabled before the box is destroyed and is then activated, so it can take
  // activation back.
  if (owner_was_enabled) EnableWindow(top_owner, 1);
  if (IsWindow(window)) {
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
  if (top_owner != nullptr && IsWindow(top_owner)) SetActiveWindow(top_owner);
  if (quit) PostQuitMessage(quit_code);
  return answer;
}

}  // namespace

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  {
    // The capture check runs under the lock, and the lock is released before any real box is
    // shown. Null text and caption are recorded as empty.
    CaptureState& state = Captured();
    std::lock_guard guard(state.lock);
    if (state.capture) {
      state.boxes.push_back(
          CapturedMessageBox{text != nullptr ? text : "", caption != nullptr ? caption : "", type});
      return IDOK;
    }
  }
  // With MB_SERVICE_NOTIFICATION no desktop is started, and the message always goes to standard
  // error.
  if ((type & MB_SERVICE_NOTIFICATION) == 0) ui::EnsureDesktop();
  if ((type & MB_SERVICE_NOTIFICATION) != 0 || !ui::ShowsWindows())
    return ConsoleAnswer(text, caption);
  return ShowBox(owner, text, caption, type);
}

void CaptureMessageBoxesForTesting(bool capture) {
  CaptureState& state = Captured();
  std::lock_guard guard(state.lock);
  // Turning capture either on or off discards the records held so far.
  state.capture = capture;
  state.boxes.clear();
}

std::vector<CapturedMessageBox> TakeCapturedMessageBoxesForTesting() {
  CaptureState& state = Captured();
  std::lock_guard guard(state.lock);
  std::vector<CapturedMessageBox> boxes;
  // The swap hands over all records and leaves the stored list empty.
  boxes.swap(state.boxes);
  return boxes;
}

}  // namespace plat
