// The windowed progress interaction: the stored progress state (progress_interaction.h) turned
// into what the user sees inside the main window — the progress screen, the window title with a
// percentage, and Cancel offered while a cancel handler is set. Where the windows are shown, the
// "Status" interaction level accepts no cancel handler. Without windows (no desktop) it keeps
// the state as the base does.
//
// The windows belong to the thread that made the main window; a refresh asked for on another
// thread is posted to the screen and done on that thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

#include "agent/ui/heading_window.h"
#include "agent/ui/progress_interaction.h"
#include "agent/ui/progress_screen.h"
#include "agent/ui/window_env.h"

class ngw_ProgressInteractionC : public ngi_ProgressInteractionC {
 public:
  ngw_ProgressInteractionC(ngw_WindowEnvC* env, ngi_InteractionManagerI* manager);
  ~ngw_ProgressInteractionC() override;

  // Makes the progress screen, the heading and the activity window (their windows come with the
  // first refresh).
  void AttachWindows();

  void ResetProgress() override;
  void RefreshProgress(bool dismiss_dialog) override;
  void EnableMainWindow(bool enable) override;
  void SetCancelHandler(ngi_CancelHandlerT handler) override;
  bool SelectStep(std::int32_t list, std::int32_t key) override;
  void FinishCurrentStep(std::int32_t list) override;
  void StepListChanged(std::int32_t list) override;

  ngw_StatusWinC* screen() { return screen_.get(); }
  ngw_HeadingWinC* heading() { return heading_.get(); }
  ngw_ActivityWinC* activity() { return activity_.get(); }
  bool status_level() const { return status_level_; }
  // The clock of the transfer rate, in whole seconds (the system's time by default).
  void set_clock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

 private:
  void SetBarPosition(std::int32_t position);
  void RefreshTitle(const ngi_ProgressSnapshotT& state);
  bool OnWindowThread() const;

  ngw_WindowEnvC* env_;
  std::unique_ptr<ngw_StatusWinC> screen_;
  std::unique_ptr<ngw_HeadingWinC> heading_;
  std::unique_ptr<ngw_ActivityWinC> activity_;
  bool list_changed_[2] = {true, true};
  bool status_level_ = false;
  std::function<std::int64_t()> clock_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
};

// The transfer rate in bytes a second since the rate base; 0 without a start time, without
// progress since the start or before a second has passed.
double TransferRate(std::int64_t start_time, std::int64_t start_position, std::int64_t position,
                    std::int64_t now);
