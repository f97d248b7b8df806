// The bandwidth-usage dialog's controller: one per process. It takes over the main window's
// window procedure so that the bandwidth command (12004) opens the modeless dialog 12000, and
// tells the tray menu and the button bar whether a bandwidth limit can be offered.
//
// The controller does not reach the process's bandwidth-limit object (a class the agent serves,
// agent/download/client/bandwidth_limit.h) yet, so the mode is always 0: the bandwidth command is
// not offered, and the dialog, which needs its template, is not shown.
#pragma once

#include <cstdint>

#include "agent/ui/window_env.h"
#include "platform/ui.h"

class BandwidthDialogC {
 public:
  // The dialog's resource and the command that opens it.
  static constexpr std::uint16_t kDialogId = 12000;
  static constexpr plat::WPARAM kBandwidthCommand = 12004;

  // The process's controller over the process's window environment, made on first use.
  static BandwidthDialogC* GetInstance();

  // Whether a bandwidth limit is offered (its mode is not 0).
  bool IsAvailable();
  // Creates the modeless dialog when there is none, owned by the main window, then shows it and
  // brings it to the foreground.
  void ShowDialog();
  // Destroys the dialog and forgets it.
  void DestroyDialog();
  // Remembers the main window's procedure and installs the hook in its place; nothing when there
  // is no main window or the hook is already installed.
  void SubclassMainWindow();

 private:
  explicit BandwidthDialogC(ngw_WindowEnvC* env) : env_(env) {}

  static plat::LRESULT MainWindowHook(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                                      plat::LPARAM lparam);
  static plat::LONG_PTR DialogProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wparam,
                                   plat::LPARAM lparam);
  // The bandwidth-limit object's mode; 0 while there is none.
  std::int32_t GetMode() const { return 0; }

  ngw_WindowEnvC* env_;
  plat::WNDPROC previous_main_procedure_ = nullptr;
};
