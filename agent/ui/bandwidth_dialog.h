// The bandwidth-usage dialog's controller: one per process. While the agent downloads, the user
// may lower or raise the share of the network link it uses. The bandwidth-limit object (the
// agent's own component-model class, common/interact_api/bandwidth_slider.h) says whether the
// link is slow or fast and which range applies; the modeless dialog shows that range as a
// trackbar and hands each move of it to the object.
//
// The controller takes over the main window's procedure, so that the bandwidth command (12004)
// from the window menu opens the dialog, and the button window's, whose bandwidth button sends the
// same command; the tray menu asks IsAvailable to grey its command and calls ShowDialog. The
// dialog's window is the environment's modeless dialog, to which every message is offered first.
// Everything here belongs to the user-interface thread.
#pragma once

#include <cstdint>

#include "agent/ui/window_env.h"
#include "common/interact_api/bandwidth_slider.h"
#include "platform/ui.h"

class BandwidthDialogC {
 public:
  // The dialog's template, its controls and the command that opens it.
  static constexpr std::uint16_t kDialogId = 12000;
  static constexpr plat::WPARAM kBandwidthCommand = 12004;
  static constexpr int kTrackbarId = 12001;
  static constexpr int kUpperLimitId = 12002;
  static constexpr int kLowerLimitId = 12003;
  static constexpr int kSelectionId = 12005;
  static constexpr int kNoteId = 12006;
  static constexpr int kExplanationId = 12007;
  static constexpr int kCloseId = 2;

  // The process's controller over the process's window environment, made on first use.
  static BandwidthDialogC* GetInstance();

  // The bandwidth-limit object, made through the component-model registry on the first call that
  // can make it (its change callback set then); null while it cannot be made.
  BandwidthSliderInfoI* GetBandwidthObject();
  // Gives the object back (the agent's tear-down); a later use makes a new one.
  void ReleaseBandwidthObject();
  // The object's answers, or 0, 0, 100 and 0 without an object.
  std::int32_t GetMode();
  std::int32_t GetLowerLimit();
  std::int32_t GetUpperLimit();
  std::int32_t GetValue();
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
  // The same for the button window (the main window's child of the button window's class).
  void SubclassButtonWindow(plat::HWND button_window);
  // The object's change callback: refreshes the dialog, or closes it when no limit is offered any
  // more, and shows the bandwidth button only while one is.
  static void OnBandwidthModeChanged();

  // The step of the trackbar's ticks, lines and pages for the range.
  static std::int32_t TickStep(std::int32_t lower, std::int32_t upper);

 private:
  explicit BandwidthDialogC(ngw_WindowEnvC* env) : env_(env) {}

  static plat::LRESULT MainWindowHook(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                                      plat::LPARAM lparam);
  static plat::LRESULT ButtonWindowHook(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                                        plat::LPARAM lparam);
  static plat::LONG_PTR DialogProc(plat::HWND dialog, plat::UINT message, plat::WPARAM wparam,
                                   plat::LPARAM lparam);
  void RefreshBandwidthDialog(std::int32_t mode);
  void ShowSelection();
  void SetText(int id, std::uint32_t message, const char* default_text, ...);

  ngw_WindowEnvC* env_;
  plat::WNDPROC previous_main_procedure_ = nullptr;
  plat::WNDPROC previous_button_procedure_ = nullptr;
  plat::HWND hooked_button_window_ = nullptr;
  BandwidthSliderInfoI* object_ = nullptr;
};
