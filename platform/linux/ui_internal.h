// What the window layer's files share: the window table, the per-thread input, timers and sent
// messages, and the pixel surfaces of top-level windows.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/ui.h"

namespace plat::ui {

// A top-level window's pixels: 0x00RRGGBB words, row by row from the top.
struct Surface {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  void Resize(int new_width, int new_height);
};

struct Timer {
  UINT_PTR id = 0;
  UINT period = 0;
  TIMERPROC procedure = nullptr;
  DWORD due = 0;
  bool reported = false;  // its thread has been told that it is due
};

struct Window {
  std::string class_name;
  WNDPROC procedure = nullptr;
  HBRUSH background = nullptr;
  UINT class_style = 0;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;  // a child's parent
  HWND owner = nullptr;   // a top-level window's owner
  std::vector<HWND> children;
  DWORD thread_id = 0;
  std::vector<unsigned char> words;
  std::string text;
  RECT rect{};  // a child's in its parent's client area; a top-level window's on the screen
  LONG_PTR id = 0;
  LONG_PTR user_data = 0;
  HINSTANCE instance = nullptr;
  HFONT font = nullptr;
  bool has_update = false;
  RECT update{};  // client coordinates
  bool erase = false;
  std::shared_ptr<Surface> surface;  // top-level windows
  std::vector<Timer> timers;
  // Button state.
  WPARAM check = 0;
  bool pushed = false;
  bool tracking = false;
  HBITMAP image = nullptr;  // BM_SETIMAGE
  // Edit state: the selection runs from the anchor to the caret (byte offsets in the text);
  // scroll is the first pixel shown (single line) or the first line shown (multi-line).
  int anchor = 0;
  int caret = 0;
  int scroll = 0;
  int left_margin = 0;
  int right_margin = 0;
};

struct SentItem {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  LRESULT result = 0;
  bool done = false;
  bool abandoned = false;  // the sender gave up waiting
};

struct ThreadData {
  std::deque<MSG> input;
  std::deque<std::shared_ptr<SentItem>> sent;
  std::vector<Timer> timers;  // thread timers (no window)
  UINT_PTR next_thread_timer = 0x7FF0;
};

struct State {
  std::mutex lock;
  std::condition_variable sent_done;
  std::map<HWND, Window> windows;
  std::vector<HWND> top_levels;  // creation order
  std::map<DWORD, ThreadData> threads;
  HWND focus = nullptr;
  HWND active = nullptr;
  bool memory_desktop = false;
  const struct DesktopBackend* backend = nullptr;  // the display's, once opened
  bool desktop_tried = false;
  bool desktop_forbidden = false;
  int screen_width = 1024;
  int screen_height = 768;
  bool fake_clock = false;
  DWORD fake_now = 0;
  unsigned char keys[256] = {};
  POINT pointer{};  // where the desktop (or a test) last put the pointer, screen coordinates
  std::uintptr_t next_window = 0;
};

State& GetState();
// The window record, or null; the state's lock must be held.
Window* Find(HWND window);
DWORD Now();
bool ShowsWindows();

// Size of the frame and caption around the client area of a window of these styles.
RECT NonClientInsets(DWORD style, DWORD ex_style);
// The client area of the window in its top-level window's pixels (and that window), clipped by
// its ancestors' client areas into *visible; false when it has none. Lock held.
bool ClientInSurface(HWND window, HWND* top, RECT* client, RECT* visible);

// Device contexts over a surface (ui_gdi.cpp). origin: where the client's 0,0 lies in the
// surface; clip: the part that may be drawn, in surface coordinates.
HDC MakeWindowDc(HWND window, std::shared_ptr<Surface> surface, POINT origin, RECT clip);
void FreeWindowDc(HDC dc);
// A stock brush of a system colour (COLOR_x + 1 as a class brush is turned into it).
HBRUSH BrushFromClassValue(HBRUSH value);

// The desktop (ui.cpp): the process never opens a display after this (a service).
void ForbidDesktop();
// Opens the display at the first shown top-level window, when the process has one.
void EnsureDesktop();
// The display's back end, null without one (or on the memory desktop).
const struct DesktopBackend* Backend();
// A text of the system code page in UTF-8, as the display shows it.
std::string Utf8Title(const std::string& text);
// Tells the display about the top-level window's place, title and visibility; forgets it.
void TellDesktop(HWND top_level);
void ForgetOnDesktop(HWND top_level);
// Shows the top-level window's pixels on the display (after painting).
void PresentOnDesktop(HWND window);
void FocusOnDesktop(HWND window);

// Queue hooks and waking (ui_messages.cpp).
void WakeThread(DWORD thread_id, DWORD bits);
void InvalidateLocked(HWND window, const RECT* rect, bool erase, bool children);

// Changes a control's record under the lock and invalidates the whole control (to be erased).
template <typename Change>
void ChangeAndRepaint(HWND window, Change change) {
  State& all = GetState();
  std::lock_guard<std::mutex> guard(all.lock);
  Window* record = Find(window);
  if (record == nullptr) return;
  change(*record);
  InvalidateLocked(window, nullptr, true, false);
}

// Controls (ui_controls.cpp): registers "button", "static" and "edit" once.
void RegisterSystemClasses();
// The "edit" class's procedure (ui_edit.cpp).
LRESULT EditProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The brush a control of the static kind paints its ground with: WM_CTLCOLORSTATIC's answer from
// its parent (the button face without a parent).
HBRUSH StaticBrush(HWND window, HDC dc);
// A dotted rectangle, every other pixel, as the focus is shown (ui_controls.cpp).
void FocusRectangle(HDC dc, const RECT& r, COLORREF colour);
// The procedures of the tool tip and trackbar controls (ui_tooltip.cpp, ui_trackbar.cpp),
// registered with the others; the trackbar keeps its state in its window's first word.
LRESULT TooltipProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT TrackbarProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The list view's procedure (ui_listview.cpp); its state in its window's first word too.
LRESULT ListViewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Fonts and text (ui_text.cpp).
HFONT DefaultGuiFont();

}  // namespace plat::ui
