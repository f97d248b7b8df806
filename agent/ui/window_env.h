// The window environment of the windowed user interface: the one record through which the
// windowed manager and its windows find the module, the main window and each other. The agent's
// user-interface set-up fills its launch options (module instance, program directory, options
// word, dialog time-out, the end-at-log-off flag) before it creates the windowed manager.
//
// In a session without a desktop the windows exist but are never seen, so the fonts and the
// dialog metrics of a drawing desktop are not kept here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/module.h"
#include "platform/sync.h"

class ngi_StringManagerI;

// The options word of the windowed interface: 0x101 for every level text.
inline constexpr std::uint32_t kWindowedInteractionLevel = 0x101;

struct ngw_WindowEnvC {
  plat::HINSTANCE module_instance = nullptr;
  // The main frame window (the launch options' owner window); set by the windowed manager.
  plat::HWND main_window = nullptr;
  std::string program_directory;
  std::uint32_t options = kWindowedInteractionLevel;
  // Seconds after which a child dialog ends with its default result; 0 or less: never.
  std::int32_t ui_timeout = 0;
  // 1 after construction; kept by the manager's show and hide.
  std::int32_t main_window_visible = 1;
  // The windowed manager's string manager, through which every window formats its texts.
  ngi_StringManagerI* string_manager = nullptr;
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

// The options word of the level text (the value of UserInteractionLevel): 0x101 for every text.
std::uint32_t ParseInteractionLevel(const char* level_text);

// One message: offered to the open modeless dialog first, else translated and dispatched. A
// null environment skips the dialog.
void DispatchUIMessage(ngw_WindowEnvC* env, const plat::MSG* message);
// Every pending message of the window (null: of the thread) through DispatchUIMessage, without
// waiting.
void PumpPendingMessages(ngw_WindowEnvC* env, plat::HWND window);
