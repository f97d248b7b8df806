// The window table: classes, windows, their rectangles, texts and words, showing, enabling,
// focus and activation. A window keeps the thread that made it: messages posted to the window go
// to that thread's queue (linux/sync_queue.cpp), whose DispatchMessage hands them to the
// window's procedure.
#include "platform/ui.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/linux/sync_internal.h"
#include "platform/linux/ui_backend.h"
#include "platform/linux/ui_internal.h"
#include "platform/linux/ui_session.h"
#include "platform/machine.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace plat {
namespace ui {
namespace {

// One registered class. The class name string is owned here, and record.lpszClassName points into
// it. windows counts the live windows of the class, and UnregisterClassA refuses while it is not
// 0.
struct ClassRecord {
  WNDCLASSEXA record{};
  std::string name;
  ATOM atom = 0;
  int windows = 0;
};

// Orders names without regard to case, so "Edit" and "EDIT" are one key for classes and for
// registered messages.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// Atoms and message numbers count up from their start values and are never handed out twice, even
// after UnregisterClassA.
struct Classes {
  std::map<std::string, ClassRecord, NoCase> by_name;
  std::map<std::string, UINT, NoCase> messages;
  ATOM next_atom = 0xC000;
  UINT next_message = 0xC000;
};

Classes& GetClasses() {
  static Classes* classes = new Classes;  // guarded by the state's lock
  return *classes;
}

// Window handles count up from a tag far from the handle table's values and are never reused,
// so a stale handle stays invalid.
constexpr std::uintptr_t kWindowTag = std::uintptr_t{0x3D1C} << 48;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

HWND FailWindow(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// index is a byte offset into the extra words. A whole LONG_PTR must fit: with 16 bytes and an
// 8-byte LONG_PTR, offsets 0 through 8 pass and 9 fails. A negative index always fails.
bool WindowWordAt(const Window& record, int index) {
  return index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= record.words.size();
}

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

// Top-level windows of the process, for broadcasts and FindWindow.
std::vector<HWND> TopLevels() {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  // A copy is returned, so callers can walk the list without the lock while windows are created
  // and destroyed.
  return state.top_levels;
}

// Erases every occurrence of the handle, not only the first.
void Remove(std::vector<HWND>* list, HWND window) {
  list->erase(std::remove(list->begin(), list->end(), window), list->end());
}

}  // namespace

// Keeps the overlapping top-left block of pixels, sets new pixels to 0, and clamps negative sizes
// to 0. For example, 4x3 to 2x5: rows 0 to 2 keep their first 2 pixels, and rows 3 and 4 are zero.
void Surface::Resize(int new_width, int new_height) {
  new_width = std::max(new_width, 0);
  new_height = std::max(new_height, 0);
  if (new_width == width && new_height == height) return;
  std::vector<std::uint32_t> resized(static_cast<std::size_t>(new_width) * new_height, 0);
  for (int y = 0; y < std::min(height, new_height); ++y) {
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width, std::min(width, new_width),
                resized.begin() + static_cast<std::ptrdiff_t>(y) * new_width);
  }
  pixels.swap(resized);
  width = new_width;
  height = new_height;
}

State& GetState() {
  static State* state = new State;  // lives until the process ends; windows may outlive main
  return *state;
}

// Takes no lock; the callers in this file hold state.lock around it and around every use of the
// returned record.
Window* Find(HWND window) {
  State& state = GetState();
  auto found = state.windows.find(window);
  return found == state.windows.end() ? nullptr : &found->second;
}

// The fake clock is read under the lock, and GetTickCount is called after the lock is released.
DWORD Now() {
  State& state = GetState();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.fake_clock) return state.fake_now;
  }
  return GetTickCount();
}

bool ShowsWindows() {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.memory_desktop || state.backend != nullptr;
}

// After this, EnsureDesktop returns at once, so windows stay in memory only.
void ForbidDesktop() {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.desktop_forbidden = true;
}

namespace {

// The folder of the layer's own shared object, where the X11 back end lies beside it.
std::string LayerFolder() {
  Dl_info info{};
  // dladdr on a function of this library gives the path of the shared object that holds it.
  if (dladdr(reinterpret_cast<void*>(&ForbidDesktop), &info) == 0 || info.dli_fname == nullptr) {
    return ".";
  }
  std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The display of the process: machine.conf's "display" (tests, and machines that name one), else
// the display of the user's graphical session.
std::optional<std::string> DisplayName() { return ui_session::DesktopDisplayName(); }

}  // namespace

// Converts the window text from ANSI to UTF-16 to UTF-8, asking for each size first. -1 includes
// the terminator, so the final resize drops the NUL and anything after an early one. Any failed
// step gives an empty string.
std::string Utf8Title(const std::string& text) {
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (wide_length <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), wide_length);
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(std::strlen(utf8.c_str()));
  return utf8;
}

const DesktopBackend* Backend() {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.backend;
}

void EnsureDesktop() {
  State& state = GetState();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    // desktop_tried is set under the lock before the attempt, so the display is tried at most once
    // per process, even when the attempt fails. A concurrent caller returns before the backend is
    // set.
    if (state.desktop_tried || state.desktop_forbidden || state.memory_desktop) return;
    state.desktop_tried = true;
  }
  const std::optional<std::string> display = DisplayName();
  // Without a display name the windows stay in memory and nothing is printed.
  if (!display || display->empty()) return;
  const std::string module = LayerFolder() + "/" + kX11Library;
  void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // No desktop then: the windows live on in memory, unseen, and a question takes its default.
    // Said once, so that whoever expected windows on the display learns why there are none.
    const char* why = dlerror();
    std::fprintf(stderr, "the window layer cannot show windows on the display %s: %s\n",
                 display->c_str(), why != nullptr ? why : module.c_str());
    return;
  }
  using Open = const DesktopBackend* (*)(const char*, int*, int*);
  auto open = reinterpret_cast<Open>(dlsym(library, kX11OpenFunction));
  int width = 0;
  int height = 0;
  const DesktopBackend* backend = open != nullptr ? open(display->c_str(), &width, &height) : nullptr;
  if (backend == nullptr) {
    std::fprintf(stderr, "the window layer cannot show windows on the display %s: %s\n",
                 display->c_str(),
                 open != nullptr ? "the display cannot be opened" : "the module has no entry");
    return;
  }
  // The backend and the screen size are published together under the lock.
  std::lock_guard<std::mutex> guard(state.lock);
  state.backend = backend;
  state.screen_width = width;
  state.screen_height = height;
}

// Copies what the desktop needs under the lock and calls the backend after releasing it. Only
// windows without a parent are shown, and a minimised window is passed as not visible.
void TellDesktop(HWND top_level) {
  const DesktopBackend* backend = nullptr;
  std::string title;
  RECT rect{};
  bool visible = false;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* record = Find(top_level);
    backend = state.backend;
    if (backend == nullptr || record == nullptr || record->parent != nullptr) return;
    title = record->text;
    rect = record->rect;
    visible = (record->style & WS_VISIBLE) != 0 && (record->style & WS_MINIMIZE) == 0;
  }
  backend->show(top_level, Utf8Title(title).c_str(), rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top, visible);
  if (visible) PresentOnDesktop(top_level);
}

void ForgetOnDesktop(HWND top_level) {
  const DesktopBackend* backend = nullptr;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    backend = state.backend;
  }
  if (backend != nullptr) backend->forget(top_level);
}

// Walks up the parents to the top-level window, which holds the surface. The pixels are copied
// under the lock, so the backend works on a snapshot outside it.
void PresentOnDesktop(HWND window) {
  const DesktopBackend* backend = nullptr;
  HWND top = nullptr;
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    backend = state.backend;
    if (backend == nullptr) return;
    Window* record = Find(window);
    top = window;
    while (record != nullptr && record->parent != nullptr) {
      top = record->parent;
      record = Find(top);
    }
    // Nothing is presented when the parent chain breaks, when the top has no surface, or when the
    // top is hidden.
    if (record == nullptr || !record->surface || (record->style & WS_VISIBLE) == 0) return;
    pixels = record->surface->pixels;
    width = record->surface->width;
    height = record->surface->height;
  }
  backend->present(top, pixels.data(), width, height);
}

void FocusOnDesktop(HWND window) {
  const DesktopBackend* backend = nullptr;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    backend = state.backend;
  }
  if (backend != nullptr) backend->focus(window);
}

// Border and caption sizes in pixels. Only the widest frame style counts, and a client edge adds 2
// on every side. For example, WS_BORDER with WS_EX_CLIENTEDGE gives 3 on each side. The caption,
// from SM_CYCAPTION, is added only when both bits of WS_CAPTION are set.
RECT NonClientInsets(DWORD style, DWORD ex_style) {
  int edge = 0;
  int caption = 0;
  if ((style & WS_THICKFRAME) != 0) {
    edge = 4;
  } else if ((style & WS_DLGFRAME) != 0) {
    edge = 3;
  } else if ((style & WS_BORDER) != 0) {
    edge = 1;
  }
  if ((style & WS_CAPTION) == WS_CAPTION) caption = GetSystemMetrics(SM_CYCAPTION);
  if ((ex_style & WS_EX_CLIENTEDGE) != 0) edge += 2;
  return RECT{edge, edge + caption, edge, edge};
}

// Gives the window's client area in the coordinates of its top-level surface, and the part of it
// left after clipping by every ancestor. It recurses up the parents. For example, a top with
// insets 4 and 24 and a borderless 50x20 child at (10,10) give dx 14 and dy 34, so the client is
// {14,34,64,54}.
bool ClientInSurface(HWND window, HWND* top, RECT* client, RECT* visible) {
  Window* record = Find(window);
  if (record == nullptr) return false;
  const RECT insets = NonClientInsets(record->style, record->ex_style);
  RECT own{insets.left, insets.top, Width(record->rect) - insets.right,
           Height(record->rect) - insets.bottom};
  if ((record->style & WS_CHILD) == 0 || record->parent == nullptr) {
    *top = window;
    *client = own;
    *visible = own;
  } else {
    RECT parent_client;
    RECT parent_visible;
    if (!ClientInSurface(record->parent, top, &parent_client, &parent_visible)) return false;
    const LONG dx = parent_client.left + record->rect.left;
    const LONG dy = parent_client.top + record->rect.top;
    *client = RECT{own.left + dx, own.top + dy, own.right + dx, own.bottom + dy};
    visible->left = std::max(client->left, parent_visible.left);
    visible->top = std::max(client->top, parent_visible.top);
    visible->right = std::min(client->right, parent_visible.right);
    visible->bottom = std::min(client->bottom, parent_visible.bottom);
  }
  // Clipping can leave right before left; this collapses the rectangle to empty rather than
  // negative.
  if (visible->right < visible->left) visible->right = visible->left;
  if (visible->bottom < visible->top) visible->bottom = visible->top;
  return true;
}

}  // namespace ui

using ui::Fail;
using ui::FailWindow;
using ui::Find;
using ui::GetState;
using ui::State;
using ui::Window;

// The same name, in any case, always gets the same number. Fail gives 0 on a bad name.
UINT RegisterWindowMessageA(const char* name) {
  if (name == nullptr || *name == '\0') return static_cast<UINT>(Fail(ERROR_INVALID_PARAMETER));
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  ui::Classes& classes = ui::GetClasses();
  auto found = classes.messages.find(name);
  if (found != classes.messages.end()) return found->second;
  const UINT number = classes.next_message++;
  classes.messages[name] = number;
  return number;
}

// The class is copied: the name then points at the record's own string, and the menu name is
// dropped. RegisterSystemClasses runs before the lock is taken.
ATOM RegisterClassExA(const WNDCLASSEXA* window_class) {
  if (window_class == nullptr || window_class->cbSize != sizeof(WNDCLASSEXA) ||
      window_class->lpszClassName == nullptr || window_class->lpfnWndProc == nullptr ||
      window_class->cbWndExtra < 0 || window_class->cbClsExtra < 0) {
    return static_cast<ATOM>(Fail(ERROR_INVALID_PARAMETER));
  }
  ui::RegisterSystemClasses();
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  ui::Classes& classes = ui::GetClasses();
  const std::string name = window_class->lpszClassName;
  // Names are compared without regard to case, so "Edit" after "EDIT" is a duplicate.
  if (classes.by_name.count(name) != 0) return static_cast<ATOM>(Fail(ERROR_CLASS_ALREADY_EXISTS));
  ui::ClassRecord& record = classes.by_name[name];
  record.record = *window_class;
  record.name = name;
  record.record.lpszClassName = record.name.c_str();
  record.record.lpszMenuName = nullptr;
  record.atom = classes.next_atom++;
  return record.atom;
}

// Fills the extended form, with no small icon, and registers it with the same checks.
ATOM RegisterClassA(const WNDCLASSA* window_class) {
  if (window_class == nullptr) return static_cast<ATOM>(Fail(ERROR_INVALID_PARAMETER));
  WNDCLASSEXA extended{};
  extended.cbSize = sizeof extended;
  extended.style = window_class->style;
  extended.lpfnWndProc = window_class->lpfnWndProc;
  extended.cbClsExtra = window_class->cbClsExtra;
  extended.cbWndExtra = window_class->cbWndExtra;
  extended.hInstance = window_class->hInstance;
  extended.hIcon = window_class->hIcon;
  extended.hCursor = window_class->hCursor;
  extended.hbrBackground = window_class->hbrBackground;
  extended.lpszClassName = window_class->lpszClassName;
  return RegisterClassExA(&extended);
}

// The whole record is copied out, but the caller's cbSize is kept.
BOOL GetClassInfoExA(HINSTANCE, const char* class_name, WNDCLASSEXA* window_class) {
  if (class_name == nullptr || window_class == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ui::RegisterSystemClasses();
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  ui::Classes& classes = ui::GetClasses();
  auto found = classes.by_name.find(class_name);
  if (found == classes.by_name.end()) return Fail(ERROR_CLASS_DOES_NOT_EXIST);
  const UINT size = window_class->cbSize;
  *window_class = found->second.record;
  window_class->cbSize = size;
  return 1;
}

// The name is cut to fit with its terminator: size 4 and "BUTTON" give "BUT" and 3.
int GetClassNameA(HWND window, char* buffer, int size) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  if (record == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (buffer == nullptr || size <= 0) return Fail(ERROR_INVALID_PARAMETER);
  const int length = std::min<int>(static_cast<int>(record->class_name.size()), size - 1);
  std::memcpy(buffer, record->class_name.data(), static_cast<std::size_t>(length));
  buffer[length] = '\0';
  return length;
}

BOOL UnregisterClassA(const char* class_name, HINSTANCE) {
  if (class_name == nullptr) return Fail(ERROR_CLASS_DOES_NOT_EXIST);
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  ui::Classes& classes = ui::GetClasses();
  auto found = classes.by_name.find(class_name);
  if (found == classes.by_name.end()) return Fail(ERROR_CLASS_DOES_NOT_EXIST);
  if (found->second.windows != 0) return Fail(ERROR_CLASS_HAS_WINDOWS);
  classes.by_name.erase(found);
  return 1;
}

// The record is built under the lock. WM_CREATE and the later messages are sent after the lock is
// released, because the procedure may call functions here that take it.
HWND CreateWindowExA(DWORD ex_style, const char* class_name, const char* window_name, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) {
  if (class_name == nullptr) return FailWindow(ERROR_CLASS_DOES_NOT_EXIST);
  ui::RegisterSystemClasses();
  const bool child = (style & WS_CHILD) != 0;
  HWND window = nullptr;
  WNDPROC procedure = nullptr;
  std::string registered_name;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    ui::Classes& classes = ui::GetClasses();
    auto found = classes.by_name.find(class_name);
    if (found == classes.by_name.end()) return FailWindow(ERROR_CLASS_DOES_NOT_EXIST);
    if (parent != nullptr && Find(parent) == nullptr) {
      return FailWindow(ERROR_INVALID_WINDOW_HANDLE);
    }
    if (child && parent == nullptr) return FailWindow(ERROR_INVALID_WINDOW_HANDLE);
    if (!child) {
      // CW_USEDEFAULT in x also sets y, and in width also sets height. A top-level window gets
      // 640x480, a child 0x0.
      if (x == CW_USEDEFAULT) x = y = 0;
      if (width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
      }
    } else {
      if (x == CW_USEDEFAULT) x = y = 0;
      if (width == CW_USEDEFAULT) width = height = 0;
    }
    // The counter is incremented first, so the first window is the tag with 1 added, and no window
    // equals GetDesktopWindow's bare tag.
    window = reinterpret_cast<HWND>(ui::kWindowTag | ++state.next_window);
    procedure = found->second.record.lpfnWndProc;
    ++found->second.windows;
    registered_name = found->second.name;
    Window record;
    record.class_name = found->second.name;
    record.procedure = procedure;
    record.background = found->second.record.hbrBackground;
    record.class_style = found->second.record.style;
    // WS_VISIBLE is left off here, so that ShowWindow at the end does the showing and sends its
    // messages after WM_CREATE.
    record.style = style & ~WS_VISIBLE;
    record.ex_style = ex_style;
    record.parent = child ? parent : nullptr;
    // For a window that is not a child, the parent argument becomes the owner.
    record.owner = child ? nullptr : parent;
    record.thread_id = GetCurrentThreadId();
    record.words.resize(static_cast<std::size_t>(found->second.record.cbWndExtra));
    record.text = window_name != nullptr ? window_name : "";
    record.rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    record.id = child ? reinterpret_cast<LONG_PTR>(menu) : 0;
    record.instance = instance;
    if (!child) {
      // Only top-level windows get a surface; children draw into their top-level window's surface.
      record.surface = std::make_shared<ui::Surface>();
      record.surface->Resize(std::max(width, 0), std::max(height, 0));
      state.top_levels.push_back(window);
    } else {
      Find(parent)->children.push_back(window);
    }
    state.windows.emplace(window, std::move(record));
  }
  CREATESTRUCTA create{param,     instance,   menu,       parent,      height,
                       width,     y,          x,          static_cast<LONG>(style), window_name,
                       registered_name.c_str(), ex_style};
  // A WM_CREATE answer of -1 destroys the window, and creation fails.
  if (procedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(window);
    return FailWindow(ERROR_INVALID_PARAMETER);
  }
  // The procedure may have destroyed the window while handling WM_CREATE.
  if (!IsWindow(window)) return FailWindow(ERROR_INVALID_WINDOW_HANDLE);
  if (child) {
    SendMessageA(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<int>(GetDlgCtrlID(window))),
                 reinterpret_cast<LPARAM>(window));
  }
  if ((style & WS_VISIBLE) != 0) ShowWindow(window, SW_SHOW);
  return window;
}

// The order is: owned windows, newest first; then hiding, and invalidating the parent under a
// visible child; then WM_DESTROY; then children, newest first; then removal of the record, its
// queued input and its posted messages.
BOOL DestroyWindow(HWND window) {
  std::vector<HWND> children;
  std::vector<HWND> owned;
  WNDPROC procedure = nullptr;
  {
    // Owned windows go first, newest first.
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (Find(window) == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    for (auto it = state.top_levels.rbegin(); it != state.top_levels.rend(); ++it) {
      if (Find(*it)->owner == window) owned.push_back(*it);
    }
  }
  for (HWND each : owned) {
    // An earlier destruction in this loop may already have removed this window.
    if (IsWindow(each)) DestroyWindow(each);
  }
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* record = Find(window);
    if (record == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    if ((record->style & WS_VISIBLE) != 0 && (record->style & WS_CHILD) != 0 &&
        record->parent != nullptr) {
      ui::InvalidateLocked(record->parent, &record->rect, true, true);
    }
    record->style &= ~WS_VISIBLE;
    children = record->children;
    procedure = record->procedure;
    // Focus and activation are dropped before WM_DESTROY, so the procedure never sees itself as
    // focused while it is destroyed.
    if (state.focus == window) state.focus = nullptr;
    if (state.active == window) state.active = nullptr;
  }
  ui::ForgetOnDesktop(window);
  procedure(window, WM_DESTROY, 0, 0);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (IsWindow(*it)) DestroyWindow(*it);
  }
  DWORD thread_id = 0;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* record = Find(window);
    if (record == nullptr) return 1;  // its own WM_DESTROY destroyed it
    auto window_class = ui::GetClasses().by_name.find(record->class_name);
    // Lets UnregisterClassA succeed once the class's last window is gone.
    if (window_class != ui::GetClasses().by_name.end()) --window_class->second.windows;
    thread_id = record->thread_id;
    if (record->parent != nullptr) {
      if (Window* parent = Find(record->parent)) ui::Remove(&parent->children, window);
    }
    ui::Remove(&state.top_levels, window);
    auto thread = state.threads.find(thread_id);
    if (thread != state.threads.end()) {
      // A key released on its way to the window is still released.
      std::erase_if(thread->second.input, [window, &state](const MSG& m) {
        if (m.hwnd != window) return false;
        // The key's state is indexed by the low byte of wParam.
        if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) state.keys[m.wParam & 0xFF] = 0;
        return true;
      });
    }
    // Cleared again, since the procedure or a child may have set focus or activation back during
    // WM_DESTROY.
    if (state.focus == window) state.focus = nullptr;
    if (state.active == window) state.active = nullptr;
    state.windows.erase(window);
  }
  // What was posted to the window and not yet taken goes with it, and so does its system menu.
  sync::DropWindowMessages(thread_id, window);
  ui::ForgetSystemMenu(window);
  return 1;
}

BOOL IsWindow(HWND window) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  return Find(window) != nullptr ? 1 : 0;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id) {
  DWORD thread_id = 0;
  if (!sync::WindowThread(window, &thread_id)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Every window here belongs to the current process.
  if (process_id != nullptr) *process_id = GetCurrentProcessId();
  return thread_id;
}

namespace sync {

bool WindowThread(HWND window, DWORD* thread_id) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  if (record == nullptr) return false;
  *thread_id = record->thread_id;
  return true;
}

std::vector<HWND> BroadcastTargets() { return ui::TopLevels(); }

}  // namespace sync

// Gives the parent for a child and the owner for a top-level window. A window with neither gives
// null with no error set.
HWND GetParent(HWND window) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  if (record == nullptr) return FailWindow(ERROR_INVALID_WINDOW_HANDLE);
  return record->parent != nullptr ? record->parent : record->owner;
}

HWND GetAncestor(HWND window, UINT flags) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  if (record == nullptr) return nullptr;
  // GA_PARENT gives the direct parent; any other flag walks up to the window with no parent.
  if (flags == GA_PARENT) return record->parent;
  while (record->parent != nullptr) {
    window = record->parent;
    record = Find(window);
  }
  return window;
}

// Collects all descendants depth-first, each before its own children, under the lock. The
// procedure is called after the lock is released, and windows destroyed in between are skipped.
// The result is the last answer, and 1 when there is no child.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC procedure, LPARAM param) {
  if (procedure == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<HWND> all;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    std::function<void(HWND)> walk = [&](HWND each) {
      Window* record = Find(each);
      if (record == nullptr) return;
      for (HWND child : record->children) {
        all.push_back(child);
        walk(child);
      }
    };
    if (Find(parent) == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    walk(parent);
  }
  BOOL answer = 1;
  for (HWND each : all) {
    if (!IsWindow(each)) continue;
    answer = procedure(each, param);
    if (!answer) break;
  }
  return answer;
}

HWND GetDlgItem(HWND parent, int id) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(parent);
  if (record == nullptr) return FailWindow(ERROR_INVALID_WINDOW_HANDLE);
  // Looks at direct children only, and gives the first whose id matches.
  for (HWND child : record->children) {
    if (Find(child)->id == id) return child;
  }
  return FailWindow(ERROR_CONTROL_ID_NOT_FOUND);
}

int GetDlgCtrlID(HWND window) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  // An unknown window gives 0 and sets no error.
  return record == nullptr ? 0 : static_cast<int>(record->id);
}

HWND FindWindowA(const char* class_name, const char* window_name) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  // Looks in creation order. The class is compared without regard to case and the title exactly,
  // and a null argument matches any value.
  for (HWND each : state.top_levels) {
    Window* record = Find(each);
    if (class_name != nullptr && strcasecmp(record->class_name.c_str(), class_name) != 0) continue;
    if (window_name != nullptr && record->text != window_name) continue;
    return each;
  }
  return FailWindow(ERROR_FILE_NOT_FOUND);
}

BOOL ShowWindow(HWND window, int command) {
  bool was_visible = false;
  bool changed = false;
  bool top_level = false;
  // Any command but SW_HIDE shows the window; minimising also sets WS_MINIMIZE.
  bool minimise = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED;
  bool restore = false;
  WNDPROC procedure = nullptr;
  RECT client{};
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* record = Find(window);
    if (record == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    was_visible = (record->style & WS_VISIBLE) != 0;
    const bool show = command != SW_HIDE;
    changed = show != was_visible;
    if (show) {
      record->style |= WS_VISIBLE;
    } else {
      record->style &= ~WS_VISIBLE;
    }
    if (minimise) record->style |= WS_MINIMIZE;
    if (command == SW_RESTORE || command == SW_SHOWNORMAL) {
      // restore is true only when the window really was minimised, so WM_SIZE is sent only then.
      restore = (record->style & WS_MINIMIZE) != 0;
      record->style &= ~WS_MINIMIZE;
    }
    top_level = (record->style & WS_CHILD) == 0;
    procedure = record->procedure;
    const RECT insets = ui::NonClientInsets(record->style, record->ex_style);
    client = RECT{0, 0, ui::Width(record->rect) - insets.left - insets.right,
                  ui::Height(record->rect) - insets.top - insets.bottom};
    // A newly shown window and its direct children are marked for a full repaint with erase, and
    // the owning thread is woken for painting.
    if (changed && show) {
      record->has_update = true;
      record->update = client;
      record->erase = true;
      for (HWND child : record->children) {
        if (Window* c = Find(child)) {
          c->has_update = true;
          c->update = RECT{0, 0, ui::Width(c->rect), ui::Height(c->rect)};
          c->erase = true;
        }
      }
      ui::WakeThread(record->thread_id, QS_PAINT);
    }
    // Hiding a child leaves a hole that its parent must repaint.
    if (changed && !show && !top_level && record->parent != nullptr) {
      ui::InvalidateLocked(record->parent, &record->rect, true, true);
    }
  }
  if (top_level && command != SW_HIDE) ui::EnsureDesktop();
  if (top_level && (changed || minimise || restore)) ui::TellDesktop(window);
  if (changed) procedure(window, WM_SHOWWINDOW, command != SW_HIDE ? 1 : 0, 0);
  if (minimise) procedure(window, WM_SIZE, SIZE_MINIMIZED, 0);
  if (restore) procedure(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  // Minimising and the no-activate commands leave activation as it was.
  if (top_level && command != SW_HIDE && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
      !minimise) {
    SetActiveWindow(window);
  }
  return was_visible ? 1 : 0;
}

BOOL IsWindowVisible(HWND window) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  // Shown on the memory desktop or on a display; without a desktop nothing is.
  if (!state.memory_desktop && state.backend == nullptr) return 0;
  Window* record = Find(window);
  // Any hidden window on the way up to the top makes the window invisible.
  while (record != nullptr) {
    if ((record->style & WS_VISIBLE) == 0) return 0;
    if (record->parent == nullptr) return 1;
    record = Find(record->parent);
  }
  return 0;
}

BOOL IsIconic(HWND window) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  return record != nullptr && (record->style & WS_MINIMIZE) != 0 ? 1 : 0;
}

// Minimises the window and leaves it in place.
BOOL CloseWindow(HWND window) {
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  ShowWindow(window, SW_MINIMIZE);
  return 1;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  bool was_disabled = false;
  WNDPROC procedure = nullptr;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* record = Find(window);
    if (record == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    was_disabled = (record->style & WS_DISABLED) != 0;
    if (enable) {
      record->style &= ~WS_DISABLED;
    } else {
      record->style |= WS_DISABLED;
      if (state.focus == window) state.focus = nullptr;
    }
    procedure = record->procedure;
    // Without a change, nothing is invalidated and no WM_ENABLE is sent. For example, disabling a
    // disabled window: true == true, so the call returns 1.
    if (was_disabled == (enable == 0)) return was_disabled ? 1 : 0;
    ui::InvalidateLocked(window, nullptr, true, false);
  }
  procedure(window, WM_ENABLE, enable ? 1 : 0, 0);
  return was_disabled ? 1 : 0;
}

BOOL IsWindowEnabled(HWND window) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  if (record == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  return (record->style & WS_DISABLED) == 0 ? 1 : 0;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  WNDPROC procedure = nullptr;
  bool moved = false;
  bool sized = false;
  RECT client{};
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* record = Find(window);
    if (record == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    const RECT old = record->rect;
    // Negative sizes clamp to 0. The surface keeps the full window size, non-client area included.
    width = std::max(width, 0);
    height = std::max(height, 0);
    record->rect = RECT{x, y, x + width, y + height};
    moved = old.left != x || old.top != y;
    sized = ui::Width(old) != width || ui::Height(old) != height;
    if (record->surface) record->surface->Resize(width, height);
    const RECT insets = ui::NonClientInsets(record->style, record->ex_style);
    client = RECT{0, 0, std::max<LONG>(width - insets.left - insets.right, 0),
                  std::max<LONG>(height - insets.top - insets.bottom, 0)};
    procedure = record->procedure;
    // With repaint, a child invalidates both its old and new places in the parent, and a top-level
    // window invalidates all of itself. Without repaint, only a resized surface is invalidated.
    if (repaint) {
      if (record->parent != nullptr) {
        ui::InvalidateLocked(record->parent, &old, true, false);
        ui::InvalidateLocked(record->parent, &record->rect, true, true);
      } else {
        ui::InvalidateLocked(window, nullptr, true, true);
      }
    } else if (record->surface && sized) {
      ui::InvalidateLocked(window, nullptr, true, true);
    }
  }
  // Only root windows are told to the desktop.
  if ((moved || sized) && GetAncestor(window, GA_ROOT) == window) ui::TellDesktop(window);
  // WM_MOVE and WM_SIZE are sent only for a real change.
  if (moved) procedure(window, WM_MOVE, 0, MAKELPARAM(x, y));
  if (sized) procedure(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  return 1;
}

BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int width, int height,
                  UINT flags) {
  // insert_after only sets or clears WS_EX_TOPMOST; the order of windows is not kept.
  RECT rect;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> guard(state.lock);
    Window* record = Find(window);
    if (record == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    rect = record->rect;
    if ((flags & SWP_NOZORDER) == 0) {
      if (insert_after == HWND_TOPMOST) record->ex_style |= WS_EX_TOPMOST;
      if (insert_after == HWND_NOTOPMOST) record->ex_style &= ~WS_EX_TOPMOST;
    }
  }
  // SWP_NOMOVE and SWP_NOSIZE keep the values read under the lock above. MoveWindow runs in every
  // case and sends messages only for changes.
  if ((flags & SWP_NOMOVE) != 0) {
    x = rect.left;
    y = rect.top;
  }
  if ((flags & SWP_NOSIZE) != 0) {
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
  }
  MoveWindow(window, x, y, width, height, (flags & SWP_NOREDRAW) == 0);
  if ((flags & SWP_FRAMECHANGED) != 0) InvalidateRect(window, nullptr, 1);
  if ((flags & SWP_SHOWWINDOW) != 0) {
    ShowWindow(window, (flags & SWP_NOACTIVATE) != 0 ? SW_SHOWNA : SW_SHOW);
  }
  if ((flags & SWP_HIDEWINDOW) != 0) ShowWindow(window, SW_HIDE);
  return 1;
}

BOOL BringWindowToTop(HWND window) { return IsWindow(window) ? 1 : Fail(ERROR_INVALID_WINDOW_HANDLE); }

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (rect == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  if (record == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // A top-level rectangle is stored in screen terms already.
  if (record->parent == nullptr) {
    *rect = record->rect;
    return 1;
  }
  HWND top;
  RECT client;
  RECT visible;
  // A child's rectangle is its client area in the surface, widened by its own insets and moved by
  // the top's position. For example, a top at (100,50) and a client of {14,34,64,54} without
  // insets give {114,84,164,104}.
  ui::ClientInSurface(window, &top, &client, &visible);
  const RECT insets = ui::NonClientInsets(record->style, record->ex_style);
  const RECT& top_rect = Find(top)->rect;
  *rect = RECT{client.left - insets.left + top_rect.left, client.top - insets.top + top_rect.top,
               client.right + insets.right + top_rect.left,
               client.bottom + insets.bottom + top_rect.top};
  return 1;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  if (rect == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  if (record == nullptr) {
    // The desktop handle is not in the window table; its client area is the screen.
    if (window == GetDesktopWindow()) {
      *rect = RECT{0, 0, state.screen_width, state.screen_height};
      return 1;
    }
    return Fail(ERROR_INVALID_WINDOW_HANDLE);
  }
  const RECT insets = ui::NonClientInsets(record->style, record->ex_style);
  *rect = RECT{0, 0, std::max<LONG>(ui::Width(record->rect) - insets.left - insets.right, 0),
               std::max<LONG>(ui::Height(record->rect) - insets.top - insets.bottom, 0)};
  return 1;
}

namespace {

bool ClientOrigin(HWND window, POINT* origin) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  HWND top;
  RECT client;
  RECT visible;
  if (!ui::ClientInSurface(window, &top, &client, &visible)) return false;
  // The top's stored rectangle is its outer rectangle on the screen, and the surface coordinates
  // start at its corner.
  const RECT& top_rect = Find(top)->rect;
  *origin = POINT{client.left + top_rect.left, client.top + top_rect.top};
  return true;
}

}  // namespace

BOOL ClientToScreen(HWND window, POINT* point) {
  POINT origin;
  if (point == nullptr || !ClientOrigin(window, &origin)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  point->x += origin.x;
  point->y += origin.y;
  return 1;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  POINT origin;
  if (point == nullptr || !ClientOrigin(window, &origin)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  point->x -= origin.x;
  point->y -= origin.y;
  return 1;
}

// The bare tag, which no created window ever gets.
HWND GetDesktopWindow() { return reinterpret_cast<HWND>(ui::kWindowTag); }

BOOL SystemParametersInfoA(UINT action, UINT, void* value, UINT) {
  // Only the work area is answered, and it is the whole screen.
  if (action != SPI_GETWORKAREA || value == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  *static_cast<RECT*>(value) = RECT{0, 0, state.screen_width, state.screen_height};
  return 1;
}

BOOL SetWindowTextA(HWND window, const char* text) {
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // Goes through WM_SETTEXT so that the procedure handles the text; a null text is sent as "".
  return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : ""))
             ? 1
             : 0;
}

int GetWindowTextA(HWND window, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // The buffer is emptied first, so a failure leaves an empty string.
  buffer[0] = '\0';
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  return static_cast<int>(
      SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND window) {
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  if (record == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // A nonnegative index is a byte offset into the class's extra words; a negative one names a
  // field. A failure returns 0.
  if (index >= 0) {
    LONG_PTR value = 0;
    if (!ui::WindowWordAt(*record, index)) return Fail(ERROR_INVALID_INDEX);
    std::memcpy(&value, record->words.data() + index, sizeof value);
    return value;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(record->procedure);
    case GWL_STYLE:
      return static_cast<LONG_PTR>(record->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(record->ex_style);
    case GWL_ID:
      return record->id;
    case GWLP_USERDATA:
      return record->user_data;
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(record->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(record->parent != nullptr ? record->parent : record->owner);
    default:
      return Fail(ERROR_INVALID_INDEX);
  }
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  Window* record = Find(window);
  if (record == nullptr) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0);  // so that an old value of 0 can be told from a failure
  LONG_PTR old = 0;
  if (index >= 0) {
    if (!ui::WindowWordAt(*record, index)) return Fail(ERROR_INVALID_INDEX);
    std::memcpy(&old, record->words.data() + index, sizeof old);
    std::memcpy(record->words.data() + index, &value, sizeof value);
    return old;
  }
  switch (index) {
    case GWLP_WNDPROC:
      // A null procedure is refused, since the window's later messages would call it.
      if (value == 0) return Fail(ERROR_INVALID_PARAMETER);
      old = reinterpret_cast<LONG_PTR>(record->procedure);
      record->procedure = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWL_STYLE:
      old = static_cast<LONG_PTR>(record->style);
      // The new style is stored as it is, with no messages sent and nothing repainted.
      record->style = static_cast<DWORD>(value);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG_PTR>(record->ex_style);
      record->ex_style = static_cast<DWORD>(value);
      return old;
    case GWL_ID:
      old = record->id;
      record->id = value;
      return old;
    case GWLP_USERDATA:
      old = record->user_data;
      record->user_data = value;
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(record->instance);
      record->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    default:
      return Fail(ERROR_INVALID_INDEX);
  }
}

// No menu resources exist here, so every load fails.
HMENU LoadMenuA(HINSTANCE, const char*) {
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HWND CreateDialogParamA(HINSTANCE, const char*, HWND, DLGPROC, LPARAM) {
  return FailWindow(ERROR_RESOURCE_NAME_NOT_FOUND);
}

// Tries to open the desktop before answering.
bool HasDesktop() {
  ui::EnsureDesktop();
  return ui::ShowsWindows();
}

}  // namespace plat
