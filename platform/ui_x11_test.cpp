// The window layer on a real X display: Xvfb (no window manager) started for the program, a
// window found by its title with xdotool, keys and clicks given as XTEST input, and xwd's picture
// of the window compared with the memory picture of the same state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/ui_pictures.h"
#include "platform/testing/x_display.h"
#include "platform/ui.h"

namespace plat {
namespace {

std::vector<WPARAM>* g_commands = nullptr;

LRESULT PromptProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && g_commands != nullptr) g_commands->push_back(wparam);
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    RECT text{10, 10, 250, 60};
    DrawTextA(dc, "The computer restarts when you press a button.", -1, &text, DT_WORDBREAK);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

// Runs a command line, its standard output in *output; its exit status.
int RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[256];
  std::string text;
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  if (output != nullptr) *output = text;
  return pclose(pipe);
}

class UiX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    x_ = new testing::XvfbDisplay("800x600x24");
    ASSERT_FALSE(x_->name().empty()) << x_->error();
    display_ = x_->name();
  }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }

  // Dispatches until done() or the wait ends (real time: the X server answers when it will).
  void PumpUntil(const std::function<bool()>& done, DWORD milliseconds = 20000) {
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < milliseconds) {
      MsgWaitForMultipleObjects(0, nullptr, 0, 50, QS_ALLINPUT);
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (dialog_ == nullptr || !IsDialogMessageA(dialog_, &message)) {
          TranslateMessage(&message);
          DispatchMessageA(&message);
        }
      }
    }
  }

  // Runs the X tool on the display while this thread keeps the window's messages flowing.
  int Tool(const std::string& arguments, std::string* output = nullptr) {
    std::atomic<bool> finished{false};
    int status = -1;
    std::thread runner([&] {
      status = RunCommand("DISPLAY=" + display_ + " " + arguments, output);
      finished = true;
    });
    PumpUntil([&] { return finished.load(); }, 60000);
    runner.join();
    return status;
  }

  static testing::XvfbDisplay* x_;
  static std::string display_;
  HWND dialog_ = nullptr;
};

testing::XvfbDisplay* UiX11Test::x_ = nullptr;
std::string UiX11Test::display_;

TEST_F(UiX11Test, ARealWindowTakesXInputAndShowsTheMemoryPicture) {
  ASSERT_FALSE(display_.empty());
  testing::TempMachineRoot root;
  root.WriteMachineConf("display = " + display_ + "\n");
  std::vector<WPARAM> commands;
  g_commands = &commands;
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = PromptProc;
  window_class.lpszClassName = "UiX11Prompt";
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClassA(&window_class);
  dialog_ = CreateWindowExA(WS_EX_CONTROLPARENT, "UiX11Prompt", "Veldrane X Prompt",
                            WS_POPUP | WS_BORDER | WS_VISIBLE, 40, 30, 260, 110, nullptr, nullptr,
                            nullptr, nullptr);
  ASSERT_NE(dialog_, nullptr);
  EXPECT_TRUE(HasDesktop());
  HFONT font = reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HWND ok = CreateWindowExA(0, "button", "&Restart", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                            40, 70, 85, 23, dialog_, reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
  HWND later = CreateWindowExA(0, "button", "&Later", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 140, 70, 85,
                               23, dialog_, reinterpret_cast<HMENU>(IDCANCEL), nullptr, nullptr);
  SendMessageA(ok, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  SendMessageA(later, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  SetFocus(ok);
  SetForegroundWindow(dialog_);
  PumpUntil([] { return false; }, 300);

  std::string found;
  ASSERT_EQ(Tool("xdotool search --sync --name '^Veldrane X Prompt$'", &found), 0);
  const std::string id = found.substr(0, found.find('\n'));
  ASSERT_FALSE(id.empty());

  // Keys through XTEST: Tab moves to "Later", Return presses it.
  ASSERT_EQ(Tool("xdotool windowfocus --sync " + id + " key Tab Return"), 0);
  PumpUntil([&] { return !commands.empty(); });
  EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(IDCANCEL, BN_CLICKED)}));
  // A click on "Restart" (client 40..125 x 70..93, the border one pixel).
  commands.clear();
  ASSERT_EQ(Tool("xdotool mousemove --window " + id + " 80 82 click 1"), 0);
  PumpUntil([&] { return !commands.empty(); });
  EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(IDOK, BN_CLICKED)}));

  // The picture on the display is the memory picture of the same state.
  PumpUntil([] { return false; }, 300);
  const testing::Picture memory = testing::CaptureWindow(dialog_);
  const std::string file = root.path() + "/window.xwd";
  ASSERT_EQ(Tool("xwd -silent -id " + id + " -out " + file), 0);
  testing::Picture shown;
  ASSERT_TRUE(testing::ReadXwd(file, &shown));
  EXPECT_EQ(shown.width, memory.width);
  EXPECT_EQ(shown.height, memory.height);
  EXPECT_TRUE(shown == memory);

  DestroyWindow(dialog_);
  dialog_ = nullptr;
  g_commands = nullptr;
  std::string left;
  Tool("xdotool search --name '^Veldrane X Prompt$'", &left);
  EXPECT_EQ(left, "");
}

// A message box at the desktop: a real window that xdotool finds by its caption, whose keys come
// from XTEST (Tab to "No", Return presses it), and which is gone once answered.
TEST_F(UiX11Test, AMessageBoxIsARealModalWindow) {
  ASSERT_FALSE(display_.empty());
  testing::TempMachineRoot root;
  root.WriteMachineConf("display = " + display_ + "\n");
  std::string found;
  std::string left;
  int status = -1;
  std::thread user([&] {
    const std::string tool = "DISPLAY=" + display_ + " xdotool ";
    status = RunCommand(tool + "search --sync --name '^Veldrane X Question$'", &found);
    const std::string id = found.substr(0, found.find('\n'));
    if (status == 0) status = RunCommand(tool + "windowfocus --sync " + id);
    if (status == 0) status = RunCommand(tool + "key Tab Return");
  });
  const int answer =
      MessageBoxA(nullptr, "Install the sample package now?", "Veldrane X Question", MB_YESNO);
  user.join();
  EXPECT_EQ(status, 0) << found;
  EXPECT_EQ(answer, IDNO);
  Tool("xdotool search --name '^Veldrane X Question$'", &left);
  EXPECT_EQ(left, "");
}

// The tray icon's window: records the notifications; a right button opens a pop-up menu, which
// records that it shows on the display and then closes itself with Escape.
constexpr UINT kTrayNotify = 5591;
constexpr UINT kMenuShown = 0x8400;
std::vector<LPARAM>* g_tray_events = nullptr;
bool g_menu_seen = false;

LRESULT TrayProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTrayNotify && g_tray_events != nullptr) {
    g_tray_events->push_back(lparam);
    if (lparam == WM_RBUTTONDOWN) {
      HMENU menu = CreatePopupMenu();
      AppendMenuA(menu, MF_STRING, 1000, "&Show");
      AppendMenuA(menu, MF_STRING, 1001, "&Hide");
      PostMessageA(window, kMenuShown, 0, 0);
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTALIGN, 300, 300, 0, window,
                     nullptr);
      DestroyMenu(menu);
    }
    return 0;
  }
  if (message == kMenuShown) {
    HWND shown = FindWindowA("#32768", nullptr);
    g_menu_seen = shown != nullptr && IsWindowVisible(shown);
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(UiX11Test, ATrayIconDocksInTheSystemTrayAndItsClicksComeBack) {
  ASSERT_FALSE(display_.empty());
  testing::TempMachineRoot root;
  root.WriteMachineConf("display = " + display_ + "\n");
  testing::SpawnedProgram host({"env", "DISPLAY=" + display_, TRAY_HOST_PATH});
  std::string line;
  ASSERT_TRUE(host.ReadLine(&line));
  ASSERT_EQ(line, "ready");

  std::vector<LPARAM> events;
  g_tray_events = &events;
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = TrayProc;
  window_class.lpszClassName = "UiX11TrayOwner";
  RegisterClassA(&window_class);
  HWND owner = CreateWindowExA(0, "UiX11TrayOwner", "tray owner", 0, 0, 0, 0, 0, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  NOTIFYICONDATAA icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = owner;
  icon.uID = 1;
  icon.uFlags = NIF_MESSAGE | NIF_TIP;
  icon.uCallbackMessage = kTrayNotify;
  std::strcpy(icon.szTip, "Veldrane Tray Icon");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &icon));
  ASSERT_TRUE(host.ReadLine(&line));
  ASSERT_EQ(line.rfind("docked ", 0), 0u) << line;
  const std::string id = line.substr(7);

  // A right click opens the menu on the display.
  ASSERT_EQ(Tool("xdotool mousemove --sync --window " + id + " 5 5 click 3"), 0);
  PumpUntil([&] { return g_menu_seen; });
  EXPECT_TRUE(g_menu_seen);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], static_cast<LPARAM>(WM_RBUTTONDOWN));
  // Two quick left clicks are a double click.
  events.clear();
  // The pointer is on the icon already (a move there again would never be reported).
  ASSERT_EQ(Tool("xdotool click --repeat 2 --delay 80 1"), 0);
  PumpUntil([&] { return events.size() >= 4; });
  EXPECT_EQ(events, (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
                                         WM_LBUTTONUP}));
  // The tip changes and the icon goes.
  std::strcpy(icon.szTip, "Veldrane Tray Tip");
  icon.uFlags = NIF_TIP;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &icon));
  std::string found;
  EXPECT_EQ(Tool("xdotool search --sync --name '^Veldrane Tray Tip$'", &found), 0);
  EXPECT_EQ(found.substr(0, found.find('\n')), std::to_string(std::stoul(id, nullptr, 16)));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &icon));
  found.clear();
  Tool("xdotool search --name '^Veldrane Tray Tip$'", &found);
  EXPECT_EQ(found, "");
  g_tray_events = nullptr;
  DestroyWindow(owner);
}

}  // namespace
}  // namespace plat
