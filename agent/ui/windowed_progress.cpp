/*
 * Turns the stored progress snapshot into what the windows show. On the main window's thread,
 * RefreshProgress fills a status-screen update, the heading, the activity state and a title pair
 * sent to the main window, then pumps pending messages. Off that thread, or before AttachWindows,
 * it posts a refresh request to the screen when one exists and only runs the base refresh.
 * Step-list changes are flagged here and consumed by the next on-thread refresh. The "Status"
 * interaction level is read once from preferences at construction.
 */
#include "agent/ui/windowed_progress.h"

#include <cstring>
#include <string>

#include "agent/ui/main_window.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/preference_names.h"
#include "platform/sysinfo.h"

namespace {

constexpr std::uint32_t kTitlePrefixText = 0xE07B0001;
constexpr std::uint32_t kPercentTitleText = 0xE07B001F;

bool ReadStatusLevel() {
  EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
  const std::string level =
      Sys8StringBufC(preferences.GetValueByName(PreferenceNames::UserInteractionLevel)).Text();
  // The comparison is exact and case-sensitive; any other level text leaves cancelling possible.
  return level == "Status";
}

}  // namespace

double TransferRate(std::int64_t start_time, std::int64_t start_position, std::int64_t position,
                    std::int64_t now) {
  // For example, a start at time 100 and position 0, with position 5000 at time 110, gives 500
  // bytes a second.
  if (start_time <= 0 || position <= start_position || now <= start_time) return 0;
  return static_cast<double>(position - start_position) / static_cast<double>(now - start_time);
}

ngw_ProgressInteractionC::ngw_ProgressInteractionC(ngw_WindowEnvC* env,
                                                   ngi_InteractionManagerI* manager)
    : ngi_ProgressInteractionC(manager), env_(env) {
  SetActivityState(0);
  status_level_ = ReadStatusLevel();
}

ngw_ProgressInteractionC::~ngw_ProgressInteractionC() {
  // Clears the environment's status screen only when it is this screen, so that another
  // interaction's screen stays registered.
  if (screen_ != nullptr && env_->status_screen == screen_->window()) env_->status_screen = nullptr;
  // Windows are hidden before their objects are destroyed.
  if (screen_ != nullptr && screen_->window() != nullptr) {
    plat::ShowWindow(screen_->window(), plat::SW_HIDE);
  }
  screen_.reset();
  for (plat::HWND window : {heading_ != nullptr ? heading_->window() : nullptr,
                            activity_ != nullptr ? activity_->window() : nullptr}) {
    if (window != nullptr) plat::ShowWindow(window, plat::SW_HIDE);
  }
  heading_.reset();
  activity_.reset();
}

void ngw_ProgressInteractionC::AttachWindows() {
  // Only the first call creates the windows; later calls keep the existing ones.
  if (screen_ != nullptr) return;
  screen_ = std::make_unique<ngw_StatusWinC>(env_, this);
  heading_ = std::make_unique<ngw_HeadingWinC>(env_);
  activity_ = std::make_unique<ngw_ActivityWinC>(env_);
}

bool ngw_ProgressInteractionC::OnWindowThread() const {
  // With no main window this is false, so every override takes its off-thread path.
  return env_->main_window != nullptr &&
         plat::GetWindowThreadProcessId(env_->main_window, nullptr) == plat::GetCurrentThreadId();
}

void ngw_ProgressInteractionC::ResetProgress() {
  // The bar is reset only on the window thread, but the base reset always runs.
  if (screen_ != nullptr && OnWindowThread()) screen_->ResetBar();
  ngi_ProgressInteractionC::ResetProgress();
}

void ngw_ProgressInteractionC::RefreshProgress(bool dismiss_dialog) {
  (void)dismiss_dialog;  // no child dialog is shown over the screen yet
  // Posting defers the work to the screen's thread, which then runs this method on-thread.
  if (screen_ == nullptr || !OnWindowThread()) {
    if (screen_ != nullptr && screen_->window() != nullptr) {
      plat::PostMessageA(screen_->window(), ngw_StatusWinC::kRefreshRequest, 0, 0);
    }
    ngi_ProgressInteractionC::RefreshProgress(dismiss_dialog);
    return;
  }
  const ngi_ProgressSnapshotT state = Snapshot();
  ngw_StatusUpdateT update;
  update.status_text = ngi_OutputStringC(state.status_text.c_str(), state.status_flags);
  update.location_text = ngi_OutputStringC(state.location_text.c_str(), state.location_flags);
  update.position = state.position;
  update.minimum = state.range_start;
  update.maximum = state.range_end;
  update.byte_flag = state.byte_mode;
  // Byte display is on only for display mode 1.
  update.byte_display = state.display_mode == 1;
  update.rate = TransferRate(state.rate_start_time, state.rate_start_position, state.position,
                             clock_());
  // Both flags start true, so the first refresh fills both lists. They are cleared only after the
  // screen has taken them.
  update.list0_changed = list_changed_[0];
  update.list1_changed = list_changed_[1];
  update.cancel_handler = state.cancel_handler;
  screen_->Update(update);
  list_changed_[0] = false;
  list_changed_[1] = false;
  // The environment points at the screen only while there is status text to show.
  env_->status_screen =
      screen_->window() != nullptr && !state.status_text.empty() ? screen_->window() : nullptr;
  heading_->Update(ngi_OutputStringC(state.heading_title.c_str()),
                   ngi_OutputStringC(state.heading_text.c_str()));
  activity_->SetState(state.activity_state);
  RefreshTitle(state);
  // Shows the main window again unless the manager has hidden it.
  if (env_->main_window_visible != 0 && env_->main_window != nullptr) {
    plat::ShowWindow(env_->main_window, plat::SW_SHOW);
  }
  // Processes pending messages so that the updated windows are handled before control returns to
  // the caller.
  PumpPendingMessages(env_, nullptr);
}

void ngw_ProgressInteractionC::RefreshTitle(const ngi_ProgressSnapshotT& state) {
  if (state.package_title.empty() || env_->main_window == nullptr) return;
  ngi_OutputStringC prefix;
  FormatMessageById(env_->string_manager, &prefix, 0, kTitlePrefixText, "Parcel Steward - ");
  const std::string plain = std::string(prefix.GetText()) + state.package_title;
  int percent = 0;
  // Equal range ends leave 0 rather than divide by zero. A range of 0 to 200 at position 50 gives
  // 25.
  if (state.range_end != state.range_start) {
    percent = static_cast<int>(static_cast<double>(state.position - state.range_start) * 100 /
                               static_cast<double>(state.range_end - state.range_start));
  }
  ngi_OutputStringC with_percent;
  FormatMessageById(env_->string_manager, &with_percent, 0, kPercentTitleText, "%1$d%% of %2$s",
                    percent, state.package_title.c_str());
  // The percent title comes first and the plain title second. The pointers are needed only during
  // the call because SendMessageA returns after the main window has handled the message.
  const char* pair[2] = {with_percent.GetText(), plain.c_str()};
  plat::SendMessageA(env_->main_window, kMainTitlePair, 0, reinterpret_cast<plat::LPARAM>(pair));
}

void ngw_ProgressInteractionC::EnableMainWindow(bool enable) {
  // Pending messages are handled before the main window's enabled state changes.
  PumpPendingMessages(env_, nullptr);
  if (env_->main_window != nullptr) plat::EnableWindow(env_->main_window, enable ? 1 : 0);
}

void ngw_ProgressInteractionC::SetCancelHandler(ngi_CancelHandlerT handler) {
  // Where the progress is shown, the "Status" level offers no cancelling.
  if (status_level_ && screen_ != nullptr) return;
  ngi_ProgressInteractionC::SetCancelHandler(handler);
  // Cancel is turned on only when the screen already reports it enabled and the call is on the
  // window thread.
  if (screen_ != nullptr && screen_->IsCancelEnabled() && OnWindowThread()) {
    screen_->EnableCancel(true);
  }
}

void ngw_ProgressInteractionC::SetBarPosition(std::int32_t position) {
  if (screen_ == nullptr || screen_->bar() == nullptr || screen_->bar()->window() == nullptr ||
      !OnWindowThread()) {
    return;
  }
  // The bar is created with the screen as its parent before every position change.
  screen_->bar()->Create(screen_->window(), false, 0, 0);
  plat::SendMessageA(screen_->bar()->window(), plat::PBM_SETPOS,
                     static_cast<plat::WPARAM>(position), 0);
}

bool ngw_ProgressInteractionC::SelectStep(std::int32_t list, std::int32_t key) {
  const bool selected = ngi_ProgressInteractionC::SelectStep(list, key);
  // Only list 1 drives the bar. A new step starts it at 0, and FinishCurrentStep sets 10000.
  if (selected && list == 1) SetBarPosition(0);
  return selected;
}

void ngw_ProgressInteractionC::FinishCurrentStep(std::int32_t list) {
  ngi_ProgressInteractionC::FinishCurrentStep(list);
  if (list == 1) SetBarPosition(10000);
}

void ngw_ProgressInteractionC::StepListChanged(std::int32_t list) {
  // Other list numbers are ignored, which keeps the index inside the two-element array.
  if (list == 0 || list == 1) list_changed_[list] = true;
}
