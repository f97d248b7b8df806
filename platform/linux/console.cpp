// The console: the process's standard error with the state the Windows calls keep.
#include "platform/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/console_internal.h"
#include "platform/linux/fs_internal.h"

namespace plat {
namespace {

// Adds no behaviour of its own. It only gives the console a slot in the handle table, and calls
// recognise the console by comparing handle values.
class ConsoleObject : public fs::HandleObject {};

// One state per process, guarded by lock. The other fields only mean something while handle is
// set, and AllocConsole resets all of them.
struct ConsoleState {
  std::mutex lock;
  HANDLE handle = nullptr;  // null: the process has no console
  std::string title;
  DWORD mode = 0x3;  // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT
  COORD size{};
  SMALL_RECT window{};
};

ConsoleState& State() {
  static ConsoleState* state = new ConsoleState;  // used until the process ends
  return *state;
}

// A null handle in the state never matches. So once FreeConsole runs, every call made with the old
// handle fails with ERROR_INVALID_HANDLE.
bool IsConsole(const ConsoleState& state, HANDLE handle) {
  return state.handle != nullptr && handle == state.handle;
}

// Returns 0 after setting the last error. GetConsoleTitleA also uses it as a zero DWORD length.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The window must have non-negative, ordered edges and lie inside the buffer. Its width (Right -
// Left + 1) may be at most kConsoleDefaultWidth, and its height at most kConsoleMaxWindowHeight.
bool WindowFits(const SMALL_RECT& window, COORD size) {
  return window.Left >= 0 && window.Top >= 0 && window.Left <= window.Right &&
         window.Top <= window.Bottom && window.Right < size.X && window.Bottom < size.Y &&
         window.Right - window.Left < kConsoleDefaultWidth &&
         window.Bottom - window.Top < kConsoleMaxWindowHeight;
}

}  // namespace

namespace console {

// Converts from the ANSI code page to UTF-8 through UTF-16: the first call measures the result and
// the second fills it. If either step yields nothing, the raw bytes are returned unchanged so the
// text is still written.
std::string CodePageToUtf8(const char* text, std::size_t length) {
  if (length == 0) return {};
  int wide_length = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
  if (wide_length <= 0) return std::string(text, length);
  std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), wide_length);
  std::string utf8 = fs::ToUtf8(wide);
  return utf8.empty() ? std::string(text, length) : utf8;
}

// Loops over partial writes and retries a write interrupted by a signal. An error, or a write of
// zero bytes, returns false and leaves errno for the caller.
bool WriteToStandardError(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace console

BOOL AllocConsole() {
  ConsoleState& state = State();
  std::lock_guard guard(state.lock);
  // Only one console can exist, so a second AllocConsole fails until FreeConsole runs.
  if (state.handle) return Fail(ERROR_ACCESS_DENIED);
  state.handle = fs::AddHandle(std::make_shared<ConsoleObject>());
  // Each new console starts from the defaults rather than from the last console's title, mode or
  // size.
  state.title.clear();
  state.mode = 0x3;
  state.size = COORD{kConsoleDefaultWidth, kConsoleDefaultHeight};
  state.window = SMALL_RECT{0, 0, kConsoleDefaultWidth - 1, kConsoleDefaultWindowHeight - 1};
  return 1;
}

BOOL FreeConsole() {
  ConsoleState& state = State();
  std::lock_guard guard(state.lock);
  if (!state.handle) return Fail(ERROR_INVALID_PARAMETER);
  // The other state fields are left as they are, but IsConsole rejects every call until
  // AllocConsole resets them.
  fs::RemoveHandle(state.handle);
  state.handle = nullptr;
  return 1;
}

HANDLE GetStdHandle(DWORD which) {
  ConsoleState& state = State();
  std::lock_guard guard(state.lock);
  // Output and error share the one console handle, which is null when there is no console. Input
  // always gives null.
  if (which == STD_OUTPUT_HANDLE || which == STD_ERROR_HANDLE) return state.handle;
  if (which == STD_INPUT_HANDLE) return nullptr;
  SetLastError(ERROR_INVALID_HANDLE);
  return INVALID_HANDLE_VALUE;
}

BOOL SetConsoleTitleA(const char* title) {
  ConsoleState& state = State();
  std::lock_guard guard(state.lock);
  if (!state.handle) return Fail(ERROR_INVALID_HANDLE);
  state.title = title ? title : "";
  return 1;
}

DWORD GetConsoleTitleA(char* buffer, DWORD size) {
  ConsoleState& state = State();
  std::lock_guard guard(state.lock);
  if (!state.handle) return Fail(ERROR_INVALID_HANDLE);
  if (!buffer || size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // Copies at most size - 1 bytes and then terminates the buffer. For example, the title "build"
  // with a size of 4 gives "bui" and returns 3, and nothing else signals the cut.
  const std::size_t length = std::min<std::size_t>(state.title.size(), size - 1);
  std::memcpy(buffer, state.title.data(), length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
  ConsoleState& state = State();
  std::lock_guard guard(state.lock);
  if (!IsConsole(state, console)) return Fail(ERROR_INVALID_HANDLE);
  state.mode = mode;
  return 1;
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
  ConsoleState& state = State();
  std::lock_guard guard(state.lock);
  if (!IsConsole(state, console)) return Fail(ERROR_INVALID_HANDLE);
  if (!mode) return Fail(ERROR_INVALID_PARAMETER);
  *mode = state.mode;
  return 1;
}

BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
  ConsoleState& state = State();
  std::lock_guard guard(state.lock);
  if (!IsConsole(state, console)) return Fail(ERROR_INVALID_HANDLE);
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  info->dwSize = state.size;
  // The cursor and attributes are fixed values: nothing in this file tracks them.
  info->dwCursorPosition = COORD{0, 0};
  info->wAttributes = 0x7;  // light grey on black
  info->srWindow = state.window;
  // The reported maximum is the buffer size capped by the same limits that WindowFits enforces.
  info->dwMaximumWindowSize = COORD{std::min(state.size.X, kConsoleDefaultWidth),
                                    std::min(state.size.Y, kConsoleMaxWindowHeight)};
  return 1;
}

BOOL SetConsoleScreenBufferSize(HANDLE console, COORD size) {
  ConsoleState& state = State();
  std::lock_guard guard(state.lock);
  if (!IsConsole(state, console)) return Fail(ERROR_INVALID_HANDLE);
  // The buffer must stay larger than the current window. With window.Right at 79, size.X must be
  // at least 80.
  if (size.X < 1 || size.Y < 1 || size.X <= state.window.Right || size.Y <= state.window.Bottom) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  state.size = size;
  return 1;
}

BOOL SetConsoleWindowInfo(HANDLE console, BOOL absolute, const SMALL_RECT* window) {
  ConsoleState& state = State();
  std::lock_guard guard(state.lock);
  if (!IsConsole(state, console)) return Fail(ERROR_INVALID_HANDLE);
  if (!window) return Fail(ERROR_INVALID_PARAMETER);
  SMALL_RECT target = *window;
  // In relative mode each edge is added to the current one. For example, {0,1,0,1} applied to
  // {0,0,79,24} gives {0,1,79,25}, which scrolls down one line, and WindowFits then checks the
  // result.
  if (!absolute) {
    target.Left = static_cast<SHORT>(state.window.Left + window->Left);
    target.Top = static_cast<SHORT>(state.window.Top + window->Top);
    target.Right = static_cast<SHORT>(state.window.Right + window->Right);
    target.Bottom = static_cast<SHORT>(state.window.Bottom + window->Bottom);
  }
  if (!WindowFits(target, state.size)) return Fail(ERROR_INVALID_PARAMETER);
  state.window = target;
  return 1;
}

BOOL WriteConsoleA(HANDLE console, const void* buffer, DWORD count, DWORD* written,
                   void* /*reserved*/) {
  if (written) *written = 0;
  ConsoleState& state = State();
  {
    // The lock only covers the handle check, so the write to standard error happens without
    // holding the console lock.
    std::lock_guard guard(state.lock);
    if (!IsConsole(state, console)) return Fail(ERROR_INVALID_HANDLE);
  }
  if (!buffer && count) return Fail(ERROR_INVALID_PARAMETER);
  if (!console::WriteToStandardError(console::CodePageToUtf8(static_cast<const char*>(buffer), count))) {
    return Fail(fs::ErrorFromErrno(errno));
  }
  // Reports the caller's byte count, not the length of the UTF-8 text that was actually written.
  if (written) *written = count;
  return 1;
}

}  // namespace plat
