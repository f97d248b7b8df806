// RebootWindowC: the prompt of the reboot tool. A borderless picture window with a message, a
// status line that counts down and up to four buttons (Reboot, Shutdown, Cancel or Postpone, OK).
// A 100 ms timer steps its state machine:
//   0 created -> 1 postpone prompt cycles, 2 countdown, or 3 paused while locked
//   2 -> 4 restart chosen (time-out, Reboot) or dismissal (time-out, Cancel)
//   4 -> 5 pre-reboot command running -> 6 it failed (error text, OK) or 7 proceed
//   7 -> outcome restart, window destroyed
// Destroying the window posts WM_QUIT, which ends the tool's pump; GetResult then gives the
// outcome (0 nothing, 1 restart, 2 shut down).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/prefs/env_preferences.h"
#include "programs/reboot/child_windows.h"
#include "programs/reboot/image_window.h"
#include "programs/reboot/pre_reboot_command.h"

class RebootWindowC : public MainWindowC {
 public:
  // Control identifiers.
  static constexpr std::uint16_t kRebootId = 1001;
  static constexpr std::uint16_t kCancelId = 1002;
  static constexpr std::uint16_t kOkId = 1003;
  static constexpr std::uint16_t kShutdownId = 1004;
  static constexpr plat::UINT_PTR kTimerId = 1;
  static constexpr plat::UINT kTickMs = 100;

  // Milliseconds of a steady clock; the prompt counts whole seconds of it from its creation.
  using ClockF = std::int64_t (*)();

  // Reads the settings from the preference store through the accessor. A null clock is the time
  // of day.
  explicit RebootWindowC(EnvPreferencesC* preferences, ClockF clock = nullptr);
  ~RebootWindowC() override;

  // Creates the window without a parent and enters state 0.
  std::int32_t Run();
  std::int32_t GetResult() const { return outcome_; }
  std::int32_t GetState() const { return state_; }
  // The status line's text for the remaining seconds.
  std::string FormatCountdownText(std::int32_t remaining) const;

  // The children, for tests and the pump.
  const ButtonWindowC& RebootButton() const { return reboot_button_; }
  const ButtonWindowC& ShutdownButton() const { return shutdown_button_; }
  const ButtonWindowC& CancelButton() const { return cancel_button_; }
  const ButtonWindowC& OkButton() const { return ok_button_; }
  std::string GetMessageText() const { return message_text_; }
  std::string GetStatusText() const { return status_window_.GetText(); }

 protected:
  void Init(plat::HWND window) override;
  std::int32_t CreateChildren() override;
  plat::LRESULT HandleMessage(plat::UINT message, plat::WPARAM wparam,
                              plat::LPARAM lparam) override;
  std::int32_t OnCreated() override;
  std::int32_t OnDestroy() override;
  std::int32_t OnCommand(std::uint32_t code, std::uint32_t id, plat::HWND control) override;
  std::int32_t OnOk() override;
  std::int32_t OnCancel() override;
  std::int32_t OnClose() override;
  std::int32_t PaintOverlay(plat::HDC dc) override;

 private:
  std::int32_t Seconds() const;
  void OnTimerTick();
  void SetState(std::int32_t state);
  void MarkPhaseStart() { phase_start_ = Seconds(); }
  void EndPromptCycle();
  // State 3 when locked without the time-out while locked, else 2.
  void EnterCountdown();
  void ShowStateText(std::int32_t state);
  void LayoutButtons(std::int32_t state);
  void SetDefaultButton();
  void DrawAttention(std::int32_t state);
  void BringToFront(bool topmost);
  void SetStatusText(const std::string& text);
  void Dismiss();
  void StartPreCommand();
  void LoadMessageText();

  std::int32_t state_ = 0;
  std::int32_t outcome_ = 0;
  bool default_yes_ = false;
  bool forced_ = false;
  bool continue_after_failure_ = true;
  bool force_to_top_ = false;
  bool show_shutdown_ = false;
  bool timeout_if_locked_ = true;
  bool restart_if_locked_ = false;
  bool restart_if_required_ = false;
  plat::UINT_PTR timer_ = 0;
  ClockF clock_;
  std::int64_t start_ms_ = 0;
  std::int32_t prompt_cycles_ = 0;
  std::int32_t prompt_wait_ = 0;
  std::int32_t countdown_ = 0;
  std::int32_t renotify_after_ = 0;
  std::int32_t phase_start_ = 0;
  TextWindowC message_window_;
  TextWindowC status_window_;
  ButtonWindowC reboot_button_;
  ButtonWindowC shutdown_button_;
  ButtonWindowC cancel_button_;
  ButtonWindowC ok_button_;
  std::string message_text_;
  std::string cancel_label_, postpone_label_, ok_label_, reboot_label_, shutdown_label_;
  std::string waiting_text_, conditional_waiting_text_, error_text_;
  std::string button_name_;
  std::string postpone_text_;
  std::string message_preference_;
  std::unique_ptr<PreRebootCommandC> pre_command_;
};
