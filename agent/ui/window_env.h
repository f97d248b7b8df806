// The window environment of the windowed user interface: the one record through which the
// windowed manager and its windows find the module, the fonts and their metrics, the main window
// and each other. The agent's user-interface set-up fills its launch options (module instance,
// program directory, options word, dialog time-out, the end-at-log-off flag) before it creates
// the windowed manager.
//
// Also the message dispatch that every loop of the program uses: DispatchUIMessage offers a
// message to the open modeless dialog and to the accelerator table before dispatching it, and the
// pending-message pump and the timed loop pass every message through it, at any depth of nesting.
// Everything here belongs to the one user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/ui.h"

class ngi_StringManagerI;
class ngw_DialogHolderC;
class ngw_ButtonWindowC;

// The options word of the windowed interface: 0x101 for every level text.
inline constexpr std::uint32_t kWindowedInteractionLevel = 0x101;

// The face of the program's fonts where the system has it, and the one used otherwise.
inline constexpr char kPreferredFontFace[] = "Tahoma";
inline constexpr char kFallbackFontFace[] = "MS Sans Serif";

struct ngw_WindowEnvC {
  // Creates the three fonts and computes their metrics and the default dialog size.
  ngw_WindowEnvC();
  ~ngw_WindowEnvC();
  ngw_WindowEnvC(const ngw_WindowEnvC&) = delete;
  ngw_WindowEnvC& operator=(const ngw_WindowEnvC&) = delete;

  plat::HINSTANCE module_instance = nullptr;
  // The main frame window (the launch options' owner window); set by the windowed manager.
  plat::HWND main_window = nullptr;
  std::string program_directory;
  std::uint32_t options = kWindowedInteractionLevel;
  // Seconds after which a child dialog ends with its default result; 0 or less: never.
  std::int32_t ui_timeout = 0;
  // 1 after construction; kept by the manager's show and hide.
  std::int32_t main_window_visible = 1;
  // The fonts of every window: all of the stock variable font's height, the large one 9/8 of it.
  plat::HFONT normal_font = nullptr;
  plat::HFONT bold_font = nullptr;
  plat::HFONT large_bold_font = nullptr;
  // Average character width, and height plus external leading, of each font.
  std::int32_t normal_average_width = 0;
  std::int32_t normal_line_height = 0;
  std::int32_t bold_average_width = 0;
  std::int32_t bold_line_height = 0;
  std::int32_t large_average_width = 0;
  std::int32_t large_line_height = 0;
  // The size of a child dialog: 68 average widths (at least 344) by 17 lines.
  std::int32_t default_dialog_width = 0;
  std::int32_t default_dialog_height = 0;
  // The table DispatchUIMessage translates (null: none) and the window its commands go to.
  plat::HACCEL accelerator_table = nullptr;
  plat::HWND accelerator_window = nullptr;
  // The windowed manager's string manager, through which every window formats its texts.
  ngi_StringManagerI* string_manager = nullptr;
  // The manager's holder of the current child dialog, and its button window.
  ngw_DialogHolderC* dialog_holder = nullptr;
  ngw_ButtonWindowC* button_window = nullptr;
  plat::HWND current_dialog = nullptr;
  plat::HWND status_screen = nullptr;
  // 1 while a child dialog's modal loop runs: the main window may not be hidden then.
  std::int32_t dialog_running = 0;
  // 1 when the agent does not run as LocalSystem: the main window ends the process with exit
  // code 1 when the user's logon session ends by log-off.
  std::int32_t end_at_logoff = 0;
  // Shows the main window's bandwidth button.
  std::int32_t bandwidth_button_allowed = 0;
  // The bandwidth-usage dialog while it is open.
  plat::HWND modeless_dialog = nullptr;
};

// The process's window environment, made on first use; lives until the process ends.
ngw_WindowEnvC& ngw_GetProcessWindowEnv();

// The face the fonts use: the wanted face when the system enumerates it, else the fallback.
std::string ngw_ChooseFontFace(plat::HDC dc, const char* wanted);

// The default dialog size for the normal font's average width and line height.
std::int32_t ngw_DefaultDialogWidth(std::int32_t average_width);
std::int32_t ngw_DefaultDialogHeight(std::int32_t line_height);

// The options word of the level text (the value of UserInteractionLevel): 0x101 for every text.
std::uint32_t ParseInteractionLevel(const char* level_text);

// One message: offered to the open modeless dialog first, then to the accelerator table (when
// both it and its window are set), else translated and dispatched. A null environment skips the
// dialog and the table.
void DispatchUIMessage(ngw_WindowEnvC* env, const plat::MSG* message);
// Every pending message of the window (null: of the thread) through DispatchUIMessage, without
// waiting.
void PumpPendingMessages(ngw_WindowEnvC* env, plat::HWND window);
// Dispatches messages until the milliseconds have passed: true then. False at once when no timer
// can be made, and false when the loop ends on WM_QUIT (posted again for the loop outside) or on
// a failing GetMessage.
bool RunTimedMessageLoop(ngw_WindowEnvC* env, std::uint32_t milliseconds);
