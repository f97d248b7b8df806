// Windows and window classes of a session without a desktop: a table of the process's windows.
// A window keeps the thread that made it: messages posted to the window go to that thread's queue
// (linux/sync_queue.cpp), whose DispatchMessage hands them to the window's procedure.
#include "platform/ui.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/sync_internal.h"
#include "platform/sysinfo.h"

namespace plat {
namespace {

struct ClassRecord {
  WNDPROC procedure;
  ATOM atom;
  int window_bytes = 0;  // the window words every window of the class has
  int windows = 0;
};

struct WindowRecord {
  std::string class_name;
  WNDPROC procedure;
  DWORD style;
  HWND parent;
  DWORD thread_id;                   // the thread whose queue gets the window's posted messages
  std::vector<unsigned char> words;  // the class's window bytes, zero at creation
};

struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// The process's classes and windows. Handles count up from a tag far from the handle table's
// values and are never reused, so a stale handle stays invalid.
struct Table {
  std::mutex lock;
  std::map<std::string, ClassRecord, NoCase> classes;
  std::map<HWND, WindowRecord> windows;
  std::uintptr_t next_window = 0;
  ATOM next_atom = 0xC000;
};

Table& GetTable() {
  static Table* table = new Table;  // lives until the process ends; windows may outlive main
  return *table;
}

constexpr std::uintptr_t kWindowTag = std::uintptr_t{0x3D1C} << 48;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

HWND FailWindow(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// The window's procedure, or null (with the error set) for what is not a window.
WNDPROC ProcedureOf(HWND window) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.windows.find(window);
  if (found == table.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return found->second.procedure;
}

// Whether a word of LONG_PTR size at the byte index lies inside the window's bytes.
bool WindowWordAt(const WindowRecord& record, int index) {
  return index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= record.words.size();
}

bool Exists(HWND window) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.windows.count(window) != 0;
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* window_class) {
  if (window_class == nullptr || window_class->lpszClassName == nullptr ||
      window_class->lpfnWndProc == nullptr) {
    return static_cast<ATOM>(Fail(ERROR_INVALID_PARAMETER));
  }
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  const std::string name = window_class->lpszClassName;
  if (table.classes.count(name) != 0) return static_cast<ATOM>(Fail(ERROR_CLASS_ALREADY_EXISTS));
  if (window_class->cbWndExtra < 0 || window_class->cbClsExtra < 0) {
    return static_cast<ATOM>(Fail(ERROR_INVALID_PARAMETER));
  }
  const ATOM atom = table.next_atom++;
  table.classes[name] = ClassRecord{window_class->lpfnWndProc, atom, window_class->cbWndExtra};
  return atom;
}

BOOL UnregisterClassA(const char* class_name, HINSTANCE) {
  if (class_name == nullptr) return Fail(ERROR_CLASS_DOES_NOT_EXIST);
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.classes.find(class_name);
  if (found == table.classes.end()) return Fail(ERROR_CLASS_DOES_NOT_EXIST);
  if (found->second.windows != 0) return Fail(ERROR_CLASS_HAS_WINDOWS);
  table.classes.erase(found);
  return 1;
}

HWND CreateWindowExA(DWORD, const char* class_name, const char*, DWORD style, int, int, int, int,
                     HWND parent, HMENU, HINSTANCE, void*) {
  if (class_name == nullptr) return FailWindow(ERROR_CLASS_DOES_NOT_EXIST);
  HWND window = nullptr;
  WNDPROC procedure = nullptr;
  {
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.classes.find(class_name);
    if (found == table.classes.end()) return FailWindow(ERROR_CLASS_DOES_NOT_EXIST);
    if (parent != nullptr && table.windows.count(parent) == 0) {
      return FailWindow(ERROR_INVALID_WINDOW_HANDLE);
    }
    window = reinterpret_cast<HWND>(kWindowTag | ++table.next_window);
    procedure = found->second.procedure;
    ++found->second.windows;
    table.windows[window] = WindowRecord{
        found->first,
        procedure,
        style,
        parent,
        GetCurrentThreadId(),
        std::vector<unsigned char>(static_cast<std::size_t>(found->second.window_bytes))};
  }
  if (procedure(window, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(window);
    return FailWindow(ERROR_INVALID_PARAMETER);
  }
  return window;
}

BOOL DestroyWindow(HWND window) {
  std::vector<HWND> children;
  {
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.windows.count(window) == 0) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    for (auto it = table.windows.rbegin(); it != table.windows.rend(); ++it) {
      if (it->second.parent == window) children.push_back(it->first);
    }
  }
  for (HWND child : children) DestroyWindow(child);
  WNDPROC procedure = ProcedureOf(window);
  if (procedure == nullptr) return 0;  // destroyed from inside a child's WM_DESTROY
  procedure(window, WM_DESTROY, 0, 0);
  DWORD thread_id = 0;
  {
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.windows.find(window);
    if (found == table.windows.end()) return 1;  // its own WM_DESTROY destroyed it
    auto window_class = table.classes.find(found->second.class_name);
    if (window_class != table.classes.end()) --window_class->second.windows;
    thread_id = found->second.thread_id;
    table.windows.erase(found);
  }
  // What was posted to the window and not yet taken goes with it.
  sync::DropWindowMessages(thread_id, window);
  return 1;
}

BOOL IsWindow(HWND window) { return Exists(window) ? 1 : 0; }

namespace sync {

bool WindowThread(HWND window, DWORD* thread_id) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.windows.find(window);
  if (found == table.windows.end()) return false;
  *thread_id = found->second.thread_id;
  return true;
}

}  // namespace sync

BOOL ShowWindow(HWND window, int command) {
  bool was_visible = false;
  bool changed = false;
  WNDPROC procedure = nullptr;
  {
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.windows.find(window);
    if (found == table.windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    was_visible = (found->second.style & WS_VISIBLE) != 0;
    const bool show = command != SW_HIDE;
    if (show) {
      found->second.style |= WS_VISIBLE;
    } else {
      found->second.style &= ~WS_VISIBLE;
    }
    changed = show != was_visible;
    procedure = found->second.procedure;
  }
  if (changed) procedure(window, WM_SHOWWINDOW, command != SW_HIDE ? 1 : 0, 0);
  return was_visible ? 1 : 0;
}

BOOL IsWindowVisible(HWND) { return 0; }

BOOL SetForegroundWindow(HWND) { return 0; }

HWND GetForegroundWindow() { return nullptr; }

BOOL EnableWindow(HWND window, BOOL enable) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.windows.find(window);
  if (found == table.windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  const bool was_disabled = (found->second.style & WS_DISABLED) != 0;
  if (enable) {
    found->second.style &= ~WS_DISABLED;
  } else {
    found->second.style |= WS_DISABLED;
  }
  return was_disabled ? 1 : 0;
}

BOOL IsWindowEnabled(HWND window) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.windows.find(window);
  if (found == table.windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  return (found->second.style & WS_DISABLED) == 0 ? 1 : 0;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.windows.find(window);
  if (found == table.windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (index >= 0) {
    LONG_PTR value = 0;
    if (!WindowWordAt(found->second, index)) return Fail(ERROR_INVALID_INDEX);
    std::memcpy(&value, found->second.words.data() + index, sizeof value);
    return value;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(found->second.procedure);
    case GWL_STYLE:
      return static_cast<LONG_PTR>(found->second.style);
    default:
      return Fail(ERROR_INVALID_INDEX);
  }
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.windows.find(window);
  if (found == table.windows.end()) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (index >= 0) {
    LONG_PTR old = 0;
    if (!WindowWordAt(found->second, index)) return Fail(ERROR_INVALID_INDEX);
    std::memcpy(&old, found->second.words.data() + index, sizeof old);
    std::memcpy(found->second.words.data() + index, &value, sizeof value);
    SetLastError(0);  // so that an old value of 0 can be told from a failure
    return old;
  }
  switch (index) {
    case GWLP_WNDPROC: {
      if (value == 0) return Fail(ERROR_INVALID_PARAMETER);
      const LONG_PTR old = reinterpret_cast<LONG_PTR>(found->second.procedure);
      found->second.procedure = reinterpret_cast<WNDPROC>(value);
      return old;
    }
    case GWL_STYLE: {
      const LONG_PTR old = static_cast<LONG_PTR>(found->second.style);
      found->second.style = static_cast<DWORD>(value);
      return old;
    }
    default:
      return Fail(ERROR_INVALID_INDEX);
  }
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC procedure = ProcedureOf(window);
  if (procedure == nullptr) return 0;
  return procedure(window, message, wparam, lparam);
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wparam,
                        LPARAM lparam) {
  if (procedure == nullptr) return 0;
  return procedure(window, message, wparam, lparam);
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }

HMENU LoadMenuA(HINSTANCE, const char*) {
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HMENU GetSubMenu(HMENU, int) { return nullptr; }

BOOL DestroyMenu(HMENU) { return Fail(ERROR_INVALID_MENU_HANDLE); }

HWND CreateDialogParamA(HINSTANCE, const char*, HWND, DLGPROC, LPARAM) {
  return FailWindow(ERROR_RESOURCE_NAME_NOT_FOUND);
}

BOOL IsDialogMessageA(HWND, MSG*) { return 0; }

}  // namespace plat
