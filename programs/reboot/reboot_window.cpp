/*
 * Implements the reboot prompt: a borderless picture window whose state machine, stepped by a 100
 * ms timer and by button commands, ends with an outcome of nothing, restart or shut down. The
 * constructor reads its settings and catalog texts once. Run creates the window and its children,
 * and the first tick then leaves state 0. SetState is the only place state_ changes: it resets the
 * phase start on entering the countdown, then updates status text, button layout and focus in that
 * order. The message and status children stay hidden and only hold text, place, colour and font,
 * which PaintOverlay draws straight onto the background. RunRebootPrompt runs the pump until the
 * window is destroyed and returns the outcome.
 */
#include "programs/reboot/reboot_window.h"

#include <cstdarg>
#include <cstdio>

#include "common/files/file_name.h"
#include "common/files/md5_file.h"
#include "common/foundation/text_conversions.h"
#include "common/identity/sessions.h"
#include "common/prefs/env_msw_preferences.h"
#include "common/runtime/error_report.h"
#include "common/runtime/process_helpers.h"
#include "platform/sysinfo.h"
#include "platform/ui.h"
#include "programs/reboot/message_pump.h"
#include "programs/reboot/reboot_log.h"
#include "programs/reboot/reboot_main.h"

namespace {

using reboot_messages::CountdownTextsT;
using reboot_messages::MessageT;

// Every button gets this size in CreateChildren; LayoutButtons then places them from the client
// edges using kMargin and kButtonGap.
constexpr std::uint32_t kButtonWidth = 85;
constexpr std::uint32_t kButtonHeight = 23;
constexpr std::int32_t kMargin = 13;
constexpr std::int32_t kButtonGap = 6;
// The message's top-left corner in client coordinates. Its box reaches to kMargin from the right
// and stops kButtonRow plus a button height above the bottom.
constexpr std::int32_t kMessageX = 82;
constexpr std::int32_t kMessageY = 19;
constexpr std::int32_t kButtonRow = 39;
constexpr plat::COLORREF kWhite = 0xFFFFFF;
// GetModuleFileNameA's buffer, and the piece fgets reads of reboot.txt.
constexpr plat::DWORD kPathSize = 1024;
constexpr int kLineSize = 1024;

// Returns the catalog text for the message converted to a system 8-bit string, the form the window
// calls take.
std::string CatalogText(const MessageT& message) {
  StringC text;
  GetCatalogMessage(&text, message.id, message.text);
  return ToSystem8(text);
}

// Variadic: the arguments after message must match what its catalog format expects. The severity
// the formatter reports is discarded.
std::string FormatText(const MessageT& message, ...) {
  va_list arguments;
  va_start(arguments, message);
  StringC text;
  std::int32_t severity = 0;
  FormatCatalogMessageVa(&text, &severity, message.id, message.text, arguments);
  va_end(arguments);
  return ToSystem8(text);
}

std::int64_t TimeOfDayMs() {
  TimeOfDayT now = {};
  GetTimeOfDay(&now);
  // Joins both parts into milliseconds, e.g. 12 seconds and 345678 microseconds give 12345.
  return now.seconds * 1000 + now.microseconds / 1000;
}

std::int32_t PromptNumber(EnvPreferencesC* preferences, const char* name) {
  return preferences->GetValueByName(FromAscii(name)).ToInt32(nullptr, 0);
}

bool PromptFlag(EnvPreferencesC* preferences, const char* name) {
  return preferences->GetBoolByName(FromAscii(name), false);
}

// Only kDesktopShellOnly counts as locked; every other desktop state counts as unlocked.
bool IsLocked() { return GetDesktopState() == kDesktopShellOnly; }

// The program's folder followed by the file name, as a path of the system's kind.
std::string BesideProgram(const char* file_name) {
  char path[kPathSize] = {};
  const plat::DWORD length = plat::GetModuleFileNameA(nullptr, path, kPathSize);
  // Zero is a failure, and a length of kPathSize or more means the path was cut short, so either
  // gives an empty string rather than a wrong folder.
  if (length == 0 || length >= kPathSize) return std::string();
  const FileNameC program(FromSystem8(path));
  return ToSystem8(program.GetParentText()) + "\\" + file_name;
}

std::uint32_t NonNegative(std::int64_t value) {
  // Clamps child sizes computed from a small client area, which can be negative, to zero before
  // they become unsigned.
  return value > 0 ? static_cast<std::uint32_t>(value) : 0;
}

}  // namespace

RebootWindowC::RebootWindowC(EnvPreferencesC* preferences, ClockF clock)
    : clock_(clock != nullptr ? clock : &TimeOfDayMs) {
  // Called by its qualified name during construction, so the title, popup style, centring, icon
  // and white background are set before Run creates the handle.
  RebootWindowC::Init(nullptr);
  default_yes_ = PromptFlag(preferences, "IsDefaultYes");
  forced_ = PromptFlag(preferences, "ForceReboot");
  timeout_if_locked_ = PromptFlag(preferences, "AllowTimeoutIfLocked");
  restart_if_locked_ = PromptFlag(preferences, "AllowRebootIfLocked");
  restart_if_required_ = PromptFlag(preferences, "RebootIfRequired");
  force_to_top_ = PromptFlag(preferences, "RebootForceWindowToTop");
  show_shutdown_ = PromptFlag(preferences, "RebootShowShutdown");
  // The catalog default; LoadMessageText may replace it with the Message preference or reboot.txt
  // when the children are created.
  message_text_ = CatalogText(reboot_messages::kDefaultMessage);
  postpone_text_ = CatalogText(reboot_messages::kPostponeText);
  countdown_ = PromptNumber(preferences, "UITimeoutWait");
  renotify_after_ = PromptNumber(preferences, "RenotifyTimeout");
  // A negative count is never decremented by EndPromptCycle, so -1 repeats the postpone prompt
  // without end.
  prompt_cycles_ = PromptNumber(preferences, "RebootPromptCycles");
  prompt_wait_ = PromptNumber(preferences, "RebootPromptWait");
  cancel_label_ = CatalogText(reboot_messages::kCancelLabel);
  postpone_label_ = CatalogText(reboot_messages::kPostponeLabel);
  reboot_label_ = CatalogText(reboot_messages::kRebootLabel);
  shutdown_label_ = CatalogText(reboot_messages::kShutdownLabel);
  ok_label_ = CatalogText(reboot_messages::kOkLabel);
  continue_after_failure_ = PromptFlag(preferences, "RebootContinueAfterCmdFailure");
  // Built even from an empty RebootPreCommand; IsEmpty later decides whether state 4 runs it and
  // whether a session end is refused.
  pre_command_ = std::make_unique<PreRebootCommandC>(
      preferences->GetValueByName(FromAscii("RebootPreCommand")), continue_after_failure_);
  waiting_text_ = CatalogText(reboot_messages::kWaitingText);
  conditional_waiting_text_ = CatalogText(reboot_messages::kConditionalWaitingText);
  error_text_ = CatalogText(reboot_messages::kErrorText);
  // The name that the countdown texts quote depends on whether the Shutdown button is shown.
  button_name_ = CatalogText(show_shutdown_ ? reboot_messages::kRebootOrShutdownButtonName
                                            : reboot_messages::kRebootButtonName);
  message_preference_ = ToSystem8(preferences->GetValueByName(FromAscii("Message")));
}

RebootWindowC::~RebootWindowC() {
  // Destroy runs only while the handle exists, since Dismiss, state 7 or a button may already have
  // destroyed it.
  if (Exists()) Destroy();
}

void RebootWindowC::Init(plat::HWND window) {
  MainWindowC::Init(window);
  // A live handle passed in is only attached; the prompt's own look is applied only when no window
  // is given.
  if (window != nullptr && plat::IsWindow(window)) return;
  SetText(CatalogText(reboot_messages::kTitle));
  KeepStyle(plat::WS_POPUP);
  CenterOnDesktop();
  LoadIcon("APPICON", "");
  SetBackgroundBrush(reinterpret_cast<plat::HBRUSH>(plat::GetStockObject(plat::WHITE_BRUSH)));
  SetDoubleBuffered(true);
}

std::int32_t RebootWindowC::Run() {
  // Create's status is returned even though SetState(0) runs after it; the first timer tick then
  // leaves state 0.
  const std::int32_t status = Create(nullptr);
  SetState(0);
  return status;
}

std::int32_t RebootWindowC::Seconds() const {
  // Whole seconds since creation, truncated: 1999 ms after start_ms_ still counts as 1.
  return static_cast<std::int32_t>((clock_() - start_ms_) / 1000);
}

std::int32_t RebootWindowC::CreateChildren() {
  for (WindowC* child :
       {static_cast<WindowC*>(&message_window_), static_cast<WindowC*>(&status_window_),
        static_cast<WindowC*>(&reboot_button_), static_cast<WindowC*>(&shutdown_button_),
        static_cast<WindowC*>(&cancel_button_), static_cast<WindowC*>(&ok_button_)}) {
    child->Create(this);
  }

  // The picture beside the program comes first. On a negative status the BACKGROUND bitmap
  // resource is tried, and the last attempt's status is what CreateChildren returns.
  std::int32_t status = LoadPictureFile(BesideProgram("reboot.gif").c_str(), -1);
  if (status < 0) status = LoadBitmapResource("BACKGROUND", -1, "");
  FitToImage();

  const struct {
    ButtonWindowC* button;
    const std::string* label;
    std::uint16_t id;
  } buttons[] = {{&reboot_button_, &reboot_label_, kRebootId},
                 {&shutdown_button_, &shutdown_label_, kShutdownId},
                 {&cancel_button_, nullptr, kCancelId},
                 {&ok_button_, &ok_label_, kOkId}};
  for (const auto& entry : buttons) {
    entry.button->SetSize(kButtonWidth, kButtonHeight);
    if (entry.label != nullptr) entry.button->SetText(*entry.label);
    entry.button->SetId(entry.id);
  }
  // OK belongs to the error of state 6, where DrawAttention shows it.
  ok_button_.Hide();

  LoadMessageText();
  message_window_.SetText(message_text_);
  message_window_.MoveTo(kMessageX, kMessageY);
  // With a 400 by 300 client and 23-pixel buttons, the message box is 305 wide (400 - 82 - 13) and
  // 219 high (300 - 19 - 39 - 23).
  message_window_.SetSize(
      NonNegative(static_cast<std::int64_t>(GetClientWidth()) - kMessageX - kMargin),
      NonNegative(static_cast<std::int64_t>(GetClientHeight()) - kMessageY - kButtonRow -
                  reboot_button_.GetHeight()));
  message_window_.SetTextColor(kWhite);
  message_window_.SetBackgroundBrush(nullptr);
  message_window_.SetFont(
      reinterpret_cast<plat::HFONT>(plat::GetStockObject(plat::DEFAULT_GUI_FONT)));
  // Kept hidden: PaintOverlay draws its text onto the background picture from this child's place,
  // colour and font.
  message_window_.Hide();

  // The initial status is the full countdown's text.
  SetStatusText(FormatCountdownText(countdown_));
  status_window_.SetTextColor(kWhite);
  status_window_.SetBackgroundBrush(nullptr);
  status_window_.SetFont(
      reinterpret_cast<plat::HFONT>(plat::GetStockObject(plat::DEFAULT_GUI_FONT)));
  status_window_.Hide();
  SetDefaultButton();
  return status;
}

void RebootWindowC::LoadMessageText() {
  // The Message preference wins. Without it, reboot.txt beside the program is read; without that,
  // the catalog default from the constructor stays.
  if (!message_preference_.empty()) {
    message_text_ = message_preference_;
    return;
  }
  std::FILE* file = OpenFileOrStdStream(BesideProgram("reboot.txt").c_str(), "r");
  if (file == nullptr) return;
  std::string text;
  char line[kLineSize];
  while (std::fgets(line, sizeof line, file) != nullptr) text += line;
  std::fclose(file);
  message_text_ = text;
}

void RebootWindowC::SetStatusText(const std::string& text) {
  status_window_.SetText(text);
  // Puts the status box's bottom on the message box's bottom, then stretches it to kMargin from
  // the right and up to the button row.
  status_window_.MoveTo(message_window_.GetX(),
                        message_window_.GetY() +
                            static_cast<std::int32_t>(message_window_.GetHeight()) -
                            static_cast<std::int32_t>(status_window_.GetHeight()));
  status_window_.SetSize(
      NonNegative(static_cast<std::int64_t>(GetClientWidth()) - status_window_.GetX() - kMargin),
      NonNegative(static_cast<std::int64_t>(GetClientHeight()) - status_window_.GetY() -
                  kButtonRow - reboot_button_.GetHeight()));
  // A redraw is needed because the text appears only through PaintOverlay, not through the hidden
  // child.
  Redraw();
}

std::int32_t RebootWindowC::PaintOverlay(plat::HDC dc) {
  plat::SetBkMode(dc, plat::TRANSPARENT);
  const std::int32_t x = message_window_.GetX();
  const std::int32_t y = message_window_.GetY();
  const auto width = static_cast<std::int32_t>(message_window_.GetWidth());
  const auto height = static_cast<std::int32_t>(message_window_.GetHeight());
  plat::RECT message = {x, y, x + width, y + height};
  plat::SetTextColor(dc, message_window_.GetTextColor());
  plat::SelectObject(dc, plat::ToObject(message_window_.GetFont()));
  // DrawTextA returns the height of the wrapped message, and the status is drawn kMargin below
  // wherever the message ends rather than at the status window's own place.
  const int text_height =
      plat::DrawTextA(dc, message_text_.c_str(), -1, &message, plat::DT_WORDBREAK);
  const std::int32_t status_x = status_window_.GetX();
  // The status rectangle reuses the message width and ends at the message box's bottom.
  plat::RECT status = {status_x, y + text_height + kMargin, status_x + width, y + height};
  plat::SetTextColor(dc, status_window_.GetTextColor());
  plat::SelectObject(dc, plat::ToObject(status_window_.GetFont()));
  const std::string text = status_window_.GetText();
  plat::DrawTextA(dc, text.c_str(), -1, &status, plat::DT_WORDBREAK);
  return 0;
}

std::string RebootWindowC::FormatCountdownText(std::int32_t remaining) const {
  // Three styles: default yes and forced, default yes alone, or neither.
  const CountdownTextsT& texts =
      default_yes_ ? (forced_ ? reboot_messages::kCountdownA : reboot_messages::kCountdownB)
                   : reboot_messages::kCountdownC;
  // Only the third style takes the button name after the number.
  const bool with_name = !default_yes_;
  // A countdown of 0 or less, or a negative remainder, gives the text without a number; -t 0 and
  // remaining -1 both do.
  if (countdown_ <= 0 || remaining < 0) {
    return FormatText(texts.no_countdown, button_name_.c_str());
  }
  const MessageT* text = &texts.second;
  long units = remaining;
  // Hours and minutes round up: 3601 gives 2 hours, 3600 gives 60 minutes ((3600 + 59) / 60) and
  // 61 gives 2 minutes. From 60 down to 2 the seconds text is used; 1 and 0 keep texts.second.
  if (remaining > 3600) {
    text = &texts.hours;
    units = (remaining + 3599L) / 3600;
  } else if (remaining > 60) {
    text = &texts.minutes;
    units = (remaining + 59L) / 60;
  } else if (remaining > 1) {
    text = &texts.seconds;
  }
  return with_name ? FormatText(*text, units, button_name_.c_str()) : FormatText(*text, units);
}

std::int32_t RebootWindowC::OnCreated() {
  // The origin for Seconds, and so for every phase start.
  start_ms_ = clock_();
  // Fires every kTickMs under kTimerId; each WM_TIMER steps OnTimerTick.
  timer_ = plat::SetTimer(GetHandle(), kTimerId, kTickMs, nullptr);
  return 0;
}

std::int32_t RebootWindowC::OnDestroy() {
  if (timer_ != 0) plat::KillTimer(GetHandle(), kTimerId);
  timer_ = 0;
  return 0;
}

plat::LRESULT RebootWindowC::HandleMessage(plat::UINT message, plat::WPARAM wparam,
                                           plat::LPARAM lparam) {
  switch (message) {
    case plat::WM_PAINT:
      // A paint while paused in state 3 on an unlocked workstation restarts the countdown.
      // SetState(2) resets the phase start, so the full length runs, and the immediate tick shows
      // it. The base handler still paints afterwards.
      if (state_ == 3 && !IsLocked()) {
        SetState(2);
        OnTimerTick();
      }
      break;
    case plat::WM_QUERYENDSESSION:
      // A session end is logged and clears the outcome; with no pre-command it is allowed by
      // returning 1.
      outcome_ = kOutcomeNothing;
      LogReboot(reboot_messages::kManualReboot);
      if (pre_command_->IsEmpty()) return 1;
      // Otherwise it is refused with 0 and the pre-command sequence starts at state 4. If states 4
      // to 6 already have that sequence under way, the prompt is only brought forward.
      if (state_ < 4 || state_ > 6) {
        SetState(4);
      } else {
        BringToFront(false);
      }
      return 0;
    case plat::WM_NCHITTEST:
      // Reporting the caption everywhere lets the borderless window be dragged from any point.
      return plat::HTCAPTION;
    case plat::WM_TIMER:
      OnTimerTick();
      return 0;
    default:
      break;
  }
  return WindowC::HandleMessage(message, wparam, lparam);
}

void RebootWindowC::EnterCountdown() { SetState(IsLocked() && !timeout_if_locked_ ? 3 : 2); }

void RebootWindowC::EndPromptCycle() {
  // The unlimited setting, a negative count, is never decremented, so it never reaches 0 and never
  // leaves state 1.
  if (prompt_cycles_ > 0) --prompt_cycles_;
  phase_start_ = Seconds();
}

void RebootWindowC::OnTimerTick() {
  const std::int32_t t = Seconds();
  switch (state_) {
    case 0:
      // State 0 lasts only until the first tick: postpone cycles go to state 1, otherwise to the
      // countdown, or to state 3 when locked without the time-out.
      if (prompt_cycles_ != 0) {
        SetState(1);
      } else {
        EnterCountdown();
      }
      break;
    case 1:
      // Each wait of prompt_wait_ seconds from the last phase start ends one cycle. E.g. -p 2 -w
      // 600 shows the prompt again after 600 s with one cycle left, and starts the countdown after
      // another 600 s.
      if (t - phase_start_ >= prompt_wait_) {
        EndPromptCycle();
        if (prompt_cycles_ == 0) {
          EnterCountdown();
        } else {
          BringToFront(false);
        }
      }
      break;
    case 2: {
      const std::int32_t elapsed = t - phase_start_;
      // A countdown of 0 or less never times out. At the end, RebootIfRequired or ForceReboot lead
      // on to state 4; otherwise the prompt is dismissed.
      if (countdown_ > 0 && elapsed >= countdown_) {
        if (restart_if_required_ || forced_) {
          SetState(4);
        } else {
          Dismiss();
        }
        break;
      }
      // Checked after the time-out, so a lock pauses the countdown at its next tick and the status
      // text keeps its last value.
      if (!timeout_if_locked_ && IsLocked()) {
        SetState(3);
        break;
      }
      const std::string text = FormatCountdownText(countdown_ - elapsed);
      // Only a changed text is set and its area invalidated; since Seconds counts whole seconds,
      // that happens at most once a second.
      if (text != status_window_.GetText()) {
        SetStatusText(text);
        const plat::RECT rect = {
            message_window_.GetX(), message_window_.GetY(),
            message_window_.GetX() + static_cast<plat::LONG>(message_window_.GetWidth()),
            message_window_.GetY() + static_cast<plat::LONG>(message_window_.GetHeight())};
        plat::InvalidateRect(GetHandle(), &rect, 0);
      }
      // Zeroing renotify_after_ makes the renotification fire only once.
      if (renotify_after_ > 0 && elapsed >= renotify_after_) {
        renotify_after_ = 0;
        BringToFront(force_to_top_);
      }
      break;
    }
    case 4:
      // A locked workstation is not restarted unless AllowRebootIfLocked is set; the prompt is
      // dismissed instead.
      if (IsLocked() && !restart_if_locked_) {
        Dismiss();
      } else if (!pre_command_->IsEmpty()) {
        StartPreCommand();
      } else {
        // Without a pre-command, state 7 destroys the window with the restart outcome on the next
        // tick.
        LogReboot(reboot_messages::kNoPreCommand);
        SetState(7);
      }
      break;
    case 5:
      // Checked once per tick. Success goes on to state 7 and a restart; failure goes to state 6
      // with the error text and OK, leaving the outcome nothing.
      if (pre_command_->Poll(1)) {
        const bool success = pre_command_->Succeeded();
        outcome_ = success ? kOutcomeRestart : kOutcomeNothing;
        SetState(success ? 7 : 6);
      }
      break;
    case 7:
      // Sets restart here too, for the path from state 4 without a pre-command.
      outcome_ = kOutcomeRestart;
      Destroy();
      break;
    default:
      break;
  }
}

void RebootWindowC::StartPreCommand() {
  // A command that cannot be started has failed; the next tick finds it ended.
  (void)pre_command_->Start();
  SetState(5);
}

void RebootWindowC::Dismiss() {
  // Shared by the time-out without restart, Cancel and the lock refusal of state 4.
  outcome_ = kOutcomeNothing;
  Destroy();
}

void RebootWindowC::SetState(std::int32_t state) {
  state_ = state;
  // Only entering state 2 resets the phase start, so each entry, including the return from state 3
  // after unlocking, restarts the countdown at full length.
  if (state == 2) MarkPhaseStart();
  ShowStateText(state);
  LayoutButtons(state);
  DrawAttention(state);
}

// States without a case keep the status text they had; the countdown's text comes from the ticks.
void RebootWindowC::ShowStateText(std::int32_t state) {
  switch (state) {
    case 1:
      SetStatusText(postpone_text_);
      break;
    case 5:
      SetStatusText(continue_after_failure_ ? waiting_text_ : conditional_waiting_text_);
      break;
    case 6:
      SetStatusText(error_text_);
      break;
    default:
      break;
  }
}

void RebootWindowC::LayoutButtons(std::int32_t state) {
  const auto width = static_cast<std::int32_t>(GetClientWidth());
  const auto height = static_cast<std::int32_t>(GetClientHeight());
  // Puts a button's bottom kMargin above the client bottom; with a 300-high client and 23-high
  // buttons that is y = 264.
  const auto row = [height](const ButtonWindowC& button) {
    return height - kMargin - static_cast<std::int32_t>(button.GetHeight());
  };
  const auto w = [](const ButtonWindowC& button) {
    return static_cast<std::int32_t>(button.GetWidth());
  };
  switch (state) {
    case 0:
      // Laid out from the right edge with width 400: Cancel at 302, Reboot at 302 - 6 - 85 = 211,
      // Shutdown at 400 - 26 - 255 = 119, and OK in Cancel's place at 302.
      cancel_button_.MoveTo(width - kMargin - w(cancel_button_), row(cancel_button_));
      reboot_button_.MoveTo(width - kMargin - w(cancel_button_) - kButtonGap - w(reboot_button_),
                            row(reboot_button_));
      shutdown_button_.MoveTo(width - 2 * kMargin - 3 * w(shutdown_button_), row(shutdown_button_));
      ok_button_.MoveTo(width - kMargin - w(ok_button_), row(ok_button_));
      if (show_shutdown_) {
        shutdown_button_.Show();
      } else {
        shutdown_button_.Hide();
      }
      break;
    case 1:
      // Cancel becomes Postpone, which OnCancel turns into hiding the prompt.
      cancel_button_.SetText(postpone_label_);
      ok_button_.Hide();
      break;
    case 2:
      // A forced restart cannot be cancelled: Cancel is hidden, Reboot takes its place at the
      // right and Shutdown moves beside it.
      if (forced_) {
        reboot_button_.MoveTo(width - kMargin - w(reboot_button_), row(reboot_button_));
        shutdown_button_.MoveTo(
            width - kMargin - w(reboot_button_) - kButtonGap - w(shutdown_button_),
            row(shutdown_button_));
        cancel_button_.Hide();
      } else {
        cancel_button_.SetText(cancel_label_);
      }
      break;
    case 5:
      // No button can be used while the pre-command runs; state 6 shows OK again through
      // DrawAttention.
      reboot_button_.Hide();
      shutdown_button_.Hide();
      cancel_button_.Hide();
      ok_button_.Hide();
      break;
    default:
      break;
  }
  // Called after every layout, so the default button and its focus follow the new arrangement.
  SetDefaultButton();
}

void RebootWindowC::SetDefaultButton() {
  // Reboot is the default, and so what Enter presses, when RebootIfRequired or ForceReboot is set;
  // otherwise Cancel is.
  ButtonWindowC& button = restart_if_required_ || forced_ ? reboot_button_ : cancel_button_;
  button.AddStyle(plat::BS_DEFPUSHBUTTON);
  button.SetFocus();
}

void RebootWindowC::DrawAttention(std::int32_t state) {
  // The postpone and error states come to the front normally; the countdown may take the topmost
  // place when RebootForceWindowToTop is set.
  switch (state) {
    case 1:
      BringToFront(false);
      break;
    case 2:
      BringToFront(force_to_top_);
      break;
    case 6:
      ok_button_.Show();
      ok_button_.SetFocus();
      BringToFront(false);
      break;
    default:
      break;
  }
}

void RebootWindowC::BringToFront(bool topmost) {
  // Joined to the input of the foreground window's thread, so that the focus may be taken.
  const plat::DWORD foreground =
      plat::GetWindowThreadProcessId(plat::GetForegroundWindow(), nullptr);
  const plat::DWORD own = plat::GetCurrentThreadId();
  const bool attached = plat::AttachThreadInput(foreground, own, 1) != 0;
  Show();
  plat::SetForegroundWindow(GetHandle());
  SetFocus();
  // Detaches only if the attach succeeded.
  if (attached) plat::AttachThreadInput(foreground, own, 0);
  plat::RECT desktop = {};
  plat::UINT flags = plat::SWP_NOSIZE | plat::SWP_FRAMECHANGED;
  std::int32_t x = 0, y = 0;
  // Centred on the desktop rectangle when one is found. Otherwise SWP_NOMOVE keeps the position
  // and only the z-order and frame change.
  if (GetDesktopRect(&desktop)) {
    x = (desktop.right - static_cast<std::int32_t>(GetWidth())) / 2;
    y = (desktop.bottom - static_cast<std::int32_t>(GetHeight())) / 2;
  } else {
    flags |= plat::SWP_NOMOVE;
  }
  plat::SetWindowPos(GetHandle(), topmost ? plat::HWND_TOPMOST : plat::HWND_TOP, x, y, 0, 0, flags);
}

std::int32_t RebootWindowC::OnCommand(std::uint32_t code, std::uint32_t id, plat::HWND control) {
  switch (id) {
    case kRebootId:
      // Reboot does not restart at once: on the next tick, state 4 checks the lock and runs the
      // pre-command first.
      SetState(4);
      return 0;
    case kCancelId:
      return OnCancel();
    case kOkId:
      return OnOk();
    case kShutdownId:
      // Shutdown ends the prompt at once, with no pre-command and no lock check.
      outcome_ = kOutcomeShutdown;
      Destroy();
      return 0;
    default:
      return WindowC::OnCommand(code, id, control);
  }
}

std::int32_t RebootWindowC::OnOk() {
  // OK leaves the outcome untouched only for a forced prompt with default yes; any other use ends
  // with nothing.
  if (!(default_yes_ && forced_)) outcome_ = kOutcomeNothing;
  Destroy();
  return 0;
}

std::int32_t RebootWindowC::OnCancel() {
  // During postpone cycles Cancel acts as Postpone: the prompt hides and the wait restarts from
  // now.
  if (prompt_cycles_ != 0) {
    Hide();
    MarkPhaseStart();
    return 0;
  }
  // A forced prompt with default yes ignores Cancel, and the Escape key with it.
  if (default_yes_ && forced_) return 0;
  LogReboot(reboot_messages::kCancelled);
  Dismiss();
  return 0;
}

std::int32_t RebootWindowC::OnClose() {
  // For a forced default-yes prompt the close fails and Alt+F4 leaves the prompt open; otherwise
  // the close goes on with outcome nothing.
  if (default_yes_ && forced_) return kWindowFailed;
  outcome_ = kOutcomeNothing;
  return 0;
}

std::int32_t RunRebootPrompt() {
  EnvMSWPreferencesC preferences;
  RebootWindowC window(&preferences);
  window.Run();
  {
    // The pump is scoped so it has finished, with the window destroyed, before the outcome is
    // read.
    ApplicationC application;
    application.Run();
  }
  return window.GetResult();
}
