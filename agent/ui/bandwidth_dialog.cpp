/*
 * Runs the bandwidth slider as one process-wide object. It creates the bandwidth component on
 * first use, registers a static change callback on it, and shows a modeless tool dialog built from
 * an in-memory template. The dialog's handle lives in the shared window environment. Hooks on the
 * main window open the dialog from a system-menu command; when the button window is created, the
 * hook subclasses it so that its command opens the dialog too. Moving the trackbar pushes the new
 * usage to the component. A mode change from the component refreshes the open dialog, or closes it
 * when the mode drops to 0, and updates the button bar.
 */
#include "agent/ui/bandwidth_dialog.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "agent/ui/button_window.h"
#include "agent/ui/window_base.h"
#include "common/interact_api/output_string.h"

namespace {

// The dialog's texts (severity letter i).
constexpr std::uint32_t kCaptionText = 0xE07A0065;
constexpr std::uint32_t kCloseText = 0xE07A0066;
constexpr std::uint32_t kSelectionText = 0xE07A0067;
constexpr std::uint32_t kHighSpeedNote = 0xE07A0068;
constexpr std::uint32_t kLowSpeedNote = 0xE07A0069;
constexpr std::uint32_t kExplanationText = 0xE07A006A;

// These defaults go to the string manager together with the matching id. The selection text takes
// one int argument through the positional %1$d, so a usage of 40 would read "(current selection:
// 40%)".
constexpr char kCaptionDefault[] = "\1\1i\1Parcel Steward - Bandwidth usage";
constexpr char kCloseDefault[] = "\1\1i\1Close";
constexpr char kSelectionDefault[] = "\1\1i\1(current selection: %1$d%%)";
constexpr char kHighSpeedDefault[] = "\1\1i\1Note: This is a high speed network connection.";
constexpr char kLowSpeedDefault[] = "\1\1i\1Note: This is a low speed network connection.";
constexpr char kExplanationDefault[] =
    "\1\1i\1Adjust the percentage of network bandwidth Parcel Steward uses for downloading "
    "applications:";

// The two modes that show a note; mode 0 means the slider is unavailable.
constexpr std::int32_t kLowSpeedMode = 2;
constexpr std::int32_t kHighSpeedMode = 3;

// Template 12000: 160 x 86 dialog units, "MS Shell Dlg" 8, a tool window with a caption.
constexpr plat::DWORD kVisibleChild = plat::WS_CHILD | plat::WS_VISIBLE;
// Positions are in dialog units. The note item alone lacks WS_VISIBLE, because it is shown only
// when the mode has a note.
constexpr plat::DLGITEMTEMPLATEA kBandwidthItems[] = {
    {"static", "", kVisibleChild | plat::SS_LEFT, 0, 4, 4, 152, 16,
     BandwidthDialogC::kExplanationId},
    {"static", "", kVisibleChild | plat::SS_RIGHT, 0, 4, 26, 20, 8,
     BandwidthDialogC::kLowerLimitId},
    {plat::TRACKBAR_CLASSA, "", kVisibleChild | plat::TBS_AUTOTICKS | plat::WS_TABSTOP, 0, 26, 23,
     107, 20, BandwidthDialogC::kTrackbarId},
    {"static", "", kVisibleChild | plat::SS_LEFT, 0, 136, 26, 20, 8,
     BandwidthDialogC::kUpperLimitId},
    {"static", "", kVisibleChild | plat::SS_LEFT, 0, 33, 44, 97, 8,
     BandwidthDialogC::kSelectionId},
    {"static", "", plat::WS_CHILD | plat::SS_LEFT, 0, 4, 56, 152, 8, BandwidthDialogC::kNoteId},
    {"button", "", kVisibleChild | plat::BS_DEFPUSHBUTTON | plat::WS_TABSTOP, 0, 62, 68, 36, 14,
     BandwidthDialogC::kCloseId},
};
constexpr plat::DLGTEMPLATEA kBandwidthTemplate = {
    plat::WS_POPUP | plat::WS_CAPTION | plat::WS_SYSMENU | plat::DS_MODALFRAME | plat::DS_SETFONT,
    plat::WS_EX_TOOLWINDOW,
    0,
    0,
    160,
    86,
    "",
    "MS Shell Dlg",
    8,
    kBandwidthItems,
    static_cast<plat::WORD>(sizeof kBandwidthItems / sizeof kBandwidthItems[0]),
};

}  // namespace

// The instance is built once, on the first call, and never deleted; every static hook and callback
// reaches it through this call.
BandwidthDialogC* BandwidthDialogC::GetInstance() {
  static BandwidthDialogC* instance = new BandwidthDialogC(&ngw_GetProcessWindowEnv());
  return instance;
}

// Created lazily. If CoCreateInstance fails, this returns null and the next call tries again. On
// success the static change callback is registered once, together with the stored pointer.
BandwidthSliderInfoI* BandwidthDialogC::GetBandwidthObject() {
  if (object_ != nullptr) return object_;
  void* made = nullptr;
  if (plat::FAILED(plat::CoCreateInstance(CLSID_ZudBandwidthLimit, nullptr,
                                          plat::CLSCTX_INPROC_SERVER, IID_BandwidthSliderInfoI,
                                          &made)) ||
      made == nullptr) {
    return nullptr;
  }
  object_ = static_cast<BandwidthSliderInfoI*>(made);
  object_->SetChangeCallback(&OnBandwidthModeChanged);
  return object_;
}

// object_ is cleared before the callback is removed and the reference released, so a later
// GetBandwidthObject creates a fresh instance.
void BandwidthDialogC::ReleaseBandwidthObject() {
  if (object_ == nullptr) return;
  BandwidthSliderInfoI* object = object_;
  object_ = nullptr;
  object->SetChangeCallback(nullptr);
  object->Release();
}

// With no component, these getters fall back to mode 0, limits 0 and 100, and usage 0. The
// component's result codes are ignored, so a getter that writes nothing leaves the fallback.
std::int32_t BandwidthDialogC::GetMode() {
  std::int32_t mode = 0;
  if (BandwidthSliderInfoI* object = GetBandwidthObject()) object->GetMode(&mode);
  return mode;
}

std::int32_t BandwidthDialogC::GetLowerLimit() {
  std::int32_t limit = 0;
  if (BandwidthSliderInfoI* object = GetBandwidthObject()) object->GetLowerLimit(&limit);
  return limit;
}

std::int32_t BandwidthDialogC::GetUpperLimit() {
  std::int32_t limit = 100;
  if (BandwidthSliderInfoI* object = GetBandwidthObject()) object->GetUpperLimit(&limit);
  return limit;
}

std::int32_t BandwidthDialogC::GetValue() {
  std::int32_t value = 0;
  if (BandwidthSliderInfoI* object = GetBandwidthObject()) object->GetUsage(&value);
  return value;
}

bool BandwidthDialogC::IsAvailable() { return GetMode() != 0; }

// Chooses the tick, line and page step from the span. For example, 0..100 gives 10, 10..30 gives
// 5, and 0..8 gives 2; a span of 5 or less, including a negative one, gives 1.
std::int32_t BandwidthDialogC::TickStep(std::int32_t lower, std::int32_t upper) {
  const std::int32_t span = upper - lower;
  if (span <= 5) return 1;
  if (span <= 10) return 2;
  if (span <= 25) return 5;
  return 10;
}

// WM_INITDIALOG stores the new handle in env_ during creation, so the second check sees it. If
// creation fails, the handle stays null and nothing is shown. An existing dialog is reused and
// brought to the front.
void BandwidthDialogC::ShowDialog() {
  if (env_->modeless_dialog == nullptr) {
    plat::CreateDialogIndirectParamA(env_->module_instance, &kBandwidthTemplate, env_->main_window,
                                     DialogProc, 0);
  }
  if (env_->modeless_dialog == nullptr) return;
  plat::ShowWindow(env_->modeless_dialog, plat::SW_SHOW);
  plat::SetForegroundWindow(env_->modeless_dialog);
}

void BandwidthDialogC::DestroyDialog() {
  if (env_->modeless_dialog == nullptr) return;
  plat::HWND dialog = env_->modeless_dialog;
  // The handle is cleared before DestroyWindow, so code that runs during destruction already
  // treats the dialog as gone.
  env_->modeless_dialog = nullptr;
  plat::DestroyWindow(dialog);
}

void BandwidthDialogC::SubclassMainWindow() {
  plat::HWND main_window = env_->main_window;
  if (main_window == nullptr || !plat::IsWindow(main_window)) return;
  const auto current =
      reinterpret_cast<plat::WNDPROC>(plat::GetWindowLongPtrA(main_window, plat::GWLP_WNDPROC));
  // A second call would remember the hook as its own predecessor and loop for ever.
  if (current == nullptr || current == &MainWindowHook) return;
  previous_main_procedure_ = current;
  plat::SetWindowLongPtrA(main_window, plat::GWLP_WNDPROC,
                          reinterpret_cast<plat::LONG_PTR>(&MainWindowHook));
}

// Only one button window is tracked; hooked_button_window_ stays set until that window is
// destroyed.
void BandwidthDialogC::SubclassButtonWindow(plat::HWND button_window) {
  if (button_window == nullptr || !plat::IsWindow(button_window)) return;
  const auto current =
      reinterpret_cast<plat::WNDPROC>(plat::GetWindowLongPtrA(button_window, plat::GWLP_WNDPROC));
  if (current == nullptr || current == &ButtonWindowHook) return;
  previous_button_procedure_ = current;
  hooked_button_window_ = button_window;
  plat::SetWindowLongPtrA(button_window, plat::GWLP_WNDPROC,
                          reinterpret_cast<plat::LONG_PTR>(&ButtonWindowHook));
}

plat::LRESULT BandwidthDialogC::MainWindowHook(plat::HWND window, plat::UINT message,
                                               plat::WPARAM wparam, plat::LPARAM lparam) {
  BandwidthDialogC* self = GetInstance();
  if (message == plat::WM_SYSCOMMAND && wparam == kBandwidthCommand) {
    self->ShowDialog();
    return 0;
  }
  // WM_PARENTNOTIFY with WM_CREATE carries the new child's handle in lparam. Class names longer
  // than the 64-byte buffer are cut and cannot match.
  if (message == plat::WM_PARENTNOTIFY && plat::LOWORD(wparam) == plat::WM_CREATE) {
    const auto child = reinterpret_cast<plat::HWND>(lparam);
    char class_name[64] = {};
    plat::GetClassNameA(child, class_name, sizeof class_name);
    if (self->hooked_button_window_ == nullptr &&
        std::string_view(class_name) == kButtonWindowClass) {
      self->SubclassButtonWindow(child);
    }
  }
  // Without a stored predecessor, the message is swallowed with 0.
  if (self->previous_main_procedure_ == nullptr) return 0;
  return plat::CallWindowProcA(self->previous_main_procedure_, window, message, wparam, lparam);
}

plat::LRESULT BandwidthDialogC::ButtonWindowHook(plat::HWND window, plat::UINT message,
                                                 plat::WPARAM wparam, plat::LPARAM lparam) {
  BandwidthDialogC* self = GetInstance();
  if (message == plat::WM_COMMAND && plat::LOWORD(wparam) == kBandwidthCommand) {
    self->ShowDialog();
    return 0;
  }
  const plat::WNDPROC previous = self->previous_button_procedure_;
  // Clearing hooked_button_window_ lets MainWindowHook subclass the next button window that is
  // created.
  if (message == plat::WM_DESTROY && previous != nullptr) {
    // The window goes: its own procedure comes back and is forgotten here.
    plat::SetWindowLongPtrA(window, plat::GWLP_WNDPROC, reinterpret_cast<plat::LONG_PTR>(previous));
    self->previous_button_procedure_ = nullptr;
    self->hooked_button_window_ = nullptr;
  }
  if (previous == nullptr) return plat::DefWindowProcA(window, message, wparam, lparam);
  return plat::CallWindowProcA(previous, window, message, wparam, lparam);
}

// An id of 0 sets the dialog's caption. Without a string manager, the text stays empty and the
// control is cleared.
void BandwidthDialogC::SetText(int id, std::uint32_t message, const char* default_text, ...) {
  ngi_OutputStringC text;
  if (env_->string_manager != nullptr) {
    va_list arguments;
    va_start(arguments, default_text);
    env_->string_manager->FormatByIdToSink(&text, 0, message, default_text, arguments);
    va_end(arguments);
  }
  if (id == 0) {
    plat::SetWindowTextA(env_->modeless_dialog, text.GetText());
  } else {
    plat::SetDlgItemTextA(env_->modeless_dialog, id, text.GetText());
  }
}

void BandwidthDialogC::ShowSelection() {
  SetText(kSelectionId, kSelectionText, kSelectionDefault, GetValue());
}

void BandwidthDialogC::RefreshBandwidthDialog(std::int32_t mode) {
  plat::HWND dialog = env_->modeless_dialog;
  const std::int32_t lower = GetLowerLimit();
  const std::int32_t upper = GetUpperLimit();
  // The trackbar range takes the low and high 16 bits of the two limits; a wparam of 1 asks for a
  // redraw.
  plat::SendDlgItemMessageA(dialog, kTrackbarId, plat::TBM_SETRANGE, 1,
                            plat::MAKELPARAM(lower & 0xFFFF, upper & 0xFFFF));
  const std::int32_t step = TickStep(lower, upper);
  plat::SendDlgItemMessageA(dialog, kTrackbarId, plat::TBM_SETTICFREQ,
                            static_cast<plat::WPARAM>(step), 0);
  plat::SendDlgItemMessageA(dialog, kTrackbarId, plat::TBM_SETLINESIZE, 0, step);
  plat::SendDlgItemMessageA(dialog, kTrackbarId, plat::TBM_SETPAGESIZE, 0, step);
  plat::SendDlgItemMessageA(dialog, kTrackbarId, plat::TBM_SETPOS, 1, GetValue());
  char limit[16];
  // "%3d%%" right-aligns the value in three places: 0 becomes "  0%" and 100 becomes "100%".
  std::snprintf(limit, sizeof limit, "%3d%%", lower);
  plat::SetDlgItemTextA(dialog, kLowerLimitId, limit);
  std::snprintf(limit, sizeof limit, "%3d%%", upper);
  plat::SetDlgItemTextA(dialog, kUpperLimitId, limit);
  ShowSelection();
  bool noted = true;
  if (mode == kHighSpeedMode) {
    SetText(kNoteId, kHighSpeedNote, kHighSpeedDefault);
  } else if (mode == kLowSpeedMode) {
    SetText(kNoteId, kLowSpeedNote, kLowSpeedDefault);
  } else {
    plat::SetDlgItemTextA(dialog, kNoteId, "");
    noted = false;
  }
  // The note stays visible only for the two noted modes; any other mode empties and hides it.
  plat::ShowWindow(plat::GetDlgItem(dialog, kNoteId), noted ? plat::SW_SHOW : plat::SW_HIDE);
}

// Runs as the component's change callback. An open dialog is refreshed, or destroyed when the mode
// becomes 0. Then the environment flag is updated, the button bar is told, and the hooked button
// window is repainted.
void BandwidthDialogC::OnBandwidthModeChanged() {
  BandwidthDialogC* self = GetInstance();
  const std::int32_t mode = self->GetMode();
  if (self->env_->modeless_dialog != nullptr) {
    if (mode != 0) {
      self->RefreshBandwidthDialog(mode);
    } else {
      self->DestroyDialog();
    }
  }
  self->env_->bandwidth_button_allowed = mode != 0 ? 1 : 0;
  // The button bar shows or hides its bandwidth button.
  ngw_ButtonWindowC* buttons = self->env_->button_window;
  if (buttons != nullptr && buttons->window() != nullptr) buttons->UpdateBandwidthButton();
  if (self->hooked_button_window_ != nullptr) {
    plat::InvalidateRect(self->hooked_button_window_, nullptr, 1);
  }
}

plat::LONG_PTR BandwidthDialogC::DialogProc(plat::HWND dialog, plat::UINT message,
                                            plat::WPARAM wparam, plat::LPARAM) {
  BandwidthDialogC* self = GetInstance();
  switch (message) {
    case plat::WM_INITDIALOG:
      // The handle must be stored first, because SetText and RefreshBandwidthDialog reach the
      // dialog through env_->modeless_dialog.
      self->env_->modeless_dialog = dialog;
      self->SetText(kExplanationId, kExplanationText, kExplanationDefault);
      self->SetText(kCloseId, kCloseText, kCloseDefault);
      self->SetText(0, kCaptionText, kCaptionDefault);
      self->RefreshBandwidthDialog(self->GetMode());
      self->ShowSelection();
      return 1;
    case plat::WM_COMMAND:
      // The Close button (also the Escape key) ends the dialog.
      if (plat::LOWORD(wparam) == kCloseId) {
        self->DestroyDialog();
        return 1;
      }
      return 0;
    // The trackbar's position is read back, sent to the component as the new usage, and echoed in
    // the selection text.
    case plat::WM_HSCROLL: {
      const auto position = static_cast<std::int32_t>(
          plat::SendDlgItemMessageA(dialog, kTrackbarId, plat::TBM_GETPOS, 0, 0));
      if (BandwidthSliderInfoI* object = self->GetBandwidthObject()) object->SetUsage(position);
      self->ShowSelection();
      return 1;
    }
    default:
      // Returning 0 leaves any other message to default dialog handling.
      return 0;
  }
}
